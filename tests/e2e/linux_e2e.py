#!/usr/bin/env python3
"""End-to-end cases of the launcher as a Linux player meets it: the desktop's handler of velqo://
links (velqo-install --desktop, a click through xdg-open, --uninstall) in a sandbox home whose
HOME and XDG folders are the test's own, and the Debian package (cpack -G DEB), unpacked into a
scratch root whose bootstrap installs the launcher on first use and hands the link on. The
launcher then runs its road against the substitute game server and starts the sample game.

Usage: linux_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build or of the system is missing).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import SKIP, check, failure, read_json, run_main, wait_for  # noqa: E402
from road_e2e import VERSION, catalogue, report_road_failure, road  # noqa: E402

ENTRY = "velqo-launcher.desktop"
ICON_SIZES = (16, 48, 256)
# Variables by which xdg-open would pick a desktop's own opener instead of the freedesktop way.
DESKTOP_VARIABLES = ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                     "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID", "BROWSER")


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][:1] != "Z"
    except (OSError, IndexError):
        return False


def command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [part.decode() for part in f.read().split(b"\0")[:-1]]


class linux_road(road):
    """The road fixture in a sandbox user: HOME and the XDG folders below the test's folder, the
    substitute machine at its default place inside them."""

    def __init__(self, args, case):
        super().__init__(args, case)
        self.user = os.path.join(self.tmp, "user")
        self.data_home = os.path.join(self.user, ".local", "share")
        self.config_home = os.path.join(self.user, ".config")
        os.makedirs(self.data_home)
        os.makedirs(self.config_home)
        self.home = os.path.join(self.data_home, "velqo")
        self.log_path = os.path.join(self.home, "ProgramData", "Velqo", "Launcher", "launcher.log")
        self.launcher = os.path.join(self.home, "Program Files", "Velqo", "Launcher", "launcher.exe")
        self.other_pids = []  # started by a program of ours (xdg-open's launcher): stopped by id

    def close(self):
        for pid in self.other_pids:
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)
        super().close()

    def user_environment(self, extra=None):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("VELQO_") or name in DESKTOP_VARIABLES:
                del env[name]
        env.update({
            "HOME": self.user,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": os.path.join(self.user, ".cache"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        })
        env.update(extra or {})
        return env

    def run(self, command, extra=None, timeout=60):
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                              env=self.user_environment(extra))

    def velqo_install(self, *arguments, extra=None):
        return self.run([os.path.join(self.bin, "velqo-install")] + list(arguments), extra)

    def click_environment(self):
        """What the browser's environment carries for the test: the launcher finds its machine
        through the handler, not through VELQO_HOME."""
        env = self.environment({
            "VELQO_SERVER_HOSTS": "127.0.0.1",
            "VELQO_CA_FILE": self.server.ca_file,
            "VELQO_PAGE_URL": self.server.page_url,
            "VELQO_SAMPLE_GAME_RECORD": self.game_record,
        })
        user = self.user_environment()
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
            env[name] = user[name]
        for name in DESKTOP_VARIABLES:
            env.pop(name, None)
        return env

    def wait_road(self, launcher_path):
        """The game's start by the launcher that got exactly the play link; returns its pid."""
        game = wait_for(lambda: read_json(self.game_record) or (self.process.poll() is not None and "ended"), 45,
                        "the game's start")
        check(game != "ended", "the program ended (status %r) before the game started" % self.process.poll())
        check(game["arguments"] == ["/heartbeat:20000", "/connect:" + self.url],
              "the game got %r" % (game["arguments"],))
        pid = game["parent_pid"]
        check(command_line(pid) == [launcher_path, self.url],
              "the launcher's command line is %r, not [%r, %r]" % (command_line(pid), launcher_path, self.url))
        texts = self.log_texts()
        check("MESS: Initialised Version 143" in texts and "MESS: Server 'Fenwix' Version %d" % VERSION in texts,
              "the road is missing from the log: %r" % texts)
        return pid

    def stop_by_pid(self, pid, how):
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not process_alive(pid), 20, "the launcher's end after SIGTERM")
        check(self.log_texts()[-1] == "MESS: Closedown", "the launcher did not close down after %s" % how)


