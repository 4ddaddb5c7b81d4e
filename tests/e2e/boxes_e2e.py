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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, run_main, wait_for  # noqa: E402
from road_e2e import OLDER, VERSION, catalogue, small_torrent  # noqa: E402
from install_e2e import install_road, prepare_full, report_install_failure  # noqa: E402

CAPTION_ERROR = "The Fenwix Launcher Error"
LINK_PAGE = """<html><body>
<a href="#nowhere"><font size="7">NOWHERE NOWHERE</font></a>
</body></html>
"""


class boxes_road(install_road):
    def __init__(self, args, case):
        super().__init__(args, case)
        self.real_boxes = True

    def shown_box(self, caption, timeout=60):
        """The first box of that caption, once it has been shown and answered."""
        def answered():
            found = [r for r in self.records() if r.get("kind") == "message_box" and r.get("caption") == caption
                     and "answer" in r]
            return found[0] if found else None
        return wait_for(answered, timeout, "the box %r answered" % caption)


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


ROWS = {
    "undefined_link": undefined_link,
    "application_path_blocked": application_path_blocked,
    "not_enough_disk_space": not_enough_disk_space,
    "another_launcher_installing": another_launcher_installing,
}


def run_row(bring_about):
    def case(f):
        caption, pattern, icon = bring_about(f)
        box = f.shown_box(caption)
        check(re.fullmatch(pattern, box["text"]) is not None, "the box's text is %r" % box["text"])
        check(box["shown"] is True and box["icon"] == icon and box["buttons"] == "ok" and box["answer"] == "ok",
              "the box was %r" % box)
        check(any(r.get("caption") == caption for r, _, _ in f.player.shots), "no screenshot of %r" % caption)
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
