// Sends a test page's findings to the loopback service, which records them for the test.
// A plain-text POST is a simple request, so even an opaque-origin frame's report is sent.
function report(body) {
  return fetch('/__report', { method: 'POST', body: JSON.stringify(body), keepalive: true }).catch(() => {});
}

// How a bridge call ended: {resolved: value} or {rejected: text}.
async function outcome(call) {
  try {
    return { resolved: await call() };
  } catch (error) {
    return { rejected: typeof error === 'string' ? error : 'not a string: ' + String(error) };
  }
}

// How a promise of the platform's own APIs ended: "resolved", or its error's name.
async function settled(promise) {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    return error && error.name ? error.name : String(error);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves in a task of its own, without the 4 ms clamp of nested timers: a page that sends calls
// in a loop lets the answers in between.
const nextTask = (function () {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  return function () {
    return new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(null);
    });
  };
})();
