#!/usr/bin/python3
"""A real call from the app: the service page starts the app's relay node and calls a peer page in
a second Chromium (headless, in the run's network namespace), both with relay candidates only.
The peer is a TURN client of the node under a lease the test signs for it; the app's end has a
relay of its own (turn-harness), so each side's selected pair joins two relay candidates and every
packet of the call crosses the node. Audio and a data-channel message go both ways, and the node's
status counts the allocation and the bytes. A frame of another origin in the app's page is refused
the microphone unless the page delegates it its own.

Addresses, all on the namespace's loopback: the node's external address, the peer's address and
the harness's relayed address. A server bound to 0.0.0.0 would answer a local address from that
very address; the namespace's routes make the node speak from its external address and the harness
from its own, as they would across a network (see e2e-run --address)."""

import base64
import hashlib
import hmac
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import e2e_support as e2e
from relay_e2e import CREDENTIALS_FOLDER, HEARTBEAT, ORIGIN, PUBLIC_KEY, Signer, claims

HERE = os.path.dirname(os.path.realpath(__file__))
NODE_IP = "11.0.0.1"
PEER_IP = "11.0.0.2"
HARNESS_IP = "11.0.0.3"
NODE_PORT = 40000
# The peer's address is on a network link, not loopback: Chromium gathers from loopback only when
# told to, and then from 127.0.0.1 alone.
ADDRESSES = ["--address", f"{NODE_IP}={HARNESS_IP}", "--address", f"{HARNESS_IP}={NODE_IP}",
             "--lan-address", f"{PEER_IP}={NODE_IP}"]
PEER_PAGE = "https://localhost:8443/peer.html"
# Leases last at most 40 s; the node asks for one every 10 s, so the test signs a fresh one this often.
LEASE_LIFETIME = 35
LEASE_REFRESH = 8
HARNESS = None


def turn_credentials(secret, label):
    """Time-limited TURN credentials as the relay derives them: base64(HMAC-SHA1(secret, user name))."""
    username = f"{int(time.time()) + 300}:{label}:call"
    digest = hmac.new(secret.encode(), username.encode(), hashlib.sha1).digest()
    return {"username": username, "credential": base64.b64encode(digest).decode("ascii")}


def mask(text, secrets):
    """`text` with every secret, and every secret's last part, replaced."""
    for secret in secrets:
        for part in {secret, secret.rsplit(".", 1)[-1]}:
            text = text.replace(part, "***")
    return text


def in_namespace(session, command):
    """`command` run in the session's network namespace (and its user namespace, if it has one)."""
    pid = session.session["netnsPid"]
    prefix = ["nsenter", "--target", str(pid), "--net"]
    if os.readlink(f"/proc/{pid}/ns/user") != os.readlink("/proc/self/ns/user"):
        prefix += ["--user", "--preserve-credentials"]
    return prefix + ["--"] + command


class Program:
    """A process the test starts in the namespace and ends by its PID (its parent-death signal ends
    it if the test dies first)."""

    def __init__(self, command, **options):
        self.process = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--"] + command, **options)

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()


