#!/usr/bin/python3
"""The real app runs a relay node from the service page: the page reads "stopped", is refused a
port below 1024, starts a node whose first heartbeat brings no lease ("Bail absent"), then starts
one against a lease that the test signs for the node's instance, reads "connecting" and then
"waiting", stops it and reads "stopped". The service's log shows each heartbeat with its body in
order and the relay token only masked. Tokens are signed here with an Ed25519 key made for the
run, through the openssl command."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import e2e_support as e2e

# Routes hold tokens and leases: memory-backed /dev/shm keeps them off the disk.
CREDENTIALS_FOLDER = "/dev/shm" if os.path.isdir("/dev/shm") else None

HERE = os.path.dirname(os.path.realpath(__file__))
ORIGIN = "https://localhost"
HEARTBEAT = "/api/relay/heartbeat"
PUBLIC_KEY = "/api/relay/public-key"
NODE_ID = "0b7d3c2e-6a8f-4d1e-9c3b-2f5a7e9d1c4b"
SECRET = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
STOPPED = {"allocations": 0, "bytes": 0, "state": "stopped"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class Signer:
    """An Ed25519 key in a temporary folder, used through `openssl pkeyutl`."""

    def __init__(self, folder):
        self.folder = folder
        self.key = os.path.join(folder, "signing-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key], check=True,
                       capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        self.jwk = {"kty": "OKP", "crv": "Ed25519", "x": b64url(der[-32:])}

    def sign(self, payload):
        signing_input = b64url(json.dumps({"alg": "EdDSA", "typ": "JWT"}).encode()) + "." + \
            b64url(json.dumps(payload).encode())
        data = os.path.join(self.folder, "signing-input")
        with open(data, "w", encoding="ascii") as handle:
            handle.write(signing_input)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", data],
                                   check=True, capture_output=True).stdout
        return signing_input + "." + b64url(signature)


def claims(audience, lifetime):
    now = int(time.time())
    return {"iss": ORIGIN, "aud": audience, "sub": "member-7", "userId": "member-7", "nodeId": NODE_ID,
            "jti": "5f0c9a1e-2b3d-4c5e-8f7a-6b5c4d3e2f1a", "iat": now - 5, "exp": now + lifetime,
            "scopes": ["relay:turn"], "max_bandwidth": "10mbps", "max_bandwidth_bps": 10000000}


def masked(value):
    """How the test service logs an Authorization header."""
    return "Bearer *** sha256:" + hashlib.sha256(value.encode()).hexdigest()[:16]


def write_routes(path, signer, token, lease):
    heartbeat = {"method": "POST", "path": HEARTBEAT, "status": 200, "body": {}}
    if lease is not None:
        # Slow enough that the page reads "connecting" before the answer.
        heartbeat.update(body={"lease": lease}, delay=1500)
    routes = [
        {"method": "GET", "path": "/api/e2e/relay", "status": 200, "body": {"token": token}},
        {"method": "GET", "path": PUBLIC_KEY, "status": 200, "body": {"issuer": ORIGIN, "key": signer.jwk}},
        heartbeat,
        {"method": "GET", "path": "/api/e2e/step", "status": 200, "body": {"lease": lease is not None}},
    ]
    with open(path + ".next", "w", encoding="utf-8") as handle:
        json.dump(routes, handle)
    os.replace(path + ".next", path)


class RelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=CREDENTIALS_FOLDER, prefix="palvony-e2e-relay-")
        try:
            cls.signer = Signer(cls.folder)
            cls.token = cls.signer.sign(claims("palvony-node", 3600))
            cls.routes = os.path.join(cls.folder, "routes.json")
            write_routes(cls.routes, cls.signer, cls.token, None)
            cls.session = e2e.Session(os.path.join(HERE, "pages", "relay.html"), routes=cls.routes)
            try:
                cls.first = cls.session.report("firstEnd", timeout=60)
                beat = cls.session.wait_for(
                    lambda r: r.get("type") == "request" and r.get("path") == HEARTBEAT, 30, "the first heartbeat")
                lease = claims("palvony-node-lease", 30)
                lease.update(instanceId=beat["body"]["instanceId"], externalIp="8.8.8.8", port=40000,
                             maxBps=10000000, peers=[], turnSecret=SECRET)
                write_routes(cls.routes, cls.signer, cls.token, cls.signer.sign(lease))
                cls.second = cls.session.report("after", timeout=60)
                cls.session.drain(0.5)
            finally:
                cls.session.close()
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def test_first_start_reads_stopped_refuses_a_low_port_and_ends_without_a_lease(self):
        self.assertEqual(self.first["before"], {"resolved": STOPPED})
        self.assertEqual(list(self.first["before"]["resolved"]), ["allocations", "bytes", "state"])
        self.assertEqual(self.first["badPort"],
                         {"rejected": "IPv4 publique, port \u22651024 et limite de 1 \u00e0 10 Mbps requis."})
        self.assertEqual(self.first["first"], {"resolved": None})
        self.assertEqual(self.first["firstEnd"], {"resolved": {"allocations": 0, "bytes": 0, "state": "Bail absent"}})

    def test_second_start_connects_waits_and_stops(self):
        self.assertEqual(self.second["second"], {"resolved": None})
        self.assertEqual(self.second["connecting"],
                         {"resolved": {"allocations": 0, "bytes": 0, "state": "connecting"}})
        self.assertEqual(self.second["waiting"], {"resolved": {"allocations": 0, "bytes": 0, "state": "waiting"}})
        self.assertEqual(self.second["stopped"], {"resolved": None})
        self.assertEqual(self.second["after"], {"resolved": STOPPED})

    def test_heartbeats_carry_the_body_in_order_and_the_token_masked(self):
        beats = self.session.requests(path=HEARTBEAT)
        self.assertEqual(len(beats), 2)
        instance = beats[0]["body"]["instanceId"]
        self.assertRegex(instance, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        for beat in beats:
            self.assertEqual(beat["method"], "POST")
            self.assertEqual(list(beat["body"]), ["externalIp", "instanceId", "maxBps", "port"])
            self.assertEqual(beat["body"], {"externalIp": "8.8.8.8", "instanceId": instance, "maxBps": 10000000,
                                            "port": 40000})
            self.assertEqual(beat["headers"].get("Authorization"), masked("Bearer " + self.token))
            self.assertEqual(beat["headers"].get("Content-Type"), "application/json")
            self.assertNotIn("User-Agent", beat["headers"])

    def test_the_key_is_fetched_without_credentials_and_no_token_is_logged(self):
        keys = self.session.requests(path=PUBLIC_KEY)
        self.assertEqual(len(keys), 2)
        for request in keys:
            self.assertEqual(request["method"], "GET")
            self.assertNotIn("Authorization", request["headers"])
        everything = json.dumps(self.session.records)
        token_signature = self.token.rsplit(".", 1)[1]
        self.assertFalse(token_signature in everything, "the relay token reached the service's log")


if __name__ == "__main__":
    e2e.main()
