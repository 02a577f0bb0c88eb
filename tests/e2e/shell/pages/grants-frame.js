// A frame of another origin asks for the camera, the screen and the microphone on a click, and
// tells its parent how each ended.
(function () {
  'use strict';
  async function outcome(promise) {
    try {
      await promise;
      return 'resolved';
    } catch (error) {
      return error && error.name ? error.name : String(error);
    }
  }
  document.getElementById('ask').addEventListener('click', async () => {
    const asked = {
      camera: navigator.mediaDevices.getUserMedia({ video: true }),
      screen: navigator.mediaDevices.getDisplayMedia({ video: true }),
    };
    const results = { origin: location.origin };
    for (const [name, promise] of Object.entries(asked)) results[name] = await outcome(promise);
    parent.postMessage(results, '*');
  });
  parent.postMessage({ origin: location.origin, ready: true }, '*');
})();
