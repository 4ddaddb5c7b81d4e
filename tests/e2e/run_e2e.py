#!/usr/bin/env python3
"""End-to-end cases of the launcher: the real launcher.exe, installed by velqo-install into a
private machine (VELQO_HOME), on its own Xvfb display, driven through the automation channel.

Usage: run_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR]
Exit status: 0 passed, 1 failed, 77 skipped (a start that needs the substitute game server
when it is not built).
"""

import argparse
import ctypes
import ctypes.util
import functools
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

CAPTION_ERROR = "The Fenwix Launcher Error"
URL_OK = "velqo://fenwix/s1/127.0.0.1/"
SKIP = 77


class failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise failure(message)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise failure("timed out waiting for " + what)


class xvfb:
    """A private X display, stopped by its process id."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        data = b""
        deadline = time.monotonic() + 15
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            data += chunk
        os.close(read_end)
        check(data.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + data.strip().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def selection_owner(display, name):
    """The X window that owns the selection (0: nobody)."""
    xlib = load_xlib()
    connection = xlib.XOpenDisplay(display.encode())
    check(connection, "cannot open the display")
    owner = xlib.XGetSelectionOwner(connection, xlib.XInternAtom(connection, name.encode(), 0))
    xlib.XCloseDisplay(connection)
    return owner


class desktop:
    """openbox on the display and, with tray, trayer as the tray host; stopped by process id."""

    def __init__(self, display, tray):
        self.display = display
        self.processes = []
        self.tray = None
        # On a loaded machine the window manager has been seen to end before it took the screen:
        # it is started again then (twice at most).
        for attempt in range(3):
            window_manager = self.start(["openbox", "--sm-disable"])

            def up_or_ended():
                return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.root_properties() or window_manager.poll() is not None
            wait_for(up_or_ended, 30, "the window manager")
            if window_manager.poll() is None:
                break
            print("openbox ended with status %d before it took the screen" % window_manager.returncode)
        check(window_manager.poll() is None, "the window manager did not start")
        if tray:
            self.start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                        "--height", "32", "--SetDockType", "true", "--transparent", "false"])
            self.tray = wait_for(lambda: selection_owner(display, "_NET_SYSTEM_TRAY_S0"), 30, "the tray host")

    def start(self, command):
        self.processes.append(subprocess.Popen(command, env=x_environment(self.display), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        return self.processes[-1]

    def root_properties(self):
        return subprocess.run(["xprop", "-root"], capture_output=True, text=True, timeout=20,
                              env=x_environment(self.display)).stdout

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def x_environment(display):
    return dict(os.environ, DISPLAY=display)


class page_server:
    """The launcher page over plain HTTP on 127.0.0.1."""

    def __init__(self, folder):
        handler = functools.partial(quiet_handler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/index.html" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class quiet_handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class sentinel_page:
    """Where the launcher's page points when a case names none: a server on loopback that only
    counts the requests it gets (a launcher that refuses its start must fetch no page, and no
    test may send the launcher to the live page's host)."""

    def __init__(self):
        self.paths = []
        paths = self.paths

        class handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/sentinel.html" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class game_server:
    """The substitute game server (tools/game-server), when it is built."""

    def __init__(self, binary, folder, page_html, catalogue=None, files=None, host=None):
        """catalogue: the catalogue object to serve (default: Fenwix 2010060101 with a dummy
        torrent); files: {relative path: bytes} placed under the server's root; host: the name
        in the addresses the server hands out (default 127.0.0.1)."""
        self.folder = folder
        root = os.path.join(folder, "root")
        os.makedirs(os.path.join(root, "torrents"), exist_ok=True)
        os.makedirs(os.path.join(root, "page"), exist_ok=True)
        with open(os.path.join(root, "page", "index.html"), "w") as f:
            f.write(page_html)
        with open(os.path.join(root, "torrents", "2010060101.torrent"), "wb") as f:
            f.write(b"d4:infod4:name4:none6:lengthi0eee")
        for name, data in (files or {}).items():
            target = os.path.join(root, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        if catalogue is None:
            catalogue = {"applications": {"Fenwix": {
                "version": 2010060101, "torrent_url": "{https}/torrents/2010060101.torrent",
                "executable": "fenwix.exe", "size": 1000}}}
        self.catalogue = os.path.join(folder, "catalogue.json")
        with open(self.catalogue, "w") as f:
            json.dump(catalogue, f)
        self.port_file = os.path.join(folder, "ports.json")
        self.ca_file = os.path.join(folder, "ca.pem")
        self.request_log = os.path.join(folder, "requests.log")
        self.process = subprocess.Popen(
            [binary, "--catalogue", self.catalogue, "--port-file", self.port_file, "--root", root,
             "--ca-out", self.ca_file, "--request-log", self.request_log] + (["--host", host] if host else []),
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "server.err"), "w"))
        ports = wait_for(lambda: read_json(self.port_file), 20, "the game server's ports")
        self.https_port = ports["https_port"]
        self.http_port = ports["http_port"]
        self.page_url = "http://127.0.0.1:%d/page/index.html" % ports["http_port"]

    def requests(self):
        """The requests served so far: (method, path, raw query) in order."""
        try:
            with open(self.request_log) as f:
                return [tuple((line.rstrip("\n").split("\t") + ["", ""])[:3]) for line in f if line.strip()]
        except OSError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


