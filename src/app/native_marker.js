// Announces the native side to the service's page: top frame of the service's own origins only.
(function () {
  'use strict';
  var origins = __PALVONY_SERVICE_ORIGINS__;
  if (window.top !== window || origins.indexOf(window.location.origin) < 0) return;
  Object.defineProperty(window, '__PALVONY_NATIVE__', {
    value: Object.freeze({ protocol: __PALVONY_PROTOCOL__ }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  // Where the global shortcuts' keys come from: "x11" (grabbed by the app), "portal" (bound by the
  // desktop's portal) or "desktop" (the user binds keys in the desktop to the app's actions).
  Object.defineProperty(window, '__PALVONY_SHORTCUT_KEYS__', {
    value: __PALVONY_KEYS_SOURCE__,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
