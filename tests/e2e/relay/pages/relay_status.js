// The relay node's status as a bridge outcome, and the first one that has left a state.
function relayStatus() {
  return outcome(() => window.__PALVONY_BRIDGE__.invoke('desktop_relay_status', {}));
}

// The first status whose state is not `state`, polled for at most 30 s.
async function relayLeaving(state) {
  let last = await relayStatus();
  for (let attempt = 0; attempt < 300 && last.resolved && last.resolved.state === state; attempt += 1) {
    await sleep(100);
    last = await relayStatus();
  }
  return last;
}
