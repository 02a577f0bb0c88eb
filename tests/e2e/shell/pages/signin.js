// The page of a sign-in pop-up: its size and place as the page sees them, whether the opener link
// works, and what the bridge answers here (sign-in windows may call nothing).
(async function () {
  'use strict';
  const found = {
    popup: true,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    screenX: window.screenX,
    screenY: window.screenY,
    hasOpener: window.opener !== null,
    nativeType: typeof window.__PALVONY_NATIVE__,
    bridgeType: typeof window.__PALVONY_BRIDGE__,
  };
  if (window.__PALVONY_BRIDGE__) {
    found.info = await outcome(() => window.__PALVONY_BRIDGE__.invoke('desktop_info'));
  }
  await report(found);
  if (window.opener) window.opener.postMessage('hello from the pop-up', '*');
})();
