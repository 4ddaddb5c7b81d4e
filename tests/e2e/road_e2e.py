#!/usr/bin/env python3
"""End-to-end cases of the road of one launch: a click on the play link (the real launcher.exe
under its own Xvfb), the substitute game server's answer, the installed-version lookup, and then
the game's start (the sample game), a full download or a patch request.

Usage: road_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (the game server or the sample game is not built).
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import CAPTION_ERROR, SKIP, check, failure, fixture, game_server, print_file_tail, read_json, run_main, wait_for  # noqa: E402,E501

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

VERSION = 2010060101
OLDER = 2010050101
BETWEEN = 2010053101
# The log hides the session id wherever it occurs: one that occurs nowhere else.
SESSION = "road-session-7"

PAGE = """<html><body bgcolor="#20304a"><font color="#ffffff" size="6">Fenwix</font></body></html>
"""


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


def small_torrent(name, content):
    """A valid torrent without tracker of the folder `name` (the version or patch folder it fills)
    holding one file: nothing is announced anywhere."""
    piece = 16384
    pieces = b"".join(hashlib.sha1(content[i:i + piece]).digest() for i in range(0, len(content), piece))
    return bencode({"info": {"name": name, "files": [{"length": len(content), "path": ["fenwix.bin"]}],
                             "piece length": piece, "pieces": pieces}})


def catalogue(executable="fenwix.exe", patches=None, faults=None):
    application = {"version": VERSION, "torrent_url": "{https}/torrents/%d.torrent" % VERSION,
                   "executable": executable, "size": 4096}
    if patches:
        application["patches"] = patches
    # The launcher's own package is at this build's number: the self-update check starts nothing.
    launcher = {"version": 143, "torrent_url": "{https}/launcher/launcher_update_143.torrent",
                "executable": "launcher.exe", "size": 4096}
    result = {"applications": {"Fenwix": application, "Launcher": launcher}}
    if faults:
        result["faults"] = faults
    return result


def find_binary(build, *candidates):
    for candidate in candidates:
        path = os.path.join(build, candidate)
        if os.access(path, os.X_OK):
            return path
    return None


def resolve_ignoring_case(folder, *names):
    """The path of names below folder where each name may differ in case (as the launcher finds it)."""
    for name in names:
        try:
            entries = os.listdir(folder)
        except OSError:
            return None
        matches = [e for e in entries if e.lower() == name.lower()]
        if not matches:
            return None
        folder = os.path.join(folder, name if name in matches else matches[0])
    return folder


class latency_proxy:
    """tools/latency-proxy in front of a server's port, stopped by its process id."""

    def __init__(self, target_port, rtt_ms, folder):
        program = os.path.join(ROOT, "tools", "latency-proxy", "latency_proxy.py")
        port_file = os.path.join(folder, "proxy.port")
        self.process = subprocess.Popen([sys.executable, program, "--target", "127.0.0.1:%d" % target_port,
                                         "--rtt-ms", str(rtt_ms), "--port-file", port_file],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = None
        deadline = time.monotonic() + 10
        while self.port is None and time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise failure("the latency proxy ended at start")
            try:
                with open(port_file) as f:
                    self.port = int(f.read().strip().split("=", 1)[1])
            except (OSError, ValueError, IndexError):
                time.sleep(0.02)
        if self.port is None:
            self.close()
            raise failure("the latency proxy did not start within 10 s")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class road(fixture):
    """The e2e fixture plus what a launch needs: the installed game, its record, the server."""

    def __init__(self, args, case):
        build = os.path.abspath(args.build)
        self.server_binary = find_binary(build, "tools/game-server/velqo-game-server", "bin/velqo-game-server")
        self.sample_game = find_binary(build, "tools/sample-game/fenwix-sample-game", "bin/fenwix-sample-game")
        self.reg_tool = find_binary(build, "tools/velqo-reg/velqo-reg", "bin/velqo-reg")
        if self.server_binary is None or self.sample_game is None or self.reg_tool is None:
            print("the substitute game server, the sample game or velqo-reg is not built")
            raise SystemExit(SKIP)
        super().__init__(args, case)
        self.game_record = os.path.join(self.tmp, "game.json")
        self.url = None

    def reg(self, *arguments):
        result = subprocess.run([self.reg_tool] + list(arguments), capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, VELQO_HOME=self.home))
        check(result.returncode == 0, "velqo-reg %r failed: %s%s" % (arguments, result.stdout, result.stderr))

    def application_folder(self):
        return os.path.join(self.home, "Program Files", "Velqo", "fenwix")

    def version_folder(self, version):
        return os.path.join(self.application_folder(), str(version))

    def record_version(self, version, complete=True):
        key = "HKCR\\Velqo\\Applications\\fenwix\\%d" % version
        if complete:
            self.reg("add", key, "/ve", "/d", "downloaded", "/f")
        else:
            self.reg("add", key, "/f")

    def install_game(self, version, executable=True):
        """The version's folder (with the sample game as fenwix.exe) and its record."""
        folder = self.version_folder(version)
        os.makedirs(folder, exist_ok=True)
        if executable:
            shutil.copy2(self.sample_game, os.path.join(folder, "fenwix.exe"))
        self.record_version(version)

    def serve(self, served_catalogue, files=None):
        self.server = game_server(self.server_binary, os.path.join(self.tmp, "server"), PAGE,
                                  catalogue=served_catalogue, files=files)
        self.url = "velqo://fenwix/%s/127.0.0.1:%d/" % (SESSION, self.server.https_port)

    def click(self, extra=None, answers=None):
        """Starts the installed launcher with the play link, as the browser does."""
        environment = {
            "VELQO_SERVER_HOSTS": "127.0.0.1",
            "VELQO_CA_FILE": self.server.ca_file,
            "VELQO_PAGE_URL": self.server.page_url,
            "VELQO_SAMPLE_GAME_RECORD": self.game_record,
        }
        environment.update(extra or {})
        self.start([self.url], environment, answers)

    def log_texts(self):
        try:
            lines = self.log_lines()
        except OSError:
            return []
        return [line.split("] ", 1)[1] if "] " in line else line for line in lines]

    def wait_log(self, text, timeout):
        return wait_for(lambda: text in self.log_texts(), timeout, "the log line %r" % text)

    def commands(self):
        return [r.get("id") for r in self.records() if r.get("kind") == "event" and r.get("event") == "command"]

    def json_requests(self):
        """The launcher's calls on the JSON interface: (method name, [(key, value)...]) in order."""
        calls = []
        for _, path, query in self.server.requests():
            if "/VelqoLauncher/" in path:
                method = path.rstrip("/").rsplit("/", 1)[1]
                calls.append((method, urllib.parse.parse_qsl(query, keep_blank_values=True)))
        return calls

    def stop_launcher(self):
        """A polite stop by process id; the launcher closes as File > Exit does."""
        check(self.process.poll() is None, "the launcher ended by itself (status %r)" % self.process.poll())
        self.process.send_signal(signal.SIGTERM)
        self.check_exited_cleanly("SIGTERM")


