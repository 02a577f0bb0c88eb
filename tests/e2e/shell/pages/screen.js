// Reports the page's load.
(function () {
  'use strict';
  report({ loaded: true });
})();
