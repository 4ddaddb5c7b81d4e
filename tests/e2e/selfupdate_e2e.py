#!/usr/bin/env python3
"""End-to-end cases of the launcher's self-update: the launcher of build 143, installed by
velqo-install, finds build 144 on the substitute game server, downloads it (by BitTorrent from a
local swarm, or directly) into the numbered folder beside itself and hands over; the new build
copies itself over the installed launcher and starts it; the installed copy, now 144, removes the
update's leftovers and launches the game with the same start URL. Build 144 is the test build
tests/launcher-144/launcher.exe (the same objects with another version object).

The launchers that take over are not children of the first one once it has ended: this script
makes itself their reaper (PR_SET_CHILD_SUBREAPER), so that it can follow, stop and reap them by
process id.

Usage: selfupdate_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import ctypes
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, failure, run_main, wait_for  # noqa: E402
from direct_e2e import control  # noqa: E402
from install_e2e import (VERSION, folder_size, free_port, full_catalogue, install_road,  # noqa: E402
                         report_install_failure)
from road_e2e import SKIP, catalogue, find_binary, read_json  # noqa: E402

NEW = 144
UPDATE_FILES = ("Velqo-Launcher-uninst.exe", "fenwix_splash.jpg", "launcher.exe", "Launcher_interface.htm")
WRONG_LAUNCHER = ("The wrong Launcher has been run. Cannot continue. Please reinstall the Launcher from the "
                  "'Install the Game' page.")
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    check(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0, "prctl(PR_SET_CHILD_SUBREAPER) failed")


def own_children():
    """{pid: argv[0]} of the living processes whose parent is this one."""
    me = os.getpid()
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != me or fields[0] == "Z":
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
        except (OSError, IndexError, ValueError):
            continue
        found[int(name)] = argv0
    return found


class adopted_launchers:
    """The launchers (and games) that became this process's children when the launcher that
    started them ended: their program and, once they have ended, their exit status."""

    def __init__(self, known_pid):
        self.known_pid = known_pid  # the first launcher: subprocess waits for it
        self.programs = {}
        self.status = {}
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while self.running:
            for pid, argv0 in own_children().items():
                if pid == self.known_pid() or not argv0.endswith((".exe", "/launcher.exe")):
                    continue
                with self.lock:
                    self.programs.setdefault(pid, argv0)
            with self.lock:
                # The first launcher may have been seen before its Popen object knew its pid:
                # subprocess reaps that one.
                self.programs.pop(self.known_pid(), None)
                waiting = [pid for pid in self.programs if pid not in self.status]
            for pid in waiting:
                try:
                    done, status = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    done, status = pid, -1
                if done == pid:
                    with self.lock:
                        self.status[pid] = os.waitstatus_to_exitcode(status) if status != -1 else None
            time.sleep(0.01)

    def with_program(self, program):
        with self.lock:
            return [pid for pid, argv0 in self.programs.items()
                    if pid != self.known_pid() and os.path.realpath(argv0) == os.path.realpath(program)]

    def exit_status(self, pid, timeout, what):
        def ended():
            with self.lock:
                return (self.status[pid],) if pid in self.status else None
        return wait_for(ended, timeout, what)[0]

    def stop_all(self):
        with self.lock:
            living = [pid for pid in self.programs if pid not in self.status]
        for pid in living:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with self.lock:
                if all(pid in self.status for pid in self.programs):
                    break
            time.sleep(0.05)
        self.running = False
        self.thread.join(5)


class update_road(install_road):
    """The install fixture plus build 144, its package, and the launchers that take over."""

    def __init__(self, args, case):
        build = os.path.abspath(args.build)
        self.new_launcher = find_binary(build, "tests/launcher-%d/launcher.exe" % NEW)
        if self.new_launcher is None:
            print("the test launcher of build %d is not built" % NEW)
            raise SystemExit(SKIP)
        super().__init__(args, case)
        become_subreaper()
        self.installed = os.path.dirname(self.launcher)
        self.adopted = adopted_launchers(lambda: self.process.pid if self.process is not None else None)
        self.package_folder = None

    def close(self):
        self.adopted.stop_all()
        super().close()

    def update_package(self, program=None):
        """Build 144's files in a folder named 144 (the debugging information left out); with
        program, that program stands in the folder as its launcher.exe."""
        folder = os.path.join(self.tmp, "update", str(NEW))
        os.makedirs(folder)
        target = os.path.join(folder, "launcher.exe")
        program = program or self.new_launcher
        if shutil.which("strip"):
            subprocess.run(["strip", "--strip-debug", "-o", target, program], check=True, timeout=60)
        else:
            shutil.copy2(program, target)
        shutil.copy2(os.path.join(self.bin, "fenwix_splash.jpg"), os.path.join(folder, "fenwix_splash.jpg"))
        with open(os.path.join(folder, "Velqo-Launcher-uninst.exe"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        with open(os.path.join(folder, "Launcher_interface.htm"), "w") as f:
            f.write("<html><body>Launcher %d</body></html>\n" % NEW)
        self.package_folder = folder
        return folder

    def package_bytes(self, name):
        with open(os.path.join(self.package_folder, name), "rb") as f:
            return f.read()

    def offer_update(self, torrent_name="%d.torrent" % NEW, swarm=True, program=None):
        """The server offers build 144: its torrent (shared by the local swarm) and its files in
        the folder beside the torrent for direct mode."""
        folder = self.update_package(program)
        # The torrent is served in both modes: direct mode checks the files it fetches against it.
        s = self.make_swarm() if swarm else None
        announce = s.announce if swarm else "http://127.0.0.1:%d/announce" % free_port()
        torrent = os.path.join(self.tmp, "update", torrent_name)
        result = subprocess.run([self.make_torrent, "--announce", announce, "-o", torrent, folder],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        if swarm:
            s.add(torrent, os.path.dirname(folder))
            s.start()
        with open(torrent, "rb") as f:
            self.served["launcher/" + torrent_name] = f.read()
        for name in UPDATE_FILES:
            self.served["launcher/%d/%s" % (NEW, name)] = self.package_bytes(name)
        served = catalogue()
        served["applications"]["Launcher"] = {"version": NEW, "torrent_url": "{https}/launcher/" + torrent_name,
                                              "executable": "launcher.exe", "size": folder_size(folder)}
        self.serve_install(served)

    def direct_mode(self):
        self.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")

    def installed_path(self, *names):
        return os.path.join(self.installed, *names)

    def launcher_pid(self, program, timeout, what):
        return wait_for(lambda: next(iter(self.adopted.with_program(program)), None), timeout, what)

    def wait_game_by(self, timeout=60):
        game = wait_for(lambda: read_json(self.game_record), timeout, "the game's start")
        return game


def process_runs(pid):
    """True while the process runs (an ended one that is not reaped yet does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat_file:
            return stat_file.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def check_in_order(texts, expected):
    """Each expected line (an exact text, or a prefix ending in '...') after the one before."""
    position = 0
    for line in expected:
        prefix = line[:-3] if line.endswith("...") else None
        for i in range(position, len(texts)):
            if (texts[i].startswith(prefix) if prefix is not None else texts[i] == line):
                position = i + 1
                break
        else:
            raise failure("log line %r missing after line %d:\n%s" % (line, position, "\n".join(texts)))


def hand_over(f, downloaded_line):
    """The click's three launchers: the first ends with 0 once it has started build 144 from R/144,
    that one with 0 once it has copied itself over R and started R's launcher, which launches the
    game with the same start URL. Returns the installed launcher's process id."""
    first = f.wait_exit(90)
    check(first == 0, "the first launcher ended with %d" % first)
    copier = f.launcher_pid(f.installed_path(str(NEW), "launcher.exe"), 10, "the launcher of the update folder")
    check(f.adopted.exit_status(copier, 30, "the copying launcher's end") == 0, "the copying launcher failed")
    installed = f.launcher_pid(f.launcher, 10, "the installed launcher")
    game = f.wait_game_by(60)
    check(game["parent_pid"] == installed, "the game was started by %r, not by the installed launcher %d"
          % (game["parent_pid"], installed))
    check(game["arguments"] == ["/heartbeat:20000", "/connect:" + f.url], "the game got %r" % game["arguments"])

    texts = f.log_texts()
    update_folder = f.installed_path(str(NEW))
    check_in_order(texts, [
        "MESS: Initialised Version 143",
        "MESS: Server Launcher Version %d" % NEW,
        "MESS: Updating Launcher to Version %d" % NEW,
        downloaded_line,
        "MESS: Launching '%s ..." % os.path.join(update_folder, "launcher.exe"),
        "MESS: Initialised Version %d" % NEW,
        "MESS: Updating Launcher Copy '%s' to '%s'" % (update_folder.lower(), f.installed),
        "MESS: Launching '%s ..." % f.launcher,
        "MESS: Initialised Version %d" % NEW,
        "MESS: Launcher Update Deleting '%s'" % update_folder,
        "MESS: Server Launcher Version %d" % NEW,
        "MESS: Server 'Fenwix' Version %d" % VERSION,
    ])
    check(texts.count("MESS: Updating Launcher to Version %d" % NEW) == 1, "the update ran twice")
    # The installed launcher is build 144 and the update left nothing behind.
    with open(f.launcher, "rb") as handle:
        check(handle.read() == f.package_bytes("launcher.exe"), "the installed launcher is not build %d" % NEW)
    check(os.access(f.launcher, os.X_OK), "the installed launcher is not executable")
    for leftover in (str(NEW), "launcher_update_%d.torrent" % NEW, "%d.fastresume" % NEW):
        check(not os.path.exists(f.installed_path(leftover)), "%s was left in the launcher's folder" % leftover)
    check(not [n for n in os.listdir(f.installed) if n.endswith(".replacing")], "copies were left beside the files")
    return installed


def about_text(f):
    """The text of the About box, chosen from the Help menu of the one launcher window there is
    (tried again when a busy machine opened the menu too late for the item's key)."""
    def about_boxes():
        return [b for b in f.boxes() if b.get("caption") == "About"]
    before = len(about_boxes())
    f.menu("h", "a", lambda: about_boxes()[before:], "the About box")
    return about_boxes()[before]["text"]


def stop_installed(f, pid):
    os.kill(pid, signal.SIGTERM)
    check(f.adopted.exit_status(pid, 20, "the installed launcher's end") == 0, "the installed launcher failed to stop")
    check(f.log_texts()[-1] == "MESS: Closedown", "the last log line is %r" % f.log_texts()[-1])


# --- cases ---

def case_bittorrent_update(f):
    """Build 144 arrives by BitTorrent into R/144; the hand-over ends with build 144 in R running the game."""
    f.install()
    f.install_game(VERSION)
    f.offer_update()
    f.click_download()
    installed = hand_over(f, "MESS: Downloading Finished")
    texts = f.log_texts()
    check(any(t.startswith("MESS: Downloading Torrent '%s' to '%s'" % (
        f.installed_path("launcher_update_%d.torrent" % NEW), f.installed)) for t in texts), "no torrent line: %r" % texts)
    check("downloaded launcher" in [text for _, text in f.statuses(0)],
          "the download was not shown as the launcher's: %r" % f.statuses(0)[-10:])
    f.check_no_error_boxes()
    stop_installed(f, installed)


def case_direct_update(f):
    """The same in direct mode: the four files fetched into R/144, no BitTorrent session."""
    f.install()
    f.install_game(VERSION)
    f.offer_update(swarm=False)
    f.direct_mode()
    f.click_download()
    installed = hand_over(f, "MESS: Download File '%s' to '%s'" % (
        "https://127.0.0.1:%d/launcher/%d/Launcher_interface.htm" % (f.server.https_port, NEW),
        f.installed_path(str(NEW), "Launcher_interface.htm")))
    paths = [p for _, p, _ in f.server.requests() if p.startswith("/launcher/")]
    check(paths == ["/launcher/%d.torrent" % NEW] + ["/launcher/%d/%s" % (NEW, name) for name in UPDATE_FILES],
          "files fetched: %r" % paths)
    f.check_no_error_boxes()
    # The launcher now running tells its build in the About box too.
    text = about_text(f)
    check("\n\nVersion:\t%d\n\n" % NEW in text, "the About box says %r" % text)
    stop_installed(f, installed)


def case_cut_launcher_build(f):
    """A direct update whose launcher.exe arrives cut short (a whole-looking reply without a length),
    twice: the failed download's box, the installed launcher untouched and not replaced, build 144
    never started; the game starts from the installed launcher. The next click, with a healthy
    server, updates to build 144 byte-exact."""
    f.install()
    f.install_game(VERSION)
    f.offer_update(swarm=False)
    f.direct_mode()
    with open(f.launcher, "rb") as handle:
        before = handle.read()
    whole = f.package_bytes("launcher.exe")
    control(f, "fault", {"target": "/launcher/%d/launcher.exe" % NEW,
                         "fault": {"kind": "truncated", "times": 2, "after_bytes": len(whole) // 3}})
    f.click_download()
    game = f.wait_game_by(60)
    check(game["parent_pid"] == f.process.pid, "the game was not started by the launcher that was clicked")
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    check([b["text"] for b in boxes] == ["Failed to start download. Check Firewall and Internet options."],
          "boxes: %r" % boxes)
    with open(f.launcher, "rb") as handle:
        check(handle.read() == before, "the installed launcher was changed")
    texts = f.log_texts()
    check(not any(t.startswith("MESS: Launching '") and "/%d/" % NEW in t for t in texts), "build %d was started" % NEW)
    check(any("Download Does Not Match Torrent" in t and "launcher.exe" in t for t in texts), "no mismatch line")
    check(not os.path.exists(f.installed_path(str(NEW), "launcher.exe")), "the cut launcher.exe was kept")
    f.stop_launcher()
    os.remove(f.game_record)
    # The hand-over's lines are read from a log of their own.
    os.rename(f.log_path, f.log_path + ".first")

    control(f, "clear-faults", {})
    f.click_download()
    installed = hand_over(f, "MESS: Download File '%s' to '%s'" % (
        "https://127.0.0.1:%d/launcher/%d/Launcher_interface.htm" % (f.server.https_port, NEW),
        f.installed_path(str(NEW), "Launcher_interface.htm")))
    stop_installed(f, installed)


def case_stale_build_offered(f):
    """A server that offers build 144 but serves this very build again: the build started from R/144
    is not the one it was fetched as, so it ends with its box, and nothing asks the server for the
    launcher again (a server cannot send the launcher round and round)."""
    f.install()
    f.install_game(VERSION)
    f.offer_update(swarm=False, program=f.launcher)
    f.direct_mode()
    f.click_download()
    first = f.wait_exit(90)
    check(first == 0, "the first launcher ended with %d" % first)
    stale = f.launcher_pid(f.installed_path(str(NEW), "launcher.exe"), 10, "the launcher of the update folder")
    check(f.adopted.exit_status(stale, 30, "the stale build's end") != 0, "the stale build did not fail")
    time.sleep(3)  # whatever would follow it
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    check([b["text"] for b in boxes] == [WRONG_LAUNCHER], "boxes: %r" % boxes)
    asked = [r for r in f.server.requests() if r[1].endswith("/initialise/") and "appname=Launcher" in r[2]]
    check(len(asked) == 1, "the launcher's own package was asked for %d times" % len(asked))
    check(read_json(f.game_record) is None, "the game was started")


def case_locked_destination(f):
    """A file of R that cannot be opened for writing: ten retries a second apart, then the box; that
    file stays as it was and the rest of the update goes on."""
    f.install()
    f.install_game(VERSION)
    locked = f.installed_path("Launcher_interface.htm")
    with open(locked, "w") as handle:
        handle.write("<html>the old page</html>\n")
    os.chmod(locked, 0o444)
    f.offer_update(swarm=False)
    f.direct_mode()
    f.click_download()
    started = time.monotonic()
    installed = hand_over(f, "MESS: Download File ...")
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    check(len(boxes) == 1, "boxes: %r" % boxes)
    check(boxes[0]["text"] == 'couldn\'t open file "%s" after 10 retrys' % locked and
          boxes[0]["caption"] == "launcher update issue" and boxes[0]["icon"] == "information" and
          boxes[0]["buttons"] == "ok", "the box was %r" % boxes[0])
    check(time.monotonic() - started >= 10, "the retries took less than ten seconds")
    with open(locked) as handle:
        check(handle.read() == "<html>the old page</html>\n", "the locked file was changed")
    stop_installed(f, installed)


def case_wrong_folder(f):
    """A launcher started from a folder other than the registered one shows its box and ends."""
    f.install()
    elsewhere = os.path.join(f.tmp, "Downloads")
    os.makedirs(elsewhere)
    copy = os.path.join(elsewhere, "launcher.exe")
    shutil.copy2(f.launcher, copy)
    f.launcher = copy
    f.start(["velqo://fenwix/s1/127.0.0.1/"], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit(30) != 0, "the launcher from the wrong folder did not fail")
    f.check_single_error_box(WRONG_LAUNCHER)
    f.check_log(["EROR: Launcher is not running from the correct location '%s' should be '%s'"
                 % (elsewhere.lower(), f.installed.lower())])
    check(f.event("frame_shown") is None, "the frame was shown")


def case_failed_update_download(f):
    """The update's torrent cannot be fetched: the launcher goes on with the application check, and
    the game's download is installed as the game's (not taken for a launcher build)."""
    f.install()
    source = f.version_source(VERSION)
    s = f.make_swarm()
    package, torrent = f.full_package(VERSION, source, s.announce)
    s.add(torrent, f.packages)
    s.start()
    served = full_catalogue(f.serve_torrent(torrent), folder_size(package))
    served["applications"]["Launcher"] = {"version": NEW, "torrent_url": "{https}/launcher/%d.torrent" % NEW,
                                          "executable": "launcher.exe", "size": 10}
    # The torrent's transfer breaks before its first byte.
    f.served["launcher/%d.torrent" % NEW] = b"d4:infod4:name3:144ee"
    served["faults"] = {"/launcher/%d.torrent" % NEW: {"kind": "broken", "after_bytes": 0}}
    f.serve_install(served)
    f.click_download()
    f.check_game(VERSION)
    texts = f.log_texts()
    check_in_order(texts, [
        "MESS: Server Launcher Version %d" % NEW,
        "EROR: Failed to write torrent '...",
        "MESS: Download New 'Fenwix'",
        "MESS: Downloading Finished",
        "MESS: Decompressing ...",
    ])
    check(not any(t.startswith("MESS: Launching '") and "/%d/" % NEW in t for t in texts), "a launcher was started")
    check("downloaded fenwix" in [t for _, t in f.statuses(0)], "the game's download was not shown as the game's")
    f.stop_launcher()


def case_copy_killed(f):
    """The copying launcher killed at a random moment of its copy: R holds a whole launcher, old or
    new, and a click on the play link still starts it and ends with the game."""
    f.install()
    f.install_game(VERSION)
    with open(f.launcher, "rb") as handle:
        old = handle.read()
    f.offer_update(swarm=False)
    f.direct_mode()
    f.click_download()
    check(f.wait_exit(60) == 0, "the first launcher did not hand over")
    copier = f.launcher_pid(f.installed_path(str(NEW), "launcher.exe"), 60, "the launcher of the update folder")
    copy_line = "MESS: Updating Launcher Copy '%s' to '%s'" % (f.installed_path(str(NEW)).lower(), f.installed)
    # The copy begins when the copying launcher gets there, which a loaded machine may delay for
    # long: the wait is for its line (or for its end, should it have copied already), and its
    # budget only ends a hang.
    deadline = time.monotonic() + 60
    while copy_line not in f.log_texts():
        if not process_runs(copier):
            check(copy_line in f.log_texts(), "the copying launcher ended without beginning the copy")
            break
        check(time.monotonic() < deadline, "the copy did not begin within 60 s (the copying launcher hangs)")
        time.sleep(0.002)
    delay = random.uniform(0, 0.025)
    time.sleep(delay)
    try:
        os.kill(copier, signal.SIGKILL)
    except ProcessLookupError:
        print("the copying launcher had already ended")
    f.adopted.exit_status(copier, 10, "the killed launcher")
    with open(f.launcher, "rb") as handle:
        now = handle.read()
    which = "old" if now == old else "new" if now == f.package_bytes("launcher.exe") else "broken"
    print("killed %.3f s into the copy: the installed launcher is the %s one" % (delay, which))
    check(which != "broken", "the installed launcher is neither the old nor the new one (%d bytes)" % len(now))
    check(os.stat(f.launcher).st_mode & stat.S_IXUSR, "the installed launcher is not executable")

    # The next click starts the launcher in R, which ends with the game (updating again when it
    # is still the old one).
    f.adopted.stop_all()
    f.adopted = adopted_launchers(lambda: f.process.pid if f.process is not None else None)
    f.click_download()
    game = f.wait_game_by(60)
    running = game["parent_pid"]
    check(running == f.process.pid or running in f.adopted.with_program(f.launcher),
          "the game was not started by a launcher of R")
    with open(f.launcher, "rb") as handle:
        check(handle.read() == f.package_bytes("launcher.exe"), "R does not hold build %d in the end" % NEW)
    if running == f.process.pid:
        f.stop_launcher()
    else:
        stop_installed(f, running)


def case_packaged_update(f):
    """A player of the Debian package: the first click runs the package's bootstrap, which installs
    build 143 into the player's own folder and hands the link on; that launcher updates itself to
    144 there, leaving the package's files as they were; the next click runs build 144 and installs
    nothing again."""
    from linux_e2e import make_package, unpack_package
    root = unpack_package(make_package(f.build, f.tmp), f.tmp)
    packaged = os.path.join(root, "usr", "lib", "velqo", "launcher.exe")
    with open(packaged, "rb") as handle:
        packaged_bytes = handle.read()
    f.start_program = os.path.join(root, "usr", "bin", "velqo-launcher")
    check(not os.path.exists(f.launcher), "the launcher is installed before the first click")
    f.install_game(VERSION)
    f.offer_update()
    f.click_download()
    installed = hand_over(f, "MESS: Downloading Finished")
    with open(os.path.join(f.tmp, "launcher.out")) as output:
        check("Installed the launcher in " in output.read(), "the bootstrap did not install the launcher")
    with open(packaged, "rb") as handle:
        check(handle.read() == packaged_bytes, "the update wrote into the package's files")
    stop_installed(f, installed)

    # The next click: the bootstrap hands the link to build 144 in the player's folder.
    os.remove(f.game_record)
    f.click_download()
    game = f.wait_game_by(60)
    check(game["parent_pid"] == f.process.pid, "the game was not started by the bootstrap's launcher")
    started = [t for t in f.log_texts() if t.startswith("MESS: Initialised Version ")]
    check(started[-1] == "MESS: Initialised Version %d" % NEW, "the second click ran %r" % started[-1])
    with open(os.path.join(f.tmp, "launcher.out")) as output:
        check("Installed the launcher" not in output.read(), "the second click installed the launcher again")
    check(f.log_texts().count("MESS: Updating Launcher to Version %d" % NEW) == 1, "the update ran again")
    f.stop_launcher()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def report_update_failure(f):
    report_install_failure(f)
    print("adopted launchers:", f.adopted.programs, f.adopted.status)


if __name__ == "__main__":
    sys.exit(run_main(CASES, update_road, report_update_failure))