# --- cases ---

def command_line(program, arguments):
    """The game's command line as the launcher builds it from these parts: the program quoted
    when it holds a blank, then each argument after a blank of its own (none of these needs quotes)."""
    return ('"%s"' % program if " " in program else program) + " " + "".join(" " + a for a in arguments)


def launch(f, fullscreen, exit_code, settings=None):
    f.install()
    f.install_game(VERSION)
    values = dict(settings or {})
    if fullscreen is not None:
        values["fullscreen"] = fullscreen
    for name, value in values.items():
        f.reg("add", "HKCR\\Velqo\\Applications\\fenwix", "/v", name, "/d", value, "/f")
    f.serve(catalogue())
    f.click({"VELQO_SAMPLE_GAME_EXIT": str(exit_code)})

    game = wait_for(lambda: read_json(f.game_record), 30, "the game's start")
    expected = ["/heartbeat:20000", "/connect:" + f.url] + (["/fullscreen"] if fullscreen == "yes" else [])
    check(game["arguments"] == expected, "the game got %r, expected %r" % (game["arguments"], expected))
    check(os.path.realpath(game["working_folder"]) == os.path.realpath(f.version_folder(VERSION)),
          "the game ran in %r" % game["working_folder"])
    check(os.path.realpath(game["program"]) == os.path.realpath(os.path.join(f.version_folder(VERSION), "fenwix.exe")),
          "the game's program is %r" % game["program"])
    check(game["parent_pid"] == f.process.pid, "the game was not started by the launcher")
    # The launcher's settings for its own toolkit stay with the launcher.
    for name in ("GDK_GL", "G_FILENAME_ENCODING"):
        check(game.get(name, "missing") is None, "the game inherited %s=%r" % (name, game.get(name, "missing")))

    # No tray under bare Xvfb: the window is minimised instead of hidden.
    wait_for(lambda: any(r.get("event") == "iconize" and r.get("iconized") is True for r in f.records()), 10,
             "the launcher to hide")
    level = "MESS" if exit_code == 0 else "EROR"
    f.wait_log("%s: fenwix Finished with Exit Code %d" % (level, exit_code), 10)
    check(f.commands().count(2) == 1, "command 2 ran %d times" % f.commands().count(2))
    texts = f.log_texts()
    check("MESS: Server 'Fenwix' Version %d" % VERSION in texts, "no server version in the log: %r" % texts)
    # The log says what was run: the command line the game's arguments came from, its path
    # quoted (it holds a blank) and two blanks before the switches, the session masked.
    logged = "MESS: Launching Fenwix '%s'" % command_line(game["program"], expected).replace("/%s/" % SESSION, "/***/")
    check(logged in texts, "the log does not say what was run: %r not in %r" % (logged, texts))

    # The initialise call is the last request of the road: no download, no patch, nothing else.
    time.sleep(1.5)
    calls = f.json_requests()
    check(calls and calls[-1][0] == "initialise" and ("appname", "Fenwix") in calls[-1][1],
          "the last JSON call is not initialise of Fenwix: %r" % calls)
    requests = f.server.requests()
    last = max(i for i, r in enumerate(requests) if "/VelqoLauncher/initialise" in r[1])
    after = [r for r in requests[last + 1:] if not r[1].startswith("/page/")]
    check(not after, "requests after initialise: %r" % after)
    check(not any(b["kind"] == "message_box" for b in f.boxes()), "boxes shown: %r" % f.boxes())
    f.stop_launcher()


