// Floods the bridge with large calls (one at a time between tasks, so that this page can go on
// measuring), times an unrelated desktop_info every 50 ms while the flood lasts, then sends a
// burst of large calls at once and many small calls at once. Reports how every call ended and the
// unrelated calls' round trips.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const params = new URLSearchParams(location.search);
  const floodCalls = Number(params.get('flood') || 2000);
  const floodBytes = Number(params.get('bytes') || 500 * 1024);
  const smallCalls = Number(params.get('small') || 100000);
  const chunk = Number(params.get('chunk') || 1);
  const large = { pad: 'x'.repeat(floodBytes) };

  function tally(results) {
    const counts = {};
    for (const result of results) {
      const key = result.rejected !== undefined ? result.rejected : 'resolved ' + result.resolved.version;
      counts[key] = (counts[key] || 0) + 1;
    }
    return counts;
  }

  await outcome(() => bridge.invoke('desktop_info', {}));

  // The unrelated calls: one at a time, every 50 ms, until the flood is answered.
  const probes = [];
  let flooding = true;
  const probing = (async () => {
    while (flooding) {
      const start = performance.now();
      const result = await outcome(() => bridge.invoke('desktop_info', {}));
      probes.push({ ms: performance.now() - start, resolved: result.resolved !== undefined });
      await sleep(50);
    }
  })();

  const floodStart = performance.now();
  const flood = [];
  for (let index = 0; index < floodCalls; index += 1) {
    flood.push(outcome(() => bridge.invoke('desktop_info', large)));
    if (index % chunk === chunk - 1) await nextTask();
  }
  const floodResults = await Promise.all(flood);
  const floodMs = performance.now() - floodStart;
  flooding = false;
  await probing;

  // A burst sent all at once of calls that wait for each other (relay starts take turns), with
  // large arguments that they ignore: more than the window may have waiting.
  const burstCalls = Number(params.get('burst') || 200);
  const start = Object.assign({ token: 'relay-token', externalIp: '8.8.8.8', maxMbps: 5, port: 40000 }, large);
  const burst = [];
  for (let index = 0; index < burstCalls; index += 1) burst.push(outcome(() => bridge.invoke('desktop_relay_start', start)));
  const burstResults = await Promise.all(burst);

  const smallStart = performance.now();
  const smallResults = await Promise.all(Array.from({ length: smallCalls }, () => outcome(() => bridge.invoke('desktop_info'))));
  const smallMs = performance.now() - smallStart;

  const infoAtEnd = await outcome(() => bridge.invoke('desktop_info', {}));
  await report({
    done: true,
    flood: tally(floodResults),
    floodMs,
    probes,
    burst: tally(burstResults),
    small: tally(smallResults),
    smallMs,
    infoAtEnd: infoAtEnd.resolved !== undefined,
  });
})();
