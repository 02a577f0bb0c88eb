// Reports the page's load and whether the native marker is there.
(function () {
  'use strict';
  report({ loaded: true, marker: typeof window.__PALVONY_NATIVE__ });
})();
