// A second window with a label of its own: it hears only the events sent to its label.
(async () => {
  await bridge.listen('tick', (event) => report({ peer: event }));
  await report({ peerListening: true });
})();
