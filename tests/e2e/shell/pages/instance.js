// Reports the page's load and every time its window gains the focus.
(function () {
  'use strict';
  let focusCount = 0;
  window.addEventListener('focus', () => {
    focusCount += 1;
    report({ focused: focusCount });
  });
  report({ loaded: true, marker: typeof window.__PALVONY_NATIVE__ });
})();
