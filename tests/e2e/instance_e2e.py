#!/usr/bin/env python3
"""End-to-end cases of the single instance: a second click on the play link while a launcher runs
(the real launcher.exe twice, under one Xvfb), the command channel between the two, and the
private runtime folder that holds the instance lock and the channel's socket. The hostile cases
squat folders as a real second user (made with useradd, as the tests run as root) and attack the
channel from the player's own account; after each the launcher still takes a second start and
ends promptly.

Usage: instance_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import fcntl
import json
import os
import pwd
import resource
import shutil
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import SKIP, check, failure, fixture, player, print_file_tail, read_json, run_main, wait_for  # noqa: E402
from road_e2e import SESSION, VERSION, catalogue  # noqa: E402
from install_e2e import install_road, prepare_full  # noqa: E402
from direct_e2e import control  # noqa: E402

BUSY_TEXT = "Sorry, the existing instance may be too busy too respond.\nPlease close any open dialogs and retry."
LOCK_NAME = "velqo_launcher_mutex_innit"
SOCKET_NAME = "velqo_launcher_ipc_service"
NOBODY = 65534


class second_start:
    """A second launcher.exe started like the first (same machine, same runtime folder) with its
    own automation record."""

    def __init__(self, f, arguments, extra=None):
        self.record = os.path.join(f.tmp, "second-%d.jsonl" % time.monotonic_ns())
        # Where boxes are shown for real, a player of its own answers the second launcher's boxes
        # through the X server; otherwise the channel answers them.
        own = {"VELQO_AUTOMATION": self.record}
        if not f.real_boxes:
            own["VELQO_AUTOMATION_UNANSWERED"] = "default"
        environment = f.environment(dict(extra or {}, **own))
        for name in ("VELQO_SERVER_HOSTS", "VELQO_CA_FILE", "VELQO_PAGE_URL", "VELQO_SAMPLE_GAME_RECORD"):
            value = f.first_environment.get(name)
            if value is not None and name not in (extra or {}):
                environment[name] = value
        # The same session: the same folders.
        for name in ("XDG_RUNTIME_DIR", "TMPDIR"):
            if name in f.first_environment:
                environment[name] = f.first_environment[name]
        self.started = time.monotonic()
        self.process = subprocess.Popen([f.launcher] + arguments, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT, cwd=f.tmp)
        self.player = player(f, [], source=self, tag="second-") if f.real_boxes else None

    def wait(self, timeout=20):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise failure("the second launcher did not end within %d s" % timeout)
        self.seconds = time.monotonic() - self.started
        if self.player is not None:
            self.player.stop()
            self.player.check_answered()
            # The time a person waited for the answer: until the box was on the screen.
            if self.player.first_seen is not None:
                self.seconds = self.player.first_seen - self.started
        return code

    # The records are read as the first launcher's are (from self.record).
    records = fixture.records

    def boxes(self):
        return [r for r in self.records() if r.get("kind") in ("message_box", "dialog", "wx_log", "wx_dialog")]

    def check_handed_over(self):
        """The second launcher ended at once, showed nothing and wrote its own lines to the log."""
        code = self.wait()
        check(code != 0, "the second launcher ended with status 0")
        check(self.seconds < 5, "the second launcher took %.1f s" % self.seconds)
        check(not self.boxes(), "the second launcher showed %r" % self.boxes())
        check(not any(r.get("event") == "frame_shown" for r in self.records()), "the second launcher showed its frame")


class second_user:
    """A real second account of this machine, made for one case and removed by close(); what it
    makes, it makes as itself."""

    def __init__(self):
        if os.geteuid() != 0:
            print("skipped: only root can make a second user")
            raise SystemExit(SKIP)
        self.name = "velqo%d" % os.getpid()
        # Another test may hold the account files' lock for a moment.
        for _ in range(40):
            result = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                     self.name], capture_output=True, text=True, timeout=30)
            if result.returncode == 0:
                break
            time.sleep(0.5)
        else:
            raise failure("useradd failed: " + result.stderr)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    def run(self, action):
        """Calls action() in a child process that runs as this user."""
        child = os.fork()
        if child == 0:
            code = 1
            try:
                os.setgroups([])
                os.setgid(self.gid)
                os.setuid(self.uid)
                action()
                code = 0
            finally:
                os._exit(code)
        _, status = os.waitpid(child, 0)
        check(os.waitstatus_to_exitcode(status) == 0, "what %s had to do failed" % self.name)

    def close(self):
        for _ in range(40):
            # 6: there is no such user (any more)
            if subprocess.run(["userdel", self.name], capture_output=True, timeout=30).returncode in (0, 6):
                return
            time.sleep(0.5)


class instance_road(install_road):
    def __init__(self, args, case):
        super().__init__(args, case)
        self.user = None

    def close(self):
        super().close()
        if self.user is not None:
            self.user.close()

    def second_user(self):
        self.user = second_user()
        # The sandbox becomes passable (not readable) for it, as a home folder is.
        os.chmod(self.tmp, 0o711)
        return self.user

    def start(self, arguments, extra=None, answers=None):
        # What the first launcher ran with, for second starts.
        self.first_environment = dict(extra or {})
        super().start(arguments, extra, answers)

    def wake_ups(self):
        return self.log_texts().count("MESS: Wake Up")

    def second(self, arguments):
        count = self.wake_ups()
        second = second_start(self, arguments)
        second.check_handed_over()
        wait_for(lambda: self.wake_ups() > count, 10, "the first launcher's wake-up")
        return second

    def launches(self):
        return [t for t in self.log_texts() if t.startswith("MESS: Launching Fenwix '")]

    def closedowns(self):
        return self.log_texts().count("MESS: Closedown")


def game_started(f, count):
    return wait_for(lambda: len(f.launches()) >= count and read_json(f.game_record), 30, "launch %d" % count)


def installed_and_launched(f, extra=None):
    """Fenwix installed and recorded, the server up, a first click that starts the game."""
    f.install()
    f.install_game(VERSION)
    f.serve(catalogue())
    f.click(extra)
    return game_started(f, 1)


def requests_after(f, count):
    return [r for r in f.server.requests()[count:] if not r[1].startswith("/page/")]


# --- cases ---

def case_second_click_while_downloading(f):
    """Downloading: a second click brings the window back; the second launcher ends at once."""
    prepare_full(f, filler=1536 * 1024, upload_limit=96 * 1024)
    f.click_download()
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the status 'downloading fenwix'")
    iconized_before = len([r for r in f.records() if r.get("event") == "iconize"])
    requests = len(f.server.requests())
    f.second([f.url])
    wait_for(lambda: [r for r in f.records() if r.get("event") == "iconize"][iconized_before:], 5,
             "the window to come back")
    restored = [r for r in f.records() if r.get("event") == "iconize"][iconized_before:]
    check([r["iconized"] for r in restored] == [False], "iconize events after the click: %r" % restored)
    # Nothing else: no new server calls, no boxes, the download goes on.
    time.sleep(1)
    check(not requests_after(f, requests), "requests after the click: %r" % requests_after(f, requests))
    check(not [b for b in f.boxes() if b.get("kind") == "message_box"], "boxes: %r" % f.boxes())
    check(f.last_status(0) == "downloading fenwix", "the status is %r" % f.last_status(0))
    texts = f.log_texts()
    check(texts.count("MESS: Initialised Version 143") == 2, "two starts are not in the log: %r" % texts)
    check(f.closedowns() == 1, "the second launcher did not write its Closedown: %r" % texts)
    f.stop_launcher()


def case_busy_while_dialog_open(f):
    """A modal dialog of the first launcher is open: a second start shows the busy-instance box."""
    prepare_full(f)
    f.click_download(answers=["hold=4000"])
    # Held by the channel, or, with boxes shown for real, by a player who takes four seconds.
    held = wait_for(lambda: f.event("dialog_held") or f.event("dialog_shown") or f.process.poll() is not None, 40,
                    "the held dialog")
    check(held is not True and held["caption"] == "Start when downloaded?", "held %r" % held)
    second = second_start(f, [f.url])
    code = second.wait()
    check(code != 0, "the second launcher ended with status 0")
    boxes = second.boxes()
    check(len(boxes) == 1, "the second launcher showed %r" % boxes)
    box = boxes[0]
    check(box["caption"] == "My application" and box["text"] == BUSY_TEXT and box["icon"] == "information"
          and box["buttons"] == "ok" and box.get("parent") is False, "the busy box is %r" % box)
    check(not any(r.get("event") == "frame_shown" for r in second.records()), "the second launcher showed its frame")
    check(second.seconds < 5, "the refusal took %.1f s" % second.seconds)
    check(f.wake_ups() == 0, "the first launcher was woken up")
    # The dialog is answered after its hold and the first launcher goes on downloading.
    wait_for(lambda: any(b.get("dialog") == "launch_when_downloaded_dialog" for b in f.boxes()), 10, "the answer")
    wait_for(lambda: f.last_status(0) in ("downloading fenwix", "downloaded fenwix") or f.launches(), 40,
             "the download")
    f.stop_launcher()


def case_checks_again_after_game_exit(f):
    """The game has ended: a click naming a host that is not allowed changes nothing; a good click
    repoints the session, runs the checks again and starts the game again."""
    installed_and_launched(f)
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 15)
    os.remove(f.game_record)
    requests = len(f.server.requests())

    f.second(["velqo://fenwix/evil-session/evil.example:%d/" % f.server.https_port])
    time.sleep(1.5)
    check("EROR: Server host not allowed 'evil.example'" in f.log_texts(), "no refusal line: %r" % f.log_texts())
    check(not requests_after(f, requests), "requests after the refused click: %r" % requests_after(f, requests))
    check(len(f.launches()) == 1 and not os.path.exists(f.game_record), "the refused click started the game")
    check(not f.boxes(), "boxes: %r" % f.boxes())

    url = "velqo://fenwix/road-session-8/127.0.0.1:%d/" % f.server.https_port
    f.second([url])
    game = game_started(f, 2)
    check(game["arguments"] == ["/heartbeat:20000", "/connect:" + url], "the game got %r" % game["arguments"])
    calls = [r[1] for r in requests_after(f, requests) if "/VelqoLauncher/" in r[1]]
    check(any(c.rstrip("/").endswith("/initialise") for c in calls), "the checks did not run again: %r" % calls)
    check(all("/sid/road-session-8/" in c for c in calls), "the checks did not use the new session: %r" % calls)
    f.stop_launcher()


def case_second_start_without_argument(f):
    """A second start without an argument keeps the URL fields; the game gets an empty start URL."""
    installed_and_launched(f)
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 15)
    os.remove(f.game_record)
    requests = len(f.server.requests())
    f.second([])
    game = game_started(f, 2)
    check(game["arguments"] == ["/heartbeat:20000", "/connect:"], "the game got %r" % game["arguments"])
    after = requests_after(f, requests)
    check(after and all("/sid/%s/" % SESSION in r[1] for r in after if "/VelqoLauncher/" in r[1]),
          "the checks did not keep the session: %r" % after)
    f.stop_launcher()


def case_click_while_game_runs(f):
    """The game still runs: a new click does nothing visible."""
    game = installed_and_launched(f, {"VELQO_SAMPLE_GAME_WINDOW": "1"})
    wait_for(lambda: any(r.get("event") == "iconize" and r.get("iconized") for r in f.records()), 10, "the hiding")
    time.sleep(0.5)
    requests = len(f.server.requests())
    records = len(f.records())
    f.second([f.url])
    time.sleep(2)
    new = [r for r in f.records()[records:] if r.get("event") != "status"]
    check(not new, "the first launcher did something: %r" % new)
    check(not requests_after(f, requests), "requests after the click: %r" % requests_after(f, requests))
    check(len(f.launches()) == 1, "the game was started again: %r" % f.launches())
    os.kill(game["pid"], 15)
    f.wait_log("EROR: fenwix Finished with Exit Code 143", 15)
    f.stop_launcher()


def case_request_closed_unanswered_never_runs(f):
    """While the first launcher's window thread waits in a slow server call, a second start's
    request is closed unanswered after 5 s and that launcher shows the busy box: the request must
    not run once the call is over (no wake-up, no checks and no game for its session)."""
    installed_and_launched(f)
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 15)
    os.remove(f.game_record)
    # The next check's call for the game takes 14 s, and the window's thread waits for it.
    control(f, "fault", {"target": "initialise:Fenwix", "fault": {"delay_ms": 14000, "times": 1}})
    f.second([f.url])
    time.sleep(1)
    late_url = "velqo://fenwix/late-session/127.0.0.1:%d/" % f.server.https_port
    late = second_start(f, [late_url])
    code = late.wait(30)
    check(code != 0, "the late launcher ended with status 0")
    boxes = late.boxes()
    check(len(boxes) == 1 and boxes[0]["text"] == BUSY_TEXT, "the late launcher showed %r" % boxes)
    check(late.seconds < 12, "the late launcher gave up after %.1f s, not while the call went on" % late.seconds)
    # The slow call ends and the first click's checks start the game again.
    game_started(f, 2)
    time.sleep(2)
    texts = f.log_texts()
    check(f.wake_ups() == 1, "the late request was taken after all: %r" % texts)
    check(len(f.launches()) == 2, "launches: %r" % f.launches())
    late_calls = [r for r in f.server.requests() if "/sid/late-session/" in r[1]]
    check(not late_calls, "calls with the late request's session: %r" % late_calls)
    check("WARN: Command not run: it waited too long and its sender was told the launcher is busy" in texts,
          "no line for the request that was not run: %r" % texts)
    f.stop_launcher()


def case_killed_launcher_leaves_no_lock(f):
    """A launcher killed outright leaves its socket file behind but no lock: the next click starts
    a launcher of its own, which takes the address over and wakes up for a further click."""
    installed_and_launched(f)
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 15)
    f.process.kill()
    f.process.wait(10)
    check(os.path.exists(os.path.join(f.runtime, "velqo", SOCKET_NAME)), "no socket file was left behind")
    os.remove(f.game_record)
    f.click()
    game_started(f, 2)
    shown = [r for r in f.records() if r.get("event") == "frame_shown"]
    check(len(shown) == 2 and shown[1]["pid"] == f.process.pid, "the new launcher did not show its frame: %r" % shown)
    f.second([f.url])
    f.stop_launcher()


class listening_socket:
    """A socket at path that counts the connections it is offered and never answers."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.bind(path)
        self.socket.listen(8)
        self.accepted = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        self.socket.close()
        for connection in self.accepted:
            connection.close()


