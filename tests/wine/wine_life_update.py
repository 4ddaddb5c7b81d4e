#!/usr/bin/env python3
"""End-to-end cases of the launcher's Windows life under Wine that the installer and the launcher's
own update bring about: velqo-setup.exe installing silently and shown page by page, its uninstaller,
the Authenticode signatures, the self-update from build 143 to 144 by BitTorrent and directly (also
with a program of the launcher's folder running meanwhile), the Exit during a download and a
processor fault. Each case uses the machine of wine_e2e.py (a Wine
prefix of its own, its own Wine server and Xvfb display, the native game server); the BitTorrent
seeder and tracker run natively too.

Usage: wine_life_update.py --case NAME --build WINDOWS_BUILD --native NATIVE_BUILD --template PREFIX [--artifacts DIR]
Exit status: 0 passed, 1 failed, 77 skipped (the native build's servers are not built).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wine_e2e  # noqa: E402
from wine_e2e import (GAME_FOLDER, LAUNCHER_FOLDER, START_BUDGET, SESSION, VERSION, check_game_started,  # noqa: E402
                      machine)
from run_e2e import check, failure, wait_for  # noqa: E402
from install_e2e import free_port_range, swarm  # noqa: E402
from selfupdate_e2e import NEW, UPDATE_FILES, check_in_order  # noqa: E402
from install_e2e import PROGRESS  # noqa: E402
from shutdown_e2e import CLOSE_BUDGET_S  # noqa: E402

UNINSTALLER = "Velqo-Launcher-uninst.exe"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelqoLauncher"
START_MENU = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velqo"
INSTALLED_FILES = ("launcher.exe", "fenwix_splash.jpg", UNINSTALLER)


class life(machine):
    """The Wine machine plus the build's installer and its signing authority."""

    def __init__(self, args):
        super().__init__(args)
        self.setup_exe = os.path.join(self.build, "bin", "velqo-setup.exe")
        self.test_ca = os.path.join(self.build, "signing", "test-ca.pem")
        self.sign = os.path.join(self.build, "signing", "sign.sh")
        self.swarm = None
        self.port_base = free_port_range(11)

    def close(self):
        if self.swarm is not None:
            self.swarm.stop()
        super().close()

    def native(self, *names):
        return os.path.join(os.path.abspath(self.args.native), *names)

    def serve_files(self, files, applications=None):
        """The game server with these files under its root. Its catalogue names them by
        localhost, as the launcher reaches the server on Windows' own TLS (wine_e2e.launch_url):
        written once the server's port is known."""
        self.server = wine_e2e.game_server(self.server_binary, os.path.join(self.tmp, "server"), wine_e2e.PAGE,
                                           catalogue=wine_e2e.catalogue(), files=files)
        self.url = self.launch_url(SESSION)
        served = wine_e2e.catalogue()
        base = "https://localhost:%d/" % self.server.https_port
        for name, application in (applications or {}).items():
            application = dict(application)
            application["torrent_url"] = base + application["torrent_url"]
            served["applications"][name] = application
        request = urllib.request.Request("http://127.0.0.1:%d/control/catalogue" % self.server.http_port,
                                         data=json.dumps(served).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=20) as reply:
            check(reply.status == 200, "the game server refused the catalogue")

    def make_swarm(self):
        if self.swarm is None:
            self.swarm = swarm(os.path.join(self.tmp, "swarm"), self.native("bin", "velqo-seeder"))
        return self.swarm

    def make_torrent(self, folder, torrent):
        result = subprocess.run([self.native("bin", "velqo-make-torrent"), "--announce", self.make_swarm().announce,
                                 "-o", torrent, folder], capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        with open(torrent, "rb") as f:
            return f.read()

    def transfer_environment(self):
        env = self.launcher_environment()
        env.update(VELQO_TORRENT_PORT_BASE=str(self.port_base), VELQO_TORRENT_LOCAL="1")
        return env

    def start_with(self, env, arguments):
        """The installed launcher with the transfer settings and these further variables."""
        environment = self.transfer_environment()
        environment.update(env)
        output = open(os.path.join(self.tmp, "launcher-%d.out" % len(self.processes)), "w")
        process = subprocess.Popen([self.wine, LAUNCHER_FOLDER + "\\launcher.exe"] + arguments, env=environment,
                                   stdout=output, stderr=subprocess.STDOUT, cwd=self.tmp)
        self.processes.append(process)
        if self.player is None:
            self.process = process
            self.player = wine_e2e.player(self, [])
        return process

    def statuses(self, field):
        return [r["text"] for r in self.records()
                if r.get("kind") == "event" and r.get("event") == "status" and r.get("field") == field]

    def query(self, key, value=None):
        """reg query of one value (the default value when None): its data, or None when the key or
        value is not there."""
        arguments = ["reg", "query", key] + (["/ve"] if value is None else ["/v", value])
        result = self.wine_run(*arguments)
        # Kept for a failure's report: what reg said when a value was not found.
        self.last_query = (arguments, result.returncode, result.stdout[-2000:])
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            # "    NAME    REG_TYPE    DATA"
            found = re.match(r"^ {4}(.*?) {4}REG_\w+(?: {4}(.*))?$", line.rstrip("\r"))
            if found:
                return found.group(2) or ""
        return None

    def key_exists(self, key):
        return self.wine_run("reg", "query", key).returncode == 0

    def run_setup(self, *arguments):
        result = self.wine_run(self.setup_exe, *arguments)
        check(result.returncode == 0, "velqo-setup.exe %r ended with %d: %s" % (arguments, result.returncode, result.stdout))

    def uninstall(self, *arguments, folder=LAUNCHER_FOLDER):
        """The installed uninstaller, silently. It runs on from a copy of itself in the temporary
        folder (so that it can remove its own file): its end is that copy's end."""
        uninstaller = self.unix_path(folder + "\\" + UNINSTALLER)
        result = self.wine_run(uninstaller, "/S", *arguments)
        check(result.returncode == 0, "the uninstaller ended with %d: %s" % (result.returncode, result.stdout))
        # The copy removes its key half-way, and then it runs no more.
        wait_for(lambda: not self.key_exists(UNINSTALL_KEY), START_BUDGET, "the uninstaller's removal of its key")
        wait_for(lambda: not self.running_from("\\~nsu"), START_BUDGET, "the uninstaller's end")

    def running_from(self, part):
        """The process ids of this prefix's programs whose path holds `part` (any letter case)."""
        return self.running("", part)

    def running(self, name, part=None):
        """The process ids of this prefix's programs whose file is named so (what Wine shows as
        their first argument: the Windows path), or whose path holds `part`."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("WINEPREFIX=" + self.prefix).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            program = program.replace("/", "\\").lower()
            if program.endswith("\\" + name.lower()) if part is None else part.lower() in program:
                found.append(int(entry))
        return found

    def verify_signature(self, path):
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.test_ca, "-in", path],
                                capture_output=True, text=True, timeout=120)
        return result.returncode == 0, result.stdout + result.stderr


def check_signed(m, paths):
    """Each program carries a signature that the build's test authority vouches for, and one
    changed byte breaks it (so the check sees the file, not only a signature in it)."""
    for path in paths:
        good, output = m.verify_signature(path)
        check(good, "the signature of %s does not verify:\n%s" % (path, output[-2000:]))
    tampered = os.path.join(m.tmp, "tampered.exe")
    shutil.copy2(paths[0], tampered)
    with open(tampered, "r+b") as f:
        f.seek(4096)
        byte = f.read(1)
        f.seek(4096)
        f.write(bytes([byte[0] ^ 0xFF]))
    good, output = m.verify_signature(tampered)
    check(not good, "a changed program still verifies:\n%s" % output[-2000:])


def check_installed(m):
    folder = m.unix_path(LAUNCHER_FOLDER)
    for name in INSTALLED_FILES:
        check(os.path.isfile(os.path.join(folder, name)), "%s was not installed: %r" % (name, os.listdir(folder)))
    launcher = LAUNCHER_FOLDER + "\\launcher.exe"
    command = m.query("HKCR\\Velqo\\shell\\open\\command")
    check(command == '"%s" "%%1"' % launcher, "the protocol's command is %r" % command)
    check(m.query("HKCR\\Velqo", "URL Protocol") == "", "no URL Protocol value")
    check(m.query(UNINSTALL_KEY, "DisplayName") == "The Fenwix Launcher", "the installed programs do not list it")
    uninstall = m.query(UNINSTALL_KEY, "UninstallString")
    check(uninstall == '"%s\\%s"' % (LAUNCHER_FOLDER, UNINSTALLER), "UninstallString %r" % uninstall)
    quiet = m.query(UNINSTALL_KEY, "QuietUninstallString")
    check(quiet == uninstall + " /S", "QuietUninstallString %r (reg: %r)" % (quiet, m.last_query))
    check(m.query(UNINSTALL_KEY, "DisplayVersion") == "143", "DisplayVersion %r" % m.query(UNINSTALL_KEY, "DisplayVersion"))
    for name in ("Fenwix Launcher.lnk", "Uninstall Fenwix Launcher.lnk"):
        check(os.path.isfile(os.path.join(m.unix_path(START_MENU), name)), "no Start-menu entry %s" % name)


def check_protocol_gone(m):
    check(not os.path.exists(m.unix_path(LAUNCHER_FOLDER)), "the launcher's folder is left")
    check(not os.path.exists(m.unix_path(START_MENU)), "the Start-menu folder is left")
    check(not m.key_exists("HKCR\\Velqo\\shell"), "the protocol's command is left")
    check(m.query("HKCR\\Velqo", "URL Protocol") is None, "the URL Protocol value is left")
    check(not m.key_exists(UNINSTALL_KEY), "the installed programs still list the launcher")


# --- cases ---

def case_installer_road(m):
    """Silent install, a click through the shell reaching the installed launcher and the game, then
    the silent uninstall, which leaves the game's version; /PURGE takes that too."""
    m.run_setup("/S")
    check_installed(m)
    folder = m.unix_path(LAUNCHER_FOLDER)
    check_signed(m, [os.path.join(folder, "launcher.exe"), os.path.join(folder, UNINSTALLER), m.setup_exe,
                     m.launcher_exe, os.path.join(m.build, "tests", "launcher-144", "launcher.exe")])

    m.install_game()
    m.serve()
    result = m.wine_run("start", m.url, env=m.launcher_environment())
    check(result.returncode == 0, "start %s failed: %s" % (m.url, result.stdout))
    game = m.wait_game(m.url)
    check_game_started(m, game, m.url)
    m.wait_log("MESS: fenwix Finished with Exit Code 0")
    check(not m.boxes(), "boxes shown: %r" % m.boxes())
    launcher = wait_for(lambda: m.running("launcher.exe") or None, 5, "the installed launcher's process")

    # The launcher stays in the tray, as it always does: the uninstaller ends it first.
    m.uninstall()
    check(not still_running(launcher), "the launcher still runs")
    check_protocol_gone(m)
    version = m.unix_path(GAME_FOLDER)
    check(os.path.isfile(os.path.join(version, "fenwix.exe")), "the game's version was removed")
    check(m.query("HKCR\\Velqo\\Applications\\fenwix\\%d" % VERSION) == "downloaded", "the version's record was removed")

    m.run_setup("/S")
    check_installed(m)
    m.uninstall("/PURGE")
    check_protocol_gone(m)
    check(not os.path.exists(version), "/PURGE left the game's version")
    check(not m.key_exists("HKCR\\Velqo"), "/PURGE left HKCR\\Velqo")
    check(not os.path.exists(m.log_folder()), "/PURGE left the log's folder")


# Installed into a folder that already held the player's own things: folders named by numbers (as
# the launcher's update folders are), files named as the launcher's leftovers, and a game folder
# beside it with a player's folder in it.
PUBLIC = "C:\\users\\Public"
PLAYERS_FOLDER = PUBLIC + "\\Games"
PLAYERS_GAME = PUBLIC + "\\fenwix"
PLAYERS_FILES = {
    PLAYERS_FOLDER + "\\2019\\photo.jpg": b"a photo",
    PLAYERS_FOLDER + "\\143\\notes.txt": b"a folder named as this build",
    PLAYERS_FOLDER + "\\notes.txt": b"notes",
    PLAYERS_FOLDER + "\\launcher_update_2019.torrent": b"a torrent of the player's",
    PLAYERS_FOLDER + "\\2019.fastresume": b"resume data of the player's",
    PLAYERS_FOLDER + "\\.notes.txt.replacing": b"a hidden file",
    PLAYERS_GAME + "\\2019\\save.dat": b"a saved game",
}


def start_in_tray(m):
    """A click through the shell: the installed launcher starts the game and, the game over, stays
    in the tray as it always does."""
    if os.path.exists(m.game_record):
        os.remove(m.game_record)
    finished = "MESS: fenwix Finished with Exit Code 0"
    before = m.log_texts()
    result = m.wine_run("start", m.url, env=m.launcher_environment())
    check(result.returncode == 0, "start %s failed: %s" % (m.url, result.stdout))
    m.wait_game(m.url)
    wait_for(lambda: m.log_texts().count(finished) > before.count(finished), START_BUDGET, "the game's end")
    pids = wait_for(lambda: m.running("launcher.exe") or None, 5, "the installed launcher's process")
    return pids, before.count("MESS: Closedown")


def still_running(pids, budget=10):
    """The processes of `pids` that have not ended within the budget: Wine's process of a program
    that has ended goes a moment after the program itself (a process that has ended but is not yet
    collected counts as ended)."""
    def alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (OSError, IndexError):
            return False
    deadline = time.monotonic() + budget
    while True:
        left = [p for p in pids if alive(p)]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.1)


