// The service page of the call window's stacking test: it opens the call window, and reports
// every press of the pointer that reaches it and every action the call window sends, so the test
// can tell which window got a click the compositor delivered; last, it turns the shortcuts on and
// reports every shortcut event.
(async function () {
  'use strict';
  const { report, go, call, bridge } = window.e2e;
  window.addEventListener('pointerdown', function (event) {
    report({ mainPointer: { x: event.clientX, y: event.clientY } });
  });
  window.addEventListener('palvony:call-window-action', function (event) {
    report({ event: event.detail });
  });
  window.addEventListener('palvony:native-shortcut', function (event) {
    report({ shortcut: event.detail });
  });
  await report({ step: 'ready', bridge: await bridge() });
  await report({ step: 'opened', reply: await call('desktop_overlay', { enabled: true }) });
  await go('push');
  const state = { room: 'Salon E2E', ping: 42, muted: false, deafened: false, speakers: [], notice: null };
  await report({ step: 'pushed', reply: await call('desktop_overlay_state', { state }) });
  await go('hide');
  await report({ step: 'hidden', reply: await call('desktop_overlay', { enabled: false }) });
  await go('shortcuts');
  await report({ step: 'shortcuts', reply: await call('desktop_configure', { preferences: { shortcuts: true } }) });
})();