def check_desktop_installed(f, handler):
    entry = os.path.join(f.data_home, "applications", ENTRY)
    check(os.path.isfile(entry), "no desktop entry")
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0, "the desktop entry is not valid: " + result.stdout + result.stderr)
    lines = open(entry).read().splitlines()
    check("Exec=%s %%u" % handler in lines, "the entry's Exec line: %r" % lines)
    check("MimeType=x-scheme-handler/velqo;" in lines and "Icon=velqo-launcher" in lines, "entry %r" % lines)
    for size in ICON_SIZES:
        icon = os.path.join(f.data_home, "icons", "hicolor", "%dx%d" % (size, size), "apps", "velqo-launcher.png")
        check(os.path.isfile(icon), "no %d px icon" % size)
        identify = subprocess.run(["identify", "-format", "%w %h", icon], capture_output=True, text=True, timeout=30)
        check(identify.stdout == "%d %d" % (size, size), "the %d px icon is %r" % (size, identify.stdout))
    query = f.run(["xdg-mime", "query", "default", "x-scheme-handler/velqo"])
    check(query.stdout.strip() == ENTRY, "the default handler is %r" % query.stdout)


def need_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("missing on this machine: " + ", ".join(missing) + " (scripts/setup.sh installs them)")
        raise SystemExit(SKIP)


# --- cases ---

def case_xdg_open(f):
    """velqo-install --desktop, then xdg-open with the play link starts the installed launcher with
    exactly that argument, and the road runs to the game's start."""
    need_tools("xdg-open", "xdg-mime", "desktop-file-validate", "identify")
    result = f.velqo_install("--desktop")
    check(result.returncode == 0, "velqo-install --desktop failed: " + result.stdout + result.stderr)
    handler = os.path.join(f.home, "velqo-url-handler")
    check_desktop_installed(f, handler)
    f.install_game(VERSION)
    f.serve(catalogue())
    from run_e2e import xvfb
    f.display = xvfb()
    f.output = open(os.path.join(f.tmp, "launcher.out"), "w")
    f.process = subprocess.Popen(["xdg-open", f.url], env=f.click_environment(), stdout=f.output,
                                 stderr=subprocess.STDOUT, cwd=f.tmp)
    pid = wait_for(lambda: (read_json(f.game_record) or {}).get("parent_pid") or f.process.poll() is not None, 45,
                   "the game's start")
    check(pid is not True, "xdg-open ended (status %r) before the game started" % f.process.poll())
    f.other_pids.append(pid)
    f.wait_road(f.launcher)
    f.stop_by_pid(pid, "SIGTERM")
    check(f.process.wait(20) == 0, "xdg-open reported a failure")


def case_uninstall(f):
    """--uninstall removes exactly what velqo-install installed; --purge also the game and settings."""
    need_tools("xdg-mime", "desktop-file-validate", "identify")
    result = f.velqo_install("--desktop")
    check(result.returncode == 0, "velqo-install --desktop failed: " + result.stdout + result.stderr)
    f.install_game(VERSION)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "max_download_rate", "/d", "50", "/f")
    # Something of the player's own beside ours in the desktop's folders stays.
    own_entry = os.path.join(f.data_home, "applications", "editor.desktop")
    with open(own_entry, "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\nMimeType=text/plain;\n")
    with open(os.path.join(f.config_home, "mimeapps.list"), "a") as out:
        out.write("text/plain=editor.desktop\n")
    before = set(walk(f.tmp))

    result = f.velqo_install("--uninstall")
    check(result.returncode == 0, "velqo-install --uninstall failed: " + result.stdout + result.stderr)
    ours = {os.path.join(f.data_home, "applications", ENTRY), os.path.join(f.home, "velqo-url-handler"),
            os.path.join(f.home, "Program Files", "Velqo", "Launcher")}
    ours |= {os.path.join(f.data_home, "icons", "hicolor", "%dx%d" % (s, s)) for s in ICON_SIZES}
    gone = {p for p in before - set(walk(f.tmp)) if not any(p == o or p.startswith(o + os.sep) for o in ours)}
    check(not gone, "removed beyond what velqo-install installed: %r" % sorted(gone))
    for path in ours:
        check(not os.path.exists(path), "left behind: " + path)
    mimeapps = open(os.path.join(f.config_home, "mimeapps.list")).read()
    check("x-scheme-handler/velqo" not in mimeapps and "text/plain=editor.desktop" in mimeapps, mimeapps)
    check(f.run(["xdg-mime", "query", "default", "x-scheme-handler/velqo"]).stdout.strip() == "",
          "still a handler of velqo:// links")
    check(os.path.isfile(os.path.join(f.version_folder(VERSION), "fenwix.exe")), "the game's version was removed")
    check(query(f, "HKCR\\Velqo\\shell") is None, "the protocol keys stayed")
    check("downloaded" in (query(f, "HKCR\\Velqo\\Applications\\fenwix\\%d" % VERSION) or ""), "the record went")
    check("max_download_rate" in (query(f, "HKCR\\Velqo\\Launcher") or ""), "the settings went")

    result = f.velqo_install("--uninstall", "--purge")
    check(result.returncode == 0, "velqo-install --uninstall --purge failed: " + result.stdout + result.stderr)
    check(not os.path.exists(f.application_folder()), "the game stayed after --purge")
    check(query(f, "HKCR\\Velqo") is None, "the settings stayed after --purge")
    check(os.path.isfile(own_entry), "the player's own desktop entry went")


