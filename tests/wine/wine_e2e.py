#!/usr/bin/env python3
"""End-to-end cases of the Windows launcher (the cross-built launcher.exe) under Wine: each case
gets a Wine prefix of its own (a copy of the template the fixture made), its own Wine server and
its own Xvfb display. The substitute game server runs natively on this machine; the launcher
trusts its authority through VELQO_CA_FILE. The game is the Windows sample game.

Usage: wine_e2e.py --case NAME --build WINDOWS_BUILD --native NATIVE_BUILD --template PREFIX [--artifacts DIR]
       wine_e2e.py --make-template PREFIX
Exit status: 0 passed, 1 failed, 77 skipped (the native game server is not built).
"""

import argparse
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run_e2e  # noqa: E402
from run_e2e import CAPTION_ERROR, SKIP, check, failure, game_server, player, read_json, wait_for, xvfb  # noqa: E402

VERSION = 2009033101
SESSION = "wine-session-5"
SECOND_SESSION = "wine-session-6"
PROGRAM_FILES = "C:\\Program Files"
LAUNCHER_FOLDER = PROGRAM_FILES + "\\Velqo\\Launcher"
GAME_FOLDER = PROGRAM_FILES + "\\Velqo\\fenwix\\%d" % VERSION
PAGE = """<html><body bgcolor="#20304a"><font color="#ffffff" size="6">Fenwix under Wine</font></body></html>
"""
WRONG_LAUNCHER = ("The wrong Launcher has been run. Cannot continue. Please reinstall the Launcher from the "
                  "'Install the Game' page.")
# Starting a program in a fresh prefix takes Wine a while (its services start first), more so on
# a busy machine.
START_BUDGET = 120


def wine_programs():
    wine = os.environ.get("VELQO_WINE", "/usr/lib/wine/wine64")
    if not os.access(wine, os.X_OK):
        wine = shutil.which("wine64") or shutil.which("wine")
    server = os.path.join(os.path.dirname(wine), "wineserver")
    if not os.access(server, os.X_OK):
        server = shutil.which("wineserver")
    return wine, server


