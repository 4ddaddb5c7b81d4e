#!/usr/bin/env python3
"""End-to-end cases of the Windows launcher's install roads under Wine: a fresh Windows machine
without the game (the BitTorrent download from the local swarm, the unpack by the Windows
archive, the DirectX step, the record in the Wine registry, the game started), a patch over a
copy of the base version, direct mode chosen in the File menu, and verification with repair and
the uninstall dialog. The packages are made at test time by velqo-package-maker --windows from
version folders holding the Windows sample game and the sample DirectX step; the game server,
the tracker and the seeder run natively on this machine (on loopback).

Usage: wine_life_install.py --case NAME --build WINDOWS_BUILD --native NATIVE_BUILD --template PREFIX [--artifacts DIR]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the native build is missing).
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wine_e2e  # noqa: E402
from wine_e2e import GAME_FOLDER, LAUNCHER_FOLDER, PROGRAM_FILES, SESSION, START_BUDGET, VERSION  # noqa: E402
from run_e2e import SKIP, check, failure, read_json, wait_for  # noqa: E402
import run_e2e  # noqa: E402
from road_e2e import find_binary  # noqa: E402
from install_e2e import PROGRESS, add_version_files, folder_size, free_port_range, install_road, swarm, tree  # noqa: E402

BASE = 2009030101
APPLICATION_FOLDER = PROGRAM_FILES + "\\Velqo\\fenwix"
APPLICATION_KEY = "HKCR\\Velqo\\Applications\\fenwix"
DISABLE_BITTORRENT = 23
VERIFY_COMMAND = 24
UNINSTALL_COMMAND = 14
FILECHECK = "Filecheck"


class life_machine(wine_e2e.machine):
    """The Wine machine plus the package maker, the local swarm and the version folders' sources."""

    statuses = install_road.statuses
    last_status = install_road.last_status
    gauge_events = install_road.gauge_events
    serve_torrent = install_road.serve_torrent

    def __init__(self, args):
        native = os.path.abspath(args.native)
        self.package_maker = find_binary(native, "tools/package-maker/velqo-package-maker", "bin/velqo-package-maker")
        self.make_torrent = find_binary(native, "bin/velqo-make-torrent", "tools/make-torrent/velqo-make-torrent")
        self.seeder_binary = find_binary(native, "bin/velqo-seeder", "tools/seeder/velqo-seeder")
        if None in (self.package_maker, self.make_torrent, self.seeder_binary) or not shutil.which("makensis"):
            print("velqo-package-maker, velqo-make-torrent, velqo-seeder or makensis is missing")
            raise SystemExit(SKIP)
        super().__init__(args)
        self.directx_exe = os.path.join(self.build, "tools", "sample-game", "fenwix-sample-directx.exe")
        self.directx_record = os.path.join(self.tmp, "directx.json")
        self.packages = os.path.join(self.tmp, "packages")
        self.served = {}
        self.swarm = swarm(os.path.join(self.tmp, "swarm"), self.seeder_binary)
        # The launcher's own listening ports: eleven free ones on loopback.
        self.port_base = free_port_range(11)

    def close(self):
        self.swarm.stop()
        super().close()

    def launcher_environment(self):
        env = super().launcher_environment()
        env.update({"VELQO_TORRENT_PORT_BASE": str(self.port_base), "VELQO_TORRENT_LOCAL": "1",
                    "VELQO_SAMPLE_DIRECTX_RECORD": wine_e2e.windows_path(self.directx_record)})
        return env

    def version_source(self, version, files=None, filler=0):
        """A version folder as the game's makers have it: the Windows sample game as fenwix.exe, the
        sample DirectX step, the given files, and filler bytes that do not compress."""
        folder = os.path.join(self.tmp, "versions", str(version))
        os.makedirs(os.path.join(folder, "directx"))
        shutil.copy2(self.game_exe, os.path.join(folder, "fenwix.exe"))
        shutil.copy2(self.directx_exe, os.path.join(folder, "directx", "dxwebsetup.exe"))
        add_version_files(folder, version, files, filler)
        return folder

    def package(self, *arguments):
        """velqo-package-maker making Windows packages; the lines it prints (package folder, then torrent)."""
        return install_road.package(self, *arguments, "--windows")

    def serve_files(self, fenwix, faults=None):
        """The catalogue with Fenwix's entry updated by `fenwix`, and the served files."""
        served = wine_e2e.catalogue()
        served["applications"]["Fenwix"].update(fenwix)
        if faults:
            served["faults"] = faults
        self.server = run_e2e.game_server(self.server_binary, os.path.join(self.tmp, "server"), wine_e2e.PAGE,
                                          catalogue=served, files=self.served, host="localhost")
        self.url = self.launch_url(SESSION)

    def install_base(self, version, source):
        folder = self.unix_path(APPLICATION_FOLDER + "\\%d" % version)
        shutil.copytree(source, folder)
        self.reg("add", APPLICATION_KEY + "\\%d" % version, "/ve", "/d", "downloaded", "/f")
        return folder

    def record_of(self, version):
        """The default value of the version's key in the Wine registry, None when the key is missing."""
        result = self.wine_run("reg", "query", APPLICATION_KEY + "\\%d" % version, "/ve")
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == "(Default)":
                return parts[2].strip() if len(parts) == 3 else ""
        return ""

    def boxes(self):
        # The GUI library shows its question boxes on Windows as the system's task dialog, which by
        # the system's guidelines draws no question icon: a known difference from the other
        # systems, left out of the player's picture check here (every other problem still counts).
        if self.player is not None:
            self.player.errors = [e for e in self.player.errors if "no question icon drawn" not in e]
        return super().boxes()

    def commands(self):
        return [r.get("id") for r in self.events("command")]

    def message_boxes(self):
        return [b for b in self.boxes() if b.get("kind") == "message_box"]

    def wait_process_game(self):
        game = self.wait_game(self.url)
        wine_e2e.check_game_started(self, game, self.url)
        return game


