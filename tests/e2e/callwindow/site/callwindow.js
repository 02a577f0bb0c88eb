// The call window driven from the service page: open it, push a state, receive its buttons, close
// and open it again, hide and show it, and open it with a state pushed at once.
(async function () {
  'use strict';
  const { report, go, call, bridge } = window.e2e;
  const events = [];
  window.addEventListener('palvony:call-window-action', function (event) {
    events.push(event.detail);
    report({ event: event.detail });
  });
  await report({ step: 'ready', bridge: await bridge() });

  await go('open');
  await report({ step: 'opened', reply: await call('desktop_overlay', { enabled: true }) });
  await go('push');
  const state = { room: 'Salon E2E', ping: 42, muted: true, deafened: false, speakers: [], notice: null };
  await report({ step: 'pushed', reply: await call('desktop_overlay_state', { state }) });
  await go('count');
  await report({ step: 'count', events });
  await go('speakers');
  const busy = { room: 'Salon « général »', ping: 18, muted: false, deafened: false,
    speakers: ['Ana', 'Léo <b>'], notice: 'Connexion instable' };
  await report({ step: 'speakers', reply: await call('desktop_overlay_state', { state: busy }) });
  await go('quiet');
  await report({ step: 'quiet', reply: await call('desktop_overlay_state', { state }) });
  await go('reopen');
  await report({ step: 'reopened', reply: await call('desktop_overlay', { enabled: true }) });
  await go('hide');
  await report({ step: 'hidden', reply: await call('desktop_overlay', { enabled: false }) });
  await go('show');
  await report({ step: 'shown', reply: await call('desktop_overlay', { enabled: true }) });
  // As a service page does: the state right after the window is asked for, before its page loads.
  await go('at-once');
  const opened = await call('desktop_overlay', { enabled: true });
  await report({ step: 'at-once', opened, pushed: await call('desktop_overlay_state', { state }) });
  await go('done');
  await report({ done: true, events });
})();