def case_launch_exit_0(f):
    launch(f, None, 0)


def case_launch_fullscreen_exit_3(f):
    launch(f, "yes", 3)


def case_launch_fullscreen_capital(f):
    # Only the exact text "yes" adds the switch; the stored heartbeat and size never reach the game.
    launch(f, "Yes", 0, {"heartbeat": "5", "width": "800", "height": "600"})


def case_initialise_refused(f):
    f.install()
    f.install_game(VERSION)
    f.serve(catalogue(faults={"initialise": {"kind": "refuse", "err": 5}}))
    f.click()
    check(f.wait_exit() != 0, "the launcher must end when the server refuses")
    boxes = f.boxes()
    check(len(boxes) == 1, "expected one box, got %r" % boxes)
    check(boxes[0]["caption"] == CAPTION_ERROR and boxes[0]["icon"] == "error" and boxes[0]["buttons"] == "ok",
          "box %r" % boxes[0])
    check(boxes[0]["text"] == "could not connect to server, has your session expired?", "box %r" % boxes[0])
    f.check_log(["EROR: Could not query server about 'Fenwix'"])
    check(not os.path.exists(f.game_record), "the game was started")
    check(2 not in f.commands(), "command 2 ran")


def case_executable_missing(f):
    f.install()
    f.install_game(VERSION, executable=False)
    f.serve(catalogue())
    f.click()
    wait_for(lambda: f.boxes() or f.process.poll() is not None, 30, "the launch failure box")
    executable = os.path.join(f.version_folder(VERSION), "fenwix.exe")
    boxes = f.boxes()
    check(len(boxes) == 1, "expected one box, got %r" % boxes)
    check(boxes[0]["caption"] == CAPTION_ERROR and boxes[0]["icon"] == "error", "box %r" % boxes[0])
    check(boxes[0]["text"] == 'failed to start application "%s"' % executable, "box %r" % boxes[0])
    texts = f.log_texts()
    check(any(t.startswith("EROR: Failed to Launch Fenwix '") for t in texts), "no failure line: %r" % texts)
    # The state is stopped: the frame stays and is not hidden.
    time.sleep(1.5)
    check(f.process.poll() is None, "the launcher ended")
    check(f.event("frame_closed") is None, "the frame was closed")
    check(not any(r.get("event") == "iconize" for r in f.records()), "the launcher hid after a failed launch")
    check(not os.path.exists(f.game_record), "a game ran")
    f.stop_launcher()


