// A frame of another origin asks for the camera and the screen on a click, and
// tells its parent how each ended.
(function () {
  'use strict';
  document.getElementById('ask').addEventListener('click', async () => {
    const asked = {
      camera: navigator.mediaDevices.getUserMedia({ video: true }),
      screen: navigator.mediaDevices.getDisplayMedia({ video: true }),
    };
    const results = { origin: location.origin };
    for (const [name, promise] of Object.entries(asked)) results[name] = await settled(promise);
    parent.postMessage(results, '*');
  });
  parent.postMessage({ origin: location.origin, ready: true }, '*');
})();
