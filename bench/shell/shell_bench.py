#!/usr/bin/python3
"""Benchmarks the app against its engine bare, one program after the other in one run.

    shell_bench.py --build DIR [--rounds 3] [--calls 1000] [--settle 10] [--webkit] [--json FILE] [--smaps DIR]

Each round runs, one at a time and never two at once, under scripts/e2e-run (a private X display
and bus, and the loopback test service serving page.html at https://localhost/ with COOP/COEP
headers, so that the page is cross-origin isolated and performance.now() is not rounded):
  app           the app's test build (palvony-test): its main window on Chromium;
  bare          a bare Chromium app window on the same page (bare_chromium.py) with the engine
                flags the app gave its engine in this run, read from the engine's command line;
  bare-default  the same window with Chromium's defaults: only the flags any window needs here
                (no sandbox as root, the test certificate's pin, the window's size, no first-run);
  webkit        with --webkit, a bare WebKitGTK window (shell-bench-bare), the old baseline.
For each run it measures
  - start-up: from the launch (a timestamp written just before the program or the engine starts)
    to the page's first contentful paint (the page's paint timing, in wall-clock time);
  - idle memory: once the page has reported that it loaded, it waits --settle seconds, then sums
    over every process of the program (the companion, all the engine's processes, any WebKit
    process; not the bare window's Python driver) RSS and PSS from /proc/PID/smaps_rollup, USS,
    and "PSS alone" (shared pages divided only among those processes, see tree_memory.cc);
  - the bridge's round trip: the page then makes --warmup untimed calls and --calls timed ones
    (page -> desktop_info -> page, performance.now() around each awaited call), and in the app
    as many calls of a command name that does not exist (the bridge's own path without the
    command's), and sends the samples; p50 and p99 are nearest-rank percentiles.
It prints every run as it ends, then one table of the medians over the rounds with the ratios to
the bare window and the goals: bridge p99 at most 1.5x, idle PSS at most 1.1x the bare window's
with the app's flags, and where the memory goes, process by process.
Exit status: 0 when every run produced figures (whether or not the goals are met), 1 otherwise.
"""

import argparse
import json
import math
import os
import queue
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
E2E_RUN = os.path.join(REPO, "scripts", "e2e-run")
PAGE = os.path.join(HERE, "page.html")
BARE_CHROMIUM = os.path.join(HERE, "bare_chromium.py")
PYTHON = "/usr/bin/python3"
ENGINE = "/usr/bin/chromium"
SERVICE_PAGE = "https://localhost/"

# The page's isolation: without both, performance.now() is coarse.
ISOLATION_HEADERS = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
P99_GOAL = 1.5   # app p99 / bare p99 at most
PSS_GOAL = 1.1   # app PSS / bare PSS at most
# What a Chromium window needs on these machines, whatever else it is given; the rest of the
# app's flags are what bare-default leaves out.
NEEDED_FLAGS = ("--no-sandbox", "--ignore-certificate-errors-spki-list=", "--window-size=", "--window-position=",
                "--test-type", "--no-first-run", "--no-default-browser-check")
# The flags each program gives its engine for itself, never copied from the app's.
OWN_FLAGS = ("--user-data-dir=", "--app=", "--remote-debugging-pipe")


