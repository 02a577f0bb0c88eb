#!/usr/bin/python3
"""The shell benchmark's baseline on the app's engine: one Chromium app window on the page, driven
over the DevTools protocol on a pipe, with one binding that answers every call at once.

    bare_chromium.py --url URL [--launched FILE] [--program PATH] [--seconds N] [FLAG...]

It starts PATH (default /usr/bin/chromium) with FLAG..., its own profile, --remote-debugging-pipe
and --app=URL; the engine reads the protocol from its descriptor 3 and writes to its descriptor 4,
one NUL-terminated JSON message each. It attaches to the window's page, adds the binding
palvonyBench (Runtime.addBinding) and answers each call {"id": N} by evaluating
__palvonyBenchDeliver(N, answer) in the calling context: the app's trip through the protocol,
without its shell's checks. FILE receives the wall-clock time of the launch, in nanoseconds since
the epoch. It ends the engine, by its PID, on SIGTERM or SIGINT, after N seconds (default 600) or
when the pipe closes.
"""

import argparse
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

BINDING = "palvonyBench"
DELIVER = "__palvonyBenchDeliver"
# The same size as the app's answer to desktop_info, so both pages parse about as much.
ANSWER = json.dumps({"protocol": 1, "version": "0.1.1", "platform": "linux", "arch": "x86_64",
                     "capabilities": {"processes": True, "globalShortcuts": True, "overlay": True, "vr": False,
                                      "relay": True, "notifications": True}}, separators=(",", ":"))
ENGINE_INPUT, ENGINE_OUTPUT = 3, 4


def parse_arguments():
    parser = argparse.ArgumentParser(prog="bare_chromium.py", description=__doc__.split("\n\n")[0],
                                     allow_abbrev=False)
    parser.add_argument("--url", required=True)
    parser.add_argument("--launched", help="file for the launch time (ns since the epoch)")
    parser.add_argument("--program", default="/usr/bin/chromium")
    parser.add_argument("--seconds", type=float, default=600.0, help="longest life (default 600)")
    return parser.parse_known_args()


def launch(program, flags, url, launched):
    # The profile is fresh, as the app's is on a fresh data folder.
    data = os.environ.get("XDG_DATA_HOME") or tempfile.gettempdir()
    profile = tempfile.mkdtemp(prefix="bare-chromium-", dir=data)
    engine_input, to_engine = os.pipe()
    from_engine, engine_output = os.pipe()
    # The engine's ends go above 4 first, so that putting them at 3 and 4 overwrites neither.
    engine_input, engine_output = above_engine_descriptors(engine_input), above_engine_descriptors(engine_output)

    def descriptors():
        os.dup2(engine_input, ENGINE_INPUT)
        os.dup2(engine_output, ENGINE_OUTPUT)

    command = [program] + flags + [f"--user-data-dir={profile}", "--remote-debugging-pipe", f"--app={url}"]
    if launched:
        with open(launched, "w") as handle:
            handle.write(f"{time.time_ns()}\n")
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, preexec_fn=descriptors,
                               pass_fds=(ENGINE_INPUT, ENGINE_OUTPUT))
    os.close(engine_input)
    os.close(engine_output)
    return process, to_engine, from_engine


def above_engine_descriptors(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, ENGINE_OUTPUT + 1)
    os.close(fd)
    return moved


class Driver:
    def __init__(self, to_engine):
        self.to_engine = to_engine
        self.next_id = 1
        self.replies = {}  # id -> handler of the result
        self.attached = False

    def send(self, method, params=None, session=None, on_result=None):
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        if on_result:
            self.replies[self.next_id] = on_result
        self.next_id += 1
        data = json.dumps(message, separators=(",", ":")).encode() + b"\0"
        while data:
            data = data[os.write(self.to_engine, data):]

    def start(self):
        # Reports every existing target as Target.targetCreated, the app window's page among them.
        self.send("Target.setDiscoverTargets", {"discover": True})

    def on_message(self, message):
        if "id" in message:
            handler = self.replies.pop(message["id"], None)
            if handler and "result" in message:
                handler(message["result"])
            return
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.bindingCalled" and params.get("name") == BINDING:
            # Answered before anything else is read: the echo the app's shell is measured against.
            call = json.loads(params.get("payload", "{}"))
            expression = f"{DELIVER}({int(call.get('id', 0))},{ANSWER})"
            self.send("Runtime.evaluate", {"expression": expression, "contextId": params["executionContextId"]},
                      message.get("sessionId"))
        elif method == "Target.targetCreated" and not self.attached:
            info = params.get("targetInfo", {})
            if info.get("type") == "page":
                self.attached = True
                self.send("Target.attachToTarget", {"targetId": info["targetId"], "flatten": True},
                          on_result=lambda result: self.set_up(result["sessionId"]))

    def set_up(self, session):
        self.send("Runtime.addBinding", {"name": BINDING}, session)
        self.send("Runtime.enable", {}, session)


def end(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    arguments, flags = parse_arguments()
    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda number, frame: stopping.append(number))
    process, to_engine, from_engine = launch(arguments.program, flags, arguments.url, arguments.launched)
    driver = Driver(to_engine)
    driver.start()
    deadline = time.monotonic() + arguments.seconds
    pending = b""
    try:
        while not stopping and time.monotonic() < deadline:
            try:
                ready, _, _ = select.select([from_engine], [], [], 0.2)
            except InterruptedError:
                continue
            if not ready:
                continue
            chunk = os.read(from_engine, 1 << 16)
            if not chunk:
                break
            *messages, pending = (pending + chunk).split(b"\0")
            for text in messages:
                driver.on_message(json.loads(text))
    finally:
        end(process)
    return 0


if __name__ == "__main__":
    sys.exit(main())