def quiet_environment(prefix):
    # VELQO_WINEDEBUG: Wine's own diagnostics for a case run by hand (WINEDEBUG's syntax).
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELQO_")}
    env.update(WINEPREFIX=prefix, WINEDEBUG=os.environ.get("VELQO_WINEDEBUG", "-all"), WINEDLLOVERRIDES="mscoree,mshtml=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make_template(prefix):
    """A booted prefix, left with its server stopped so that it can be copied."""
    wine, server = wine_programs()
    shutil.rmtree(prefix, ignore_errors=True)
    partial = prefix + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    env = quiet_environment(partial)
    subprocess.run([wine, "wineboot", "--init"], env=env, check=True, timeout=600,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([server, "-w"], env=env, timeout=600)
    os.rename(partial, prefix)
    return 0


def windows_path(path):
    """A path of this machine as Windows programs under Wine name it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def catalogue():
    fenwix = {"version": VERSION, "torrent_url": "{https}/torrents/%d.torrent" % VERSION,
              "executable": "fenwix.exe", "size": 4096}
    # The launcher's own package is at this build's number: the self-update check starts nothing.
    launcher = {"version": 143, "torrent_url": "{https}/launcher/launcher_update_143.torrent",
                "executable": "launcher.exe", "size": 4096}
    return {"applications": {"Fenwix": fenwix, "Launcher": launcher}}


class machine:
    """A sandbox Windows machine: the Wine prefix, its server and display, the game server. The
    launcher's boxes are shown for real, and a player answers them through the X server as the
    Linux suites' player does (the X helpers are theirs)."""

    x_window = run_e2e.fixture.x_window
    xwininfo = run_e2e.fixture.xwininfo
    x_window_shown = run_e2e.fixture.x_window_shown
    x_origin = run_e2e.fixture.x_origin
    xdotool = run_e2e.fixture.xdotool
    screenshot = run_e2e.fixture.screenshot
    desk = None  # Wine's own window frames; no desktop window manager
    events = run_e2e.fixture.events
    window_id = run_e2e.fixture.window_id
    frame_on_screen = run_e2e.fixture.frame_on_screen
    menu = run_e2e.fixture.menu
    menu_command = run_e2e.fixture.menu_command

    def __init__(self, args):
        self.args = args
        self.case = args.case
        self.process = None
        self.player = None
        self.build = os.path.abspath(args.build)
        self.launcher_exe = os.path.join(self.build, "bin", "launcher.exe")
        self.game_exe = os.path.join(self.build, "tools", "sample-game", "fenwix-sample-game.exe")
        self.server_binary = os.path.join(os.path.abspath(args.native), "tools", "game-server", "velqo-game-server")
        if not os.access(self.server_binary, os.X_OK):
            print("the native game server is not built in %s" % args.native)
            raise SystemExit(SKIP)
        self.wine, self.wineserver = wine_programs()
        self.tmp = tempfile.mkdtemp(prefix="velqo-wine-e2e-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.processes = []
        self.server = None
        self.display = None
        shutil.copytree(args.template, self.prefix, symlinks=True)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.display = xvfb()
        self.env = quiet_environment(self.prefix)
        self.env["DISPLAY"] = self.display.display
        # The prefix's server stays up between the programs of the case.
        subprocess.run([self.wineserver, "-p"], env=self.env, timeout=60)
        self.record = os.path.join(self.tmp, "automation.jsonl")
        self.game_record = os.path.join(self.tmp, "game.json")
        self.url = None

    def close(self):
        if self.player is not None:
            self.player.stop()
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        # Ends what still runs in this prefix (the launcher, the game, Wine's own services).
        subprocess.run([self.wineserver, "-k"], env=self.env, timeout=60)
        for part in (self.server, self.display):
            if part is not None:
                part.stop()
        if self.args.keep:
            print("kept", self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def unix_path(self, windows):
        """A C: path of the prefix on this machine (names as written; Wine's folders match them)."""
        check(windows[:3].upper() == "C:\\", "not a C: path: %r" % windows)
        return os.path.join(self.drive_c, *windows[3:].split("\\"))

    def wine_run(self, *arguments, timeout=START_BUDGET, env=None):
        """Runs a program to its end. Its output goes to a file: the services Wine starts on the way
        inherit it and live on, so a pipe would never reach its end."""
        with tempfile.TemporaryFile(mode="w+", dir=self.tmp) as output:
            result = subprocess.run([self.wine] + list(arguments), env=env or self.env, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            result.stdout, result.stderr = output.read(), ""
        return result

    def reg(self, *arguments):
        result = self.wine_run("reg", *arguments)
        check(result.returncode == 0, "reg %r failed: %s%s" % (arguments, result.stdout, result.stderr))

    def install_launcher(self, folder=LAUNCHER_FOLDER, register=True, command=None):
        """The launcher's files in its folder and the protocol keys, as the game's installer makes
        them; the command's default value is the launcher's path unless `command` says otherwise."""
        target = self.unix_path(folder)
        os.makedirs(target, exist_ok=True)
        shutil.copy2(self.launcher_exe, os.path.join(target, "launcher.exe"))
        shutil.copy2(os.path.join(self.build, "bin", "fenwix_splash.jpg"), os.path.join(target, "fenwix_splash.jpg"))
        if register:
            self.reg("add", "HKCR\\Velqo", "/ve", "/d", "URL:Velqo Protocol", "/f")
            self.reg("add", "HKCR\\Velqo", "/v", "URL Protocol", "/d", "", "/f")
            self.reg("add", "HKCR\\Velqo\\shell\\open\\command", "/ve", "/d",
                     command or LAUNCHER_FOLDER + "\\launcher.exe", "/f")

    def install_game(self):
        target = self.unix_path(GAME_FOLDER)
        os.makedirs(target, exist_ok=True)
        shutil.copy2(self.game_exe, os.path.join(target, "fenwix.exe"))
        self.reg("add", "HKCR\\Velqo\\Applications\\fenwix\\%d" % VERSION, "/ve", "/d", "downloaded", "/f")

    def serve(self, faults=None):
        served = catalogue()
        if faults:
            served["faults"] = faults
        self.server = game_server(self.server_binary, os.path.join(self.tmp, "server"), PAGE, catalogue=served)
        self.url = self.launch_url(SESSION)

    def launch_url(self, session):
        # By name: libcurl's check of a server certificate against the authority of VELQO_CA_FILE
        # on Windows' own TLS compares the host with the certificate's DNS names only, so a
        # server reached by its IP address is refused there (loopback either way).
        return "velqo://fenwix/%s/localhost:%d/" % (session, self.server.https_port)

    def launcher_environment(self):
        env = dict(self.env)
        env.update({
            "VELQO_SERVER_HOSTS": "127.0.0.1,localhost",
            "VELQO_AUTOMATION": windows_path(self.record),
            "VELQO_SAMPLE_GAME_RECORD": windows_path(self.game_record),
        })
        if self.server is not None:
            env["VELQO_CA_FILE"] = windows_path(self.server.ca_file)
            env["VELQO_PAGE_URL"] = self.server.page_url
        return env

    def start(self, arguments, program=LAUNCHER_FOLDER + "\\launcher.exe", answers=()):
        output = open(os.path.join(self.tmp, "launcher-%d.out" % len(self.processes)), "w")
        process = subprocess.Popen([self.wine, program] + arguments, env=self.launcher_environment(),
                                   stdout=output, stderr=subprocess.STDOUT, cwd=self.tmp)
        self.processes.append(process)
        if self.player is None:
            # Every box gets the answer a person gives most (Enter, its default button) unless
            # `answers` says otherwise, in the order the boxes come.
            self.process = process
            self.player = player(self, list(answers))
        return process

    def restore_from_tray(self):
        """Brings the hidden launcher back as a player does without a desktop: a double click on
        its icon in Wine's own tray window (the top-level window of Wine's shell)."""
        env = dict(os.environ, DISPLAY=self.display.display)

        def tray():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "explorer.exe"],
                                   capture_output=True, text=True, env=env, timeout=20).stdout.split()
            return found[0] if found else None
        window = int(wait_for(tray, 30, "Wine's tray window"))
        x, y = self.x_origin(window)
        before = len(self.events("iconize"))
        self.xdotool("mousemove", "--sync", str(x + 10), str(y + 10))
        self.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: any(r.get("iconized") is False for r in self.events("iconize")[before:]), 20,
                 "the launcher to come back from the tray")
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^theFenwix Launcher$"],
                                        capture_output=True, text=True, env=env, timeout=20).stdout.strip(), 20,
                 "the frame on the screen")

    def report_failure(self):
        print("records:", self.records())
        print("log:\n" + self.log_bytes().decode("utf-8-sig", errors="replace").replace("\r\n", "\n"))
        if self.server is not None:
            with open(os.path.join(self.server.folder, "server.err"), errors="replace") as f:
                print("--- the game server's errors\n" + f.read()[-3000:])
            print("requests:", self.server.requests()[-20:])
        for name in sorted(os.listdir(self.tmp)):
            if name.endswith(".out"):
                with open(os.path.join(self.tmp, name), errors="replace") as f:
                    print("---", name, "\n" + f.read()[-3000:])

    def wait_exit(self, process, timeout=START_BUDGET):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise failure("the launcher did not end within %d s" % timeout)

    def records(self):
        return read_jsonl(self.record)

    def event(self, name):
        return next((r for r in self.records() if r.get("kind") == "event" and r.get("event") == name), None)

    def boxes(self):
        """The boxes shown, once the player has answered each one it saw."""
        if self.player is not None:
            self.player.wait_idle(START_BUDGET)
            self.player.check_answered()
        return [r for r in self.records() if r.get("kind") in ("message_box", "dialog", "wx_dialog", "wx_log")]

    def log_folder(self):
        """The launcher's log folder: in the user's own local application data (Wine names the
        profile after the user that runs it; the prefix has that profile and "Public")."""
        users = os.path.join(self.drive_c, "users")
        names = [n for n in os.listdir(users) if n != "Public"] if os.path.isdir(users) else []
        user = getpass.getuser() if getpass.getuser() in names or len(names) != 1 else names[0]
        return os.path.join(users, user, "AppData", "Local", "Velqo", "Launcher")

    def log_bytes(self):
        path = os.path.join(self.log_folder(), "launcher.log")
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def log_texts(self):
        text = self.log_bytes().decode("utf-8-sig", errors="replace")
        return [line.split("] ", 1)[1] if "] " in line else line for line in text.split("\r\n") if line]

    def wait_log(self, line, timeout=START_BUDGET):
        return wait_for(lambda: line in self.log_texts(), timeout, "the log line %r" % line)

    def json_calls(self):
        """The launcher's calls on the JSON interface: (method, {key: value}) in order."""
        calls = []
        for _, path, query in self.server.requests():
            if "/VelqoLauncher/" in path:
                calls.append((path.rstrip("/").rsplit("/", 1)[1], dict(urllib.parse.parse_qsl(query))))
        return calls

    def wait_game(self, url):
        """The sample game's record once it was started with the url."""
        def started():
            game = read_json(self.game_record)
            return game if game and ("/connect:" + url) in game.get("arguments", []) else None
        return wait_for(started, START_BUDGET, "the game's start with %s" % url)

    def check_single_error_box(self, text):
        boxes = self.boxes()
        check(len(boxes) == 1, "expected one box, got %r" % boxes)
        box = boxes[0]
        check(box["caption"] == CAPTION_ERROR and box["text"] == text, "box %r, expected the text %r" % (box, text))
        check(box["icon"] == "error" and box["buttons"] == "ok", "box %r" % box)


