// Starts the relay node (first without a lease, so that the node's instance identifier shows in
// the service's log and the test can sign a lease for it, then against that lease), calls the peer
// page with relay candidates only, exchanges a message each way, and reads the node's status while
// the call runs.
(async function () {
  'use strict';
  const bridge = window.__PALVONY_BRIDGE__;
  const start = (setup) => outcome(() => bridge.invoke('desktop_relay_start',
    { token: setup.token, externalIp: setup.externalIp, maxMbps: 10, port: setup.port }));

  const result = {};
  try {
    const setup = await call.poll('/api/e2e/relay', 10);
    result.first = await start(setup);
    result.firstEnd = await relayLeaving('connecting');
    await call.poll('/api/e2e/lease', 300);
    result.second = await start(setup);
    result.running = await relayLeaving('connecting');

    const config = await call.poll('/api/e2e/call', 10);
    const pc = new RTCPeerConnection({ iceServers: config.iceServers, iceTransportPolicy: 'relay' });
    result.candidateErrors = call.candidateErrors(pc);
    await call.microphone(pc);
    const channel = pc.createDataChannel('chat');
    const received = call.firstMessage(channel);
    await pc.setLocalDescription(await pc.createOffer());
    const began = performance.now();
    await report({ offer: await call.gathered(pc) });
    const answer = await call.poll('/api/e2e/answer', 600);
    await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
    await call.connected(pc);
    result.connectMs = Math.round(performance.now() - began);
    result.message = await call.exchange(channel, 'from the app', received);
    result.stats = await call.measure(pc);
    result.relay = await relayStatus();
    pc.close();
  } catch (error) {
    result.error = String(error);
  }
  await report({ app: result });
})();
