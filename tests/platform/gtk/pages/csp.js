// The local pages' policy as a page lives it: its nonce style applies, nothing inline else does.
(async () => {
  // A script element hears "error" for a 404 and "load" for a page that exists.
  const loads = (address) => new Promise((resolve) => {
    const script = document.createElement('script');
    script.addEventListener('load', () => resolve('load'));
    script.addEventListener('error', () => resolve('error'));
    script.src = address;
    document.head.appendChild(script);
  });
  const missing = await loads('missing.js');
  const present = await loads('harness.js');
  await report({
    csp: {
      inlineRan: window.inlineRan === true,
      background: getComputedStyle(document.body).backgroundColor,
      colour: getComputedStyle(document.getElementById('text')).color,
      missing,
      present,
      origin: location.origin,
    },
  });
})();
