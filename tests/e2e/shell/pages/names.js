// Calls commands by names with lone surrogates (which a lossy UTF-16 to UTF-8 conversion would
// turn into real command names) and with texts that carry a NUL, and reports every outcome.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const relay = { token: 'relay-token', maxMbps: 5, port: 40000 };
  const found = {};
  const cases = {
    trailingHigh: () => bridge.invoke('desktop_info\uD800'),
    trailingLow: () => bridge.invoke('desktop_info\uDC00'),
    leadingLow: () => bridge.invoke('\uDC00desktop_info'),
    inside: () => bridge.invoke('desktop_\uD800info'),
    twoHighs: () => bridge.invoke('desktop_info\uDBFF\uDBFF'),
    wellFormedPair: () => bridge.invoke('desktop_info\uD83D\uDE00'),
    listenLone: () => bridge.listen('palvony:overlay\uD800', () => {}),
    notifyTitle: () => bridge.invoke('desktop_notify', { title: 'a\u0000b', body: 'corps' }),
    notifyBody: () => bridge.invoke('desktop_notify', { title: 'Titre', body: 'corps\u0000' }),
    presenceToken: () => bridge.invoke('desktop_presence', { token: 'pvpres_' + 'E2eNamesToken_0123456789ab\u0000' }),
    relayAddress: () => bridge.invoke('desktop_relay_start', Object.assign({ externalIp: '8.8.8.8\u0000x' }, relay)),
    shortcut: () => bridge.invoke('desktop_configure', { preferences: { ptt: 'Control+KeyM\u0000' } }),
  };
  for (const [name, call] of Object.entries(cases)) found[name] = await outcome(call);
  found.infoAtEnd = await outcome(() => bridge.invoke('desktop_info', {}));
  await report({ done: true, found });
})();