def case_desktop_refusals(f):
    """A missing tool or a failing step is named, exits non-zero and installs no handler."""
    need_tools("xdg-mime", "xdg-icon-resource", "update-desktop-database", "desktop-file-validate")
    tools = os.path.join(f.tmp, "tools")
    os.makedirs(tools)
    for tool in ("bash", "dirname", "xdg-icon-resource", "update-desktop-database", "desktop-file-validate"):
        os.symlink(shutil.which(tool), os.path.join(tools, tool))
    result = f.velqo_install("--desktop", extra={"PATH": tools})
    check(result.returncode == 1, "status %d without xdg-mime" % result.returncode)
    check("xdg-mime" in result.stderr and "xdg-utils" in result.stderr, "the message does not name the tool: "
          + result.stderr)
    check(not os.path.exists(f.home), "something was installed without the desktop's tools")

    # A step that fails: the desktop's applications folder cannot be made.
    with open(os.path.join(f.data_home, "applications"), "w") as blocker:
        blocker.write("not a folder\n")
    result = f.velqo_install("--desktop")
    check(result.returncode == 1, "status %d when the entry cannot be written" % result.returncode)
    check("applications" in result.stderr, "the message does not say what failed: " + result.stderr)
    check(f.run(["xdg-mime", "query", "default", "x-scheme-handler/velqo"]).stdout.strip() == "",
          "a handler was made")


