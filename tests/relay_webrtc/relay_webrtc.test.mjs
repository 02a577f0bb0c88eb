// Two WebRTC peer connections that nobody here wrote (headless Chromium, fake audio devices) relayed
// by turn-harness as the relay node gates it: only the lease's peers, only relayable packets (no
// --any-payload). With iceTransportPolicy "relay" every datagram of the call, the
// DTLS 1.3 handshake and records, SRTP audio and SCTP data, crosses the gate twice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { createServer } from 'node:http';
import { networkInterfaces } from 'node:os';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { findChromium } from './find_chromium.mjs';

// A test secret; like every TURN secret it is never printed.
const SECRET = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';
const MESSAGES = 200;

// turn-harness on a free port; resolves with the process and its port once it says "ready".
function startHarness() {
  const program = process.env.TURN_HARNESS;
  if (!program) throw new Error('TURN_HARNESS names no turn-harness');
  // Chromium leaves loopback out of its networks: its TURN client speaks from this machine's other
  // addresses (to the relay on 127.0.0.1), so they are the lease's peers too. The relayed
  // addresses, where the peers send their media, are 127.0.0.1.
  const peers = ['127.0.0.1'];
  for (const addresses of Object.values(networkInterfaces())) {
    for (const { family, address, internal } of addresses ?? []) {
      if (family === 'IPv4' && !internal) peers.push(address);
    }
  }
  const child = spawn(program, ['--port', '0', '--secret', SECRET, ...peers.flatMap((peer) => ['--peer', peer]),
    '--max-bps', '10000000', '--lease-seconds', '600', '--relay-ports', '50800-50840'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  let waiting = null;
  lines.on('line', (line) => {
    if (waiting) {
      const resolve = waiting;
      waiting = null;
      resolve(line);
    } else {
      queue.push(line);
    }
  });
  const nextLine = (ms) => new Promise((resolve, reject) => {
    if (queue.length) return resolve(queue.shift());
    const timer = setTimeout(() => reject(new Error('turn-harness said nothing')), ms);
    waiting = (line) => {
      clearTimeout(timer);
      resolve(line);
    };
  });
  return nextLine(5000).then((line) => {
    const match = /^ready (\d+)$/.exec(line);
    if (!match) throw new Error(`turn-harness: ${line}`);
    return { child, port: Number(match[1]), nextLine };
  });
}

// Time-limited credentials as the relay derives them: base64(HMAC-SHA1(secret, user name)).
function credentials() {
  const username = `${Math.floor(Date.now() / 1000) + 300}:webrtc:peer`;
  return { username, credential: createHmac('sha1', SECRET).update(username).digest('base64') };
}

// getUserMedia wants a secure context: an empty page on loopback is one.
function serve() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!doctype html><title>call</title>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let harness;
let server;
let browser;

before(async () => {
  harness = await startHarness();
  server = await serve();
  browser = await chromium.launch({
    executablePath: findChromium(),
    // Chromium refuses to run as root with its sandbox.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (harness) {
    const ended = new Promise((resolve) => harness.child.once('exit', resolve));
    harness.child.kill('SIGTERM');
    await ended;
  }
});

// Runs in the page: the call, its messages and what getStats says of it.
async function call({ iceServer, messages }) {
  const config = { iceServers: [iceServer], iceTransportPolicy: 'relay' };
  const caller = new RTCPeerConnection(config);
  const callee = new RTCPeerConnection(config);
  const candidateTypes = { caller: [], callee: [] };
  caller.onicecandidate = ({ candidate }) => {
    if (candidate) {
      candidateTypes.caller.push(`${candidate.type} ${candidate.address}`);
      callee.addIceCandidate(candidate);
    }
  };
  callee.onicecandidate = ({ candidate }) => {
    if (candidate) {
      candidateTypes.callee.push(`${candidate.type} ${candidate.address}`);
      caller.addIceCandidate(candidate);
    }
  };
  for (const pc of [caller, callee]) {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) pc.addTrack(track, stream);
  }
  const received = { caller: 0, callee: 0 };
  const callerChannel = caller.createDataChannel('chat');
  const calleeChannel = new Promise((resolve) => { callee.ondatachannel = ({ channel }) => resolve(channel); });

  await caller.setLocalDescription(await caller.createOffer());
  await callee.setRemoteDescription(caller.localDescription);
  await callee.setLocalDescription(await callee.createAnswer());
  await caller.setRemoteDescription(callee.localDescription);

  const within = (ms, what, promise) => Promise.race([promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms))]);
  const connected = (pc) => new Promise((resolve, reject) => {
    const check = () => {
      if (pc.connectionState === 'connected') resolve();
      if (pc.connectionState === 'failed') reject(new Error('connection failed'));
    };
    pc.addEventListener('connectionstatechange', check);
    check();
  });
  try {
    await within(30000, 'connected', Promise.all([connected(caller), connected(callee)]));
  } catch (error) {
    return { error: `${error.message}: ${caller.connectionState}/${callee.connectionState}`, candidateTypes };
  }
  const answerer = await within(10000, 'data channel', calleeChannel);
  const open = (channel) => new Promise((resolve) => {
    if (channel.readyState === 'open') resolve();
    else channel.addEventListener('open', resolve, { once: true });
  });
  await within(10000, 'channels open', Promise.all([open(callerChannel), open(answerer)]));
  const allIn = (channel, side) => new Promise((resolve) => {
    channel.onmessage = () => {
      received[side] += 1;
      if (received[side] === messages) resolve();
    };
  });
  const bothIn = Promise.all([allIn(callerChannel, 'caller'), allIn(answerer, 'callee')]);
  for (let i = 0; i < messages; i += 1) {
    callerChannel.send(`caller ${i}`);
    answerer.send(`callee ${i}`);
  }
  await within(20000, 'messages', bothIn).catch(() => {});

  const describe = async (pc) => {
    const stats = await pc.getStats();
    const byId = new Map();
    stats.forEach((report) => byId.set(report.id, report));
    const transport = [...byId.values()].find((report) => report.type === 'transport');
    const pair = transport && byId.get(transport.selectedCandidatePairId);
    const audio = [...byId.values()].find((report) => report.type === 'inbound-rtp' && report.kind === 'audio');
    return {
      tlsVersion: transport?.tlsVersion,
      dtlsState: transport?.dtlsState,
      local: pair && byId.get(pair.localCandidateId)?.candidateType,
      remote: pair && byId.get(pair.remoteCandidateId)?.candidateType,
      audioPackets: audio?.packetsReceived ?? 0,
    };
  };
  const first = { caller: await describe(caller), callee: await describe(callee) };
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const later = { caller: await describe(caller), callee: await describe(callee) };
  caller.close();
  callee.close();
  return { first, later, received, candidateTypes };
}

