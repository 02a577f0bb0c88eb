// A service page the test presses the browser's keys on, right-clicks and clicks links of with
// every modifier, and signs in on. It reports each key and click it saw, and where it is.
(function () {
  'use strict';
  const token = Math.random().toString(36).slice(2);
  window.addEventListener('keydown', (event) => {
    report({ key: event.key, ctrl: event.ctrlKey, shift: event.shiftKey, address: location.href, token });
  });
  for (const type of ['click', 'auxclick']) {
    document.getElementById('refused').addEventListener(type, (event) => {
      report({ link: type, button: event.button, ctrl: event.ctrlKey, shift: event.shiftKey, address: location.href,
               token });
    });
  }
  report({ ready: true, token });
})();
