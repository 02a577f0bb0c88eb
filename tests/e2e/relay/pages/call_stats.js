// What both ends of the call need: bounded waits, the description once every candidate is in it,
// a message each way on the data channel, and what getStats says of the call.
const call = (function () {
  'use strict';
  // `promise`, or a rejection naming `what` after `ms`.
  function within(ms, what, promise) {
    return Promise.race([promise, new Promise((_, reject) =>
      setTimeout(() => reject(new Error(what + ' within ' + ms + ' ms')), ms))]);
  }

  // The JSON answer of `path` once the service has one, asked at most `attempts` times.
  async function poll(path, attempts) {
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      const answer = await fetch(path, { cache: 'no-store' }).catch(() => null);
      if (answer && answer.ok) return answer.json();
      await sleep(100);
    }
    throw new Error('no answer at ' + path);
  }

  // The local description once it has a candidate and gathering has ended or paused for half a
  // second: a TURN server that drops an address's requests (the node's gate does) would otherwise
  // hold gathering until the requests time out. One exchange each way, no trickling.
  async function gathered(pc) {
    await within(15000, 'a candidate', new Promise((resolve) => {
      let timer = null;
      const settle = () => {
        if (pc.iceGatheringState === 'complete') return resolve();
        clearTimeout(timer);
        timer = setTimeout(resolve, 500);
      };
      pc.addEventListener('icecandidate', (event) => { if (event.candidate) settle(); });
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
    }));
    return pc.localDescription.sdp;
  }

  function connected(pc) {
    return within(30000, 'connected', new Promise((resolve, reject) => {
      const check = () => {
        if (pc.connectionState === 'connected') resolve();
        if (pc.connectionState === 'failed') reject(new Error('connection failed'));
      };
      pc.addEventListener('connectionstatechange', check);
      check();
    }));
  }

  // The first message `channel` receives; ask before it can open, so that none is missed.
  function firstMessage(channel) {
    return new Promise((resolve) => channel.addEventListener('message', (event) => resolve(event.data), { once: true }));
  }

  // Sends `text` on an open or opening channel; resolves with `received`.
  async function exchange(channel, text, received) {
    if (channel.readyState !== 'open') {
      await within(10000, 'channel open', new Promise((resolve) => channel.addEventListener('open', resolve, { once: true })));
    }
    channel.send(text);
    return within(10000, 'a message', received);
  }

  // The selected pair's candidate types and the audio packets received so far.
  async function describe(pc) {
    const byId = new Map();
    (await pc.getStats()).forEach((entry) => byId.set(entry.id, entry));
    const entries = [...byId.values()];
    const transport = entries.find((entry) => entry.type === 'transport');
    const pair = transport && byId.get(transport.selectedCandidatePairId);
    const audio = entries.find((entry) => entry.type === 'inbound-rtp' && entry.kind === 'audio');
    return {
      local: pair ? byId.get(pair.localCandidateId).candidateType : null,
      remote: pair ? byId.get(pair.remoteCandidateId).candidateType : null,
      packetsReceived: audio ? audio.packetsReceived : 0,
    };
  }

  // Two readings of the stats 1.5 s apart, while audio flows both ways.
  async function measure(pc) {
    const first = await describe(pc);
    await sleep(1500);
    return { first: first, later: await describe(pc) };
  }

  // The TURN requests that failed, for the report: which local address, and why.
  function candidateErrors(pc) {
    const errors = [];
    pc.addEventListener('icecandidateerror', (event) =>
      errors.push(event.address + ':' + event.port + ' ' + event.errorCode + ' ' + event.errorText));
    return errors;
  }

  async function microphone(pc) {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    stream.getTracks().forEach((track) => pc.addTrack(track, stream));
  }

  return { within, poll, gathered, connected, firstMessage, exchange, measure, candidateErrors, microphone };
})();