def check_ended_politely(m, pids, closedowns):
    """The launcher was asked and ended as File > Exit ends it: its own shutdown ran."""
    check(not still_running(pids), "the launcher still runs")
    texts = m.log_texts()
    check(texts.count("MESS: Closedown") == closedowns + 1 and texts[-1] == "MESS: Closedown",
          "the launcher did not end by its own shutdown: %r" % texts[-8:])


def case_uninstall_keeps_players_files(m):
    """The installer and the uninstaller end a launcher left in the tray before they replace or
    remove it; the uninstaller removes what the installer and the launcher's records list and
    nothing else, whatever the names of the player's things; /PURGE takes the recorded version of
    the game, not the player's folder beside it. A record that names anything but one entry of the
    launcher's folder removes nothing."""
    for path, data in PLAYERS_FILES.items():
        os.makedirs(os.path.dirname(m.unix_path(path)), exist_ok=True)
        with open(m.unix_path(path), "wb") as f:
            f.write(data)
    m.run_setup("/S", "/D=" + PLAYERS_FOLDER)
    records = "HKCR\\Velqo\\Applications\\Launcher"
    for name in INSTALLED_FILES:
        check(m.query(records + "\\143", name) == "file", "the installer's record lacks %s" % name)
    version = PLAYERS_GAME + "\\%d" % VERSION
    os.makedirs(m.unix_path(version))
    shutil.copy2(m.game_exe, m.unix_path(version + "\\fenwix.exe"))
    m.reg("add", "HKCR\\Velqo\\Applications\\fenwix\\%d" % VERSION, "/ve", "/d", "downloaded", "/f")
    m.serve()

    # Installed again over a running launcher: it is asked to end first, then replaced.
    pids, closedowns = start_in_tray(m)
    m.run_setup("/S", "/D=" + PLAYERS_FOLDER)
    check_ended_politely(m, pids, closedowns)
    folder = m.unix_path(PLAYERS_FOLDER)

    # What build 145's update brought and left, as it records it, and records that name more.
    os.makedirs(os.path.join(folder, "145"))
    for name in ("145\\launcher.exe", "launcher_update_145.torrent", "Launcher_interface.htm"):
        with open(m.unix_path(PLAYERS_FOLDER + "\\" + name), "w") as f:
            f.write("the launcher's")
    for name, kind in (("145", "folder"), ("launcher_update_145.torrent", "file"), ("Launcher_interface.htm", "file"),
                       ("..\\fenwix", "folder"), ("*", "file"), (PLAYERS_FOLDER + "\\2019", "folder"),
                       ("2019.", "folder")):
        m.reg("add", records + "\\145", "/v", name, "/d", kind, "/f")

    pids, closedowns = start_in_tray(m)
    m.uninstall(folder=PLAYERS_FOLDER)
    check_ended_politely(m, pids, closedowns)
    check_protocol_gone(m)
    left = sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)
    mine = sorted(p[len(PLAYERS_FOLDER) + 1:].replace("\\", "/") for p in PLAYERS_FILES if p.startswith(PLAYERS_FOLDER))
    check(left == mine, "the launcher's folder holds %r after the uninstall, expected the player's %r" % (left, mine))
    for path, data in PLAYERS_FILES.items():
        with open(m.unix_path(path), "rb") as f:
            check(f.read() == data, "%s was changed" % path)
    check(not m.key_exists(records), "the launcher's records are left")
    check(os.path.isfile(m.unix_path(version + "\\fenwix.exe")), "the game's version was removed without /PURGE")

    m.run_setup("/S", "/D=" + PLAYERS_FOLDER)
    m.uninstall("/PURGE", folder=PLAYERS_FOLDER)
    check(not os.path.exists(m.unix_path(version)), "/PURGE left the game's recorded version")
    check(not m.key_exists("HKCR\\Velqo"), "/PURGE left HKCR\\Velqo")
    for path, data in PLAYERS_FILES.items():
        with open(m.unix_path(path), "rb") as f:
            check(f.read() == data, "%s was changed by /PURGE" % path)
    left = sorted(os.listdir(folder))
    check(left == sorted(set(p[len(PLAYERS_FOLDER) + 1:].split("\\")[0] for p in PLAYERS_FILES
                             if p.startswith(PLAYERS_FOLDER))), "after /PURGE the folder holds %r" % left)