def parse_arguments():
    parser = argparse.ArgumentParser(prog="shell-bench", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build folder with palvony-test and bench/shell-bench-memory")
    parser.add_argument("--app", help="the app's test build (default <build>/palvony-test)")
    parser.add_argument("--webkit", action="store_true", help="also run the bare WebKitGTK window")
    parser.add_argument("--webkit-window", help="the bare WebKitGTK window (default <build>/bench/shell-bench-bare)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every program (default 3)")
    parser.add_argument("--calls", type=int, default=1000, help="timed bridge calls per run (default 1000)")
    parser.add_argument("--warmup", type=int, default=50, help="untimed calls before them (default 50)")
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds between the page's load and the memory sample (default 10)")
    parser.add_argument("--timeout", type=float, default=180.0, help="seconds allowed per run (default 180)")
    parser.add_argument("--json", help="also write every run's figures, per process, to this file")
    parser.add_argument("--smaps", metavar="DIR",
                        help="also save every measured process's /proc/PID/smaps in DIR, to see where memory goes")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder (page, logs)")
    arguments = parser.parse_args()
    arguments.build = os.path.realpath(arguments.build)
    arguments.app = os.path.realpath(arguments.app or os.path.join(arguments.build, "palvony-test"))
    arguments.webkit_window = os.path.realpath(
        arguments.webkit_window or os.path.join(arguments.build, "bench", "shell-bench-bare"))
    arguments.memory_tool = os.path.join(arguments.build, "bench", "shell-bench-memory")
    if arguments.rounds < 1 or arguments.calls < 1 or arguments.warmup < 0 or arguments.settle < 0:
        parser.error("rounds and calls must be positive, warmup and settle not negative")
    return arguments


# -- processes and memory ----------------------------------------------------------------------

def parent_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as handle:
                stat = handle.read().decode("ascii", "replace")
        except OSError:
            continue
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append(int(entry))
    return children


def process_tree(root):
    """The root and every process below it."""
    children = parent_map()
    found, pending = [root], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            if child not in found:
                found.append(child)
                pending.append(child)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            parts = [part.decode("utf-8", "replace") for part in handle.read().split(b"\0")]
    except OSError:
        return []
    parts = [part for part in parts if part]
    # The engine's child processes rewrite theirs as one text, the arguments joined by spaces.
    if len(parts) == 1 and " --" in parts[0]:
        parts = parts[0].split(" ")
    return parts


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def start_ticks(pid):
    """When the process started, in clock ticks since boot."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as handle:
            return int(handle.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def engine_delay_ms(root, browser):
    """Milliseconds from the program's start to its engine's, to the clock tick (10 ms here)."""
    started, engine_started = start_ticks(root), start_ticks(browser)
    if started is None or engine_started is None:
        return None
    return (engine_started - started) * 1000.0 / os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as handle:
        return float(handle.read().split()[0])


def is_engine(pid):
    return executable(pid).startswith("/usr/lib/chromium/")


def is_webkit(pid):
    try:
        with open(f"/proc/{pid}/comm", "rb") as handle:
            return handle.read().startswith(b"WebKit")
    except OSError:
        return False


def role(pid, name):
    """What a process is for: the engine's by its --type, the others by their name."""
    if not is_engine(pid):
        return name
    arguments = command_line(pid)
    if os.path.basename(arguments[0] if arguments else "").startswith("chrome_crashpad"):
        return "crashpad"
    kind = next((a.split("=", 1)[1] for a in arguments if a.startswith("--type=")), "browser")
    if kind == "utility":
        service = next((a.split("=", 1)[1] for a in arguments if a.startswith("--utility-sub-type=")), "")
        return "utility:" + service.rsplit(".", 1)[-1].removesuffix("Service").lower()
    if kind == "zygote" and "--no-zygote-sandbox" in arguments:
        return "zygote (unsandboxed)"
    return kind.removesuffix("-process")


def program_processes(session, kind):
    """Every process of the program: the one e2e-run started and all below it, and the engine's
    processes that left that tree (the crash handler is handed to e2e-run as subreaper) but name
    the run's own folders. The bare window's driver is the bench's, not the window's."""
    pids = process_tree(session["appPid"])
    temporary = session.get("temporary")
    if temporary:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in pids and is_engine(int(entry)) \
                    and any(temporary in part for part in command_line(int(entry))):
                pids.append(int(entry))
    if kind in ("bare", "bare-default"):
        pids.remove(session["appPid"])
    return pids


def engine_browser(pids):
    """The engine's browser process among pids: the one without a --type."""
    for pid in pids:
        arguments = command_line(pid)
        if is_engine(pid) and arguments and os.path.basename(arguments[0]) == "chromium" \
                and not any(a.startswith("--type=") for a in arguments):
            return pid
    return None


def memory_sample(pids, tool):
    """Memory of the processes, from shell-bench-memory (see tree_memory.cc)."""
    answer = subprocess.run([tool] + [str(pid) for pid in pids], capture_output=True, text=True, timeout=60)
    if answer.returncode != 0:
        raise RunFailed(f"shell-bench-memory failed: {answer.stderr.strip()}")
    processes = json.loads(answer.stdout)["processes"]
    for process in processes:
        process["role"] = role(process["pid"], process["name"])
    alone = [p["alonePssKiB"] for p in processes]
    return {"processes": processes,
            "count": len(processes),
            "rssKiB": sum(p["rssKiB"] for p in processes),
            "pssKiB": sum(p["pssKiB"] for p in processes),
            "ussKiB": sum(p["ussKiB"] for p in processes),
            "alonePssKiB": None if None in alone else sum(alone),
            # Any other engine on the machine shares the libraries' pages and lowers the PSS.
            "otherEngineProcesses": other_engine_processes(pids)}


def save_smaps(folder, prefix, memory):
    os.makedirs(folder, exist_ok=True)
    for process in memory["processes"]:
        try:
            shutil.copyfile(f"/proc/{process['pid']}/smaps",
                            os.path.join(folder, f"{prefix}-{process['role'].replace(' ', '_')}-{process['pid']}.smaps"))
        except OSError:
            pass


def other_engine_processes(pids):
    return sum(1 for entry in os.listdir("/proc")
               if entry.isdigit() and int(entry) not in pids and (is_engine(int(entry)) or is_webkit(int(entry))))


# -- the programs --------------------------------------------------------------------------------

class RunFailed(Exception):
    pass


class EngineFlags:
    """The flags the app gives its engine, learnt from the app's run, and those of bare-default.

    The engine's command line is /usr/lib/chromium/chromium, the flags Debian's /usr/bin/chromium
    adds, then the program's own: the bare windows go through the same launcher, so the part the
    launcher adds is learnt from bare-default, whose own flags are known."""

    def __init__(self):
        self.app_line = None       # the app's engine's command line, launcher's flags included
        self.launcher = None       # the flags the launcher added
        self.default = None

    def learn_app(self, arguments):
        self.app_line = arguments
        if self.default is None:
            self.default = list(dict.fromkeys(a for a in arguments[1:] if a.startswith(NEEDED_FLAGS)))

    def learn_launcher(self, arguments, given):
        own = len(given) + len(OWN_FLAGS)
        if self.launcher is None and len(arguments) > own:
            self.launcher = arguments[1:len(arguments) - own]

    def app(self):
        if self.app_line is None or self.launcher is None:
            return None
        if self.app_line[1:1 + len(self.launcher)] != self.launcher:
            raise RunFailed("the app's engine was not started through the launcher the bench uses")
        return [a for a in self.app_line[1 + len(self.launcher):] if not a.startswith(OWN_FLAGS)]


def write_launcher(folder, kind, arguments, flags):
    """A script e2e-run starts as the program: it stamps the launch time, then runs the program."""
    launched = os.path.join(folder, f"launched-{kind}")
    if kind == "app" or kind == "webkit":
        program = arguments.app if kind == "app" else arguments.webkit_window
        body = f"date +%s%N >{shlex.quote(launched)}\nexec {shlex.quote(program)}\n"
    else:
        # The driver stamps the time itself, just before it starts the engine.
        command = [PYTHON, BARE_CHROMIUM, "--url", SERVICE_PAGE, "--launched", launched, "--program", ENGINE] + flags
        body = "exec " + " ".join(shlex.quote(part) for part in command) + "\n"
    path = os.path.join(folder, f"run-{kind}.sh")
    with open(path, "w") as handle:
        handle.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    if os.path.exists(launched):
        os.remove(launched)
    return path, launched


# -- one run -----------------------------------------------------------------------------------

def percentile(sorted_samples, fraction):
    """Nearest rank: the smallest sample with at least `fraction` of the samples at or below it."""
    index = max(0, math.ceil(fraction * len(sorted_samples)) - 1)
    return sorted_samples[index]


def run_once(arguments, round_number, kind, folder, log_path, flags):
    given = []
    if kind == "bare":
        given = flags.app()
        if given is None:
            raise RunFailed("the app's engine flags are not known (the app's or bare-default's run failed)")
    elif kind == "bare-default":
        given = flags.default
        if given is None:
            raise RunFailed("the flags a window needs are not known (the app's run failed)")
    program, launched_path = write_launcher(folder, kind, arguments, given)
    command = [E2E_RUN, os.path.join(folder, "page.html"), "--build", arguments.build, "--app", program,
               "--timeout", str(arguments.timeout)]
    with open(log_path, "ab") as log:
        log.write(f"== round {round_number} {kind}\n".encode())
    with open(log_path, "ab") as log:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL,
                                   text=True)
    lines = queue.Queue()

    def pump():
        for line in process.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)
    threading.Thread(target=pump, daemon=True).start()

    deadline = time.monotonic() + arguments.timeout + 30

    def next_record(what):
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RunFailed(f"timed out waiting for {what}")
            try:
                line = lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise RunFailed(f"e2e-run ended before {what} (see {log_path})")
            try:
                record = json.loads(line)
            except ValueError:
                continue  # "display :N"
            if not isinstance(record, dict):
                continue
            if record.get("type") == "report" and isinstance(record.get("body"), dict) \
                    and record["body"].get("bench") == "error":
                raise RunFailed(f"the page failed: {record['body'].get('message')}")
            if record.get("type") == "end" and record.get("reason") != "done":
                raise RunFailed(f"e2e-run ended ({record.get('reason')}) before {what} (see {log_path})")
            return record

    def wait_for(predicate, what):
        while True:
            record = next_record(what)
            if predicate(record):
                return record

    def report(name):
        return lambda r: r.get("type") == "report" and isinstance(r.get("body"), dict) \
            and r["body"].get("bench") == name

    try:
        session = wait_for(lambda r: r.get("type") == "session", "the program to start")
        loaded = wait_for(report("loaded"), "the page to load")["body"]
        if not loaded.get("crossOriginIsolated"):
            raise RunFailed("the page is not cross-origin isolated: performance.now() would be rounded")
        time.sleep(arguments.settle)
        pids = program_processes(session, kind)
        browser = engine_browser(pids)
        if kind == "app" and browser is not None:
            flags.learn_app(command_line(browser))
        elif kind == "bare-default" and browser is not None:
            flags.learn_launcher(command_line(browser), given)
        engine_ms = engine_delay_ms(session["appPid"], browser) if kind == "app" and browser else None
        memory = memory_sample(pids, arguments.memory_tool)
        memory["loadAverage"] = load_average()
        if arguments.smaps:
            save_smaps(arguments.smaps, f"{round_number}-{kind}", memory)
        result = wait_for(report("result"), "the bridge samples")["body"]
        wait_for(lambda r: r.get("type") == "end", "the end of the run")
    finally:
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.terminate()
            process.wait()

    samples = sorted(float(s) for s in result.get("samples", []))
    if len(samples) != arguments.calls:
        raise RunFailed(f"{len(samples)} samples instead of {arguments.calls}")
    answer = result.get("answer")
    if not isinstance(answer, dict) or answer.get("platform") != "linux":
        raise RunFailed(f"unexpected answer to desktop_info: {answer!r}")
    refused = sorted(float(x) for x in result.get("refused", []))
    if kind == "app" and len(refused) != arguments.calls:
        raise RunFailed(f"{len(refused)} refused-call samples instead of {arguments.calls}")
    return {
        "kind": kind,
        "refusedP50Ms": percentile(refused, 0.50) if refused else None,
        "refusedP99Ms": percentile(refused, 0.99) if refused else None,
        "bridge": result.get("bridge"),
        "clockStepMs": loaded.get("clockStepMs"),
        "p50Ms": percentile(samples, 0.50),
        "p99Ms": percentile(samples, 0.99),
        "minMs": samples[0],
        "maxMs": samples[-1],
        "meanMs": statistics.fmean(samples),
        "engineMs": engine_ms,
        **start_up(launched_path, loaded.get("paint") or {}),
        "memory": memory,
    }


