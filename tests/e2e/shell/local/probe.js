// Runs in the program's own index.html, served by the shell's local scheme: records what the
// page's content policy blocks and hands the findings to the probe's native side.
(function () {
  'use strict';
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI, policy: event.originalPolicy });
  });

  window.addEventListener('load', async () => {
    const found = {
      origin: location.origin,
      title: document.title,
      lang: document.documentElement.lang,
      text: document.body.innerText,
      inlineRan: window.__palvonyInlineRan === true,
      externalRan: window.__palvonyExternalRan === true,
    };
    try {
      await fetch('https://localhost:1/probe');
      found.fetch = 'answered';
    } catch (error) {
      found.fetch = error.name;
    }
    try {
      found.evalResult = eval('1 + 1');
    } catch (error) {
      found.evalResult = error.name;
    }
    // The bridge needs no connection, so not even its former local host is reachable.
    try {
      await fetch('http://ipc.localhost/probe');
      found.ipcFetch = 'answered';
    } catch (error) {
      found.ipcFetch = error.name;
    }
    found.baseURI = document.baseURI;
    // Last: were it allowed, the submission would take the page away.
    document.getElementById('probe-form').submit();
    // Violation reports are delivered as tasks of their own; let them arrive.
    await new Promise((resolve) => setTimeout(resolve, 500));
    found.violations = violations;
    window.__PALVONY_BRIDGE__.invoke('e2e_report', found);
  });
})();
