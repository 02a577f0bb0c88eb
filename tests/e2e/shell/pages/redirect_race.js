// Calls desktop_presence and desktop_relay_start while the top frame is sent, again and again, to
// a path that the service redirects to https://localhost:8443/ (a navigation the window refuses,
// so this page stays). Cheap desktop_info calls run all the time: the first of them that the
// shell refuses as coming from a page the window no longer shows tells when, after the
// navigation's start, the window's address changed; later rounds send their presence calls just
// before that moment. Reports every distinct outcome and how many calls were made.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const token = 'pvpres_' + 'E2eRedirectRace_0123456789';
  const relay = { token: 'relay-token', externalIp: '8.8.8.8', maxMbps: 5, port: 40000 };
  const mismatch = 'The calling page is not the page this window shows.';
  const params = new URLSearchParams(location.search);
  const rounds = Number(params.get('rounds') || 60);
  const outcomes = new Map();
  const changes = [];  // ms from each navigation's start to its address change
  let calls = 0;

  function note(kind, result) {
    const key = kind + ' ' + JSON.stringify(result);
    outcomes.set(key, (outcomes.get(key) || 0) + 1);
  }

  function estimate() {
    if (changes.length === 0) return null;
    const sorted = changes.slice().sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  async function round(index) {
    const pending = [];
    const guess = estimate();
    let presence = 0;
    let change = null;
    const start = performance.now();
    location.href = '/bounce/' + index;
    pending.push(outcome(() => bridge.invoke('desktop_relay_start', relay)).then((r) => note('relay', r)));
    calls += 1;
    while (performance.now() - start < 250) {
      const at = performance.now() - start;
      calls += 1;
      pending.push(outcome(() => bridge.invoke('desktop_info', {})).then((r) => {
        if (r.rejected === mismatch && (change === null || at < change)) change = at;
      }));
      const near = guess === null ? at < 200 : at > guess - 5 && at < guess + 1;
      if (near && presence < 40) {
        presence += 1;
        calls += 1;
        pending.push(outcome(() => bridge.invoke('desktop_presence', { token })).then((r) => note('presence', r)));
      }
      await nextTask();
    }
    await Promise.all(pending);
    if (change !== null) changes.push(change);
    await sleep(50);
  }

  const configured = await outcome(() => bridge.invoke('desktop_configure', { preferences: { presence: true } }));
  for (let index = 0; index < rounds; index += 1) await round(index);
  // Whatever bridge is left is stopped before the report.
  const stopped = await outcome(() => bridge.invoke('desktop_presence', {}));
  await report({
    done: true,
    configured: configured.resolved ? configured.resolved.presence : configured,
    stopped,
    calls,
    changes,
    stillHere: location.pathname,
    outcomes: Array.from(outcomes.entries()).sort(),
  });
})();