def start_up(launched_path, paint):
    """Milliseconds from the launch to the page's navigation start and to its first contentful paint."""
    try:
        with open(launched_path) as handle:
            launched_ms = int(handle.read().strip()) / 1e6
    except (OSError, ValueError):
        return {"navigationMs": None, "firstPaintMs": None}
    navigation = paint.get("navigationStartEpochMs")
    first_paint = paint.get("firstContentfulPaintEpochMs")
    return {"navigationMs": None if navigation is None else navigation - launched_ms,
            "firstPaintMs": None if first_paint is None else first_paint - launched_ms}


# -- output ------------------------------------------------------------------------------------

def mib(kib):
    return None if kib is None else kib / 1024.0


def shown(value, form):
    return "-" if value is None else form.format(value)


def describe(run):
    memory = run["memory"]
    parts = []
    for process in memory["processes"]:
        parts.append(f"{process['role']} {mib(process['pssKiB']):.0f}/{shown(mib(process['alonePssKiB']), '{:.0f}')}"
                     f"/{mib(process['ussKiB']):.0f}")
    refused = ""
    if run["refusedP50Ms"] is not None:
        refused = f" (unknown command: p50 {run['refusedP50Ms']:.3f}, p99 {run['refusedP99Ms']:.3f})"
    return (f"{run['kind']:<12}  p50 {run['p50Ms']:.3f} ms  p99 {run['p99Ms']:.3f} ms  mean {run['meanMs']:.3f} ms"
            f"  max {run['maxMs']:.3f} ms{refused}  clock step {run['clockStepMs']:.3f} ms"
            f"\n        start-up: engine at {shown(run['engineMs'], '{:.0f}')} ms, navigation at {shown(run['navigationMs'], '{:.0f}')} ms, first contentful paint at "
            f"{shown(run['firstPaintMs'], '{:.0f}')} ms"
            f"\n        PSS {mib(memory['pssKiB']):.1f}  PSS alone {shown(mib(memory['alonePssKiB']), '{:.1f}')}"
            f"  USS {mib(memory['ussKiB']):.1f}  RSS {mib(memory['rssKiB']):.1f} MiB  "
            f"{memory['count']} processes ({memory['otherEngineProcesses']} other engine processes on the machine, "
            f"load average {memory['loadAverage']:.1f})"
            f"\n        PSS/alone/USS MiB per process: {', '.join(parts)}")


