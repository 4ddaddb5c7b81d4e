#!/usr/bin/env python3
"""Crash consistency: the launcher killed (SIGKILL) at points chosen from a seed during each long
operation, then clicked again as a player would. Whatever the point, the click after it must mend
the machine: the game starts from a byte-exact install of the server's version, no version is
recorded that is not whole, no error box is shown, the patch folder is gone, the registry opens
with its values whole.

Each operation first runs once without a kill, which measures how long it takes from its first log
line to its last; the kill points are drawn from that span (a little past it too), one in each
equal slice of it, by a random generator seeded with --seed and the operation's name, so that a
run can be repeated.

Usage: crash_e2e.py --case OPERATION --build BUILD_DIR [--points N] [--seed S] [--artifacts DIR] [--keep]
       crash_e2e.py --list
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, failure, read_json, run_main, wait_for  # noqa: E402
from install_e2e import (BASE, VERSION, APPLICATION_KEY, folder_size, full_catalogue, install_base,  # noqa: E402
                         patch_catalogue, patch_sources, prepare_full, report_install_failure, tree)
from verify_e2e import verify_road  # noqa: E402
from direct_e2e import direct_road, prepare as prepare_direct  # noqa: E402
from faults_e2e import children_of  # noqa: E402
from selfupdate_e2e import NEW, adopted_launchers, own_children, update_road  # noqa: E402
import power_cut  # noqa: E402

POINTS = 3
SEED = 1
POWER_CUT = False  # --power-cut: the points drop whatever was not flushed (power_cut.py)


class crash_road(verify_road, direct_road):
    """One sandbox machine, saved once it is ready for the operation and restored before each point."""

    tracing = False  # the launcher runs under strace (a power-cut point or its reference run)
    runs = 0

    def wrap(self, command):
        if not self.tracing:
            return command
        self.runs += 1
        self.trace = os.path.join(self.tmp, "trace-%d.txt" % self.runs)
        return power_cut.strace_command(self.trace, command)

    def save_machine(self):
        self.saved = os.path.join(self.tmp, "saved-home")
        shutil.copytree(self.home, self.saved, symlinks=True)

    def replay_trace(self):
        home = os.path.realpath(self.home)
        calls = power_cut.read_trace(self.trace)
        return power_cut.replayed(calls, home, os.path.realpath(self.saved), ("registry.sqlite",),
                                  (os.path.realpath(self.application_folder()),))

    def cut_power(self):
        """Every traced process stopped at once, then the machine turned into what the disk keeps
        (power_cut.py). Returns what was lost, in a line."""
        power_cut.cut_power(self.process)
        self.kill_launcher()
        replayed = self.replay_trace()
        # Each way of losing in turn: unflushed data read as zeros or cut back to the flushed size;
        # of the unflushed entry changes none kept, or a drawn number of them.
        rng = random.Random("%s:%d:%d" % (self.case, SEED, self.runs))
        entries = len(replayed.entries)
        return power_cut.cut(replayed, rng, zeros=self.runs % 2 == 0,
                             prefix=rng.randint(0, entries) if self.runs % 4 >= 2 else 0)

    def restore_machine(self):
        shutil.rmtree(self.home)
        shutil.copytree(self.saved, self.home, symlinks=True)
        for path in (self.game_record, self.directx_record):
            if os.path.exists(path):
                os.remove(path)

    def kill_launcher(self):
        """SIGKILL, as a power cut or the task manager would end it. What it started goes on alone
        (as it would); it is waited for, then stopped by its process id."""
        children = children_of(self.process.pid)
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        until = time.monotonic() + 60
        for pid in children:
            while time.monotonic() < until and os.path.exists("/proc/%d" % pid) and not zombie(pid):
                time.sleep(0.05)
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def recorded_versions(self):
        result = subprocess.run([self.reg_tool, "query", APPLICATION_KEY], capture_output=True, text=True,
                                timeout=30, env=dict(os.environ, VELQO_HOME=self.home))
        prefix = APPLICATION_KEY.replace("HKCR", "HKEY_CLASSES_ROOT", 1) + "\\"
        return sorted(int(line.strip()[len(prefix):]) for line in result.stdout.splitlines()
                      if line.strip().startswith(prefix) and line.strip()[len(prefix):].isdigit())

    def alive(self):
        return self.process.poll() is None

    def log_since(self, start):
        return self.log_texts()[start:]


class crash_update_road(crash_road, update_road):
    """The machine of a launcher update: the launchers that take over are adopted by this script."""

    def alive(self):
        """A launcher of the hand-over runs (the first one, or one this script has adopted)."""
        return self.process.poll() is None or any(a.endswith("launcher.exe") for a in own_children().values())

    def wait_game(self, timeout=60):
        return wait_for(lambda: read_json(self.game_record), timeout, "the game's start")

    def restore_machine(self):
        self.adopted.stop_all()
        super().restore_machine()
        self.adopted = adopted_launchers(lambda: self.process.pid if self.process is not None else None)

    def kill_launcher(self):
        """Every launcher of the hand-over that runs at the moment, the first one and those adopted."""
        with self.adopted.lock:
            taken_over = [pid for pid in self.adopted.programs if pid not in self.adopted.status]
        for pid in taken_over:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.process.poll() is None:
            super().kill_launcher()
        for pid in taken_over:
            self.adopted.exit_status(pid, 10, "a killed launcher's end")

    def stop_launcher(self):
        """The launcher that runs the game at the end of a hand-over, or the one clicked."""
        game = read_json(self.game_record) or {}
        if self.process.poll() is None:
            super().stop_launcher()
        elif game.get("parent_pid") in self.adopted.with_program(self.launcher):
            os.kill(game["parent_pid"], signal.SIGTERM)
            self.adopted.exit_status(game["parent_pid"], 20, "the installed launcher's end")


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def check_same_tree(folder, source, what):
    result = tree(folder)
    expected = tree(source)
    check(sorted(expected) == sorted(n for n in result if n in expected),
          "%s: missing %r" % (what, sorted(set(expected) - set(result))))
    for name, (data, _) in expected.items():
        check(result[name][0] == data, "%s: %s differs from the server's version" % (what, name))
    check("manifest" not in result, "%s: the package's manifest is left" % what)


def check_machine(f, op, start_line, records_start):
    """The end state after the click that followed the kill."""
    check(f.wait_game(120) != "ended", "the launcher ended before the game started: %r"
          % f.log_since(start_line)[-8:])
    check_same_tree(f.version_folder(VERSION), op.source, "the started version")
    for version in f.recorded_versions():
        check(f.registry_default(version) == "downloaded", "version %d is recorded as %r"
              % (version, f.registry_default(version)))
        check(os.path.isfile(os.path.join(f.version_folder(version), "fenwix.exe")),
              "version %d is recorded without its game" % version)
    check(VERSION in f.recorded_versions(), "the started version is not recorded")
    boxes = [r for r in f.records()[records_start:] if r.get("kind") == "message_box" and r.get("caption") not in op.boxes]
    check(not boxes, "boxes after the kill: %r" % boxes)
    leftovers = [n for n in os.listdir(f.application_folder()) if n.lower().startswith("patch_")]
    check(not leftovers, "patch folders left: %r" % leftovers)
    for name in ("max_download_rate", "max_upload_rate"):
        value = f.setting(name)
        check(value is not None and value.lstrip("-").isdigit(), "the setting %s is %r" % (name, value))
    result = subprocess.run([f.reg_tool, "export"], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, VELQO_HOME=f.home))
    check(result.returncode == 0, "the registry does not open: " + result.stderr)
    op.check(f)


# --- operations: how to get the machine ready, how one run goes, and where it starts and ends ---

class operation:
    begin = None   # the log line (prefix) that starts the operation; None: the process's start
    end = None     # the log line (prefix) after which the operation is over
    source = None  # the folder holding the server's version
    boxes = ()     # captions of the boxes the operation itself shows
    settles_with_game = True  # after its last line the launcher goes on to start the game

    def prepare(self, f):
        raise NotImplementedError

    def run(self, f):
        """One run of the operation: a click (and what the player then does)."""
        f.click_download()

    def again(self, f):
        """The player's next click after the kill."""
        f.click_download()

    def check(self, f):
        """What the operation adds to the common checks of the end state."""


