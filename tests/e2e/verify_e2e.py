#!/usr/bin/env python3
"""End-to-end cases of verifying, repairing and uninstalling an installed version: the real
launcher.exe under its own Xvfb starts the installed game, then File > Verify Installation lets its
torrent session check the version folder against the substitute game server's file-check torrent,
fetching what is missing or damaged from a real local swarm (opentracker and velqo-seeder on
127.0.0.1); Uninstall > TheFenwix removes a version through the uninstall dialog.

Usage: verify_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import CAPTION_ERROR, check, failure, run_main, wait_for  # noqa: E402
from road_e2e import catalogue  # noqa: E402
from install_e2e import VERSION, APPLICATION_KEY, folder_size, install_road, report_install_failure, tree  # noqa: E402,E501

CAPTION = "Filecheck"
VERIFIED = "installation verified successfully"
REPAIRING = "filecheck failed, repairing installation"
REPAIRED = "installation repaired"
REINSTALLING = "filecheck failed, file repairs would require more data than a reinstall, reinstalling"
SESSION_EXPIRED = "could not connect to server, has your session expired?"
VERIFY_COMMAND = 24
VERIFICATION_STARTED = 27
UNINSTALL_COMMAND = 14


class verify_road(install_road):
    """The install fixture plus an installed version, its file-check torrent and the menus."""

    def installed(self, filecheck_size=None, seed=True):
        """Fenwix VERSION installed and recorded (a copy of its source folder), the file-check
        torrent of the source served and, with `seed`, shared by the swarm."""
        self.install()
        source = self.version_source(VERSION, {"data/settings.cfg": b"quality=high\n"}, filler=256 * 1024)
        shutil.copytree(source, self.version_folder(VERSION), symlinks=True)
        self.record_version(VERSION)
        size = folder_size(source) if filecheck_size is None else filecheck_size
        served = catalogue()
        served["applications"]["Fenwix"]["filechecks"] = [
            {"version": VERSION, "torrent_url": "{https}/torrents/filecheck_%d.torrent" % VERSION, "size": size}]
        s = self.make_swarm()
        torrent = os.path.join(self.tmp, "filecheck_%d.torrent" % VERSION)
        result = subprocess.run([self.make_torrent, "--announce", s.announce, "-o", torrent, source],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        self.serve_torrent(torrent)
        if seed:
            s.add(torrent, os.path.dirname(source))
        return source, served

    def start_installed(self, served, answers=None):
        """Serves the catalogue, clicks the play link, and waits until the installed game has run."""
        self.swarm.start()
        self.serve_install(served)
        self.click_download(answers=answers)
        self.check_game(VERSION)
        wait_for(lambda: self.log_has_prefix("MESS: fenwix Finished with Exit Code 0"), 10, "the game's end")

    def log_has_prefix(self, prefix):
        return any(t.startswith(prefix) for t in self.log_texts())

    def verify(self):
        self.wait_frame()
        self.menu_command("f", "v", VERIFY_COMMAND)

    def filecheck_boxes(self):
        return [b for b in self.boxes() if b.get("caption") == CAPTION]

    def wait_filecheck_box(self, text, timeout=60):
        return wait_for(lambda: next((b for b in self.filecheck_boxes() if b["text"] == text), None)
                        or (self.process.poll() is not None and "ended"), timeout, "the box %r" % text)


def check_box(box, text, icon):
    check(box != "ended", "the launcher ended")
    check(box["text"] == text and box["icon"] == icon and box["buttons"] == "ok", "box %r" % box)


def check_no_other_boxes(f):
    others = [b for b in f.boxes() if b.get("caption") != CAPTION]
    check(not others, "boxes shown: %r" % others)


def check_verification_ended(f):
    """The watch has stopped: gauge hidden, status texts cleared."""
    check(f.gauge_events() and f.gauge_events()[-1] is False, "the gauge is still shown: %r" % f.gauge_events())
    check(f.last_status(0) == "" and f.last_status(1) in (None, ""), "status texts %r" % f.statuses()[-4:])


def check_same_files(folder, source, exact=True):
    """Every file of the source is in the folder byte for byte (and, with `exact`, nothing else)."""
    result = {name: data for name, (data, _) in tree(folder).items()}
    expected = {name: data for name, (data, _) in tree(source).items()}
    check(not exact or sorted(result) == sorted(expected),
          "the version holds %r, expected %r" % (sorted(result), sorted(expected)))
    check(set(expected) <= set(result), "missing: %r" % sorted(set(expected) - set(result)))
    for name, data in expected.items():
        check(result[name] == data, "%s differs from the version's source" % name)


# --- cases ---

def case_intact(f):
    """An intact install is checked and verified: no repair, nothing fetched."""
    source, served = f.installed(seed=False)
    f.start_installed(served)
    f.verify()
    box = f.wait_filecheck_box(VERIFIED)
    check_box(box, VERIFIED, "information")
    check([b["text"] for b in f.filecheck_boxes()] == [VERIFIED], "boxes %r" % f.filecheck_boxes())
    texts = f.log_texts()
    folder = os.path.join(f.home, "Program Files", "Velqo", "fenwix")
    check("MESS: Verifying '%s' 'Fenwix' %d" % (folder, VERSION) in texts, "no verifying line: %r" % texts)
    check("MESS: Verifying Success" in texts, "no success line: %r" % texts)
    check("downloading" not in [t for _, t in f.statuses(0)], "something was fetched: %r" % f.statuses(0))
    check_verification_ended(f)
    check_same_files(f.version_folder(VERSION), source)
    check_no_other_boxes(f)
    f.stop_launcher()


def case_repair(f):
    """A damaged byte in one file and a deleted file are fetched again from the swarm."""
    source, served = f.installed()
    f.start_installed(served)
    folder = f.version_folder(VERSION)
    with open(os.path.join(folder, "data.pak"), "r+b") as data:
        data.seek(100000)
        byte = data.read(1)
        data.seek(100000)
        data.write(bytes([byte[0] ^ 0xFF]))
    os.remove(os.path.join(folder, "data", "settings.cfg"))
    os.chmod(os.path.join(folder, "fenwix.exe"), 0o555)  # read-only files are made writable first
    f.verify()
    check_box(f.wait_filecheck_box(REPAIRING), REPAIRING, "error")
    check_box(f.wait_filecheck_box(REPAIRED), REPAIRED, "information")
    check([b["text"] for b in f.filecheck_boxes()] == [REPAIRING, REPAIRED], "boxes %r" % f.filecheck_boxes())
    texts = f.log_texts()
    check(texts.index("MESS: Verifying Repairing") < texts.index("MESS: Verifying Repaired"), "log %r" % texts)
    check("MESS: Verifying Reinstall" not in texts, "a reinstall was logged")
    check_verification_ended(f)
    check_same_files(folder, source)
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    check_no_other_boxes(f)
    f.stop_launcher()


def case_size_zero_repairs(f):
    """Without a size from the server nothing is too large to repair: an emptied version folder
    is fetched again whole."""
    source, served = f.installed(filecheck_size=0)
    f.start_installed(served)
    folder = f.version_folder(VERSION)
    shutil.rmtree(folder)
    os.makedirs(folder)
    f.verify()
    check_box(f.wait_filecheck_box(REPAIRED), REPAIRED, "information")
    check([b["text"] for b in f.filecheck_boxes()] == [REPAIRING, REPAIRED], "boxes %r" % f.filecheck_boxes())
    check("MESS: Verifying Reinstall" not in f.log_texts(), "a reinstall was logged")
    check_same_files(folder, source)
    check_no_other_boxes(f)
    f.stop_launcher()


def case_reinstall(f):
    """A repair larger than the server's size for a full install removes the version and installs
    it anew: the full package from the swarm, unpacked, recorded, and the game starts again."""
    source, served = f.installed(filecheck_size=1024)
    package, torrent = f.full_package(VERSION, source, f.swarm.announce)
    f.swarm.add(torrent, f.packages)
    served["applications"]["Fenwix"].update({"torrent_url": f.serve_torrent(torrent), "size": folder_size(package)})
    f.start_installed(served)
    os.remove(f.game_record)
    os.remove(os.path.join(f.version_folder(VERSION), "data.pak"))
    f.verify()
    check_box(f.wait_filecheck_box(REINSTALLING), REINSTALLING, "error")
    f.wait_log("MESS: Removing 'Fenwix' '%d'" % VERSION, 10)
    f.wait_log("MESS: Download New 'Fenwix'", 20)
    # Installed again from the package, recorded, and started.
    f.check_game(VERSION)
    texts = f.log_texts()
    order = [texts.index(line) for line in ("MESS: Verifying Reinstall", "MESS: Removing 'Fenwix' '%d'" % VERSION,
                                            "MESS: Download New 'Fenwix'", "MESS: Downloading Finished")]
    check(order == sorted(order), "the steps ran out of order: %r" % texts)
    check([b["text"] for b in f.filecheck_boxes()] == [REINSTALLING], "boxes %r" % f.filecheck_boxes())
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    check_same_files(f.version_folder(VERSION), source, exact=False)
    f.stop_launcher()


def case_filecheck_refused(f):
    """The server refuses the file check: the session box, and nothing is checked."""
    _, served = f.installed(seed=False)
    del served["applications"]["Fenwix"]["filechecks"]
    f.start_installed(served)
    f.verify()
    box = wait_for(lambda: next((b for b in f.boxes() if b.get("kind") == "message_box"), None), 20, "the box")
    check(box["caption"] == CAPTION_ERROR and box["text"] == SESSION_EXPIRED and box["icon"] == "error", "box %r" % box)
    folder = os.path.join(f.home, "Program Files", "Velqo", "fenwix")
    f.wait_log("EROR: Could not query server about '%s' 'Fenwix' %d" % (folder, VERSION), 10)
    time.sleep(1)
    check(len(f.boxes()) == 1, "boxes %r" % f.boxes())
    check(VERIFICATION_STARTED not in f.commands(), "the verification started")
    check(not any("filecheck_" in path for _, path, _ in f.server.requests()), "the torrent was fetched")
    f.stop_launcher()


def case_uninstall_dialog(f):
    """Uninstall > TheFenwix, the version chosen: its folder and record go, the launch settings
    stay, and the verify command is no longer available."""
    _, served = f.installed(seed=False)
    f.reg("add", APPLICATION_KEY, "/v", "width", "/d", "1024", "/f")
    f.start_installed(served, answers=["select=%d" % VERSION])
    f.wait_frame()
    f.menu_command("u", "t", UNINSTALL_COMMAND)
    dialog = wait_for(lambda: next((b for b in f.boxes() if b.get("dialog") == "uninstall_dialog"), None), 20,
                      "the uninstall dialog")
    check(dialog["caption"] == "Uninstall application" and dialog["answer"] == "ok"
          and dialog["values"]["versions"] == [str(VERSION)] and dialog["values"]["select"] == str(VERSION),
          "the dialog was %r" % dialog)
    f.wait_log("MESS: Removing 'Fenwix' '%d'" % VERSION, 10)
    # The record goes first (a launcher ended midway leaves no record of a half-deleted folder),
    # then the folder.
    wait_for(lambda: f.registry_default(VERSION) is None, 10, "the record to go")
    wait_for(lambda: not os.path.exists(f.version_folder(VERSION)), 10, "the version folder to go")
    result = subprocess.run([f.reg_tool, "query", APPLICATION_KEY, "/v", "width"], capture_output=True, text=True,
                            timeout=30, env=dict(os.environ, VELQO_HOME=f.home))
    check(result.returncode == 0 and "1024" in result.stdout, "the launch settings are gone: %r" % result.stdout)
    # File > Verify Installation is greyed out now: the menu shows it so, and choosing it does nothing.
    opened = f.menu("f")
    verify_item = next(i for i in opened["items"] if i["id"] == VERIFY_COMMAND)
    check(verify_item["enabled"] is False, "the verify item is %r in %r" % (verify_item, opened))
    f.menu("f", "v")
    time.sleep(1.0)
    f.xdotool("key", "Escape")
    check(VERIFY_COMMAND not in f.commands(), "the verify command ran: %r" % f.commands())
    check(len(f.boxes()) == 1, "boxes %r" % f.boxes())
    f.stop_launcher()


def case_uninstall_nothing_chosen(f):
    """The uninstall dialog confirmed at once, no version chosen: it removes nothing (a list that
    came up with a version selected would remove that one)."""
    _, served = f.installed(seed=False)
    f.start_installed(served, answers=["ok"])
    f.wait_frame()
    f.menu_command("u", "t", UNINSTALL_COMMAND)
    dialog = wait_for(lambda: next((b for b in f.boxes() if b.get("dialog") == "uninstall_dialog"), None), 20,
                      "the uninstall dialog")
    check(dialog["answer"] == "ok" and dialog["values"]["select"] == "", "the dialog was %r" % dialog)
    time.sleep(1.0)
    check(f.registry_default(VERSION) == "downloaded" and os.path.isdir(f.version_folder(VERSION)),
          "the version was removed: record %r" % f.registry_default(VERSION))
    check(not f.log_has_prefix("MESS: Removing"), "the log says %r" % f.log_texts()[-3:])
    f.stop_launcher()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(run_main(CASES, verify_road, report_install_failure))