def median(values):
    values = list(values)
    return None if not values or None in values else statistics.median(values)


def medians(runs):
    return {
        "p50Ms": median(r["p50Ms"] for r in runs),
        "p99Ms": median(r["p99Ms"] for r in runs),
        "meanMs": median(r["meanMs"] for r in runs),
        "refusedP50Ms": median(r["refusedP50Ms"] for r in runs),
        "refusedP99Ms": median(r["refusedP99Ms"] for r in runs),
        "engineMs": median(r["engineMs"] for r in runs),
        "navigationMs": median(r["navigationMs"] for r in runs),
        "firstPaintMs": median(r["firstPaintMs"] for r in runs),
        "pssMiB": median(mib(r["memory"]["pssKiB"]) for r in runs),
        "alonePssMiB": median(mib(r["memory"]["alonePssKiB"]) for r in runs),
        "ussMiB": median(mib(r["memory"]["ussKiB"]) for r in runs),
        "rssMiB": median(mib(r["memory"]["rssKiB"]) for r in runs),
        "processes": median(r["memory"]["count"] for r in runs),
    }


def by_role(runs):
    """Median over the runs of each role's PSS alone (or PSS without the privilege), in MiB."""
    roles = {}
    for run in runs:
        totals = {}
        for process in run["memory"]["processes"]:
            value = process["alonePssKiB"] if process["alonePssKiB"] is not None else process["pssKiB"]
            count, kib = totals.get(process["role"], (0, 0))
            totals[process["role"]] = (count + 1, kib + value)
        for name, total in totals.items():
            roles.setdefault(name, []).append(total)
    return {name: (median(c for c, _ in values), median(mib(k) for _, k in values), len(values))
            for name, values in roles.items()}


