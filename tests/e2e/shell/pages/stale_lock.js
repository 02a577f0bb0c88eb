// The service page shown at all (the engine did not stop at its lock) reports what the bridge
// answered.
(async function () {
  'use strict';
  const info = await outcome(() => window.__PALVONY_BRIDGE__.invoke('desktop_info', {}));
  await report({ shown: true, info });
})();