class torrent_download(operation):
    begin, end = "MESS: Downloading Torrent", "MESS: Downloading Finished"

    def prepare(self, f):
        self.source, _ = prepare_full(f, filler=6 * 1024 * 1024, upload_limit=1536 * 1024)


class unpack(operation):
    begin, end = "MESS: Decompressing", "MESS: Updating DirectX"

    def prepare(self, f):
        self.source, _ = prepare_full(f, filler=48 * 1024 * 1024)


class direct_download(operation):
    begin, end = "MESS: Download New", "MESS: Downloading Finished"

    def prepare(self, f):
        self.source, _ = prepare_direct(f, filler=4 * 1024 * 1024, seeder_rate=0, direct_rate=1024 * 1024,
                                        swarm=False)
        f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")


class patch(operation):
    begin, end = "MESS: Patch 'Fenwix'", "MESS: Launching Fenwix"

    def prepare(self, f):
        f.install()
        base, self.source = patch_sources(f)
        install_base(f, base)
        with open(os.path.join(self.source, "data.pak"), "wb") as data:
            data.write(random.Random(VERSION).randbytes(4 * 1024 * 1024))
        s = f.make_swarm()
        package, torrent = f.package("patch", "--base", base, "--target", self.source, "--announce", s.announce)
        s.add(torrent, f.packages)
        s.start(1536 * 1024)
        f.serve_install(patch_catalogue(f.serve_torrent(torrent), folder_size(package)))


