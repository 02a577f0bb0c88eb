// Starts the relay twice: first against a heartbeat answer without a lease (the node's instance
// identifier then shows in the service's log, so the test can sign a lease for it), then, once
// the test says so (/api/e2e/step answers {"lease": true}), against that lease; reads the states
// on the way and stops the node.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const start = (token, port) =>
    outcome(() => bridge.invoke('desktop_relay_start', { token: token, externalIp: '8.8.8.8', maxMbps: 10, port: port }));

  const setup = await fetch('/api/e2e/relay').then((answer) => answer.json());
  const before = await relayStatus();
  const badPort = await start(setup.token, 1023);
  const first = await start(setup.token, 40000);
  const firstEnd = await relayLeaving('connecting');
  await report({ before: before, badPort: badPort, first: first, firstEnd: firstEnd });

  for (let attempt = 0; attempt < 300; attempt += 1) {
    const step = await fetch('/api/e2e/step').then((answer) => answer.json()).catch(() => null);
    if (step && step.lease === true) break;
    await sleep(100);
  }
  const second = await start(setup.token, 40000);
  const connecting = await relayStatus();
  const waiting = await relayLeaving('connecting');
  const stopped = await outcome(() => bridge.invoke('desktop_relay_stop', {}));
  const after = await relayStatus();
  await report({ second: second, connecting: connecting, waiting: waiting, stopped: stopped, after: after });
})();