def held_lock(folder):
    handle = open(os.path.join(folder, LOCK_NAME), "a")
    fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return handle


def idle_launcher(f, extra=None):
    """A first launcher whose game runs (a wake-up changes nothing), with its window hidden."""
    game = installed_and_launched(f, dict(extra or {}, VELQO_SAMPLE_GAME_WINDOW="1"))
    wait_for(lambda: any(r.get("event") == "iconize" and r.get("iconized") for r in f.records()), 10, "the hiding")
    return game


def still_serves_and_ends(f, game):
    """The launcher takes a real second start at once and ends within 10 s of Exit, whatever is
    still attached to it."""
    second = f.second([f.url])
    print("second start handed over in %.0f ms" % (second.seconds * 1000))
    started = time.monotonic()
    f.process.send_signal(15)
    code = f.wait_exit(10)
    check(code == 0, "exit status %d after SIGTERM" % code)
    print("ended %.1f s after SIGTERM" % (time.monotonic() - started))
    os.kill(game["pid"], 15)


def squatted(f, squat, extra):
    """Folders taken in advance by another user are passed over: the launcher runs from its own
    folder, uses nothing of theirs, and a second start finds it."""
    user = f.second_user()
    path = squat(f, user)
    before = sorted(os.listdir(path)) if os.path.isdir(path) and not os.path.islink(path) else None
    game = idle_launcher(f, extra)
    check(os.path.isfile(os.path.join(f.home, "runtime", LOCK_NAME)), "the lock is not in the launcher's own folder")
    check(os.lstat(path).st_uid == user.uid, "the squatted entry changed hands")
    if before is not None:
        check(sorted(os.listdir(path)) == before, "the launcher wrote into the squatted folder")
    still_serves_and_ends(f, game)
    return path