PAGE = """<html><body>
<a href="#exit"><font size="7">EXIT EXIT EXIT</font></a>
</body></html>
"""


class fixture:
    def __init__(self, args, case):
        self.args = args
        self.case = case
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.tmp = tempfile.mkdtemp(prefix="velqo-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.record = os.path.join(self.tmp, "automation.jsonl")
        self.answers = os.path.join(self.tmp, "answers.txt")
        self.log_path = os.path.join(self.home, "ProgramData", "Velqo", "Launcher", "launcher.log")
        self.launcher = os.path.join(self.home, "Program Files", "Velqo", "Launcher", "launcher.exe")
        # What a click starts, when not the installed launcher itself (a package's bootstrap).
        self.start_program = None
        # Boxes and dialogs without an answer line: False answers them with their default button
        # (said here for the suites where a box is incidental); True shows them for real, and the
        # case answers them through the X server.
        self.real_boxes = os.environ.get("VELQO_E2E_REAL_BOXES") == "1"
        self.player = None
        self.desk = None
        self.display = None
        self.page = None
        self.server = None
        self.process = None
        self.sentinel = None

    def wrap(self, command):
        """The command that starts the launcher: a suite may run it under a tool."""
        return command

    def close(self):
        if self.player is not None:
            self.player.stop()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for part in (self.server, self.page, self.sentinel, self.desk, self.display):
            if part is not None:
                part.stop()
        if self.args.keep:
            print("kept", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, register=True):
        command = [os.path.join(self.bin, "velqo-install"), "--home", self.home]
        if not register:
            command.append("--no-register")
        result = subprocess.run(command, capture_output=True, text=True, timeout=30)
        check(result.returncode == 0, "velqo-install failed: " + result.stdout + result.stderr)
        check(os.access(self.launcher, os.X_OK), "launcher.exe was not installed")

    def environment(self, extra):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("VELQO_"):
                del env[name]
        env.update({
            "VELQO_HOME": self.home,
            "VELQO_AUTOMATION": self.record,
            "XDG_RUNTIME_DIR": self.runtime,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "DISPLAY": self.display.display,
        })
        if not self.real_boxes:
            env["VELQO_AUTOMATION_UNANSWERED"] = "default"
        env.update(extra)
        if "VELQO_PAGE_URL" not in env:
            if self.sentinel is None:
                self.sentinel = sentinel_page()
            env["VELQO_PAGE_URL"] = self.sentinel.url
        return env

    def check_no_page_fetched(self):
        """A refused start spoke to no web server: not even the page's."""
        paths = self.sentinel.paths if self.sentinel is not None else []
        check(not paths, "the refused start fetched the page: %r" % paths)

    def open_display(self):
        if self.display is None:
            self.display = xvfb()
            if self.real_boxes:
                # Boxes shown for real are placed, raised and focused as on a player's desktop.
                self.desk = desktop(self.display.display, tray=False)

    def start(self, arguments, extra=None, answers=None):
        self.open_display()
        if self.real_boxes and answers is not None:
            # The boxes and dialogs are shown; the player gives these answers through the X server.
            self.player = player(self, answers)
            answers = None
        elif self.real_boxes and self.player is None:
            self.player = player(self, [])
        if answers is not None:
            with open(self.answers, "w") as f:
                f.write("\n".join(answers) + "\n")
            extra = dict(extra or {}, VELQO_AUTOMATION_ANSWERS=self.answers)
        self.output = open(os.path.join(self.tmp, "launcher.out"), "w")
        program = self.start_program or self.launcher
        self.process = subprocess.Popen(self.wrap([program] + arguments), env=self.environment(extra or {}),
                                        stdout=self.output, stderr=subprocess.STDOUT, cwd=self.tmp)

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise failure("the launcher did not end within %d s" % timeout)

    def records(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def event(self, name):
        for r in self.records():
            if r.get("kind") == "event" and r.get("event") == name:
                return r
        return None

    def boxes(self):
        return [r for r in self.records() if r.get("kind") in ("message_box", "dialog")]

    def log_lines(self):
        with open(self.log_path, encoding="utf-8-sig") as f:
            return [line.rstrip("\r\n") for line in f if line.strip()]

    def check_log(self, expected):
        lines = self.log_lines()
        texts = [line.split("] ", 1)[1] if "] " in line else line for line in lines]
        for line in expected:
            check(line in texts, "log line %r missing in %r" % (line, texts))
        check(texts[-1] == "MESS: Closedown", "last log line is %r, not Closedown" % texts[-1])

    def check_single_error_box(self, text):
        boxes = self.boxes()
        check(len(boxes) == 1, "expected one box, got %r" % boxes)
        box = boxes[0]
        check(box["caption"] == CAPTION_ERROR, "caption %r" % box["caption"])
        check(box["text"] == text, "box text %r, expected %r" % (box["text"], text))
        check(box["icon"] == "error" and box["buttons"] == "ok" and box["answer"] == "ok", "box %r" % box)
        check(box.get("parent") is False, "a start-up box has no parent: %r" % box)
        check(box.get("shown") is self.real_boxes, "shown for real: %r, expected %r" % (box.get("shown"), self.real_boxes))
        self.check_no_page_fetched()

    # A start that shows the frame: installed, an allowed host, the game server when built.
    def start_frame(self, page=PAGE):
        self.install()
        extra = {"VELQO_SERVER_HOSTS": "127.0.0.1"}
        binary = os.path.join(self.build, "tools", "game-server", "velqo-game-server")
        url = URL_OK
        if os.access(binary, os.X_OK):
            self.server = game_server(binary, os.path.join(self.tmp, "server"), page)
            extra["VELQO_CA_FILE"] = self.server.ca_file
            extra["VELQO_PAGE_URL"] = self.server.page_url
            url = "velqo://fenwix/s1/127.0.0.1:%d/" % self.server.https_port
        else:
            folder = os.path.join(self.tmp, "page")
            os.makedirs(folder)
            with open(os.path.join(folder, "index.html"), "w") as f:
                f.write(page)
            self.page = page_server(folder)
            extra["VELQO_PAGE_URL"] = self.page.url
        self.start([url], extra)

        def shown_or_ended():
            return self.event("frame_shown") or self.process.poll() is not None
        wait_for(shown_or_ended, 30, "the frame")
        shown = self.event("frame_shown")
        if shown is None and self.server is None:
            print("the launcher ended before showing its frame and the substitute game server is not built;"
                  " boxes: %r" % self.boxes())
            raise SystemExit(SKIP)
        check(shown is not None, "the frame was not shown: %r" % self.records())
        wait_for(lambda: self.event("page_loaded") or self.event("page_failed"), 20, "the page")
        check(self.event("page_loaded") is not None, "the page did not load: %r" % self.event("page_failed"))
        if self.player is not None:
            time.sleep(1.0)  # the start's boxes come
            self.player.wait_idle()
        time.sleep(1.0)  # let the page paint
        return shown

    def window_id(self):
        def find():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^theFenwix Launcher$"],
                                    capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display.display))
            ids = result.stdout.split()
            return ids[0] if ids else None
        return int(wait_for(find, 10, "the frame's X window"))

    def frame_on_screen(self):
        """The frame's X window; a frame minimised by the window manager is first brought back,
        as a player does from the task bar."""
        env = dict(os.environ, DISPLAY=self.display.display)
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^theFenwix Launcher$"],
                                capture_output=True, text=True, env=env)
        if not result.stdout.split() and self.desk is not None:
            every = subprocess.run(["xdotool", "search", "--name", "^theFenwix Launcher$"], capture_output=True,
                                   text=True, env=env).stdout.split()
            for window in every:
                subprocess.run(["xdotool", "windowactivate", window], capture_output=True, env=env, timeout=20)
        return self.window_id()

    def xdotool(self, *arguments):
        subprocess.run(["xdotool"] + list(arguments), check=True, timeout=20,
                       env=dict(os.environ, DISPLAY=self.display.display))

    def wait_frame(self):
        return wait_for(lambda: self.event("frame_shown"), 30, "the frame")

    def events(self, name):
        return [r for r in self.records() if r.get("kind") == "event" and r.get("event") == name]

    def menu(self, menu_key, item_key=None, done=None, what="the menu item's effect", attempts=3, timeout=5):
        """Chooses a menu item as a player types it: Alt and the menu's underlined letter, then,
        once the launcher reports the menu open, the item's letter. Tried again (after Escape)
        when the menu did not open or `done` did not come true in time. Without an item the menu
        is closed again. Returns the launcher's record of the opened menu (its items with their
        enabled and checked states)."""
        for attempt in range(attempts):
            if attempt:
                self.xdotool("key", "Escape", "Escape")
            before = len(self.events("menu_opened"))
            shown = self.event("frame_shown")
            window = self.frame_on_screen()
            # A pointer already in place never reports the motion that --sync waits for: each
            # attempt moves it somewhere new inside the page.
            self.menu_moves = getattr(self, "menu_moves", 0) + 1
            self.xdotool("mousemove", "--sync", str(shown["client_x"] + 300 + 7 * (self.menu_moves % 20)),
                         str(shown["client_y"] + 200))
            self.xdotool("windowfocus", "--sync", str(window))
            self.xdotool("key", "alt+" + menu_key)
            try:
                opened = wait_for(lambda: self.events("menu_opened")[before:], 5, "the menu to open")[0]
            except failure:
                continue
            if item_key is None:
                self.xdotool("key", "Escape", "Escape")
                return opened
            self.xdotool("key", item_key)
            try:
                if done is not None:
                    wait_for(done, timeout, what)
                return opened
            except failure:
                continue
        raise failure("the menu alt+%s, %s: %s did not come" % (menu_key, item_key, what))

    def menu_command(self, menu_key, item_key, command):
        """A menu item chosen until its command has run."""
        before = [r.get("id") for r in self.events("command")].count(command)
        return self.menu(menu_key, item_key, lambda: [r.get("id") for r in self.events("command")].count(command) > before,
                         "command %d" % command)

    def x_window(self, caption, timeout=15, quiet=False):
        """The X window of that title once it is viewable on the screen (the newest of them);
        quiet: None instead of a failure when there is none within the time."""
        def find():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(caption)],
                                    capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display.display))
            ids = [int(i) for i in result.stdout.split()]
            return max(ids) if ids else None
        try:
            return wait_for(find, timeout, "the window %r on the screen" % caption)
        except failure:
            if quiet:
                return None
            raise

    def xwininfo(self, window):
        result = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, timeout=20,
                                env=dict(os.environ, DISPLAY=self.display.display))
        return result.stdout if result.returncode == 0 else ""

    def x_window_shown(self, window):
        return "Map State: IsViewable" in self.xwininfo(window)

    def maximise_allowed(self, window):
        """Whether the window manager offers to maximise the window (_NET_WM_ALLOWED_ACTIONS);
        a window of fixed size must not be."""
        actions = subprocess.run(["xprop", "-id", str(window), "_NET_WM_ALLOWED_ACTIONS"], capture_output=True,
                                 text=True, timeout=20, env=x_environment(self.display.display)).stdout
        return "_NET_WM_ACTION_MAXIMIZE" in actions

    def x_origin(self, window):
        info = self.xwininfo(window)
        x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        check(x and y, "no geometry for window %d" % window)
        return int(x.group(1)), int(y.group(1))

    def screenshot(self, name):
        os.makedirs(self.args.artifacts, exist_ok=True)
        path = os.path.join(self.args.artifacts, name + ".png")
        subprocess.run(["import", "-display", self.display.display, "-window", "root", path], check=True, timeout=30)
        return path

    def check_exited_cleanly(self, how):
        code = self.wait_exit(20)
        check(code == 0, "exit status %d after %s" % (code, how))
        check(self.event("frame_closed") is not None, "the frame was not closed")
        self.check_log(["MESS: Initialised Version 143"])