def case_installer_pages(m):
    """The installer shown as a player runs it, page by page (Enter takes each page's default
    button): pictures for a person to look at, and the install it ends with."""
    process = subprocess.Popen([m.wine, m.setup_exe], env=m.env, stdout=open(os.path.join(m.tmp, "setup.out"), "w"),
                               stderr=subprocess.STDOUT, cwd=m.tmp)
    m.processes.append(process)
    window = m.x_window("The Fenwix Launcher Setup", timeout=START_BUDGET)
    for page in ("welcome", "folder"):
        time.sleep(2.0)
        m.screenshot("wine_installer_" + page)
        m.xdotool("windowfocus", "--sync", str(window))
        m.xdotool("key", "Return")
    # The files page moves on by itself to the last page once everything is in place.
    wait_for(lambda: os.path.isfile(m.unix_path(LAUNCHER_FOLDER + "\\" + UNINSTALLER)), START_BUDGET, "the install")
    time.sleep(3.0)
    m.screenshot("wine_installer_finish")
    m.xdotool("windowfocus", "--sync", str(window))
    m.xdotool("key", "Return")
    code = m.wait_exit(process)
    check(code == 0, "the installer ended with %d" % code)
    check_installed(m)


def update_package(m):
    """Build 144's files in a folder named 144, as a release makes them: the launcher without its
    debugging information, signed, and the installed uninstaller."""
    folder = os.path.join(m.tmp, "update", str(NEW))
    os.makedirs(folder)
    target = os.path.join(folder, "launcher.exe")
    subprocess.run(["x86_64-w64-mingw32-strip", "--strip-debug", "-o", target,
                    os.path.join(m.build, "tests", "launcher-%d" % NEW, "launcher.exe")], check=True, timeout=120)
    subprocess.run([m.sign, target], check=True, timeout=120)
    installed = m.unix_path(LAUNCHER_FOLDER)
    for name in ("fenwix_splash.jpg", UNINSTALLER):
        shutil.copy2(os.path.join(installed, name), os.path.join(folder, name))
    with open(os.path.join(folder, "Launcher_interface.htm"), "w") as f:
        f.write("<html><body>Launcher %d</body></html>\n" % NEW)
    return folder