def shared_temp(f):
    """A temporary folder every user can write to, as /tmp is."""
    shared = os.path.join(f.tmp, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    return shared


def case_squatted_fixed_name(f):
    """Without XDG_RUNTIME_DIR the launcher once used velqo-<uid> in the temporary folder: another
    user who made that folder first (mode 0700) locked the player out for good."""
    def squat(f, user):
        path = os.path.join(shared_temp(f), "velqo-%d" % os.geteuid())
        user.run(lambda: os.mkdir(path, 0o700))
        return path
    squatted(f, squat, {"XDG_RUNTIME_DIR": "", "TMPDIR": os.path.join(f.tmp, "shared")})


def case_squatted_fixed_name_link(f):
    """The same name made a link by another user, to a folder of theirs."""
    def squat(f, user):
        path = os.path.join(shared_temp(f), "velqo-%d" % os.geteuid())
        user.run(lambda: (os.mkdir(path + "-real", 0o700), os.symlink(path + "-real", path)))
        return path
    squatted(f, squat, {"XDG_RUNTIME_DIR": "", "TMPDIR": os.path.join(f.tmp, "shared")})


def case_squatted_session_folder(f):
    """The folder in XDG_RUNTIME_DIR belongs to another user and holds a socket and a lock of
    theirs: passed over with a line in the log; the planted socket is never connected to."""
    folder = os.path.join(f.runtime, "velqo")
    planted = []

    def squat(f, user):
        os.makedirs(folder)
        planted.append(listening_socket(os.path.join(folder, SOCKET_NAME)))
        planted.append(held_lock(folder))
        for path in (folder, os.path.join(folder, SOCKET_NAME), os.path.join(folder, LOCK_NAME)):
            os.chown(path, user.uid, user.gid)
        return folder
    try:
        squatted(f, squat, {})
        check(not planted[0].accepted, "the launcher connected to the planted socket")
        check("WARN: Runtime Folder Not Used '%s': it belongs to another user" % folder in f.log_texts(),
              "no line for the passed-over folder: %r" % f.log_texts())
    finally:
        for part in planted:
            part.close()


def case_plant_in_writable_home_is_refused(f):
    """velqo-install makes the launcher's folders private whatever the umask. Where VELQO_HOME can
    be changed by others all the same (opened by hand, or made so by an older installer), another
    user's plant of the recorded version, fenwix/<version>/fenwix.exe, once ran as the player
    whenever the session's runtime folder was private (as it is here): the start now ends with a
    box naming the folder and what to do, and nothing runs."""
    user = f.second_user()
    previous = os.umask(0o002)
    try:
        f.install()
    finally:
        os.umask(previous)
    velqo = os.path.join(f.home, "Program Files", "Velqo")
    for folder in (f.home, os.path.dirname(velqo), velqo, os.path.dirname(f.launcher)):
        mode = stat.S_IMODE(os.stat(folder).st_mode)
        check(mode & 0o077 == 0, "velqo-install made %s with mode %o under umask 002" % (folder, mode))
    for folder in (f.home, os.path.dirname(velqo), velqo):
        os.chmod(folder, 0o777)
    f.record_version(VERSION)
    planted = os.path.join(velqo, "fenwix", str(VERSION), "fenwix.exe")

    def plant():
        os.makedirs(os.path.dirname(planted))
        shutil.copy(f.sample_game, planted)
        os.chmod(planted, 0o755)
    user.run(plant)
    check(os.stat(planted).st_uid == user.uid, "the plant is not the second user's")
    f.serve(catalogue())
    f.click()
    code = f.wait_exit(30)
    check(code != 0, "the launcher ended with status 0")
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    expected = ("The launcher's folder \"%s\" is not safe to use: other users can change it. The launcher does not "
                "start" % f.home)
    check(len(boxes) == 1 and boxes[0]["text"].startswith(expected) and "chmod go-w" in boxes[0]["text"],
          "the boxes were %r" % boxes)
    check("EROR: Launcher Folder Not Private '%s': other users can change it" % f.home in f.log_texts(),
          "no line for the folder: %r" % f.log_texts())
    check(not os.path.exists(f.game_record), "the planted game ran")
    check(not f.launches(), "a launch was logged: %r" % f.launches())
    check(not f.json_requests(), "the refused start called the server: %r" % f.json_requests())


def channel_path(f):
    return os.path.join(f.runtime, "velqo", SOCKET_NAME)


def connect_channel(f):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(channel_path(f))
    return client


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def case_huge_length(f):
    """A request announcing 0xFFFFFFF0 bytes once pinned 4 GiB and froze the window: it is refused
    from its header, answered and closed at once."""
    game = idle_launcher(f)
    before = resident_kib(f.process.pid)
    for _ in range(2):
        client = connect_channel(f)
        client.settimeout(5)
        client.sendall(b"VQC1" + struct.pack("<II", 0, 0xFFFFFFF0) + b"x")
        check(client.recv(1) == b"Y", "the huge request was not answered")
        try:
            rest = client.recv(1)
        except ConnectionResetError:  # closed with the client's surplus byte unread
            rest = b""
        check(rest == b"", "the huge request was not closed at once")
        client.close()
    # Refusals within a second make one line.
    wait_for(lambda: f.log_texts().count("EROR: Command refused: it is too long") == 1, 5, "the refusal's line")
    grown = resident_kib(f.process.pid) - before
    check(grown < 64 * 1024, "the launcher grew by %d KiB" % grown)
    still_serves_and_ends(f, game)


def case_silent_connections(f):
    """6,000 connections that never send a byte once crashed the launcher (and one kept it alive
    600 s after Exit): it holds a few, closes the rest, and still takes a second start."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    game = idle_launcher(f)
    count = min(6000, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 200)
    held = []
    try:
        for _ in range(count):
            held.append(connect_channel(f))
        descriptors = len(os.listdir("/proc/%d/fd" % f.process.pid))
        check(descriptors < 200, "the launcher holds %d descriptors" % descriptors)
        still_serves_and_ends(f, game)
    finally:
        for client in held:
            client.close()


def case_dripping_client(f):
    """A client that sends its request one byte a second is closed 5 s after it connected; a
    second start meanwhile goes through, and Exit does not wait for another such client."""
    game = idle_launcher(f)
    request = b"VQC1" + struct.pack("<II", 24, 22) + b"velqo_launcher_ipc_topicvelqo_launcher_wake_up"
    result = {}

    def drip():
        client = connect_channel(f)
        client.settimeout(0.05)
        started = time.monotonic()
        for byte in request[:12]:
            try:
                client.send(bytes([byte]))
                if client.recv(1) == b"":
                    break
            except socket.timeout:
                pass
            except OSError:
                break
            time.sleep(1)
        result["closed"] = time.monotonic() - started
        client.close()
    dripping = threading.Thread(target=drip)
    dripping.start()
    time.sleep(1)
    second = f.second([f.url])
    print("second start handed over in %.0f ms while a client drips" % (second.seconds * 1000))
    dripping.join(20)
    closed = result.get("closed")
    check(closed is not None and 4 <= closed < 8, "the dripping client was closed after %r s" % closed)
    check(f.wake_ups() == 1, "the dripped request was taken")
    attached = connect_channel(f)
    attached.send(b"VQ")
    still_serves_and_ends(f, game)
    attached.close()


def case_busy_instance_times_out(f):
    """A running launcher that never answers (its event loop blocked): the second start gives up
    after the channel's time-out and shows the busy-instance box."""
    f.install()
    folder = os.path.join(f.runtime, "velqo")
    os.makedirs(folder, mode=0o700)
    server = listening_socket(os.path.join(folder, SOCKET_NAME))
    lock = held_lock(folder)
    try:
        f.first_environment = {"VELQO_SERVER_HOSTS": "127.0.0.1"}
        f.open_display()
        second = second_start(f, ["velqo://fenwix/s1/127.0.0.1/"])
        code = second.wait(30)
        check(code != 0, "the second launcher ended with status 0")
        check(4.5 <= second.seconds < 15, "the second launcher gave up after %.1f s" % second.seconds)
        check(len(server.accepted) == 1, "connections: %d" % len(server.accepted))
        boxes = second.boxes()
        check(len(boxes) == 1 and boxes[0]["caption"] == "My application" and boxes[0]["text"] == BUSY_TEXT
              and boxes[0]["shown"] is f.real_boxes, "the second launcher showed %r" % boxes)
    finally:
        server.close()
        lock.close()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def report_instance_failure(f):
    print("records:", json.dumps([r for r in f.records() if r.get("event") != "status"], indent=1))
    print("log:", "\n".join(f.log_texts()))
    if f.server is not None:
        print("requests:", "\n".join("\t".join(r) for r in f.server.requests()))
    for name in sorted(os.listdir(f.tmp)) if os.path.isdir(f.tmp) else []:
        if name.startswith("second-"):
            print_file_tail(f, name)
    print_file_tail(f, "launcher.out")


if __name__ == "__main__":
    sys.exit(run_main(CASES, instance_road, report_instance_failure))