def start_harness(session, secret):
    """turn-harness on a free port of the namespace's 127.0.0.1, relaying from HARNESS_IP; its port."""
    peers = ["127.0.0.1", NODE_IP, PEER_IP, HARNESS_IP]
    command = [HARNESS, "--port", "0", "--secret", secret, "--external-ip", HARNESS_IP,
               *[part for peer in peers for part in ("--peer", peer)], "--max-bps", "10000000",
               "--lease-seconds", "600", "--relay-ports", "50800-50840"]
    harness = Program(in_namespace(session, command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.append(harness.process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(10)
    match = re.match(r"^ready (\d+)$", lines[0].strip()) if lines else None
    if not match:
        harness.end()
        raise AssertionError("turn-harness did not start")
    return harness, int(match.group(1))


def start_peer(session, folder):
    """Headless Chromium on the peer page, in the namespace."""
    command = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={os.path.join(folder, 'peer-profile')}",
               # The test service's certificate is made for the run; the peer is a test tool.
               "--ignore-certificate-errors", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
               PEER_PAGE]
    return Program(in_namespace(session, command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)


class Routes:
    """The run's routes, rewritten whole as the call goes on; in memory-backed /dev/shm, since they
    hold tokens, leases and TURN credentials."""

    def __init__(self, path, signer, token, call):
        self.path = path
        self.signer = signer
        self.token = token
        self.extra = {"/api/e2e/call": call}
        self.lease = None

    def add(self, path, body):
        self.extra[path] = body
        self.write()

    def write(self):
        heartbeat = {"lease": self.lease} if self.lease else {}
        routes = [
            {"method": "GET", "path": "/api/e2e/relay", "status": 200,
             "body": {"token": self.token, "externalIp": NODE_IP, "port": NODE_PORT}},
            {"method": "GET", "path": PUBLIC_KEY, "status": 200, "body": {"issuer": ORIGIN, "key": self.signer.jwk}},
            {"method": "POST", "path": HEARTBEAT, "status": 200, "body": heartbeat},
        ]
        if self.lease:
            routes.append({"method": "GET", "path": "/api/e2e/lease", "status": 200, "body": {"lease": True}})
        routes += [{"method": "GET", "path": path, "status": 200, "body": body} for path, body in self.extra.items()]
        with open(self.path + ".next", "w", encoding="utf-8") as handle:
            json.dump(routes, handle)
        os.replace(self.path + ".next", self.path)


class CallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=CREDENTIALS_FOLDER, prefix="palvony-e2e-call-")
        cls.secrets = []
        try:
            cls.run_call()
        except AssertionError as failure:
            raise AssertionError(mask(str(failure), cls.secrets)) from None
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def run_call(cls):
        signer = Signer(cls.folder)
        token = signer.sign(claims("palvony-node", 3600))
        node_secret = os.urandom(32).hex()
        harness_secret = os.urandom(32).hex()
        app_turn = turn_credentials(harness_secret, "app")
        peer_turn = turn_credentials(node_secret, "peer")
        cls.secrets = [token, node_secret, harness_secret, app_turn["credential"], peer_turn["credential"]]
        routes = Routes(os.path.join(cls.folder, "routes.json"), signer, token, None)
        routes.write()
        session = e2e.Session(os.path.join(HERE, "pages", "call.html"), "--extra-port", "8443",
                              *ADDRESSES,
                              routes=routes.path, timeout=150)
        cls.session = session
        programs = []
        try:
            harness, harness_port = start_harness(session, harness_secret)
            programs.append(harness)
            routes.add("/api/e2e/call", {"iceServers": [
                {"urls": f"turn:127.0.0.1:{harness_port}?transport=udp", **app_turn}]})
            programs.append(start_peer(session, cls.folder))

            beat = session.wait_for(lambda r: r.get("type") == "request" and r.get("path") == HEARTBEAT, 60,
                                    "the first heartbeat")
            instance = beat["body"]["instanceId"]

            def sign_lease():
                lease = claims("palvony-node-lease", LEASE_LIFETIME)
                lease.update(instanceId=instance, externalIp=NODE_IP, port=NODE_PORT, maxBps=10000000,
                             peers=[PEER_IP, HARNESS_IP], turnSecret=node_secret)
                routes.lease = signer.sign(lease)
                cls.secrets.append(routes.lease)
                routes.write()
            sign_lease()
            signed = time.monotonic()

            def report_with(key, timeout):
                # Waits in short steps, signing a fresh lease on the way.
                nonlocal signed
                deadline = time.monotonic() + timeout
                while True:
                    if time.monotonic() - signed > LEASE_REFRESH:
                        sign_lease()
                        signed = time.monotonic()
                    try:
                        return session.report(key, timeout=1)
                    except AssertionError:
                        if time.monotonic() > deadline or session.process.poll() is not None:
                            reports = [r.get("body") for r in session.records if r.get("type") == "report"]
                            raise AssertionError(f"no report with {key!r}; reports: {json.dumps(reports)[-3000:]}") from None

            offer = report_with("offer", 60)["offer"]
            routes.add("/api/e2e/peer", {"iceServers": [
                {"urls": f"turn:{NODE_IP}:{NODE_PORT}?transport=udp", **peer_turn}], "offer": offer})
            answer = report_with("answer", 60)["answer"]
            routes.add("/api/e2e/answer", {"sdp": answer})
            cls.app = report_with("app", 90)["app"]
            cls.peer = report_with("peer", 30)["peer"]
            report_with("frameMicrophone", 10)
            session.drain(1)
            cls.frames = sorted((r["body"]["frameMicrophone"] for r in session.records if r.get("type") == "report"
                                 and isinstance(r.get("body"), dict) and "frameMicrophone" in r["body"]),
                                key=lambda frame: frame["delegated"])
        finally:
            for program in reversed(programs):
                program.end()
            session.close()
        print(f"\ncall: connected in {cls.app.get('connectMs')} ms; audio packets received "
              f"app {cls.app['stats']['later']['packetsReceived']}, peer {cls.peer['stats']['later']['packetsReceived']}; "
              f"node {cls.app['relay']}", file=sys.stderr)

    def test_the_node_starts_against_the_lease(self):
        self.assertEqual(self.app.get("error"), None)
        self.assertEqual(self.app["first"], {"resolved": None})
        self.assertEqual(self.app["firstEnd"], {"resolved": {"allocations": 0, "bytes": 0, "state": "Bail absent"}})
        self.assertEqual(self.app["second"], {"resolved": None})
        self.assertEqual(self.app["running"]["resolved"]["state"], "running")

    def test_both_ends_select_a_pair_of_relay_candidates(self):
        for side in (self.app, self.peer):
            self.assertEqual(side.get("error"), None)
            self.assertEqual((side["stats"]["first"]["local"], side["stats"]["first"]["remote"]), ("relay", "relay"))
            self.assertEqual((side["stats"]["later"]["local"], side["stats"]["later"]["remote"]), ("relay", "relay"))

    def test_audio_arrives_at_both_ends_and_keeps_arriving(self):
        for side in (self.app, self.peer):
            # The first reading comes right after the connection, perhaps before the first packet.
            first, later = side["stats"]["first"]["packetsReceived"], side["stats"]["later"]["packetsReceived"]
            self.assertGreater(later, first)

    def test_a_message_arrives_each_way(self):
        self.assertEqual(self.app["message"], "from the peer")
        self.assertEqual(self.peer["message"], "from the app")

    def test_the_node_counts_the_call(self):
        relay = self.app["relay"]["resolved"]
        self.assertEqual(relay["state"], "running")
        self.assertGreater(relay["allocations"], 0)
        # Every audio packet the app had received crossed the node, each at least an RTP header.
        self.assertGreaterEqual(relay["bytes"], 12 * self.app["stats"]["later"]["packetsReceived"])

    def test_a_frame_of_another_origin_gets_the_microphone_only_by_the_pages_own_delegation(self):
        # The engine refuses every origin but the service's; a frame of another origin gets the
        # microphone only when the service's page hands it its own (allow="microphone"), the
        # page's choice as in any browser.
        self.assertEqual(self.frames, [
            {"origin": "https://localhost:8443", "delegated": False, "outcome": "NotAllowedError"},
            {"origin": "https://localhost:8443", "delegated": True, "outcome": "granted"},
        ])

    def test_no_secret_reaches_the_service_log(self):
        everything = json.dumps(self.session.records)
        for secret in self.secrets:
            self.assertFalse(secret.rsplit(".", 1)[-1] in everything, "a secret reached the service's log")


def main():
    global HARNESS
    arguments = sys.argv[1:]
    if "--harness" in arguments:
        at = arguments.index("--harness")
        HARNESS = arguments[at + 1]
        del arguments[at:at + 2]
    sys.argv = [sys.argv[0]] + arguments
    if not HARNESS:
        sys.exit("call_e2e.py: --harness PATH (turn-harness) is required")
    e2e.main()


if __name__ == "__main__":
    main()
