#!/usr/bin/python3
"""The built Debian package's files, unpacked into a temporary folder (nothing is installed): the
desktop entry and the AppStream metainfo pass the desktop's validators, the icons are where the
entry's Icon= finds them in every size, the scalable one drawn like the pictures, lintian finds no
error, and the package's dependencies were computed from its binaries.

    PYTHONPATH=tests/e2e tests/e2e/package/package_files_test.py --build build --packages build/package-test
"""

import argparse
import configparser
import glob
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import e2e_support as e2e
from e2e_support import check

APPLICATION_ID = "app.palvony.desktop"
CATEGORIES = ["Network", "InstantMessaging", "Chat", "AudioVideo"]
# desktop-file-utils learnt the Desktop Entry 1.5 key SingleMainWindow in 0.27; older validators
# report it as an unknown key, and that one report is the only one forgiven.
SINGLE_MAIN_WINDOW_ERROR = re.compile(r'error: file contains key "SingleMainWindow" in group "Desktop Entry"')


def the_package(folder):
    found = glob.glob(os.path.join(folder, "palvony_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one palvony_*.deb in {folder}, found {found}")
    return found[0]


def run(*command, check_status=True):
    result = subprocess.run(command, capture_output=True, text=True, timeout=240)
    if check_status and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result


def package_version(name):
    return run("dpkg-query", "-W", "-f=${Version}", name).stdout


def library_package(soname):
    """The package that holds the shared library `soname` on this machine, without its architecture."""
    owner = run("dpkg-query", "-S", f"/usr/lib/*/{soname}").stdout.splitlines()[0]
    return owner.split(":", 1)[0]


def png_size(path):
    with open(path, "rb") as handle:
        header = handle.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(path, encoding="utf-8") as handle:
        parser.read_file(handle)
    return parser["Desktop Entry"]


def check_desktop_entry(root):
    # A desktop looks an application id up as <id>.desktop: the GApplication's, the
    # notifications' desktop-entry hint and GTK's Wayland app id are all APPLICATION_ID.
    path = os.path.join(root, "usr/share/applications", APPLICATION_ID + ".desktop")
    check(os.path.isfile(path), f"the desktop entry is /usr/share/applications/{APPLICATION_ID}.desktop")
    result = run("desktop-file-validate", path, check_status=False)
    errors = [line for line in result.stdout.splitlines() if " error: " in line]
    old_validator = subprocess.run(["dpkg", "--compare-versions", package_version("desktop-file-utils"), "lt", "0.27"]
                                   ).returncode == 0
    unforgiven = [line for line in errors if not (old_validator and SINGLE_MAIN_WINDOW_ERROR.search(line))]
    check(unforgiven == [], f"desktop-file-validate reports no error ({unforgiven or errors or 'none'})")
    entry = read_desktop_entry(path)
    expected = {"Type": "Application", "Name": "Palvony", "Exec": "palvony", "Icon": APPLICATION_ID,
                "StartupWMClass": "Palvony", "StartupNotify": "true", "SingleMainWindow": "true",
                "Terminal": "false"}
    found = {key: entry.get(key) for key in expected}
    check(found == expected, f"its keys are {expected} ({found})")
    check(all(entry.get(key + "[fr]") for key in ("Name", "GenericName", "Comment")),
          "its name, generic name and comment in French")
    check([c for c in entry.get("Categories", "").split(";") if c] == CATEGORIES,
          f"its categories are {';'.join(CATEGORIES)} ({entry.get('Categories')})")
    check(entry.get("Comment", "") != "", "it has a comment")
    # The bus would start the program from a service file, which the package does not have.
    check("DBusActivatable" not in entry, "it does not claim D-Bus activation")
    check(os.access(os.path.join(root, "usr/bin", entry["Exec"]), os.X_OK), "its Exec= is the packaged program")
    return entry


def check_icons(root, icon):
    base = os.path.join(root, "usr/share/icons/hicolor")
    for size in (32, 128):
        path = os.path.join(base, f"{size}x{size}/apps/{icon}.png")
        check(os.path.isfile(path) and png_size(path) == (size, size), f"a {size} x {size} icon named {icon}")
    svg = os.path.join(base, f"scalable/apps/{icon}.svg")
    check(os.path.isfile(svg), f"a scalable icon named {icon}")
    with tempfile.TemporaryDirectory() as folder:
        for size in (32, 128):
            drawn = os.path.join(folder, f"{size}.png")
            run("rsvg-convert", "-w", str(size), "-h", str(size), svg, "-o", drawn)
            picture = os.path.join(base, f"{size}x{size}/apps/{icon}.png")
            differing = e2e.differing_pixels(drawn, picture)
            check(differing <= size * size // 100,
                  f"the scalable icon drawn at {size} px matches the {size} px picture ({differing} pixels differ)")


def check_metainfo(root, entry):
    path = os.path.join(root, "usr/share/metainfo", APPLICATION_ID + ".metainfo.xml")
    check(os.path.isfile(path), f"the metainfo is /usr/share/metainfo/{APPLICATION_ID}.metainfo.xml")
    result = run("appstreamcli", "validate", "--pedantic", "--no-net", path, check_status=False)
    check(result.returncode == 0,
          f"appstreamcli validate --pedantic --no-net passes ({(result.stdout + result.stderr).strip()})")
    component = ElementTree.parse(path).getroot()
    check(component.findtext("id") == APPLICATION_ID, f"its id is {APPLICATION_ID}")
    check(component.findtext("name") == entry["Name"], "its name is the desktop entry's")
    launchable = component.find("launchable")
    check(launchable is not None and launchable.get("type") == "desktop-id"
          and launchable.text == APPLICATION_ID + ".desktop"
          and os.path.isfile(os.path.join(root, "usr/share/applications", launchable.text)),
          "it launches the desktop entry")
    binaries = [element.text for element in component.findall("provides/binary")]
    check(binaries == ["palvony"] and os.path.isfile(os.path.join(root, "usr/bin/palvony")),
          "it provides the packaged binary")
    releases = [element.get("version") for element in component.findall("releases/release")]
    check("0.1.1" in releases, f"its releases name 0.1.1 ({releases})")
    check(component.find("content_rating") is not None, "it has a content rating")
    # What a software centre shows, in French too.
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    french = {element.tag: element.text for element in component if element.get(lang) == "fr"}
    check(french.get("name") == "Palvony" and french.get("summary"), f"a French name and summary ({french})")
    check(component.find("screenshots/screenshot[@type='default']/image") is not None, "a default screenshot")
    check(component.findtext("url[@type='bugtracker']", "").startswith("https://"), "a bug tracker's address")
    check(component.findtext("requires/internet") == "always", "it says it needs the Internet")
    check(component.find("releases/release/description/p") is not None, "its newest release has notes")


def check_manual(root):
    path = os.path.join(root, "usr/share/man/man1/palvony.1.gz")
    check(os.path.isfile(path), "the manual page is /usr/share/man/man1/palvony.1.gz")
    # Plain text: man keeps the formatting whenever MAN_KEEP_FORMATTING is set at all (overstrikes
    # with man-db 2.11, SGR escapes with 2.13), and strips it into a pipe otherwise.
    env = {name: value for name, value in os.environ.items() if name != "MAN_KEEP_FORMATTING"}
    result = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True, timeout=60,
                            env=dict(env, MANWIDTH="80"))
    check(result.returncode == 0 and result.stderr.strip() == "", f"man renders it without warnings ({result.stderr.strip()})")
    text = result.stdout
    for section in ("NAME", "DESCRIPTION", "ENVIRONMENT", "FILES", "BUGS"):
        check(re.search(rf"^{section}$", text, re.MULTILINE) is not None, f"it has a {section} section")


