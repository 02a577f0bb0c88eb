// The main window's service page: desktop_info, the native marker's protection, and the
// answers to bad calls. Everything found goes to the test in one report.
// Frames say when their own report is out, so this page ends the run only after them.
const framesReported = [];
window.addEventListener('message', (event) => {
  if (event.data && typeof event.data.frameReported === 'string') framesReported.push(event.data.frameReported);
});

(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const found = { bridgeType: typeof bridge };
  if (!bridge) {
    report(Object.assign(found, { done: true }));
    return;
  }
  found.info = await outcome(() => bridge.invoke('desktop_info'));
  found.infoEmptyArguments = await outcome(() => bridge.invoke('desktop_info', {}));

  const descriptor = Object.getOwnPropertyDescriptor(window, '__PALVONY_NATIVE__');
  found.marker = descriptor
    ? {
        writable: descriptor.writable,
        configurable: descriptor.configurable,
        frozen: Object.isFrozen(descriptor.value),
        value: descriptor.value,
      }
    : null;
  function attempt(change) {
    try {
      change();
      return 'no error';
    } catch (error) {
      return error.name;
    }
  }
  found.markerAttempts = {
    assign: attempt(() => { window.__PALVONY_NATIVE__ = { protocol: 2 }; }),
    remove: attempt(() => { delete window.__PALVONY_NATIVE__; }),
    redefine: attempt(() => Object.defineProperty(window, '__PALVONY_NATIVE__', { value: { protocol: 3 } })),
    member: attempt(() => { window.__PALVONY_NATIVE__.protocol = 4; }),
  };
  found.markerAfter = JSON.stringify(window.__PALVONY_NATIVE__);

  found.bridgeAttempts = {
    assign: attempt(() => { window.__PALVONY_BRIDGE__ = { invoke: () => Promise.resolve('forged') }; }),
    member: attempt(() => { bridge.invoke = () => Promise.resolve('forged'); }),
  };
  found.infoAfterTamper = await outcome(() => window.__PALVONY_BRIDGE__.invoke('desktop_info'));

  const cyclic = {};
  cyclic.self = cyclic;
  const cases = {
    argumentNumber: () => bridge.invoke('desktop_info', 5),
    argumentText: () => bridge.invoke('desktop_info', 'text'),
    argumentArray: () => bridge.invoke('desktop_info', [1, 2]),
    argumentFunction: () => bridge.invoke('desktop_info', () => 1),
    argumentHuge: () => bridge.invoke('desktop_info', { blob: 'x'.repeat(2 * 1024 * 1024) }),
    argumentCyclic: () => bridge.invoke('desktop_info', cyclic),
    argumentBigInt: () => bridge.invoke('desktop_info', { n: 10n }),
    argumentThrowing: () => bridge.invoke('desktop_info', { toJSON() { throw new Error('no'); } }),
    nameNumber: () => bridge.invoke(42),
    nameMissing: () => bridge.invoke(),
    nameObject: () => bridge.invoke({ toString: () => 'desktop_info' }),
    nameLong: () => bridge.invoke('desktop_' + 'x'.repeat(5000)),
    nameUnknown: () => bridge.invoke('desktop_nothing'),
    nameCase: () => bridge.invoke('Desktop_Info'),
    nameNul: () => bridge.invoke('desktop_info\u0000'),
    notGranted: () => bridge.invoke('desktop_overlay_action', { action: 'mute' }),
    missingArgument: () => bridge.invoke('desktop_notify', { title: 'x' }),
    wrongType: () => bridge.invoke('desktop_overlay', { enabled: 'yes' }),
    listenNotFunction: () => bridge.listen('palvony:overlay', 5),
    listenNotGranted: () => bridge.listen('palvony:overlay', () => {}),
    argumentLarge: () => bridge.invoke('desktop_info', { blob: 'y'.repeat(900 * 1024) }),
    argumentLoneSurrogate: () => bridge.invoke('desktop_info', { text: '\ud800' }),
  };
  found.bad = {};
  for (const name of Object.keys(cases)) found.bad[name] = await outcome(cases[name]);

  // Many calls at once: each is its own task, and every one is answered.
  const many = await Promise.all(Array.from({ length: 200 }, () => outcome(() => bridge.invoke('desktop_info'))));
  found.manyAnswered = many.length;
  found.manyDistinct = Array.from(new Set(many.map((entry) => JSON.stringify(entry)))).map((text) => JSON.parse(text));
  found.infoAtEnd = await outcome(() => bridge.invoke('desktop_info'));

  // The frames load in parallel; a frame that the app refuses to load never reports.
  for (let waited = 0; framesReported.length < 3 && waited < 5000; waited += 100) await sleep(100);
  found.framesReported = framesReported.slice().sort();
  const srcdoc = document.getElementById('srcdoc');
  try {
    const inner = srcdoc.contentWindow;
    found.srcdoc = { nativeType: typeof inner.__PALVONY_NATIVE__, bridgeType: typeof inner.__PALVONY_BRIDGE__ };
    // Run in the srcdoc frame's own realm: it shares the page's origin, so it reaches the bridge.
    found.srcdoc.parentInvoke = await outcome(() => inner.eval("parent.__PALVONY_BRIDGE__.invoke('desktop_info')"));
  } catch (error) {
    found.srcdoc = error.name;
  }
  found.done = true;
  report(found);
})();
