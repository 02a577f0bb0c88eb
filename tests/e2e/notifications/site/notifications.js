// Notifications from the service page: the two commands, a click on the notification, and the
// page's own Notification interface, which must stay inert.
(async function () {
  'use strict';
  const { sleep, report, go, call, bridge } = window.e2e;
  await report({ step: 'ready', bridge: await bridge() });

  await go('notify');
  const shown = await call('desktop_notify', { title: 'Nouveau message · E2E', body: 'Ana : « salut » & à bientôt' });
  const tooLong = await call('desktop_notify', { title: 'é'.repeat(121), body: '' });
  const granted = [await call('desktop_notification_permission', { request: true }),
    await call('desktop_notification_permission', { request: false })];
  await report({ step: 'notified', shown, tooLong, granted });

  // The call window, which the test puts over the main window and focuses before the click.
  await go('cover');
  await report({ step: 'cover', opened: await call('desktop_overlay', { enabled: true }) });

  await go('page-notification');
  const before = Notification.permission;
  const answer = await Promise.race([Notification.requestPermission(),
    sleep(1000).then(function () { return 'unanswered'; })]);
  let failed = false;
  const notification = new Notification('Notification de la page', { body: 'ne doit pas paraître' });
  notification.onerror = function () { failed = true; };
  await sleep(500);
  await report({ step: 'page-notification', before, answer, after: Notification.permission, failed });

  await go('refused');
  const refused = await call('desktop_notify', { title: 'Sans serveur', body: 'rien' });
  const info = await call('desktop_info', {});
  await report({ step: 'refused', refused, infoVersion: info.ok && info.ok.version });
  await go('done');
  await report({ done: true });
})();
