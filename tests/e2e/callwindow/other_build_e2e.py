#!/usr/bin/python3
"""The call window of a program whose web module was replaced by another build's, as an upgrade
leaves it under a running program: the program is the real test build, copied into a folder of its
own beside the module of another build (and the build's web-process extension), so that it finds
that module where it looks for its own.

    PYTHONPATH=tests/e2e tests/e2e/callwindow/other_build_e2e.py --build build --other-module PATH

Exits 0 when every check held; prints one line per check.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

import e2e_support as e2e
from e2e_support import check, wait_until

HERE = os.path.dirname(os.path.realpath(__file__))
TITLE_PATTERN = "^" + re.escape("Palvony · Vocal") + "$"
CREATE_FAILED = "Création de l’overlay impossible"


def place(source, folder):
    """A hard link where the file system allows it, else a copy: the program must find its files
    from its own path, which a symbolic link would not change."""
    target = os.path.join(folder, os.path.basename(source))
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)
    return target


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--other-module", required=True, help="the web module built with another build identity")
    arguments = parser.parse_args()
    build = os.path.realpath(arguments.build)
    shots = os.path.join(build, "e2e-screenshots", "callwindow-other-build")
    os.makedirs(shots, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="palvony-e2e-other-build-", dir=build)
    try:
        program = os.environ.get("PALVONY_E2E_APP", os.path.join(build, "palvony-test"))
        app = place(program, folder)
        # The program runs the app from its module, beside it (palvony-test: libpalvony-app-test.so).
        place(os.path.join(os.path.dirname(program), "lib" + os.path.basename(program).replace("palvony", "palvony-app") + ".so"),
              folder)
        module = place(arguments.other_module, folder)
        check(os.path.basename(module) == "libpalvony-gtk-web.so", f"the other build's module is named as ours ({module})")
        os.symlink(os.path.join(build, "web-extensions"), os.path.join(folder, "web-extensions"))

        with e2e.DrivenSession(os.path.join(HERE, "other_build", "index.html"), "--app", app,
                               build=build) as session:
            check(session.wait_step("ready", 60)["bridge"] is True, "the service page has the bridge")
            session.allow("open")
            opened = session.wait_step("opened")
            check(opened["reply"] == {"error": CREATE_FAILED}, f"desktop_overlay answers \"{CREATE_FAILED}\" ({opened})")
            notice = session.wait_for_window(TITLE_PATTERN)
            # The notice's own words are checked in the shell's scenario; here, that it shows text.
            colours, _ = e2e.picture_stats(session.stable_screenshot(notice, os.path.join(shots, "notice.png")))
            check(colours > 10, f"a window with the call window's title shows a text ({colours} colours)")

            session.allow("again")
            again = session.wait_step("again")
            check(again["reply"] == {"error": CREATE_FAILED}, "asked again, the same answer")
            check(len(session.windows_named(TITLE_PATTERN, visible=False)) == 1, "and still one such window")
            check(again["infoVersion"] == "0.1.1", "the app keeps answering")
            check(session.ended is None, "and has not exited")
            session.allow("done")
            session.wait_report(lambda body: body.get("done") is True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