def read_jsonl(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def check_game_started(m, game, url):
    """The command line the game received is the one the log shows: the executable's path quoted
    (it holds a blank, and the game reads its own path from its command line), two blanks, the
    switches; and the working folder."""
    executable = GAME_FOLDER + "\\fenwix.exe"
    expected = '"%s"  /heartbeat:20000 /connect:%s' % (executable, url)
    check(game["command_line"] == expected, "the game's command line is %r, expected %r" % (game["command_line"], expected))
    check(game["arguments"] == ["/heartbeat:20000", "/connect:" + url], "the game got %r" % game["arguments"])
    check(game["working_folder"].lower() == GAME_FOLDER.lower(), "the game ran in %r" % game["working_folder"])
    # The log masks the session.
    session = url.split("/")[3]
    logged = "MESS: Launching Fenwix '%s'" % expected.replace("/%s/" % session, "/***/")
    check(logged in m.log_texts(), "the log does not say what was run: %r not in %r" % (logged, m.log_texts()))


def check_log_file(m, session):
    data = m.log_bytes()
    check(data.startswith(b"\xef\xbb\xbf"), "the log has no byte order mark: %r" % data[:20])
    body = data[3:]
    check(body.endswith(b"\r\n") and body.count(b"\n") == body.count(b"\r\n"),
          "the log's lines do not all end with CR LF: %r" % body[-80:])
    check(session.encode() not in data, "the session id %r is in the log" % session)


# --- cases ---

def case_installed_road(m):
    m.install_launcher()
    m.install_game()
    m.serve()
    m.start([m.url])
    game = m.wait_game(m.url)
    check_game_started(m, game, m.url)
    m.wait_log("MESS: fenwix Finished with Exit Code 0")
    texts = m.log_texts()
    for line in ("MESS: Initialised Version 143", "MESS: Server 'Fenwix' Version %d" % VERSION):
        check(line in texts, "log line %r missing in %r" % (line, texts))
    check(any(t.startswith("MESS: Launching Fenwix '") for t in texts), "no launch line in %r" % texts)
    check_log_file(m, SESSION)
    # Both calls: the launcher's own package, then the game's.
    calls = [(method, values.get("appname")) for method, values in m.json_calls()]
    check(("initialise", "Launcher") in calls and calls[-1] == ("initialise", "Fenwix"),
          "the JSON calls were %r" % calls)
    check(not m.boxes(), "boxes shown: %r" % m.boxes())


def case_protocol_dispatch(m):
    # The shell hands the link over only where the command names it ("%1"): with the bare path
    # it starts the launcher without an argument. The launcher must then read its own path out
    # of that command line.
    m.install_launcher(command='"%s\\launcher.exe" "%%1"' % LAUNCHER_FOLDER)
    m.install_game()
    m.serve()
    # The shell's own dispatch of the link to the registered handler.
    # The program the shell starts inherits this environment (the test's server and records).
    result = m.wine_run("start", m.url, env=m.launcher_environment())
    check(result.returncode == 0, "start %s failed: %s%s" % (m.url, result.stdout, result.stderr))
    game = m.wait_game(m.url)
    check_game_started(m, game, m.url)
    m.wait_log("MESS: fenwix Finished with Exit Code 0")


def case_second_start(m):
    m.install_launcher()
    m.install_game()
    m.serve()
    first = m.start([m.url])
    m.wait_game(m.url)
    m.wait_log("MESS: fenwix Finished with Exit Code 0")
    second_url = m.launch_url(SECOND_SESSION)
    second = m.start([second_url])
    code = m.wait_exit(second)
    check(first.poll() is None, "the first launcher ended (status %r)" % first.poll())
    # As on the other systems, a start that only handed its link over ends with a failure status.
    check(code != 0, "the second launcher ended with status 0")
    game = m.wait_game(second_url)
    check_game_started(m, game, second_url)
    # The first launcher re-pointed its calls to the new session.
    check(any(values.get("session_id") == SECOND_SESSION for _, values in m.json_calls()),
          "no call with the new session: %r" % m.json_calls())
    check(not m.boxes(), "boxes shown: %r" % m.boxes())


def case_host_not_allowed(m):
    m.install_launcher()
    process = m.start(["velqo://fenwix/s1/evil.example:443/"])
    check(m.wait_exit(process) != 0, "a host that is not allowed must be refused")
    boxes = m.boxes()
    check(len(boxes) == 1 and boxes[0]["caption"] == CAPTION_ERROR and "evil.example" in boxes[0]["text"],
          "boxes %r" % boxes)
    check("EROR: Server host not allowed 'evil.example'" in m.log_texts(), "log %r" % m.log_texts())


def case_protocol_key_missing(m):
    m.install_launcher(register=False)
    process = m.start(["velqo://fenwix/s1/127.0.0.1/"])
    check(m.wait_exit(process) != 0, "a launcher without its protocol key must not start")
    m.check_single_error_box("The Fenwix Launcher needs to be installed, please run the installer")
    check("EROR: Launcher Not Installed" in m.log_texts(), "log %r" % m.log_texts())


def case_wrong_folder(m):
    m.install_launcher()
    elsewhere = PROGRAM_FILES + "\\Elsewhere"
    m.install_launcher(folder=elsewhere, register=False)
    process = m.start(["velqo://fenwix/s1/127.0.0.1/"], program=elsewhere + "\\launcher.exe")
    check(m.wait_exit(process) != 0, "the launcher from the wrong folder did not fail")
    m.check_single_error_box(WRONG_LAUNCHER)
    line = "EROR: Launcher is not running from the correct location '%s' should be '%s'" % (
        elsewhere.lower(), LAUNCHER_FOLDER.lower())
    check(line in m.log_texts(), "log line %r missing in %r" % (line, m.log_texts()))


# The page's background (PAGE's bgcolor) and how far a pixel of it may stray.
PAGE_COLOUR = (0x20, 0x30, 0x4a)
PAGE_TOLERANCE = 12


def count_dark(picture, rect, limit=110):
    """Pixels of the rectangle whose every channel is below `limit` (the page's dark colours)."""
    width, _, pixels = picture
    x0, y0, w, h = rect
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
               if max(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) < limit)