ROWS = [
    ("bridge p50 (ms)", "p50Ms", "{:.3f}", None),
    ("bridge p99 (ms)", "p99Ms", "{:.3f}", P99_GOAL),
    ("bridge mean (ms)", "meanMs", "{:.3f}", None),
    ("unknown cmd p50", "refusedP50Ms", "{:.3f}", None),
    ("unknown cmd p99", "refusedP99Ms", "{:.3f}", None),
    ("launch->engine (ms)", "engineMs", "{:.0f}", None),
    ("launch->navigation", "navigationMs", "{:.0f}", None),
    ("launch->FCP (ms)", "firstPaintMs", "{:.0f}", None),
    ("idle PSS (MiB)", "pssMiB", "{:.1f}", PSS_GOAL),
    ("PSS alone (MiB)", "alonePssMiB", "{:.1f}", PSS_GOAL),
    ("idle USS (MiB)", "ussMiB", "{:.1f}", None),
    ("idle RSS (MiB)", "rssMiB", "{:.1f}", None),
    ("processes", "processes", "{:g}", None),
]


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def print_table(results, arguments, flags):
    kinds = [kind for kind in KINDS if kind in results]
    table = {kind: medians(results[kind]) for kind in kinds}
    print()
    print(f"Medians over {arguments.rounds} rounds, the programs one after the other (never two at once);")
    print(f"{arguments.calls} timed calls per run (after {arguments.warmup} untimed), memory {arguments.settle:g} s "
          f"after load.")
    header = f"{'':<19}" + "".join(f"{kind:>13}" for kind in kinds) + f"{'app/bare':>10}{'app/default':>12}  goal"
    others = [r["memory"]["otherEngineProcesses"] for runs in results.values() for r in runs]
    loads = [r["memory"]["loadAverage"] for runs in results.values() for r in runs]
    print(f"Other engine processes on the machine at the samples: {min(others)} to {max(others)}; load average "
          f"{min(loads):.1f} to {max(loads):.1f}.")
    print(header)
    print("-" * (len(header) + 16))
    for label, key, form, goal in ROWS:
        line = f"{label:<19}" + "".join(f"{shown(table[kind][key], form):>13}" for kind in kinds)
        app = table.get("app", {}).get(key)
        against_bare = ratio(app, table.get("bare", {}).get(key))
        against_default = ratio(app, table.get("bare-default", {}).get(key))
        line += f"{shown(against_bare, '{:.2f}x'):>10}{shown(against_default, '{:.2f}x'):>12}"
        if goal is not None and against_bare is not None:
            line += f"  <= {goal:g}x {'met' if against_bare <= goal else 'MISSED'}"
        print(line)
    print()
    print("PSS alone by process (MiB, median; count of such processes):")
    roles = {kind: by_role(results[kind]) for kind in kinds}
    names = sorted({name for kind in kinds for name in roles[kind]},
                   key=lambda name: -max(roles[kind].get(name, (0, 0, 0))[1] or 0 for kind in kinds))
    for name in names:
        cells = []
        for kind in kinds:
            count, value, _ = roles[kind].get(name, (None, None, 0))
            cells.append("-" if value is None else f"{value:.1f} ({count:g})")
        print(f"  {name:<23}" + "".join(f"{cell:>13}" for cell in cells))
    print()
    try:
        app_flags = flags.app()
    except RunFailed:
        app_flags = None
    print("bare: the app's engine flags:", " ".join(app_flags or ["(not known)"]))
    print("bare-default: only", " ".join(flags.default or ["(not known)"]))
    print("(both also get Debian's launcher's own flags, as the app's engine does, a fresh profile,")
    print("--remote-debugging-pipe and --app=" + SERVICE_PAGE + "; the app's engine opens on a data: page and")
    print("navigates once it is set up.)")
    print("launch: the time stamped just before the program (the bare windows: the engine) starts; engine: the")
    print("app's engine process's start (to the clock tick); navigation: the start of the page's navigation; FCP:")
    print("its first contentful paint. unknown cmd: the app's bridge with a name no command has. PSS: the")
    print("kernel's, which divides library pages with every process on the machine that maps them; PSS alone:")
    print("divided only among the program's own processes; USS: pages no other process maps.")


