"""Processes a test started: what runs below them, and ending them with all of that, by PID."""

import contextlib
import os
import signal
import subprocess
import time


def descendants(pid):
    """Every process below `pid`, found through /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as handle:
                    parent = int(handle.read().decode("ascii", "replace").rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def end_tree(process, grace=5.0):
    """Ends a process we started and everything below it, by PID."""
    if process is None:
        return
    pids = [process.pid] + descendants(process.pid)
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and running(pid) for pid in pids):
        time.sleep(0.05)
    for pid in pids:
        if running(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=grace)


def running(pid):
    """Whether `pid` is a live process (not a zombie)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as handle:
            return handle.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


def renderers(pid):
    """The web engine's page renderers below `pid` (the app), by their command line: extension
    renderers and utility processes left out. (The engine rewrites its processes' command lines
    as one line of words.)"""
    found = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as handle:
                arguments = handle.read().decode("utf-8", "replace").replace("\0", " ").split()
        except OSError:
            continue
        if "--type=renderer" in arguments and "--extension-process" not in arguments and running(child):
            found.append(child)
    return found