def page_area(picture, shown):
    """Where the screenshot shows the page: the frame's client area (x, y, width, height). The
    page is painted there: hardly any of it is black, it is not one flat colour (the page and the
    picture behind it), and the page's white text is drawn at its top left."""
    box = (shown["client_x"], shown["client_y"], shown["client_width"], shown["client_height"])
    width, height, pixels = picture
    check(box[0] >= 0 and box[1] >= 0 and box[0] + box[2] <= width and box[1] + box[3] <= height,
          "the client area %r is not on the screen" % (box,))
    black, total = run_e2e.count_near(picture, box, (0, 0, 0), 16)
    check(black < total // 10, "the page is not painted: %d of its %d pixels are black" % (black, total))
    colours = {bytes(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
               for y in range(box[1], box[1] + box[3], 7) for x in range(box[0], box[0] + box[2], 7)}
    check(len(colours) > 8, "the page is one flat colour (%d colours)" % len(colours))
    text_strip = (box[0], box[1], min(box[2], 320), 40)
    white, _ = run_e2e.count_near(picture, text_strip, (255, 255, 255), 40)
    check(white > 150, "the page's text is not drawn (%d white pixels at its top left)" % white)
    return box


def check_window_picture(path, shown):
    """The frame as the player sees it: the page painted in its client area (not black, not
    blank) and, right below it, the status bar, which is neither the page nor black."""
    picture = run_e2e.read_ppm(path)
    box = page_area(picture, shown)
    bar = (box[0], box[1] + box[3] + 2, box[2], max(4, shown["status_height"] - 4))
    page, total = run_e2e.count_near(picture, bar, PAGE_COLOUR, PAGE_TOLERANCE)
    black, _ = run_e2e.count_near(picture, bar, (0, 0, 0), 16)
    check(total > 0 and page + black < total // 10, "no status bar below the page (%d of %d pixels page or black)" % (
        page + black, total))
    return picture, box


def check_menu_picture(path, shown, frame):
    """The File menu open over the page: at the page's top left, below the menu's title, the menu's
    light area hides the page, which the picture without the menu shows dark there; the rest of
    the page is as before."""
    picture = run_e2e.read_ppm(path)
    frame_picture, frame_box = frame
    box = page_area(picture, shown)
    check(box == frame_box, "the page moved from %r to %r" % (frame_box, box))
    # Below the first item (which the menu opens with highlighted): its lower items and separator.
    under_title = (box[0] + 6, box[1] + 30, 60, 36)
    total = under_title[2] * under_title[3]
    before = count_dark(frame_picture, under_title)
    check(before > total * 4 // 10, "without the menu, the page's top left is not the page (%d of %d pixels dark)" % (
        before, total))
    width, _, pixels = picture
    after = count_dark(picture, under_title)
    light = sum(1 for y in range(under_title[1], under_title[1] + under_title[3])
                for x in range(under_title[0], under_title[0] + under_title[2])
                if min(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) > 150)
    check(after < total // 10 and light > total // 2,
          "no menu over the page's top left: %d of %d pixels are dark, %d light" % (after, total, light))
    far_corner = (box[0] + box[2] - 120, box[1] + box[3] - 60, 100, 40)
    _, _, before_pixels = frame_picture
    same = sum(1 for y in range(far_corner[1], far_corner[1] + far_corner[3])
               for x in range(far_corner[0], far_corner[0] + far_corner[2])
               if max(abs(a - b) for a, b in zip(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3],
                                                  before_pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])) <= 8)
    check(same > far_corner[2] * far_corner[3] * 9 // 10, "the page's far corner changed with the menu open")


def picture_until(take_and_check, budget):
    """Takes and examines a picture until it passes; once the budget is spent, the last picture's
    fault is the failure."""
    deadline = time.monotonic() + budget
    while True:
        try:
            return take_and_check()
        except failure:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.5)


