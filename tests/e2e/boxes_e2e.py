#!/usr/bin/env python3
"""End-to-end cases of the launcher's boxes that only a condition of the machine or of the page
brings: each is shown for real on a desktop (Xvfb and openbox), seen in a screenshot and answered
through the X server by the fixture's player; the launcher then goes on, or ends cleanly on SIGTERM.

Usage: boxes_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
       boxes_e2e.py --list
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import fcntl
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, run_main, wait_for  # noqa: E402
from road_e2e import OLDER, VERSION, catalogue, small_torrent  # noqa: E402
from install_e2e import (folder_size, full_catalogue, install_base, patch_catalogue, patch_sources, prepare_full,  # noqa: E402
                         report_install_failure)
from direct_e2e import direct_road, prepare as prepare_direct  # noqa: E402

CAPTION_ERROR = "The Fenwix Launcher Error"
LINK_PAGE = """<html><body>
<a href="#nowhere"><font size="7">NOWHERE NOWHERE</font></a>
</body></html>
"""


class boxes_road(direct_road):
    def __init__(self, args, case):
        super().__init__(args, case)
        self.real_boxes = True
        self.immutable = []  # files made immutable, made ordinary again at the end

    def make_immutable(self, path):
        """A file that nobody, root included, may delete (the file system's immutable flag)."""
        result = subprocess.run(["chattr", "+i", path], capture_output=True, text=True, timeout=20)
        check(result.returncode == 0, "chattr +i failed (the sandbox's file system must keep the flag): "
              + result.stderr)
        self.immutable.append(path)

    def close(self):
        for path in self.immutable:
            subprocess.run(["chattr", "-i", path], capture_output=True, timeout=20)
        super().close()

    def shown_boxes(self, captions, count, timeout=60):
        """The first `count` boxes of those captions, once they have been shown and answered."""
        def answered():
            found = [r for r in self.records() if r.get("kind") == "message_box" and r.get("caption") in captions
                     and "answer" in r]
            return found[:count] if len(found) >= count else None
        return wait_for(answered, timeout, "%d boxes %r answered" % (count, sorted(captions)))

    def serve_patch(self, base, target):
        """The patch from base to target, shared by the local swarm and offered by the server."""
        s = self.make_swarm()
        package, torrent = self.package("patch", "--base", base, "--target", target, "--announce", s.announce)
        s.add(torrent, self.packages)
        s.start()
        self.serve_install(patch_catalogue(self.serve_torrent(torrent), folder_size(package)))


# Each row brings its box about and returns (caption, pattern of the text, icon).

def undefined_link(f):
    """A link of the page that the launcher does not know."""
    shown = f.start_frame(page=LINK_PAGE)
    # Clicked again, somewhere else on the link, while the click brought no box (the window may
    # take the first click for its activation).
    for attempt in range(4):
        f.xdotool("windowactivate", "--sync", str(f.window_id()))
        f.xdotool("mousemove", "--sync", str(shown["client_x"] + 40 + 9 * attempt), str(shown["client_y"] + 20))
        time.sleep(0.3)
        f.xdotool("click", "1")
        if f.x_window("Message", timeout=4, quiet=True) is not None or f.events("link"):
            break
    return "Message", re.escape("undefined link"), "information"


def application_path_blocked(f):
    """A file stands where the game's folder must be made."""
    f.install()
    os.makedirs(os.path.dirname(f.application_folder()), exist_ok=True)
    with open(f.application_folder(), "w") as blocker:
        blocker.write("not a folder\n")
    f.serve(catalogue())
    f.click()
    return CAPTION_ERROR, re.escape('could not create application path"%s"' % f.application_folder()), "error"


def not_enough_disk_space(f):
    """A patch onto an installed version bigger than the disk's free space (a sparse file)."""
    f.install()
    folder = f.version_folder(OLDER)
    os.makedirs(folder)
    with open(os.path.join(folder, "huge.pak"), "wb") as huge:
        huge.truncate(1 << 42)  # 4 TiB, taking no room on the disk
    f.record_version(OLDER)
    name = "%d_%d.torrent" % (OLDER, VERSION)
    f.serve(catalogue(patches=[{"from": OLDER, "torrent_url": "{https}/torrents/" + name, "size": 1300}]),
            files={"torrents/" + name: small_torrent(name[:-len(".torrent")], b"fenwix patch " * 100)})
    f.click()
    return CAPTION_ERROR, r"Not enough disk space for Fenwix %d: \d+ MB needed in .+, \d+ MB free\." % VERSION, "error"


def another_launcher_installing(f):
    """Another launcher holds the install lock for longer than the (shortened) wait."""
    prepare_full(f)
    f.lock = open(os.path.join(f.home, "install.lock"), "a")
    fcntl.flock(f.lock, fcntl.LOCK_EX)
    f.click_download(extra={"VELQO_INSTALL_LOCK_WAIT_MS": "3000"})
    return (CAPTION_ERROR, re.escape("Another launcher is installing Fenwix at the moment. Please try again when it "
                                     "has finished."), "error")


def torrent_not_served(f):
    """The server names a torrent file that it does not have."""
    f.install()
    served = catalogue()
    served["applications"]["Fenwix"]["torrent_url"] = "{https}/torrents/gone.torrent"
    f.serve(served)
    f.click()
    return CAPTION_ERROR, re.escape("Failed to start download."), "error"


def uninstall_chosen(f, version):
    """Fenwix current, recorded and started (its sample game ends at once), `version` recorded too;
    then Uninstall > "&TheFenwix" with `version` chosen in the dialog."""
    f.install_game(VERSION)
    f.record_version(version)
    f.serve(catalogue())
    f.click({"VELQO_SAMPLE_GAME_EXIT": "0"}, answers=["select=%d" % version])
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 30)
    f.menu_command("u", "t", 14)


