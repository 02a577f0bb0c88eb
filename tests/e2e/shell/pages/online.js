// The service page that the main window reaches once the service answers again.
(function () {
  'use strict';
  report({ online: true, address: location.href, marker: typeof window.__PALVONY_NATIVE__ });
})();