def self_update(m, direct, running=None):
    """The click's three launchers: the installed 143 fetches 144 into R\\144, starts it there and
    ends; that one copies itself over R while no launcher runs from there, starts R's launcher and
    ends; R's launcher (now 144) removes R\\144 and starts the game with the same link.
    running: a file of R that runs as a program meanwhile (Windows keeps it from being replaced)."""
    m.run_setup("/S")
    m.install_game()
    folder = update_package(m)
    if running is not None:
        # The sample game with its window, standing in R as that program; the player answers the
        # box the copy shows about it (a box of the copying launcher, while this program runs).
        path = m.unix_path(LAUNCHER_FOLDER + "\\" + running)
        shutil.copy2(m.game_exe, path)
        env = dict(m.env, VELQO_SAMPLE_GAME_WINDOW="1",
                   VELQO_SAMPLE_GAME_RECORD=wine_e2e.windows_path(os.path.join(m.tmp, "running.json")))
        m.process = subprocess.Popen([m.wine, LAUNCHER_FOLDER + "\\" + running], env=env, cwd=m.tmp,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        m.processes.append(m.process)
        wait_for(lambda: os.path.exists(os.path.join(m.tmp, "running.json")), START_BUDGET, "the running program")
        m.player = wine_e2e.player(m, [])
    files = {"launcher/%d/%s" % (NEW, name): open(os.path.join(folder, name), "rb").read() for name in UPDATE_FILES}
    # The torrent is served in both modes: direct mode checks the files it fetches against it.
    torrent = os.path.join(m.tmp, "update", "%d.torrent" % NEW)
    files["launcher/%d.torrent" % NEW] = m.make_torrent(folder, torrent)
    if not direct:
        s = m.make_swarm()
        s.add(torrent, os.path.dirname(folder))
        s.start()
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    m.serve_files(files, {"Launcher": {"version": NEW, "torrent_url": "launcher/%d.torrent" % NEW,
                                       "executable": "launcher.exe", "size": size}})
    if direct:
        m.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    first = subprocess.Popen([m.wine, LAUNCHER_FOLDER + "\\launcher.exe", m.url], env=m.transfer_environment(),
                             stdout=open(os.path.join(m.tmp, "launcher-0.out"), "w"), stderr=subprocess.STDOUT, cwd=m.tmp)
    m.processes.append(first)
    code = m.wait_exit(first, 240)
    check(code == 0, "the first launcher ended with %d" % code)
    game = m.wait_game(m.url)
    check_game_started(m, game, m.url)

    update_folder = LAUNCHER_FOLDER + "\\%d" % NEW
    texts = m.log_texts()
    downloaded = ("MESS: Download File 'https://localhost:%d/launcher/%d/Launcher_interface.htm' to '%s\\"
                  "Launcher_interface.htm'" % (m.server.https_port, NEW, update_folder)) if direct else \
        "MESS: Downloading Finished"
    check_in_order(texts, [
        "MESS: Initialised Version 143",
        "MESS: Server Launcher Version %d" % NEW,
        "MESS: Updating Launcher to Version %d" % NEW,
        downloaded,
        "MESS: Launching '%s\\launcher.exe ..." % update_folder,
        "MESS: Initialised Version %d" % NEW,
        "MESS: Updating Launcher Copy '%s' to '%s'" % (update_folder.lower(), LAUNCHER_FOLDER),
        "MESS: Launching '%s\\launcher.exe ..." % LAUNCHER_FOLDER,
        "MESS: Initialised Version %d" % NEW,
        "MESS: Launcher Update Deleting '%s'" % update_folder,
        "MESS: Server Launcher Version %d" % NEW,
        "MESS: Server 'Fenwix' Version %d" % VERSION,
    ])
    check(texts.count("MESS: Updating Launcher to Version %d" % NEW) == 1, "the update ran twice")
    check(not [t for t in texts if t.startswith("EROR:")], "errors in the log: %r" % texts)
    installed = m.unix_path(LAUNCHER_FOLDER)
    if running is None:
        check(not m.boxes(), "boxes shown: %r" % m.boxes())
    else:
        boxes = m.boxes()
        text = 'couldn\'t open file "%s\\%s" after 10 retrys' % (LAUNCHER_FOLDER, running)
        check(len(boxes) == 1 and boxes[0]["text"] == text and boxes[0]["caption"] == "launcher update issue",
              "boxes shown: %r" % boxes)
        with open(os.path.join(installed, running), "rb") as f:
            check(f.read() == open(m.game_exe, "rb").read(), "the running program was replaced")
    with open(os.path.join(installed, "launcher.exe"), "rb") as f:
        check(f.read() == open(os.path.join(folder, "launcher.exe"), "rb").read(),
              "the installed launcher is not build %d" % NEW)
    left = [n for n in os.listdir(installed) if n not in UPDATE_FILES]
    check(not left, "the update left %r in the launcher's folder" % left)
    check_signed(m, [os.path.join(installed, "launcher.exe")])
    return texts


def case_update_bittorrent(m):
    texts = self_update(m, direct=False)
    check(any(t.startswith("MESS: Downloading Torrent '%s\\launcher_update_%d.torrent' to '%s'" % (
        LAUNCHER_FOLDER, NEW, LAUNCHER_FOLDER)) for t in texts), "no torrent line: %r" % texts)


def case_update_running_program(m):
    """A program of the launcher's folder that runs during the copy is not replaced (ten retries,
    then the box); the rest of the update goes on."""
    self_update(m, direct=True, running=UNINSTALLER)


def case_update_direct(m):
    self_update(m, direct=True)
    paths = [p for _, p, _ in m.server.requests() if p.startswith("/launcher/")]
    check(paths == ["/launcher/%d.torrent" % NEW] + ["/launcher/%d/%s" % (NEW, name) for name in UPDATE_FILES],
          "files fetched: %r" % paths)


def case_exit_during_download(m):
    """File > Exit in the middle of a BitTorrent download: the session is closed and the process
    ends within the budget, "Closedown" last."""
    m.install_launcher()
    folder = os.path.join(m.tmp, "package", str(VERSION))
    os.makedirs(folder)
    with open(os.path.join(folder, "data.pak"), "wb") as f:
        f.write(os.urandom(6 * 1024 * 1024))
    s = m.make_swarm()
    torrent = os.path.join(m.tmp, "package", "%d.torrent" % VERSION)
    data = m.make_torrent(folder, torrent)
    s.add(torrent, os.path.dirname(folder))
    s.start(upload_limit=200 * 1024)
    m.serve_files({"torrents/%d.torrent" % VERSION: data},
                  {"Fenwix": {"version": VERSION, "torrent_url": "torrents/%d.torrent" % VERSION,
                              "executable": "fenwix.exe", "size": 6 * 1024 * 1024}})
    process = m.start_with({}, [m.url])
    shown = wait_for(lambda: m.event("frame_shown"), START_BUDGET, "the frame")

    def downloading():
        match = PROGRESS.match((m.statuses(1) or [""])[-1])
        return match and 3 <= int(match.group(1)) < 80
    wait_for(downloading, START_BUDGET, "a download under way")
    # As a player: into the window, then File > Exit by the keys.
    m.xdotool("mousemove", "--sync", str(shown["client_x"] + 300), str(shown["client_y"] + 200))
    m.xdotool("click", "1")
    asked = time.monotonic()
    m.xdotool("key", "alt+f")
    time.sleep(0.5)
    m.xdotool("key", "e")
    code = m.wait_exit(process, CLOSE_BUDGET_S + 20)
    took = time.monotonic() - asked
    print("the launcher ended %.2f s after File > Exit mid-download" % took)
    check(code == 0, "exit status %d" % code)
    check(took < CLOSE_BUDGET_S, "the launcher took %.1f s to end" % took)
    texts = m.log_texts()
    check("MESS: Downloading Finished" not in texts, "the download finished before the exit: %r" % texts)
    check(texts[-1] == "MESS: Closedown", "the last line is %r" % texts[-1])


def case_processor_fault(m):
    """The test-only trigger faults on the window's thread: the log's two lines and the crash report
    they name, which tells the fault and where it happened (the launcher's module and offset: a
    Windows report names no functions)."""
    m.install_launcher()
    m.install_game()
    m.serve()
    process = m.start_with({"VELQO_TEST_FAULT": "fault"}, [m.url])
    code = m.wait_exit(process)
    check(code != 0, "the launcher ended with status 0 after a fault")
    texts = m.log_texts()
    check(len(texts) >= 2 and texts[-2] == "EROR: Fatal Exception", "the line before last is %r" % texts[-2:])
    found = re.match(r"^WARN: Fatal Exception '(.*)'$", texts[-1])
    check(found, "the last line is %r" % texts[-1])
    check("MESS: Closedown" not in texts, "a fault wrote Closedown: %r" % texts)
    report = m.unix_path(found.group(1))
    with open(report, errors="replace") as f:
        text = f.read()
    print("crash report %s:\n%s" % (found.group(1), text.split("Loaded modules", 1)[0][:3000]))
    check("Fault: EXCEPTION_ACCESS_VIOLATION" in text or "0xc0000005" in text.lower(),
          "the report does not name the fault:\n" + text[:2000])
    check(re.search(r"^Faulting instruction: 0x[0-9a-f]+ launcher\.exe\+0x", text, re.M),
          "the report does not name the faulting instruction's place:\n" + text[:3000])


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    wine_e2e.CASES.clear()
    wine_e2e.CASES.update(CASES)
    wine_e2e.machine_class = life
    return wine_e2e.main()


if __name__ == "__main__":
    sys.exit(main())
