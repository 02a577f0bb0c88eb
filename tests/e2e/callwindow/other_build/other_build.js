// The call window asked for twice by a program whose web module is of another build, then the
// program asked whether it still answers.
(async function () {
  'use strict';
  const { report, go, call, bridge } = window.e2e;
  await report({ step: 'ready', bridge: await bridge() });
  await go('open');
  await report({ step: 'opened', reply: await call('desktop_overlay', { enabled: true }) });
  await go('again');
  const again = await call('desktop_overlay', { enabled: true });
  const info = await call('desktop_info', {});
  await report({ step: 'again', reply: again, infoVersion: info.ok && info.ok.version });
  await go('done');
  await report({ done: true });
})();
