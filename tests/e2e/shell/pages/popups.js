// Sign-in pop-ups and links from the main window's service page. The page reports what it saw;
// the test checks the windows from the outside.
(async function () {
  'use strict';
  // A value that survives only as long as this document does: a navigation away loses it.
  const token = Math.random().toString(36).slice(2);
  let popup = null;

  window.addEventListener('message', (event) => {
    if (event.data === 'hello from the pop-up') {
      report({ openerMessage: event.data, fromPopup: event.source === popup && popup !== null, token });
    }
  });

  document.getElementById('open-allowed').addEventListener('click', () => {
    popup = window.open('/signin.html', 'signin', 'left=700,top=50,width=300,height=200');
    report({ allowedOpened: popup !== null, token });
  });

  // Whether a window the page opened is still open a while later: a refused pop-up is either
  // never given to the page or closed before it loads anything.
  async function staysOpen(opened) {
    if (opened === null) return false;
    for (let waited = 0; waited < 3000 && !opened.closed; waited += 100) await sleep(100);
    return !opened.closed;
  }

  // One pop-up per click, as the engine lets one gesture open one window: the refused ones first,
  // then an allowed one, which shows the refusals were the app's.
  const refusedAddresses = ['https://localhost:8443/signin.html', 'http://localhost/signin.html',
                            'https://127.0.0.1/signin.html'];
  const refusals = [];
  document.getElementById('open-refused').addEventListener('click', async () => {
    if (refusals.length < refusedAddresses.length) {
      const address = refusedAddresses[refusals.length];
      const opened = window.open(address, '_blank', 'left=10,top=10,width=300,height=200');
      refusals.push(staysOpen(opened).then((open) => [address, open]));
      return;
    }
    const after = window.open('/signin.html?after=refused', 'after', 'left=740,top=90,width=300,height=200');
    const refused = Object.fromEntries(await Promise.all(refusals));
    report({ refusedOpened: refused, allowedAfterRefused: await staysOpen(after), token });
  });

  for (const id of ['link-refused', 'link-blank']) {
    document.getElementById(id).addEventListener('click', () => {
      // Reported a while later only if this document is still the one shown.
      setTimeout(() => report({ stayedAfterClick: id, address: location.href, token }), 2000);
    });
  }

  // Navigations the page starts itself (no user gesture): each must leave the page where it is.
  const attempts = {
    linkToPort: () => { const a = document.createElement('a'); a.href = 'https://localhost:8443/elsewhere.html'; document.body.append(a); a.click(); },
    linkToHttp: () => { const a = document.createElement('a'); a.href = 'http://localhost/elsewhere.html'; document.body.append(a); a.click(); },
    assignToAddress: () => { location.href = 'https://127.0.0.1/elsewhere.html'; },
    // The program's own pages, which the engine's windows get under an origin of their own.
    assignToLocal: () => { location.href = 'https://app.palvony.invalid/index.html'; },
    formToOtherHost: () => {
      const form = document.createElement('form');
      form.action = 'https://localhost:8443/elsewhere.html';
      form.method = 'get';
      document.body.append(form);
      form.submit();
    },
  };
  const stayed = [];
  for (const name of Object.keys(attempts)) {
    attempts[name]();
    await sleep(700);
    stayed.push(name);
  }
  report({ ready: true, stayed, address: location.href, token });
})();