def case_full_download(f):
    f.install()
    torrent = small_torrent(str(VERSION), b"fenwix package " * 300)
    f.serve(catalogue(), files={"torrents/%d.torrent" % VERSION: torrent})
    f.click(answers=["check=0"])
    dialog = wait_for(lambda: next((b for b in f.boxes() if b.get("dialog") == "launch_when_downloaded_dialog"), None)
                      or f.process.poll() is not None, 30, "the start-when-downloaded dialog")
    check(dialog is not True, "the launcher ended: %r" % f.boxes())
    check(dialog["caption"] == "Start when downloaded?", "dialog %r" % dialog)
    check(9 in f.commands(), "command 9 did not run: %r" % f.commands())
    check(f.boxes()[0] == dialog, "a box came before the dialog: %r" % f.boxes())
    # The torrent file lands in the folder "Fenwix" beside the launcher's folder, found without
    # regard to case (the application's folder "fenwix" exists already).
    path = resolve_ignoring_case(os.path.join(f.home, "Program Files", "Velqo"), "Fenwix", "%d.torrent" % VERSION)
    check(path is not None, "no torrent file in %r" % os.listdir(os.path.join(f.home, "Program Files", "Velqo")))
    with open(path, "rb") as handle:
        check(handle.read() == torrent, "the torrent file differs from the server's")
    check("MESS: Download New 'Fenwix'" in f.log_texts(), "no download line: %r" % f.log_texts())
    calls = [c[0] for c in f.json_requests()]
    check("patch" not in calls, "a patch was asked for without any record: %r" % calls)
    check(not os.path.exists(f.game_record), "the game was started")
    f.stop_launcher()


def patch(f, records, expected_client_version):
    f.install()
    for version, complete in records:
        f.record_version(version, complete)
    name = "%d_%d.torrent" % (expected_client_version, VERSION)
    torrent = small_torrent(name[:-len(".torrent")], b"fenwix patch " * 100)
    f.serve(catalogue(patches=[{"from": expected_client_version, "torrent_url": "{https}/torrents/" + name,
                                "size": 1300}]),
            files={"torrents/" + name: torrent})
    f.click()
    wait_for(lambda: 8 in f.commands() or f.process.poll() is not None, 30, "the patch download's start")
    check(f.process.poll() is None, "the launcher ended: %r" % f.boxes())
    patches = [query for method, query in f.json_requests() if method == "patch"]
    check(len(patches) == 1, "expected one patch request, got %r" % f.json_requests())
    keys = [k for k, _ in patches[0]]
    check(keys == ["session_id", "appname", "client_version"], "patch query order %r" % keys)
    check(dict(patches[0]) == {"session_id": SESSION, "appname": "Fenwix", "client_version": str(expected_client_version)},
          "patch query %r" % patches[0])
    check("MESS: Patch 'Fenwix'" in f.log_texts(), "no patch line: %r" % f.log_texts())
    check(9 not in f.commands(), "a patch asked the start-when-downloaded question")
    path = resolve_ignoring_case(os.path.join(f.home, "Program Files", "Velqo"), "Fenwix", name)
    check(path is not None, "the patch torrent was not fetched")
    f.stop_launcher()