def case_window(m):
    """The frame with its page and status bar, then its File menu open, once the launcher has
    started the game and been brought back from the tray; each picture is examined: the page
    painted with its status bar, then the menu's area over the page."""
    m.install_launcher()
    m.install_game()
    m.serve()
    m.start([m.url])
    m.wait_game(m.url)
    wait_for(lambda: any(r.get("iconized") is True for r in m.events("iconize")), 30, "the launcher to hide")
    m.restore_from_tray()
    shown = m.event("frame_shown")
    # Painting follows the restore: the picture is taken again until the page shows.
    frame = picture_until(lambda: check_window_picture(m.screenshot("wine_frame"), shown), 20)
    m.xdotool("mousemove", "--sync", str(shown["client_x"] + 300), str(shown["client_y"] + 200))
    m.xdotool("click", "1")
    before = len(m.events("menu_opened"))
    m.xdotool("key", "alt+f")
    wait_for(lambda: m.events("menu_opened")[before:], 10, "the File menu to open")
    picture_until(lambda: check_menu_picture(m.screenshot("wine_frame_file_menu"), shown, frame), 10)
    m.xdotool("key", "Escape", "Escape")


def reg_values(m, key):
    """The values of a registry key as reg shows them: {name: (type, data)}."""
    result = m.wine_run("reg", "query", key)
    values = {}
    for line in result.stdout.splitlines():
        found = re.match(r"^ {4}(.*?) {4}(REG_\w+)(?: {4}(.*))?$", line.rstrip("\r"))
        if found:
            values[found.group(1)] = (found.group(2), found.group(3) or "")
    return values