def flip_byte(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0xFF]))


def check_same_files(folder, source, extra=frozenset()):
    """The source's files in the folder byte for byte, and besides them only `extra`."""
    result = {name: data for name, (data, _) in tree(folder).items()}
    expected = {name: data for name, (data, _) in tree(source).items()}
    check(sorted(set(result) - extra) == sorted(expected),
          "the version holds %r, expected %r and %r" % (sorted(result), sorted(expected), sorted(extra)))
    for name, data in expected.items():
        check(result[name] == data, "%s differs from the version's source" % name)


def check_directx_ran(m, version):
    record = read_json(m.directx_record)
    check(record is not None, "the DirectX step did not run")
    folder = APPLICATION_FOLDER + "\\%d" % version
    check(record["working_folder"].lower() == folder.lower() and record["arguments"] == []
          and record["program"].lower().endswith("\\directx\\dxwebsetup.exe"),
          "the DirectX step ran as %r" % record)


def prepare_full(m, filler=0, upload_limit=0):
    """A fresh machine with the launcher installed, Fenwix VERSION packaged, shared and served."""
    m.install_launcher()
    source = m.version_source(VERSION, filler=filler)
    package, torrent = m.package("full", "--source", source, "--version", str(VERSION), "--announce", m.swarm.announce)
    m.swarm.add(torrent, m.packages)
    m.swarm.start(upload_limit)
    m.serve_files({"torrent_url": m.serve_torrent(torrent), "size": folder_size(package)})
    return source, package


# --- cases ---

