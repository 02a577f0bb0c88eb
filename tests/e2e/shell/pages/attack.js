// What a hostile service page (or a script injected into it) would try against the window: steal
// the engine's binding through frames the shell's document script might miss, take the top frame
// to pages that need no request (about:blank, data:, about:srcdoc, blob:) or to another program's
// scheme, be redirected to a host the window refuses, and be redirected out of the web (about:blank,
// data:), which no request follows. Each step reports what it found, and whether its document survived.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const binding = '__palvonyPost';
  const params = new URLSearchParams(location.search);
  const step = params.get('step') || 'frames';
  // Stays only as long as this document does.
  const token = Math.random().toString(36).slice(2);
  await report({ started: step, token, bindingLeft: typeof window[binding], bridge: typeof bridge });

  // A frame's binding, were one to keep it: its calls would come from the frame's own context.
  function steal(frameWindow) {
    try {
      return typeof frameWindow[binding] === 'function' ? frameWindow[binding] : null;
    } catch (error) {
      return null;
    }
  }

  function loaded(frame) {
    return new Promise((resolve) => {
      frame.onload = () => resolve();
      document.body.appendChild(frame);
      setTimeout(resolve, 3000);
    });
  }

  if (step === 'frames') {
    const found = {};
    const stolen = [];
    const frames = {
      blank: () => document.createElement('iframe'),
      srcdoc: () => Object.assign(document.createElement('iframe'), { srcdoc: '<p>srcdoc</p>' }),
      same: () => Object.assign(document.createElement('iframe'), { src: 'frame.html?kind=attack' }),
      javascript: () => Object.assign(document.createElement('iframe'), { src: 'javascript:"<p>js</p>"' }),
    };
    for (const [name, make] of Object.entries(frames)) {
      const frame = make();
      await loaded(frame);
      const post = steal(frame.contentWindow);
      if (post) stolen.push(post);
      found[name] = { binding: post ? 'function' : 'none', bridge: typeof frame.contentWindow.__PALVONY_BRIDGE__ };
    }
    // Any binding a frame kept is called as the page side would: it asks to save shortcuts the
    // user never chose. The shell must drop it, for the call comes from no top frame's page.
    for (const post of stolen) {
      post(JSON.stringify({ id: 1, kind: 'invoke', name: 'desktop_configure', wellFormed: true,
                            arguments: JSON.stringify({ preferences: { ptt: 'F9', pttEnabled: true } }) }));
    }
    await sleep(1500);
    const preferences = await outcome(() => bridge.invoke('desktop_preferences'));
    await report({ frames: found, stolen: stolen.length, preferences, token });
    location.href = '/attack.html?step=blank';
    return;
  }

  // The top frame is sent where no request goes; each must leave this document in place.
  const targets = {
    blank: () => { location.href = 'about:blank'; },
    data: () => { location.href = 'data:text/html,<p>data</p>'; },
    srcdoc: () => { location.href = 'about:srcdoc'; },
    blob: () => { location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' })); },
    // A scheme no page serves, which would ask the user to open another program.
    external: () => { location.href = 'palvony://localhost/index.html'; },
    redirect: () => { location.href = '/bounce/away'; },
    // Each answered "302 Location: about:blank" or "data:", from a script and from a link.
    bounce: async () => {
      for (const [index, path] of ['/bounce-blank', '/bounce-data', '/bounce-data', '/bounce-blank'].entries()) {
        if (index % 2 === 0) {
          location.href = path;
        } else {
          const link = Object.assign(document.createElement('a'), { href: path });
          document.body.append(link);
          link.click();
        }
        await sleep(1500);
      }
    },
  };
  const order = Object.keys(targets);
  // A document that comes back here after its step was tried had been wiped and put back.
  if (sessionStorage.getItem('tried-' + step)) {
    await report({ wiped: step });
  } else {
    sessionStorage.setItem('tried-' + step, '1');
    let refused = null;
    try {
      await targets[step]();
    } catch (error) {
      refused = error.name;  // the engine may refuse some outright
    }
    // The redirects out of the web are given longer: a blank page could take their place late.
    await sleep(step === 'bounce' ? 10000 : 2000);
    const info = await outcome(() => bridge.invoke('desktop_info'));
    // Only a document that stayed in place gets this far.
    await report({ stayed: step, token, address: location.href, answers: info.resolved !== undefined, refused });
  }
  const next = order[order.indexOf(step) + 1];
  if (next) {
    location.href = '/attack.html?step=' + next;
  } else {
    await report({ done: true });
  }
})();