class verification(operation):
    """A verification that repairs a damaged and a deleted file; the next click verifies again."""
    begin, end = "MESS: Verifying '", "MESS: Verifying Repaired"
    boxes = ("Filecheck",)
    settles_with_game = False

    def prepare(self, f):
        self.source, served = f.installed(filecheck_size=0)
        with open(os.path.join(self.source, "data.pak"), "wb") as data:
            data.write(random.Random(VERSION).randbytes(4 * 1024 * 1024))
        shutil.copy2(os.path.join(self.source, "data.pak"), os.path.join(f.version_folder(VERSION), "data.pak"))
        # The file-check torrent again, of the larger version.
        torrent = os.path.join(f.tmp, "filecheck_%d.torrent" % VERSION)
        os.remove(torrent)
        result = subprocess.run([f.make_torrent, "--announce", f.swarm.announce, "-o", torrent, self.source],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        f.serve_torrent(torrent)
        f.swarm.torrents = [(torrent, os.path.dirname(self.source))]
        f.swarm.start(1536 * 1024)
        f.serve_install(served)
        folder = f.version_folder(VERSION)
        with open(os.path.join(folder, "data.pak"), "r+b") as data:
            data.seek(3 * 1024 * 1024)
            data.write(b"\0" * 4096)
        os.remove(os.path.join(folder, "data", "settings.cfg"))

    def run(self, f):
        f.click_download()
        check(f.wait_game(60) != "ended", "the launcher ended")
        f.verify()

    def again(self, f):
        start = len(f.log_texts())
        self.run(f)
        wait_for(lambda: any(t.startswith(("MESS: Verifying Repaired", "MESS: Verifying Success"))
                             for t in f.log_since(start)), 120, "the verification's end")


class uninstall(operation):
    """Uninstall > TheFenwix of a version with many files; the next click installs it again."""
    begin, end = "MESS: Removing 'Fenwix'", None
    settles_with_game = False

    def prepare(self, f):
        f.install()
        self.source = f.version_source(VERSION)
        for i in range(1500):
            path = os.path.join(self.source, "maps", "m%02d" % (i % 30), "tile%04d.map" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as tile:
                tile.write(b"tile %d\n" % i)
        s = f.make_swarm()
        package, torrent = f.full_package(VERSION, self.source, s.announce)
        s.add(torrent, f.packages)
        s.start()
        f.serve_install(full_catalogue(f.serve_torrent(torrent), folder_size(package)))
        shutil.copytree(self.source, f.version_folder(VERSION), symlinks=True)
        f.record_version(VERSION)

    def run(self, f):
        f.click_download(answers=["select=%d" % VERSION])
        check(f.wait_game(60) != "ended", "the launcher ended")
        f.menu_command("u", "t", 14)

    def finished(self, f):
        return f.registry_default(VERSION) is None and not os.path.exists(f.version_folder(VERSION))


class settings_write(operation):
    """The start-up, which writes the transfer settings back; the version is installed."""
    begin, end = None, "MESS: Launching Fenwix"

    def prepare(self, f):
        f.install()
        self.source = f.version_source(VERSION)
        shutil.copytree(self.source, f.version_folder(VERSION), symlinks=True)
        f.record_version(VERSION)
        f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "max_download_rate", "/d", "4096", "/f")
        f.serve_install(full_catalogue("{https}/torrents/none.torrent", 0))


class self_update(operation):
    """The launcher updating itself to build NEW: the first launcher's download and hand-over, the
    update folder's launcher copying itself over the installed one, the installed one cleaning up
    and starting the game. A kill ends whichever of the three runs then."""
    begin, end = "MESS: Updating Launcher to Version", "MESS: Server 'Fenwix' Version"

    def prepare(self, f):
        f.install()
        self.source = f.version_source(VERSION)
        shutil.copytree(self.source, f.version_folder(VERSION), symlinks=True)
        f.record_version(VERSION)
        f.offer_update()

    def check(self, f):
        with open(f.launcher, "rb") as handle:
            check(handle.read() == f.package_bytes("launcher.exe"), "the installed launcher is not build %d" % NEW)
        check(os.access(f.launcher, os.X_OK), "the installed launcher is not executable")
        folder = os.path.dirname(f.launcher)
        left = [n for n in os.listdir(folder) if n == str(NEW) or n.endswith((".replacing", ".fastresume", ".torrent"))]
        check(not left, "the update left %r" % left)


OPERATIONS = {cls.__name__: cls for cls in
              (torrent_download, direct_download, unpack, patch, verification, uninstall, settings_write, self_update)}


def wait_line(f, start, prefix, timeout):
    gone = []  # when no launcher ran any more (one hands over to the next within a moment)

    def found():
        if any(t.startswith(prefix) for t in f.log_since(start)):
            return True
        if f.alive():
            gone.clear()
        elif not gone:
            gone.append(time.monotonic())
        elif time.monotonic() - gone[0] > 3:
            raise failure("the launcher ended (status %r): %r" % (f.process.poll(), f.log_since(start)[-6:]))
        return False
    return wait_for(found, timeout, "the log line %r" % prefix)


def one_run(f, op, kill_after=None):
    """Runs the operation from a restored machine; with kill_after (seconds after its first line),
    kills the launcher then (or cuts the power: POWER_CUT). Returns the span from its first line to
    its last, when it ended; after a kill, whether it had ended, and what a power cut lost."""
    f.restore_machine()
    f.tracing = POWER_CUT
    op.run(f)
    f.tracing = False
    started = time.monotonic()
    if op.begin is not None:
        wait_line(f, 0, op.begin, 120)
        started = time.monotonic()
    if kill_after is not None:
        time.sleep(kill_after)
        over = op.end is not None and any(t.startswith(op.end) for t in f.log_texts())
        if POWER_CUT:
            return over, f.cut_power()
        f.kill_launcher()
        return over, None
    if op.end is not None:
        wait_line(f, 0, op.end, 180)
    else:
        wait_for(lambda: op.finished(f), 120, "the operation's end")
    return time.monotonic() - started


def crash_points(f, name):
    op = OPERATIONS[name]()
    op.prepare(f)
    f.save_machine()
    span = one_run(f, op)
    if POWER_CUT:
        # What follows the operation (the record, the game's start) belongs to the rules' trace.
        if op.settles_with_game:
            try:
                f.wait_game(60)
            except failure as e:
                print("  the uncut run: %s" % e)
        else:
            time.sleep(2)
        power_cut.cut_power(f.process)  # ends the traced run; its machine is not looked at
        f.kill_launcher()
    else:
        f.stop_launcher()
    rng = random.Random("%s:%d" % (name, SEED))
    kind = "power cuts" if POWER_CUT else "kills"
    print("%s: %.2f s from its first line to its last; %d %s from seed %d" % (name, span, POINTS, kind, SEED))
    if POWER_CUT:
        # The uncut run's trace, against the rules of flushing (power_cut.rule_findings).
        for line in power_cut.rule_findings(f.replay_trace()):
            print("  rule: %s: %s" % (name, line))
    failures = []
    for point in range(POINTS):
        # One point in each equal slice of the span: a short run spreads over it too.
        delay = span * 1.15 * (point + rng.random()) / POINTS
        over, lost = one_run(f, op, delay)
        start_line = len(f.log_texts())
        records_start = len(f.records())
        if os.path.exists(f.game_record):  # a game the killed launcher started
            os.remove(f.game_record)
        try:
            op.again(f)
            check_machine(f, op, start_line, records_start)
            f.stop_launcher()
            print("  point %2d: %s %.3f s in%s: mended%s" % (point + 1, "cut" if POWER_CUT else "killed", delay,
                                                          " (after its end)" if over else "",
                                                          " (%s)" % lost if lost else ""))
        except failure as e:
            failures.append((point + 1, delay, str(e)))
            print("  point %2d: %s %.3f s in: FAILED: %s%s" % (point + 1, "cut" if POWER_CUT else "killed", delay, e,
                                                             " (%s)" % lost if lost else ""))
            if f.process.poll() is None:
                f.process.kill()
                f.process.wait()
            if f.args.keep:
                keep = os.path.join(f.tmp, "failed-point-%d" % (point + 1))
                shutil.copytree(f.home, keep, symlinks=True)
    print("%s: %d of %d points mended (seed %d)" % (name, POINTS - len(failures), POINTS, SEED))
    check(not failures, "%d points were not mended: %r" % (len(failures), failures))


CASES = {name: (lambda n: lambda f: crash_points(f, n))(name) for name in OPERATIONS}

if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        sys.exit(0)
    arguments = sys.argv[1:]
    if "--power-cut" in arguments:
        arguments.remove("--power-cut")
        POWER_CUT = True
        if shutil.which("strace") is None:
            print("strace is not installed")
            sys.exit(77)
    for option in ("--points", "--seed"):
        if option in arguments:
            at = arguments.index(option)
            value = int(arguments[at + 1])
            del arguments[at:at + 2]
            if option == "--points":
                POINTS = value
            else:
                SEED = value
    sys.argv[1:] = arguments
    sys.exit(run_main(CASES, lambda args, case: (crash_update_road if case == "self_update" else crash_road)(args, case),
                      report_install_failure))