def case_hardware_survey(m):
    """The hardware survey on Windows' own queries, against what Wine tells of this machine: the
    Machine Description box (kept as a picture) and the report. The processor's name and rated
    clock are its registry's description, the memory that of /proc/meminfo, the adapter the one
    Wine's Direct3D makes up from its settings (here with 768 MiB), the version the prefix's."""
    m.reg("add", "HKCU\\Software\\Wine\\Direct3D", "/v", "VideoMemorySize", "/d", "768", "/f")
    m.install_launcher()
    m.install_game()
    m.serve()
    report_path = os.path.join(m.tmp, "hardware.json")
    m.env["VELQO_TEST_HARDWARE_REPORT"] = windows_path(report_path)
    m.start([m.url])
    m.wait_game(m.url)
    wait_for(lambda: any(r.get("iconized") is True for r in m.events("iconize")), 30, "the launcher to hide")
    m.restore_from_tray()
    m.menu_command("h", "s", 25)  # Help > "&Show Hardware"
    box = wait_for(lambda: [b for b in m.boxes() if b.get("caption") == "Machine Description"], 30,
                   "the Machine Description box")[0]
    print("Machine Description:\n" + box["text"])
    pattern = (r"CPU\nspeed:\t\t(-?[0-9]+) MHz\ndescription:\t([^\n]*)\ndetails:\t\t(?:\t\t[^\n]*\n)*\n\n"
               r"System Memory:\t([0-9]+) Mb\n\nVideo Card\ndescription:\t([^\n]*)\nmemory:\t\t([0-9]+) Mb\n"
               r"driver:\t\t([^\n]*)\n\n")
    match = re.fullmatch(pattern, box["text"])
    check(match is not None, "summary %r" % box["text"])
    speed, name, memory, adapter, video_memory, _driver = match.groups()

    processor = reg_values(m, "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")
    check("~MHz" in processor and "ProcessorNameString" in processor, "Wine's processor key: %r" % processor)
    check(int(speed) == int(processor["~MHz"][1], 0), "speed %s MHz, the registry's %r" % (speed, processor["~MHz"]))
    check(name == processor["ProcessorNameString"][1].strip(), "name %r, the registry's %r" % (
        name, processor["ProcessorNameString"]))
    with open("/proc/meminfo") as meminfo:
        total_kib = int(next(line for line in meminfo if line.startswith("MemTotal:")).split()[1])
    check(int(memory) == total_kib >> 10, "memory %s Mb, /proc/meminfo %d kB" % (memory, total_kib))
    check(adapter.strip() != "", "no adapter description")
    check(int(video_memory) == 768, "video memory %s Mb, Wine's Direct3D says 768" % video_memory)

    report = wait_for(lambda: read_json(report_path), 30, "the hardware report")
    print("report:", json.dumps({k: v for k, v in report.items() if k != "CPU"}, indent=1)[:3000])
    version = reg_values(m, "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion")
    os_members = report.get("OS", {})
    check(str(os_members.get("Build")) == version.get("CurrentBuildNumber", ("", "?"))[1],
          "OS %r, the registry's %r" % (os_members, version.get("CurrentBuildNumber")))
    if "CurrentMajorVersionNumber" in version:
        check(os_members.get("MajorVersion") == int(version["CurrentMajorVersionNumber"][1], 0),
              "OS %r, the registry's %r" % (os_members, version["CurrentMajorVersionNumber"]))
    check(os_members.get("PlatformID") == 2, "OS %r" % os_members)
    # Wine counts the memory in pages: the same within a MiB.
    check(abs(int(report["Memory"]["TotalPhysical"]) - total_kib * 1024) < 1 << 20, "memory %r, /proc/meminfo %d kB" % (
        report["Memory"], total_kib))
    cpu = report["CPU"]
    logical = os.cpu_count()
    check(cpu.get("LogicalCount") == logical, "LogicalCount %r, this machine's %d" % (cpu.get("LogicalCount"), logical))
    check(cpu.get("CoreCount", 0) >= 1 and cpu.get("PackageCount", 0) >= 1, "counts %r" % cpu)
    clocks = [cpu["Core"].get(str(n), {}).get("MaxClock") for n in range(logical)]
    check(all(c and int(c) >= 1000000 for c in clocks), "MaxClock per processor %r" % clocks)
    check(cpu.get("Features", {}).get("SSE2") == "yes", "features %r" % cpu.get("Features"))
    check(cpu.get("Architecture") == "x64", "architecture %r" % cpu.get("Architecture"))
    adapters = (report.get("directx9") or {}).get("adapter", {})
    check(adapters, "no adapter in the report: %r" % report.get("directx9"))
    last = adapters[str(len(adapters) - 1)]["ID"]
    check(last["description"] == adapter, "the report's adapter %r, the box's %r" % (last, adapter))
    check(last.get("vendorID", 0) != 0, "no vendor: %r" % last)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
# Other files of cases run main() with cases and a machine of their own.
machine_class = machine


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--build")
    parser.add_argument("--native")
    parser.add_argument("--template")
    parser.add_argument("--artifacts", default="artifacts")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--make-template")
    args = parser.parse_args()
    if args.make_template:
        return make_template(args.make_template)
    m = machine_class(args)
    try:
        CASES[args.case](m)
        print("PASS", args.case)
        return 0
    except Exception:
        traceback.print_exc()
        m.report_failure()
        return 1
    finally:
        m.close()


if __name__ == "__main__":
    sys.exit(main())