test('two Chromium peers call through the gated relay on DTLS 1.3', { timeout: 120000 }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const { username, credential } = credentials();
  const result = await page.evaluate(call, {
    iceServer: { urls: `turn:127.0.0.1:${harness.port}?transport=udp`, username, credential },
    messages: MESSAGES,
  });
  await context.close();
  assert.equal(result.error, undefined, JSON.stringify(result));
  // Both sides gathered relay candidates only, on the relay's address.
  for (const side of ['caller', 'callee']) {
    assert.ok(result.candidateTypes[side].length > 0, side);
    for (const candidate of result.candidateTypes[side]) assert.equal(candidate, 'relay 127.0.0.1', side);
  }
  assert.deepEqual(result.received, { caller: MESSAGES, callee: MESSAGES });
  for (const side of ['caller', 'callee']) {
    const { first, later } = result;
    assert.equal(first[side].tlsVersion, 'FEFC', `${side}: ${JSON.stringify(first[side])}`);
    assert.equal(first[side].dtlsState, 'connected', side);
    assert.equal(first[side].local, 'relay', side);
    assert.equal(first[side].remote, 'relay', side);
    assert.ok(later[side].audioPackets > first[side].audioPackets,
      `${side}: audio packets ${first[side].audioPackets} then ${later[side].audioPackets}`);
  }
  // The relay counted what it relayed.
  harness.child.kill('SIGUSR1');
  const counters = await harness.nextLine(5000);
  const bytes = Number(/^bytes=(\d+) /.exec(counters)?.[1] ?? 0);
  assert.ok(bytes > MESSAGES * 2 * 10, counters);
});
