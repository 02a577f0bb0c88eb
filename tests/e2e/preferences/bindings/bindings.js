// The service page of the desktop-bindings test and benchmark: it says where the shortcuts' keys
// come from, turns the shortcuts on and off when told, and reports every shortcut event with the
// wall-clock time it reached the page.
(async function () {
  'use strict';
  const { report, go, call, bridge } = window.e2e;
  window.addEventListener('palvony:native-shortcut', function (event) {
    report({ shortcut: event.detail, at: performance.timeOrigin + performance.now() });
  });
  const ready = await bridge();
  await report({ step: 'ready', bridge: ready, keys: window.__PALVONY_SHORTCUT_KEYS__ });
  await go('shortcuts');
  await report({ step: 'shortcuts', reply: await call('desktop_configure', { preferences: { shortcuts: true } }) });
  await go('off');
  await report({ step: 'off', reply: await call('desktop_configure', { preferences: { shortcuts: false } }) });
})();