def case_debian_package(f):
    """cpack -G DEB makes the package; unpacked into a scratch root its bootstrap installs the
    launcher into the player's machine on first use and hands the play link on. (What it does once
    the launcher has updated itself is the self-update suite's case packaged_update.)"""
    deb = make_package(f.build, f.tmp)

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, timeout=30).stdout.strip()
    check(field("Package") == "velqo-launcher" and field("Version") == "143" and field("Architecture") == "amd64",
          "control: %s %s %s" % (field("Package"), field("Version"), field("Architecture")))
    check(field("Maintainer") and field("Description") and field("Section") == "net", "control fields missing")
    depends = field("Depends")
    for library in ("libc6", "libwxgtk3.2", "libtorrent-rasterbar", "libcurl", "libjsoncpp", "libsqlite3", "zlib1g"):
        check(library in depends, "Depends lacks %s: %r" % (library, depends))
    check("xdg-utils" in field("Recommends"), "Recommends: %r" % field("Recommends"))

    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, timeout=30).stdout
    files = set()
    for line in listing.splitlines():
        parts = line.split(None, 5)
        name = parts[5].split(" -> ")[0].lstrip(".")
        if not name.endswith("/"):
            files.add(name)
    expected = {"/usr/lib/velqo/launcher.exe", "/usr/lib/velqo/fenwix_splash.jpg", "/usr/lib/velqo/velqo-install",
                "/usr/lib/velqo/velqo-reg", "/usr/lib/velqo/velqo-support-report", "/usr/bin/velqo-launcher",
                "/usr/bin/velqo-support-report", "/usr/share/applications/" + ENTRY,
                "/usr/share/doc/velqo-launcher/copyright", "/usr/share/doc/velqo-launcher/changelog.gz",
                "/usr/share/man/man1/velqo-launcher.1.gz", "/usr/share/man/man1/velqo-support-report.1.gz"}
    expected |= {"/usr/share/icons/hicolor/%dx%d/apps/velqo-launcher.png" % (s, s) for s in ICON_SIZES}
    check(files == expected, "package files: extra %r, missing %r" % (sorted(files - expected), sorted(expected - files)))

    root = unpack_package(deb, f.tmp)
    entry = os.path.join(root, "usr", "share", "applications", ENTRY)
    check("Exec=velqo-launcher %u" in open(entry).read().splitlines(), "the package's entry does not run the bootstrap")
    bootstrap = os.path.join(root, "usr", "bin", "velqo-launcher")

    # First click: nothing of the launcher in the player's machine yet.
    f.install_game(VERSION)
    f.serve(catalogue())
    from run_e2e import xvfb
    f.display = xvfb()
    env = f.click_environment()
    env.update({"VELQO_HOME": f.home})
    f.output = open(os.path.join(f.tmp, "launcher.out"), "w")
    f.process = subprocess.Popen([bootstrap, f.url], env=env, stdout=f.output, stderr=subprocess.STDOUT, cwd=f.tmp)
    pid = f.wait_road(f.launcher)
    check(pid == f.process.pid, "the bootstrap did not hand over to the launcher itself")
    check(query(f, "HKCR\\Velqo\\shell\\open\\command") is not None, "the protocol was not registered")
    f.stop_launcher()
    installed = os.stat(f.launcher).st_mtime_ns

    check("Installed the launcher in " in open(os.path.join(f.tmp, "launcher.out")).read(), "no install on first use")

    # Second click: the launcher in the player's machine takes the start (here one without a
    # link, which the launcher refuses at once); nothing is installed again.
    second = os.path.join(f.tmp, "second.out")
    with open(second, "w") as output:
        f.process = subprocess.Popen([bootstrap], env=env, stdout=output, stderr=subprocess.STDOUT, cwd=f.tmp)
        check(f.wait_exit(30) != 0, "a start without a link must fail")
    boxes = f.boxes()
    check(boxes and boxes[-1]["text"].startswith("no server specified") and f.launcher in boxes[-1]["text"],
          "the launcher of the player's machine did not take the start: %r" % boxes[-1:])
    check(os.stat(f.launcher).st_mtime_ns == installed, "the launcher was installed again")
    check("Installed the launcher" not in open(second).read(), "the second click installed again")

    # The support report from the package.
    report = subprocess.run([os.path.join(root, "usr", "bin", "velqo-support-report"), "--out",
                             os.path.join(f.tmp, "report.tar.gz")], capture_output=True, text=True, timeout=60,
                            env=dict(env))
    check(report.returncode == 0 and report.stdout.strip() == os.path.join(f.tmp, "report.tar.gz"),
          "velqo-support-report: " + report.stdout + report.stderr)


# --- helpers ---

def make_package(build, tmp):
    """The Debian package made by cpack from the build folder, in tmp/package."""
    need_tools("cpack", "dpkg-deb")
    out = os.path.join(tmp, "package")
    os.makedirs(out)
    result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                            capture_output=True, text=True, timeout=240, cwd=build)
    check(result.returncode == 0, "cpack failed: " + result.stdout[-3000:] + result.stderr[-3000:])
    deb = os.path.join(out, "velqo-launcher_143_amd64.deb")
    check(os.path.isfile(deb), "no %s in %r" % (os.path.basename(deb), os.listdir(out)))
    return deb


def unpack_package(deb, tmp):
    """The package's files unpacked into the scratch root tmp/root (as apt would lay them out)."""
    root = os.path.join(tmp, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
    return root


def walk(folder):
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            yield os.path.join(root, name)


def query(f, key):
    """velqo-reg's listing of a key, None when it does not exist."""
    result = subprocess.run([f.reg_tool, "query", key], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, VELQO_HOME=f.home))
    return result.stdout if result.returncode == 0 else None


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def report_linux_failure(f):
    report_road_failure(f)
    for name in ("user/.config/mimeapps.list",):
        path = os.path.join(f.tmp, name)
        if os.path.exists(path):
            print(name + ":", open(path).read())


if __name__ == "__main__":
    sys.exit(run_main(CASES, linux_road, report_linux_failure))