def case_patch_from_older(f):
    patch(f, [(OLDER, True)], OLDER)


def case_patch_from_newest_incomplete(f):
    # The newest record counts even when it is not complete.
    patch(f, [(OLDER, True), (BETWEEN, False)], BETWEEN)


def case_early_connection_changes_nothing(f):
    """The same click with and without the early connection, over a link with a round-trip time:
    the server sees the same requests in the same order and the log has the same lines."""
    f.install()
    f.install_game(VERSION)
    f.serve(catalogue())
    proxy = latency_proxy(f.server.https_port, 20, f.tmp)
    try:
        f.url = "velqo://fenwix/%s/127.0.0.1:%d/" % (SESSION, proxy.port)
        runs = []
        for early in ("1", "0"):
            requests_before = len(f.server.requests())
            lines_before = len(f.log_texts())
            if os.path.exists(f.game_record):
                os.remove(f.game_record)
            f.click({"VELQO_EARLY_CONNECTION": early})
            wait_for(lambda: read_json(f.game_record), 30, "the game's start")
            wait_for(lambda: "MESS: fenwix Finished with Exit Code 0" in f.log_texts()[lines_before:], 10,
                     "the game's end in the log")
            f.stop_launcher()
            requests = [r for r in f.server.requests()[requests_before:] if not r[1].startswith("/page/")]
            lines = [t for t in f.log_texts()[lines_before:] if not t.startswith("MESS: Creating Log")]
            runs.append((requests, lines))
        check(runs[0][0] and runs[0][0] == runs[1][0],
              "the requests differ:\n%r\n%r" % (runs[0][0], runs[1][0]))
        check(runs[0][1] == runs[1][1], "the log lines differ:\n%s\n--\n%s" % ("\n".join(runs[0][1]),
                                                                           "\n".join(runs[1][1])))
    finally:
        proxy.close()


def case_environment_unchanged_while_threads_run(f):
    """The environment is read without a lock by every thread (libcurl reads it on the early
    connection's thread): the launcher sets it up before its first thread and changes no name in
    it after, through start-up, the toolkit's own start and the game's start; the game gets the
    player's values (a file-name encoding of "@locale", which the toolkit would replace)."""
    guard = find_binary(f.build, "tests/support/velqo_environment_guard.so")
    check(guard is not None, "the environment guard is not built")
    changes = os.path.join(f.tmp, "environment-changes.txt")
    f.install()
    f.install_game(VERSION)
    f.serve(catalogue())
    f.click({"LD_PRELOAD": guard, "VELQO_ENVIRONMENT_GUARD": changes, "DESKTOP_STARTUP_ID": "velqo-test_TIME0",
             "G_FILENAME_ENCODING": "@locale"})
    game = wait_for(lambda: read_json(f.game_record), 30, "the game's start")
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 10)
    f.stop_launcher()
    lines = open(changes).read().splitlines() if os.path.exists(changes) else []
    check(lines, "the guard recorded nothing: it did not run")
    late = [line for line in lines if not line.endswith(" threads=1")]
    check(not late, "the environment changed while threads ran: %r (all changes: %r)" % (late, lines))
    check(game.get("DESKTOP_STARTUP_ID", "missing") is None, "the game got %r" % game.get("DESKTOP_STARTUP_ID"))
    check(game.get("G_FILENAME_ENCODING") == "@locale", "the game got G_FILENAME_ENCODING=%r"
          % game.get("G_FILENAME_ENCODING", "missing"))
    check(game.get("GDK_GL", "missing") is None, "the game got GDK_GL=%r" % game.get("GDK_GL", "missing"))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def report_road_failure(f):
    print("records:", json.dumps(f.records(), indent=1))
    print("log:", "\n".join(f.log_texts()))
    if f.server is not None:
        print("requests:", "\n".join("\t".join(r) for r in f.server.requests()))
    print_file_tail(f, "launcher.out")


if __name__ == "__main__":
    sys.exit(run_main(CASES, road, report_road_failure))