def case_page_painted_while_waiting(m):
    """While start-up waits for the server (its calls run on the window's thread), the shown
    window already has its page area painted (the splash picture), not left black."""
    m.install_launcher()
    m.install_game()
    m.serve(faults={"initialise:Fenwix": {"delay_ms": 15000, "times": 1}})
    m.start([m.url])
    wait_for(lambda: m.last_status(0) == "checking fenwix", START_BUDGET, "the check of the game")
    window = m.window_id()
    time.sleep(2.0)
    check(m.event("frame_shown") is None, "the server's answer came before the picture")
    path = m.screenshot("wine_frame_waiting")
    x, y = m.x_origin(window)
    width, _, pixels = run_e2e.read_ppm(path)
    # The page's area: below the menu bar, above the status bar.
    samples = [pixels[((y + row) * width + x + column) * 3:((y + row) * width + x + column) * 3 + 3]
               for row in range(40, 380, 10) for column in range(20, 640, 10)]
    dark = sum(1 for p in samples if max(p) < 16)
    check(dark < len(samples) // 10, "%d of %d points of the page area are black" % (dark, len(samples)))
    m.wait_game(m.url)


def case_archive(m):
    """The Windows archive of a package, started in its folder without arguments: it unpacks the
    version's files there and ends 0; damaged, it ends non-zero at once (no box waits for
    anybody) and writes nothing."""
    source = m.version_source(VERSION, {"sub folder/Ünïcode name.txt": "wide\r\n".encode()}, filler=64 * 1024)
    package, = m.package("full", "--source", source, "--version", str(VERSION))
    archive = os.path.join(package, "%d.exe" % VERSION)
    for damaged in (False, True):
        folder = os.path.join(m.tmp, "damaged" if damaged else "whole")
        os.makedirs(folder)
        shutil.copy2(archive, folder)
        copy = os.path.join(folder, "%d.exe" % VERSION)
        if damaged:
            flip_byte(copy, os.path.getsize(copy) - 5000)
        started = time.monotonic()
        result = subprocess.run([m.wine, wine_e2e.windows_path(copy)], env=m.env, cwd=folder, timeout=START_BUDGET,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("%s archive: exit %d after %.1f s" % ("damaged" if damaged else "whole", result.returncode,
                                                    time.monotonic() - started))
        if damaged:
            check(result.returncode != 0, "the damaged archive ended with 0")
            check(os.listdir(folder) == ["%d.exe" % VERSION], "the damaged archive wrote %r" % os.listdir(folder))
        else:
            check(result.returncode == 0, "the archive ended with %d" % result.returncode)
            check_same_files(folder, source, {"%d.exe" % VERSION})


def case_fresh_install(m):
    """Click, both calls, the torrent file over HTTPS, the BitTorrent download with live progress
    (its picture kept), the unpack by the Windows archive, the DirectX step, the Wine registry's
    record, the game started."""
    source, package = prepare_full(m, filler=1536 * 1024, upload_limit=192 * 1024)
    clicked = time.monotonic()
    m.start([m.url])
    wait_for(lambda: m.event("frame_shown"), START_BUDGET, "the frame")

    def mid_download():
        text = m.last_status(1) or ""
        match = PROGRESS.match(text)
        return match and 15 <= int(match.group(1)) < 85 and text
    text = wait_for(mid_download, 90, "a progress text of 15% to 85%")
    time.sleep(0.5)  # let the window paint the text
    m.screenshot("wine_download_progress")
    check(m.last_status(0) == "downloading fenwix", "status field 0 is %r" % m.last_status(0))
    check(True in m.gauge_events(), "the gauge was not shown: %r" % m.gauge_events())
    total = folder_size(package) / 1048576.0
    check(" of %6.2f MB @ " % total in text, "the total is not %.2f MB: %r" % (total, text))

    m.wait_process_game()
    print("fresh install: click to the game's start %.1f s" % (time.monotonic() - clicked))
    texts = m.log_texts()
    folder = APPLICATION_FOLDER + "\\%d" % VERSION
    archive = folder + "\\%d.exe" % VERSION
    steps = ["MESS: Download New 'Fenwix'", "MESS: Downloading Finished", "MESS: Decompressing '%s'" % archive,
             "MESS: Updating DirectX '%s\\directx\\'" % folder]
    for line in steps:
        check(line in texts, "log line %r missing: %r" % (line, texts))
    order = [texts.index(line) for line in steps]
    check(order == sorted(order), "the steps ran out of order: %r" % texts)
    # Both calls, then the torrent file over HTTPS.
    calls = [(method, values.get("appname")) for method, values in m.json_calls()]
    check(("initialise", "Launcher") in calls and ("initialise", "Fenwix") in calls, "the JSON calls were %r" % calls)
    check(any(path == "/torrents/%d.torrent" % VERSION for _, path, _ in m.server.requests()),
          "the torrent file was not fetched")
    percentages = {int(PROGRESS.match(t).group(1)) for _, t in m.statuses(1) if PROGRESS.match(t or "")}
    check(len(percentages) >= 3, "the progress did not move: %r" % sorted(percentages))
    check(m.gauge_events()[-1] is False, "the gauge is still shown")
    # The version folder holds the unpacked game (the archive stays, the manifest goes).
    installed = m.unix_path(folder)
    check_same_files(installed, source, {"%d.exe" % VERSION})
    check_directx_ran(m, VERSION)
    check(m.record_of(VERSION) == "downloaded", "the record is %r" % m.record_of(VERSION))
    check(not os.path.exists(m.unix_path(APPLICATION_FOLDER + "\\%d.torrent" % VERSION)), "the torrent file is still there")
    check(not m.message_boxes(), "boxes shown: %r" % m.message_boxes())


def case_damaged_archive(m):
    """A package whose Windows archive was damaged before it was shared: the download completes,
    the archive ends with an error, and the launcher says so; nothing is recorded or started."""
    m.install_launcher()
    source = m.version_source(VERSION, filler=64 * 1024)
    package, = m.package("full", "--source", source, "--version", str(VERSION))
    flip_byte(os.path.join(package, "%d.exe" % VERSION), os.path.getsize(os.path.join(package, "%d.exe" % VERSION)) // 2)
    torrent = os.path.join(m.packages, "%d.torrent" % VERSION)
    result = subprocess.run([m.make_torrent, "--announce", m.swarm.announce, "-o", torrent, package],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
    m.swarm.add(torrent, m.packages)
    m.swarm.start()
    m.serve_files({"torrent_url": m.serve_torrent(torrent), "size": folder_size(package)})
    m.start([m.url])
    box = wait_for(lambda: next(iter(m.message_boxes()), None), START_BUDGET, "the unpack failure's box")
    check(box["caption"] == wine_e2e.CAPTION_ERROR and box["text"] == "couldn't unpack archive" and box["icon"] == "error",
          "the box was %r" % box)
    folder = APPLICATION_FOLDER + "\\%d" % VERSION
    texts = m.log_texts()
    check("MESS: Decompressing '%s\\%d.exe'" % (folder, VERSION) in texts, "no unpack line: %r" % texts)
    check(not any(t.startswith("MESS: Updating DirectX") or t.startswith("MESS: Launching Fenwix") for t in texts),
          "the install went on: %r" % texts)
    check(m.record_of(VERSION) is None, "the version was recorded: %r" % m.record_of(VERSION))
    check(sorted(os.listdir(m.unix_path(folder))) == ["%d.exe" % VERSION, "manifest"],
          "the version folder holds %r" % os.listdir(m.unix_path(folder)))
    check(not os.path.exists(m.game_record), "the game was started")


def case_patch(m):
    """An installed base and a newer version on the server: the compressed Windows patch is
    downloaded and applied over a copy of the base, the target recorded and started."""
    m.install_launcher()
    base = m.version_source(BASE, {"data/settings.cfg": b"quality=low\r\n", "readme.txt": b"Fenwix\r\n"})
    target = os.path.join(m.tmp, "versions", str(VERSION))
    shutil.copytree(base, target)
    with open(os.path.join(target, "data", "settings.cfg"), "wb") as f:
        f.write(b"quality=high\r\nshadows=on\r\n")
    os.makedirs(os.path.join(target, "levels", "coast"))
    with open(os.path.join(target, "levels", "coast", "harbour.map"), "wb") as f:
        f.write(b"harbour map " * 100)
    # A name outside the ANSI code page: the patch's files are copied by wide names.
    with open(os.path.join(target, "levels", "coast", "Ünïcode ☀ map.txt"), "wb") as f:
        f.write(b"sun\r\n")
    base_folder = m.install_base(BASE, base)
    before = tree(base_folder)
    package, torrent = m.package("patch", "--base", base, "--target", target, "--compressed",
                                 "--announce", m.swarm.announce)
    name = "patch_%d_%d" % (BASE, VERSION)
    m.swarm.add(torrent, m.packages)
    m.swarm.start()
    m.serve_files({"patches": [{"from": BASE, "torrent_url": m.serve_torrent(torrent), "size": folder_size(package)}]})
    m.start([m.url])
    m.wait_process_game()
    texts = m.log_texts()
    for line in ["MESS: Patch 'Fenwix'", "MESS: Downloading Finished",
                 "MESS: Patching 'fenwix' from '%d' to '%d' " % (BASE, VERSION)]:
        check(line in texts, "log line %r missing: %r" % (line, texts))
    check(not any(t.startswith("MESS: Updating DirectX") for t in texts), "the DirectX step ran after a patch")
    folder = m.unix_path(APPLICATION_FOLDER + "\\%d" % VERSION)
    check_same_files(folder, target, {name + ".exe"})
    check(tree(base_folder) == before, "the base version changed")
    check(m.record_of(VERSION) == "downloaded" and m.record_of(BASE) == "downloaded",
          "the records are %r and %r" % (m.record_of(VERSION), m.record_of(BASE)))
    check(not os.path.exists(m.unix_path(APPLICATION_FOLDER + "\\" + name)), "the patch folder is still there")
    check(not m.message_boxes(), "boxes shown: %r" % m.message_boxes())


def case_direct_mode(m):
    """File > "&Disable bittorrent" in the middle of a BitTorrent download (the question answered
    Yes through the X server): the package's files come from the folder beside the torrent over
    HTTPS and are installed; the game starts."""
    m.install_launcher()
    source = m.version_source(VERSION, filler=1536 * 1024)
    package, torrent = m.package("full", "--source", source, "--version", str(VERSION), "--announce", m.swarm.announce)
    m.swarm.add(torrent, m.packages)
    m.swarm.start(64 * 1024)
    for name in os.listdir(package):
        with open(os.path.join(package, name), "rb") as f:
            m.served["torrents/%d/%s" % (VERSION, name)] = f.read()
    m.serve_files({"torrent_url": m.serve_torrent(torrent), "size": folder_size(package)})
    m.start([m.url], answers=["default", "yes"])
    wait_for(lambda: m.last_status(0) == "downloading fenwix" and PROGRESS.match(m.last_status(1) or ""), 90,
             "the BitTorrent download")
    m.player.wait_idle(START_BUDGET)
    m.menu_command("f", "d", DISABLE_BITTORRENT)
    m.wait_process_game()
    paths = [p for _, p, _ in m.server.requests() if p.startswith("/torrents/%d/" % VERSION)]
    check(paths == ["/torrents/%d/manifest" % VERSION, "/torrents/%d/%d.exe" % (VERSION, VERSION)],
          "files fetched directly: %r" % paths)
    texts = m.log_texts()
    folder = APPLICATION_FOLDER + "\\%d" % VERSION
    # The transfer names the folder by the server's spelling of the application, the unpack by
    # the link's: one folder on Windows.
    line = ("MESS: Downloading File 'https://localhost:%d/torrents/%d/%d.exe' to '%s\\%d.exe'"
            % (m.server.https_port, VERSION, VERSION, folder, VERSION))
    check(line.lower() in [t.lower() for t in texts], "no direct transfer line: %r" % texts)
    check("MESS: Decompressing '%s\\%d.exe'" % (folder, VERSION) in texts, "no unpack line: %r" % texts)
    check_same_files(m.unix_path(folder), source, {"%d.exe" % VERSION})
    check_directx_ran(m, VERSION)
    check(m.record_of(VERSION) == "downloaded", "the record is %r" % m.record_of(VERSION))
    question = [b for b in m.message_boxes() if b.get("caption") == "start direct download?"]
    check(len(question) == 1 and question[0]["answer"] == "yes", "the question was %r" % m.message_boxes())
    check(any(r.get("event") == "menu_check" and r.get("id") == DISABLE_BITTORRENT and r.get("checked") is True
              for r in m.records()), "direct mode was not ticked in the menu")


def case_verify_uninstall(m):
    """An installed version with a damaged and a missing file: File > Verify Installation fetches
    them again from the swarm; then Uninstall > TheFenwix, the version chosen in the dialog through
    the X server, removes its folder and record."""
    m.install_launcher()
    source = m.version_source(VERSION, {"data/settings.cfg": b"quality=high\r\n"}, filler=256 * 1024)
    folder = m.install_base(VERSION, source)
    torrent = os.path.join(m.tmp, "filecheck_%d.torrent" % VERSION)
    result = subprocess.run([m.make_torrent, "--announce", m.swarm.announce, "-o", torrent, source],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
    m.swarm.add(torrent, os.path.dirname(source))
    # The repair takes seconds: the box that says it starts is answered before the one that says
    # it ended comes (nested boxes of one caption are not told apart by the player).
    m.swarm.start(24 * 1024)
    m.serve_files({"filechecks": [{"version": VERSION, "torrent_url": m.serve_torrent(torrent),
                                   "size": folder_size(source)}]})
    m.start([m.url], answers=["default", "default", "leave"])
    m.wait_process_game()
    m.wait_log("MESS: fenwix Finished with Exit Code 0")
    flip_byte(os.path.join(folder, "data.pak"), 100000)
    os.remove(os.path.join(folder, "data", "settings.cfg"))
    m.restore_from_tray()
    m.menu_command("f", "v", VERIFY_COMMAND)
    repaired = wait_for(lambda: next((b for b in m.boxes() if b.get("caption") == FILECHECK
                                      and b["text"] == "installation repaired"), None), 120, "the repair")
    check(repaired["icon"] == "information", "the box was %r" % repaired)
    texts = [b["text"] for b in m.boxes() if b.get("caption") == FILECHECK]
    check(texts == ["filecheck failed, repairing installation", "installation repaired"], "boxes %r" % texts)
    check_same_files(folder, source)

    m.menu_command("u", "t", UNINSTALL_COMMAND)
    # The player chooses by keys here: the controls' places the dialog reports are those of its
    # own layout, which Wine's list and text sizes move by some pixels, so a click may miss the row.
    wait_for(lambda: any(r.get("dialog") == "uninstall_dialog" for r in m.events("dialog_shown")), 30,
             "the uninstall dialog shown")
    window = m.x_window("Uninstall application", timeout=30)
    time.sleep(0.5)
    m.screenshot("wine_uninstall_dialog")
    m.xdotool("windowfocus", "--sync", str(window))
    # The dialog opens with the focus on OK (a list that takes the focus may choose its first row
    # by itself): back to the list, then its first row.
    m.xdotool("key", "--clearmodifiers", "shift+Tab")
    time.sleep(0.3)
    m.xdotool("key", "--clearmodifiers", "Home")
    time.sleep(0.3)
    m.xdotool("key", "--clearmodifiers", "Return")
    dialog = wait_for(lambda: next((b for b in m.boxes() if b.get("dialog") == "uninstall_dialog"), None), 30,
                      "the uninstall dialog")
    check(dialog["answer"] == "ok" and dialog["values"]["select"] == str(VERSION), "the dialog was %r" % dialog)
    m.wait_log("MESS: Removing 'Fenwix' '%d'" % VERSION, 30)
    wait_for(lambda: not os.path.exists(folder), 30, "the version folder to go")
    check(m.record_of(VERSION) is None, "the record is still there: %r" % m.record_of(VERSION))
    check(not [b for b in m.message_boxes() if b.get("caption") != FILECHECK], "boxes shown: %r" % m.boxes())


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    wine_e2e.CASES.clear()
    wine_e2e.CASES.update(CASES)
    wine_e2e.machine_class = life_machine
    return wine_e2e.main()


if __name__ == "__main__":
    sys.exit(main())
