// The peer's end of the call: takes the app's offer and its TURN server from the service, answers
// with relay candidates only, exchanges a message each way and reads the stats.
(async function () {
  'use strict';
  const result = {};
  try {
    const setup = await call.poll('/api/e2e/peer', 900);
    const pc = new RTCPeerConnection({ iceServers: setup.iceServers, iceTransportPolicy: 'relay' });
    // The message listener goes on in the same task as the channel arrives.
    const channel = new Promise((resolve) => {
      pc.ondatachannel = (event) => resolve({ channel: event.channel, received: call.firstMessage(event.channel) });
    });
    result.candidateErrors = call.candidateErrors(pc);
    await pc.setRemoteDescription({ type: 'offer', sdp: setup.offer });
    await call.microphone(pc);
    await pc.setLocalDescription(await pc.createAnswer());
    await report({ answer: await call.gathered(pc) });
    await call.connected(pc);
    const remote = await call.within(10000, 'the data channel', channel);
    result.message = await call.exchange(remote.channel, 'from the peer', remote.received);
    // The call stays up: closing it would free the node's allocation before the app reads the
    // node's status. The test ends this browser.
    result.stats = await call.measure(pc);
  } catch (error) {
    result.error = String(error);
  }
  await report({ peer: result });
})();