def check_one_version(root, deb):
    """The package's version is the one the program, its manual page and its metainfo give."""
    version = run("dpkg-deb", "-f", deb, "Version").stdout.strip()
    answer = run(os.path.join(root, "usr/bin/palvony"), "--version").stdout
    check(answer == f"Palvony {version}\n", f"palvony --version says the package's version {version} ({answer!r})")
    with gzip.open(os.path.join(root, "usr/share/man/man1/palvony.1.gz"), "rt", encoding="utf-8") as manual:
        header = next(line for line in manual if line.startswith(".TH"))
    check(f'"Palvony {version}"' in header, f"the manual page's header names it ({header.strip()})")
    path = os.path.join(root, "usr/share/metainfo", APPLICATION_ID + ".metainfo.xml")
    newest = ElementTree.parse(path).getroot().find("releases/release")
    check(newest is not None and newest.get("version") == version, "the metainfo's newest release is it")


def check_recommends(deb):
    recommends = run("dpkg-deb", "-f", deb, "Recommends").stdout.strip()
    check(recommends == "chromium-l10n", f"it recommends the engine's languages, chromium-l10n ({recommends!r})")


def check_control(deb):
    depends = [item.strip() for item in run("dpkg-deb", "-f", deb, "Depends").stdout.split(",")]
    names = [re.split(r"[ (]", item, maxsplit=1)[0] for item in depends]
    # What dpkg-shlibdeps finds in the program and its web extension, with their versions: the
    # packages that hold these libraries on this machine (Debian 13 renamed several, libgtk-3-0t64).
    for library in ("libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libcurl.so.4", "libssl.so.3", "libnotify.so.4",
                    "libX11.so.6"):
        package = library_package(library)
        check(package in names, f"it depends on {package} ({library}), found from the binaries")
    check(any(item.startswith("libc6 (>= ") for item in depends), "with versions dpkg-shlibdeps computed")
    check("chromium" in names, "and on chromium, which it runs")


def check_lintian(deb):
    result = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb],
                            capture_output=True, text=True, timeout=240)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIXOP]: ", line)]
    for line in tags:
        print("  lintian:", line)
    errors = [line for line in tags if line.startswith("E: ")]
    failure = result.stderr.strip() if result.returncode != 0 else "none"
    check(result.returncode == 0 and errors == [], f"lintian reports no error ({errors or failure})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--packages", required=True, help="the folder CPack wrote the package into")
    arguments = parser.parse_args()
    deb = the_package(arguments.packages)
    with tempfile.TemporaryDirectory(prefix="palvony-package-") as root:
        run("dpkg-deb", "-x", deb, root)
        entry = check_desktop_entry(root)
        check_icons(root, entry["Icon"])
        check_metainfo(root, entry)
        check_manual(root)
        check_one_version(root, deb)
    check_control(deb)
    check_recommends(deb)
    check_lintian(deb)
    return 0


if __name__ == "__main__":
    sys.exit(e2e.run_checks(main))
