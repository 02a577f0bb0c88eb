// A page that listens only once it has loaded, for events its window was sent before that.
(async () => {
  const heard = [];
  await bridge.listen('state', (event) => {
    heard.push(event.payload.n);
    if (event.payload.n === 3) report({ heard });
  });
  await report({ listening: true });
})();
