// The probe window: every kind of answer, and shell events by label, before and after unlisten.
(async () => {
  const found = {};
  found.sync = await settle(bridge.invoke('sync', { a: [1, 'é', null], b: { c: true } }));
  found.later = await settle(bridge.invoke('later'));
  found.dropped = await settle(bridge.invoke('dropped'));
  found.unknown = await settle(bridge.invoke('unknown'));
  found.throws = await settle(bridge.invoke('throws'));
  found.notGranted = await settle(bridge.invoke('desktop_info'));

  const ticks = [];
  const numbers = [];
  const listened = await settle(bridge.listen('tick', (event) => ticks.push(event)));
  found.listen = typeof listened.resolved;
  await bridge.listen('tick', (event) => numbers.push(event.payload.n));
  await bridge.invoke('emit', { label: 'probe', event: 'tick', payload: { n: 1 } });
  await bridge.invoke('emit', { label: 'probe', event: 'other', payload: { n: 9 } });
  await bridge.invoke('emit', { label: 'peer', event: 'tick', payload: { n: 2 } });
  await sleep(200);
  found.unlisten = await settle(listened.resolved());
  await bridge.invoke('emit', { label: 'probe', event: 'tick', payload: { n: 3 } });
  await sleep(200);
  found.ticks = ticks;
  found.numbers = numbers;
  await report({ probe: found });
  await bridge.invoke('done');
})();