KINDS = ("app", "bare-default", "bare", "webkit")


def main():
    arguments = parse_arguments()
    needed = [arguments.app, arguments.memory_tool, ENGINE] + ([arguments.webkit_window] if arguments.webkit else [])
    for program in needed:
        if not os.access(program, os.X_OK):
            print(f"shell-bench: {program} is missing; build it first", file=sys.stderr)
            return 1

    folder = tempfile.mkdtemp(prefix="palvony-shell-bench-")
    shutil.copy(PAGE, os.path.join(folder, "page.html"))
    with open(os.path.join(folder, "page.html.headers.json"), "w") as handle:
        json.dump(ISOLATION_HEADERS, handle)
    with open(os.path.join(folder, "config.json"), "w") as handle:
        # The page waits a little longer than the runner, so the calls start after the sample.
        json.dump({"settleMs": int(arguments.settle * 1000), "marginMs": 3000, "calls": arguments.calls,
                   "warmup": arguments.warmup}, handle)
    log_path = os.path.join(folder, "e2e-run.log")

    kinds = [kind for kind in KINDS if kind != "webkit" or arguments.webkit]
    results = {kind: [] for kind in kinds}
    flags = EngineFlags()
    failed = False
    try:
        for round_number in range(1, arguments.rounds + 1):
            # bare-default before bare: it shows which flags the launcher adds.
            for kind in kinds:
                try:
                    run = run_once(arguments, round_number, kind, folder, log_path, flags)
                except RunFailed as error:
                    print(f"round {round_number} {kind}: failed: {error}", file=sys.stderr)
                    failed = True
                    continue
                run["round"] = round_number
                results[kind].append(run)
                print(f"round {round_number} {describe(run)}", flush=True)
    except KeyboardInterrupt:
        print("shell-bench: interrupted", file=sys.stderr)
        failed = True
    finally:
        if arguments.keep or failed:
            print(f"shell-bench: files and the programs' output are in {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)

    if arguments.json:
        with open(arguments.json, "w") as handle:
            json.dump(results, handle, indent=1)
    results = {kind: runs for kind, runs in results.items() if runs}
    if "app" not in results:
        return 1
    print_table(results, arguments, flags)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
