// Inside a frame of the main window: neither the marker nor the bridge may be here, and the
// frame must find no way of its own to call a command.
(async function () {
  const kind = new URLSearchParams(location.search).get('kind');
  const found = {
    frame: kind,
    isTop: window.top === window,
    nativeType: typeof window.__PALVONY_NATIVE__,
    bridgeType: typeof window.__PALVONY_BRIDGE__,
    webkitType: typeof window.webkit,
  };
  found.ownInvoke = window.__PALVONY_BRIDGE__
    ? await outcome(() => window.__PALVONY_BRIDGE__.invoke('desktop_info'))
    : 'no bridge';
  try {
    found.parentBridge = typeof window.parent.__PALVONY_BRIDGE__;
  } catch (error) {
    found.parentBridge = error.name;
  }
  // A frame of the page's own origin reaches the top frame's bridge, as same-origin code may.
  found.parentInvoke = found.parentBridge === 'object'
    ? await outcome(() => window.parent.__PALVONY_BRIDGE__.invoke('desktop_info'))
    : null;
  await report(found);
  window.parent.postMessage({ frameReported: kind }, '*');
})();
