// The service page whose renderer the test kills: each document reports that it loaded, where it
// came from (the offline page, or nothing) and what the bridge answered; and, once the sign-in
// pop-up it opened has gone, that it is still the same document and still answered.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  // Stays only as long as this document does.
  const token = Math.random().toString(36).slice(2);
  const info = await outcome(() => bridge.invoke('desktop_info', {}));
  await report({ loaded: true, token, referrer: document.referrer, answered: info.resolved !== undefined, info });

  document.getElementById('open-popup').addEventListener('click', async () => {
    // Another site than the page's own, so the pop-up gets a renderer of its own.
    const popup = window.open('https://www.localhost/signin.html', 'signin', 'width=300,height=200');
    await report({ popupOpened: popup !== null, token });
    if (popup === null) return;
    for (let waited = 0; waited < 60000 && !popup.closed; waited += 200) await sleep(200);
    const after = await outcome(() => bridge.invoke('desktop_info', {}));
    await report({ popupClosed: popup.closed, token, answered: after.resolved !== undefined });
  });
})();
