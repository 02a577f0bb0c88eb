// Switches presence on, scans, pairs the bridge with a test token, and unpairs once the test
// says so (the route /api/e2e/step answers {"unpair": true}).
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const token = 'pvpres_' + 'E2eTestToken_0123456789abcdef';
  const configured = await outcome(() => bridge.invoke('desktop_configure', { preferences: { presence: true } }));
  const scan = await outcome(() => bridge.invoke('desktop_scan', {}));
  const badToken = await outcome(() => bridge.invoke('desktop_presence', { token: 'pvpres_.' }));
  const paired = await outcome(() => bridge.invoke('desktop_presence', { token: token }));
  await report({ paired: paired, configured: configured, scan: scan, badToken: badToken });
  for (let attempt = 0; attempt < 600; attempt += 1) {
    const step = await fetch('/api/e2e/step').then((answer) => answer.json()).catch(() => null);
    if (step && step.unpair === true) {
      const unpaired = await outcome(() => bridge.invoke('desktop_presence', {}));
      await report({ unpaired: unpaired });
      return;
    }
    await sleep(200);
  }
})();