def version_folder_missing(f):
    """The version chosen in the uninstall dialog is recorded, but its folder was removed by hand."""
    f.install()
    uninstall_chosen(f, OLDER)
    return CAPTION_ERROR, re.escape('directory "%s" does not exist' % f.version_folder(OLDER)), "error"


def version_file_undeletable(f):
    """The version chosen in the uninstall dialog holds a file that cannot be deleted: the file and
    its folder stay, each with its box."""
    f.install()
    folder = f.version_folder(OLDER)
    os.makedirs(folder)
    with open(os.path.join(folder, "locked.pak"), "wb") as locked:
        locked.write(b"held by the file system\n")
    f.make_immutable(os.path.join(folder, "locked.pak"))
    uninstall_chosen(f, OLDER)
    return [(CAPTION_ERROR, re.escape('could not delete file"%s"' % os.path.join(folder, "locked.pak")), "error"),
            (CAPTION_ERROR, re.escape('could not delete directory"%s"' % folder), "error")]


def patch_needs_folder_where_file_is(f):
    """A patch adds a file in a folder where the installed version has a plain file of that name."""
    f.install()
    base, target = patch_sources(f)
    with open(os.path.join(install_base(f, base), "levels"), "w") as stray:
        stray.write("a file where the patch needs a folder\n")
    f.serve_patch(base, target)
    f.click_download()
    folder = os.path.join(f.version_folder(VERSION), "levels", "coast")
    return [(CAPTION_ERROR, re.escape('could not create directory"%s"' % folder), "error"),
            (CAPTION_ERROR, re.escape("couldn't patch application"), "error")]


def patch_file_where_folder_is(f):
    """A patch replaces a file where the installed version has a folder of that name: that file is
    not copied, the rest of the patch goes on."""
    f.install()
    base, target = patch_sources(f)
    settings = os.path.join(install_base(f, base), "data", "settings.cfg")
    os.chmod(settings, 0o644)
    os.remove(settings)
    os.makedirs(settings)
    with open(os.path.join(settings, "stray.txt"), "w") as stray:
        stray.write("a folder where the patch has a file\n")
    f.serve_patch(base, target)
    f.click_download()
    return CAPTION_ERROR, re.escape('could not copy file"settings.cfg"'), "error"


def direct_folder_blocked(f):
    """In direct mode a file stands where the download's folder must be made."""
    prepare_direct(f, filler=0, seeder_rate=0, direct_rate=0, swarm=False)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    folder = os.path.join(f.home, "Program Files", "Velqo", "Fenwix", str(VERSION))
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder, "w") as blocker:
        blocker.write("not a folder\n")
    f.click_download()
    # The manifest has nowhere to go: the download ends there, as a failed download.
    return [(CAPTION_ERROR, re.escape('could not create directory"%s"' % folder), "error"),
            (CAPTION_ERROR, re.escape("Failed to start download. Check Firewall and Internet options."), "error")]


def damaged_archive(f):
    """The full package's archive arrives damaged: it does not unpack."""
    f.install()
    package, _ = f.full_package(VERSION, f.version_source(VERSION), f.make_swarm().announce)
    with open(os.path.join(package, "%d.exe" % VERSION), "wb") as archive:
        archive.write(b"MZ damaged in transit " * 64)
    f.serve_install(full_catalogue(f.share_changed_package(package, "damaged"), folder_size(package)))
    f.click_download()
    return CAPTION_ERROR, re.escape("couldn't unpack archive"), "error"


ROWS = {
    "undefined_link": undefined_link,
    "application_path_blocked": application_path_blocked,
    "not_enough_disk_space": not_enough_disk_space,
    "another_launcher_installing": another_launcher_installing,
    "torrent_not_served": torrent_not_served,
    "version_folder_missing": version_folder_missing,
    "version_file_undeletable": version_file_undeletable,
    "patch_needs_folder_where_file_is": patch_needs_folder_where_file_is,
    "patch_file_where_folder_is": patch_file_where_folder_is,
    "direct_folder_blocked": direct_folder_blocked,
    "damaged_archive": damaged_archive,
}


def run_row(bring_about):
    def case(f):
        expected = bring_about(f)
        expected = expected if isinstance(expected, list) else [expected]
        boxes = f.shown_boxes({caption for caption, _, _ in expected}, len(expected))
        for (caption, pattern, icon), box in zip(expected, boxes):
            check(box["caption"] == caption and re.fullmatch(pattern, box["text"]) is not None,
                  "the box is %r, expected %r %r" % (box, caption, pattern))
            check(box["shown"] is True and box["icon"] == icon and box["buttons"] == "ok" and box["answer"] == "ok",
                  "the box was %r" % box)
            check(any(r.get("text") == box["text"] for r, _, _ in f.player.shots), "no screenshot of %r" % box["text"])
        f.player.wait_idle()
        f.player.check_answered()
        if f.process.poll() is None:
            f.process.send_signal(signal.SIGTERM)
        f.wait_exit(20)
        texts = f.log_texts()
        check(texts and texts[-1] == "MESS: Closedown", "the last log line is %r" % texts[-1:])
    return case


CASES = {name: run_row(row) for name, row in ROWS.items()}


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(";".join(sorted(CASES)))
        sys.exit(0)
    sys.exit(run_main(CASES, boxes_road, report_install_failure))