class player:
    """Answers the launcher's boxes and dialogs as a person does: once the window is on the X
    server's screen, with keys and clicks through the X server (never through the launcher).
    The answers are the automation channel's words, taken in order by the launcher's own boxes
    and dialogs, and "leave" (the box stays open); without one, the default button. Each shown window is kept as a screenshot.
    `source` is the launcher watched (its records() and process): by default the fixture's own,
    else a second launcher on the same screen, whose pictures are named with `tag`."""

    def __init__(self, f, answers, source=None, tag=""):
        self.f = f
        self.source = source or f
        self.tag = tag
        self.first_seen = None
        self.answers = [a.strip() for a in answers if a.strip() and not a.strip().startswith("#")]
        self.handled = 0
        self.errors = []
        self.shots = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join(30)

    def shown(self):
        return [r for r in self.source.records()
                if r.get("kind") == "event" and r.get("event") in ("box_shown", "dialog_shown")]

    def run(self):
        while not self.done.is_set():
            shown = self.shown()
            if len(shown) <= self.handled:
                time.sleep(0.05)
                continue
            record = shown[self.handled]
            self.handled += 1
            own = record.get("box") != "wx_dialog"
            # The GUI library's own boxes take no answer, but a person who walked away leaves any.
            word = self.answers.pop(0) if self.answers and (own or self.answers[0] == "leave") else "default"
            try:
                self.answer(record, word)
            except Exception as e:  # reported by check_answered, unless the launcher ended meanwhile
                if self.source.process.poll() is None:
                    self.errors.append("%s %r: %s" % (record.get("caption"), word, e))

    def answer(self, record, word):
        f = self.f
        window = wait_for(lambda: f.x_window(record["caption"], timeout=0.5, quiet=True)
                          or (self.source.process.poll() is not None and "ended"), 15,
                          "the window %r" % record["caption"])
        if self.first_seen is None:
            self.first_seen = time.monotonic()
        if window == "ended":
            return  # the launcher ended before the box reached the screen
        time.sleep(0.4)  # let it draw
        slug = re.sub(r"[^a-z0-9]+", "-", record["caption"].lower()).strip("-")
        name = "box-%s-%s%02d-%s" % (f.case, self.tag, self.handled, slug)
        shot = f.screenshot(name)
        with open(shot[:-4] + ".json", "w") as sidecar:
            json.dump(dict(record, answer_given=word), sidecar, indent=1)
        self.shots.append((record, shot, window))
        # The GUI library's own messages show in the launcher's box too: every box is checked.
        problems = box_picture_problems(f, shot, window, record) if record["event"] == "box_shown" else []
        if f.desk is not None and f.maximise_allowed(window):
            problems.append("the window manager lets it be maximised")
        self.errors.extend("%s: %s" % (record["caption"], p) for p in problems)
        words = word.split()
        button = next((w.lower() for w in words if "=" not in w), "default")
        values = dict(w.split("=", 1) for w in words if "=" in w)
        if button == "leave":
            return  # a person who walked away: the case does what it wants with the open window
        if "hold" in values:
            time.sleep(min(int(values.pop("hold")), 60000) / 1000.0)  # a person who takes their time
        for attempt in range(3):
            if record["event"] == "box_shown":
                f.xdotool("windowfocus", "--sync", str(window))
                f.xdotool("key", "--clearmodifiers", box_key(record, button))
            else:
                self.answer_dialog(record, window, button, values if attempt == 0 else {})
            try:
                wait_for(lambda: not f.x_window_shown(window), 4, "the window to close")
                return
            except failure:
                continue
        raise failure("the window stayed open")

    def answer_dialog(self, record, window, button, values):
        f = self.f
        # The window manager may still move a dialog it has just mapped (to place it): the clicks
        # go where it has come to rest.
        def settled():
            first = f.x_origin(window)
            time.sleep(0.25)
            return first if f.x_origin(window) == first else None
        origin = wait_for(settled, 10, "the dialog %r to come to rest" % record["caption"])
        controls = record["controls"]

        def click(control, dx=None, dy=None):
            x = origin[0] + control["x"] + (control["width"] // 2 if dx is None else dx)
            y = origin[1] + control["y"] + (control["height"] // 2 if dy is None else dy)
            f.xdotool("mousemove", "--sync", str(x), str(y))
            f.xdotool("click", "1")
            time.sleep(0.2)

        f.xdotool("windowfocus", "--sync", str(window))
        if "check" in values:
            check_box = next(c for c in controls if c["type"] == "check")
            if check_box["value"] != int(values["check"]):
                click(check_box, dx=8)
        spins = [c for c in controls if c["type"] == "spin"]
        for name, spin in zip(("download", "upload"), spins):
            if name in values:
                click(spin, dx=10)
                f.xdotool("key", "--clearmodifiers", "ctrl+a")
                f.xdotool("type", "--delay", "50", values[name])
                f.xdotool("key", "Tab")
        if "select" in values:
            versions = next(c for c in controls if c["type"] == "list")
            check(values["select"] in versions["items"], "%r is not in the list %r" % (values["select"], versions))
            click(versions, dy=8)
            for _ in range(versions["items"].index(values["select"])):
                f.xdotool("key", "Down")
        buttons = {c["label"].replace("&", "").lower(): c for c in controls if c["type"] == "button"}
        if button in ("cancel", "no") and "cancel" not in buttons:
            send_close_request(f.display.display, window)  # the close box
        elif button in ("cancel", "no"):
            click(buttons["cancel"])
        else:
            click(next(c for c in controls if c["type"] == "button" and c.get("default")))

    def wait_idle(self, timeout=30):
        """Until every box and dialog shown so far has been answered and has left the screen."""
        def idle():
            shown = self.shown()
            answered = [r for r in self.source.records() if r.get("shown") is True and "answer" in r]
            return self.handled >= len(shown) and len(answered) >= len([r for r in shown if r.get("box") != "wx_dialog"])
        wait_for(idle, timeout, "the shown boxes to be answered")
        time.sleep(0.5)

    def check_answered(self):
        check(not self.errors, "the player could not answer: %r" % self.errors)


def box_key(record, button):
    """The key a person presses for the answer: Enter for the default button, Escape for
    Cancel, else the button's mnemonic (Alt and its underlined letter)."""
    if button in ("default", record.get("default")):
        return "Return"
    if button == "cancel" and "cancel" in record["buttons"]:
        return "Escape"
    for label in record.get("labels") or ["&Yes", "&No", "&OK", "&Cancel"]:
        marker = "&" if "&" in label else "_"
        if label.replace(marker, "").lower() == button and marker in label:
            return "alt+" + label[label.index(marker) + 1].lower()
    raise failure("no key answers %r in %r" % (button, record))


def read_ppm(path):
    """The picture as (width, height, bytes of RGB)."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                          timeout=30).stdout
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    check(fields[0] == b"P6", "not a binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:]


def count_near(picture, rect, colour, tolerance):
    width, height, pixels = picture
    x0, y0, w, h = rect
    count = 0
    total = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        row = y * width * 3
        for x in range(max(0, x0), min(width, x0 + w)):
            i = row + x * 3
            total += 1
            if (abs(pixels[i] - colour[0]) <= tolerance and abs(pixels[i + 1] - colour[1]) <= tolerance
                    and abs(pixels[i + 2] - colour[2]) <= tolerance):
                count += 1
    return count, total


def box_picture_problems(f, path, window, record):
    """What is wrong with a box of the launcher's own as the screen shows it: a box not wholly on
    the screen, or an icon that is not drawn (its place plain, the box's background only)."""
    problems = []
    picture = read_ppm(path)
    info = f.xwininfo(window)
    x, y = f.x_origin(window)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    if x < 0 or y < 0 or x + width > picture[0] or y + height > picture[1]:
        problems.append("not wholly on the %dx%d screen: %dx%d at %d,%d" % (picture[0], picture[1], width, height, x, y))
    if record.get("icon", "none") != "none":
        _, _, pixels = picture
        colours = set()
        for row in range(max(0, y + 8), min(picture[1], y + 50)):
            for column in range(max(0, x + 8), min(picture[0], x + 30)):
                i = (row * picture[0] + column) * 3
                colours.add(pixels[i:i + 3])
        if len(colours) < 8:
            problems.append("no %s icon drawn at the box's left (%d colours there)" % (record["icon"], len(colours)))
    return problems


def check_frame_picture(path, shown):
    """The screenshot shows the frame: the splash picture in the client area, a status bar below."""
    picture = read_ppm(path)
    client = (shown["client_x"], shown["client_y"], shown["client_width"], shown["client_height"])
    check(shown["client_width"] == 666 and shown["client_height"] == 395,
          "the client area is %dx%d, not the splash picture's 666x395" % (client[2], client[3]))
    orange, _ = count_near(picture, client, (242, 140, 40), 40)
    purple, _ = count_near(picture, client, (59, 31, 92), 30)
    check(orange > 15000, "the splash picture's sun is missing (%d pixels)" % orange)
    check(purple > 20000, "the splash picture's band is missing (%d pixels)" % purple)
    bar = (shown["status_x"], shown["status_y"], shown["status_width"], shown["status_height"])
    check(bar[2] > 600 and bar[3] > 10, "no status bar: %r" % (bar,))
    check(bar[1] >= client[1] + client[3] - 1, "the status bar is not below the client area")
    in_bar_orange, bar_total = count_near(picture, bar, (242, 140, 40), 40)
    in_bar_purple, _ = count_near(picture, bar, (59, 31, 92), 30)
    check(in_bar_orange + in_bar_purple < bar_total // 20, "the status bar shows the splash picture")
    # Outside the frame the screen is Xvfb's plain background.
    width, height, pixels = picture
    check(len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3 * 97))) > 20, "the screenshot is blank")


def load_xlib():
    """Xlib through ctypes, with the calls the tests make declared."""
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def send_close_request(display, window):
    """What the window manager does when the close box is clicked: WM_DELETE_WINDOW."""
    xlib = load_xlib()

    class client_message(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class event(ctypes.Union):
        _fields_ = [("xclient", client_message), ("pad", ctypes.c_long * 24)]

    connection = xlib.XOpenDisplay(display.encode())
    check(connection, "cannot open the display")
    e = event()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = window
    e.xclient.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    e.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(connection, window, 0, 0, ctypes.byref(e))
    xlib.XFlush(connection)
    xlib.XCloseDisplay(connection)


# --- cases ---

def case_no_argument(f):
    f.install()
    f.start([])
    check(f.wait_exit() != 0, "a start without argument must fail")
    f.check_single_error_box('no server specified - launch from the website\n\nargv[0] = "%s"' % f.launcher)
    f.check_log(["EROR: No Server Specified"])
    check(f.event("frame_shown") is None, "the frame was shown")


def case_two_arguments(f):
    f.install()
    f.start([URL_OK, "extra"], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit() != 0, "a start with two arguments must fail")
    f.check_single_error_box('no server specified - launch from the website\n\nargv[0] = "%s"' % f.launcher)
    f.check_log(["EROR: No Server Specified"])


def case_url_invalid(f):
    f.install()
    f.start(["velqo://fenwix/s1/127.0.0.1"], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit() != 0, "a URL that does not split must fail")
    f.check_single_error_box("sever URL invalid")
    f.check_log(["EROR: Could not process command line"])


def case_url_not_utf8(f):
    """Bytes that are not UTF-8 in the launch URL make it a malformed URL, wherever they stand."""
    f.install()
    f.start([b"velqo://fenwix/s\xff\xfe1/127.0.0.1/"], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit() != 0, "a URL that is not UTF-8 must fail")
    f.check_single_error_box("sever URL invalid")
    f.check_log(["EROR: Could not process command line"])


def case_url_launcher_folder(f):
    """An application name that Windows reads as the launcher's own folder ("Launcher." is
    "Launcher" there) is refused before any folder is made beside the launcher's."""
    f.install()
    parent = os.path.dirname(os.path.dirname(f.launcher))
    before = sorted(os.listdir(parent))
    f.start(["velqo://Launcher./s1/127.0.0.1/"], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit() != 0, "an application named as the launcher's folder must fail")
    f.check_single_error_box("sever URL invalid")
    f.check_log(["EROR: Could not process command line"])
    check(sorted(os.listdir(parent)) == before, "folders beside the launcher's: %r" % sorted(os.listdir(parent)))


def case_not_installed(f):
    f.install(register=False)
    f.start([URL_OK], {"VELQO_SERVER_HOSTS": "127.0.0.1"})
    check(f.wait_exit() != 0, "a launcher without its protocol key must not start")
    f.check_single_error_box("The Fenwix Launcher needs to be installed, please run the installer")
    f.check_log(["EROR: Launcher Not Installed"])


def case_host_not_allowed(f):
    f.install()
    f.start(["velqo://fenwix/s1/evil.example:443/"])
    check(f.wait_exit() != 0, "a host that is not allowed must be refused")
    boxes = f.boxes()
    check(len(boxes) == 1 and boxes[0]["caption"] == CAPTION_ERROR and "evil.example" in boxes[0]["text"],
          "boxes %r" % boxes)
    f.check_log(["EROR: Server host not allowed 'evil.example'"])
    f.check_no_page_fetched()


def case_start_exit_link(f):
    shown = f.start_frame()
    check(shown["tray"] is False, "bare Xvfb has no tray")
    check(not any(b.get("text") == "Could not set new icon." for b in f.boxes()), "tray box shown without a tray")
    path = f.screenshot("e2e_frame")
    check_frame_picture(path, shown)
    # Click the page's "#exit" link.
    f.xdotool("mousemove", "--sync", str(shown["client_x"] + 30), str(shown["client_y"] + 20))
    f.xdotool("click", "1")
    f.check_exited_cleanly("the #exit link")
    links = [r for r in f.records() if r.get("event") == "link"]
    check(links and links[0]["href"] == "#exit", "the link was not forwarded: %r" % links)


def case_start_close_box(f):
    f.start_frame()
    send_close_request(f.display.display, f.window_id())
    f.check_exited_cleanly("the close box")


def case_start_exit_menu(f):
    shown = f.start_frame()
    f.menu_command("f", "e", 1)  # File > "&Exit"
    f.check_exited_cleanly("File > Exit")
    check(any(r.get("event") == "command" and r.get("id") == 1 for r in f.records()), "command 1 did not run")


def case_show_hardware(f):
    shown = f.start_frame()
    f.menu_command("h", "s", 25)  # Help > "&Show Hardware": the summary of this machine

    def summary():
        return [b for b in f.boxes() if b.get("caption") == "Machine Description"]
    box = wait_for(summary, 20, "the Machine Description box")[0]
    check(box["icon"] == "information" and box["buttons"] == "ok" and box["answer"] == "ok", "box %r" % box)
    pattern = (r"CPU\nspeed:\t\t(-1|[1-9][0-9]*) MHz\ndescription:\t[^\n]+\ndetails:\t\t(\t\t[^\n]*\n)*\n\n"
               r"System Memory:\t([0-9]+) Mb\n\nVideo Card\ndescription:\t[^\n]*\nmemory:\t\t[0-9]+ Mb\n"
               r"driver:\t\t[^\n]*\n\n")
    match = re.fullmatch(pattern, box["text"])
    check(match is not None, "summary %r" % box["text"])
    with open("/proc/meminfo") as meminfo:
        total_kib = int(next(line for line in meminfo if line.startswith("MemTotal:")).split()[1])
    check(int(match.group(3)) == total_kib >> 10, "memory %s Mb, /proc/meminfo %d kB" % (match.group(3), total_kib))
    check(any(r.get("event") == "command" and r.get("id") == 25 for r in f.records()), "command 25 did not run")
    f.process.send_signal(signal.SIGTERM)
    f.check_exited_cleanly("SIGTERM")


def case_start_sigterm(f):
    f.start_frame()
    f.process.send_signal(signal.SIGTERM)
    f.check_exited_cleanly("SIGTERM")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def print_file_tail(f, name):
    path = os.path.join(f.tmp, name)
    if os.path.exists(path):
        print(name + ":", open(path, errors="replace").read()[-4000:])


def print_crash_reports(f):
    """Prints the launcher's crash reports left anywhere in the sandbox: a launcher that died is
    often what a failed case shows only as a missing box or log line."""
    for folder, _, names in os.walk(f.tmp):
        for name in sorted(n for n in names if n.startswith("launcher-crash-")):
            path = os.path.join(folder, name)
            print("crash report %s:" % path, open(path, errors="replace").read()[-8000:])


def report_failure(f):
    print("records:", json.dumps(f.records(), indent=1))
    try:
        print("log:", "\n".join(f.log_lines()))
    except OSError:
        pass
    print_file_tail(f, "launcher.out")


def run_main(cases, make_fixture, report=report_failure):
    """Runs the case named on the command line with a fixture of its kind; on failure `report`
    prints what helps to understand it. The exit status is what CTest reads (77: skipped)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(cases))
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", default="artifacts")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox folder")
    args = parser.parse_args()
    args.artifacts = os.path.abspath(args.artifacts)
    f = make_fixture(args, args.case)
    started = time.monotonic()
    try:
        cases[args.case](f)
        if f.player is not None:
            f.player.stop()
            f.player.check_answered()
    except failure as e:
        print("FAILED:", e)
        report(f)
        print_crash_reports(f)
        return 1
    finally:
        f.close()
    print("passed: %s (%.1f s)" % (args.case, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(run_main(CASES, fixture))
