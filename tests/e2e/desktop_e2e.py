#!/usr/bin/env python3
"""End-to-end cases of what a player sees, on a desktop: Xvfb with a real window manager
(openbox) and, where a case wants one, a real tray host (trayer). Boxes and dialogs are shown for
real and answered through the X server (the fixture's player); the window's state is read from
the X server (map state, WM_STATE, _NET_WM_STATE), never from the launcher's own events.

Usage: desktop_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
       desktop_e2e.py --list
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, desktop, run_main, wait_for, x_environment, xvfb  # noqa: E402
from road_e2e import VERSION, catalogue  # noqa: E402
from install_e2e import prepare_full, report_install_failure  # noqa: E402
from instance_e2e import instance_road  # noqa: E402



class desktop_road(instance_road):
    def __init__(self, args, case):
        super().__init__(args, case)
        self.real_boxes = True
        self.frame_window = None

    def with_desktop(self, tray):
        self.display = xvfb()
        self.desk = desktop(self.display.display, tray)

    def show_frame(self, extra=None, answers=None):
        """Fenwix installed and current: the launcher shows its window and waits."""
        self.install()
        self.install_game(VERSION)
        self.serve(catalogue())
        self.click(dict({"VELQO_SAMPLE_GAME_EXIT": "0"}, **(extra or {})), answers)
        shown = wait_for(lambda: self.event("frame_shown") or self.process.poll() is not None, 30, "the frame")
        check(shown is not True and self.event("frame_shown"), "the launcher ended: %r" % self.records())
        self.frame_window = self.x_frame()
        return self.event("frame_shown")

    def idle_frame(self, answers=()):
        """Fenwix missing and its torrent broken (run_e2e's start): the launcher asks "Start when
        downloaded?", shows that the download could not start, and waits with its window shown.
        The player answers both by their default buttons, then takes `answers`."""
        self.start_frame()
        wait_for(lambda: self.box_records("The Fenwix Launcher Error"), 30, "the download's failure box answered")
        self.player.answers.extend(answers)
        self.frame_window = self.x_frame()

    def x_frame(self):
        """The frame's X window, shown or not: the window of that title that the window manager
        manages (it has WM_STATE) and has the frame's width."""
        def find():
            result = subprocess.run(["xdotool", "search", "--name", "^theFenwix Launcher$"], capture_output=True,
                                    text=True, timeout=20, env=x_environment(self.display.display))
            for window in sorted((int(i) for i in result.stdout.split()), reverse=True):
                width = re.search(r"Width: (\d+)", self.xwininfo(window))
                if width and int(width.group(1)) == self.event("frame_shown")["width"]:
                    return window
            return None
        return wait_for(find, 15, "the frame's X window")

    # The frame's state as the X server has it.
    def frame_state(self):
        info = self.xwininfo(self.frame_window)
        properties = subprocess.run(["xprop", "-id", str(self.frame_window), "WM_STATE", "_NET_WM_STATE"],
                                    capture_output=True, text=True, timeout=20,
                                    env=x_environment(self.display.display)).stdout
        if "Map State: IsViewable" in info:
            return "shown"
        if "Iconic" in properties or "_NET_WM_STATE_HIDDEN" in properties:
            return "minimised"
        return "hidden"

    def wait_state(self, state, timeout=10):
        wait_for(lambda: self.frame_state() == state, timeout, "the window %s (it is %s)" % (state, self.frame_state()))

    def tray_icon(self):
        """The launcher's icon embedded in the tray host's panel: (window, x, y, width, height),
        or None while there is none on the screen."""
        env = x_environment(self.display.display)
        panels = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^panel$"], capture_output=True,
                                text=True, timeout=20, env=env).stdout.split()
        for panel in panels:
            tree = subprocess.run(["xwininfo", "-tree", "-id", panel], capture_output=True, text=True, timeout=20,
                                  env=env).stdout
            for line in tree.splitlines():
                match = re.match(r'\s+(0x[0-9a-f]+) "launcher\.exe".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
                if match and int(match.group(2)) > 4 and self.x_window_shown(int(match.group(1), 16)):
                    return (int(match.group(1), 16), int(match.group(4)), int(match.group(5)), int(match.group(2)),
                            int(match.group(3)))
        return None

    def click_tray(self, button, repeat=1):
        icon = wait_for(self.tray_icon, 15, "the tray icon")
        # A pointer already in place never reports the motion that --sync waits for.
        self.xdotool("mousemove", "0", "0")
        self.xdotool("mousemove", "--sync", str(icon[1] + icon[3] // 2), str(icon[2] + icon[4] // 2))
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", str(button))

    def tray_menu(self, *keys):
        """Right-click on the tray icon, then an item by its underlined letter or the arrow keys,
        once the menu is on the screen."""
        before = self.override_windows()
        self.click_tray(3)
        wait_for(lambda: self.override_windows() - before, 10, "the tray menu")
        time.sleep(0.3)
        self.screenshot("%s-tray-menu" % self.case)
        for key in keys:
            self.xdotool("key", key)

    def override_windows(self):
        """The viewable windows that the window manager does not manage (menus, pop-ups)."""
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=20,
                              env=x_environment(self.display.display)).stdout
        found = set()
        for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            attributes = self.xwininfo(int(window, 16))
            if "Override Redirect State: yes" in attributes and "Map State: IsViewable" in attributes:
                found.add(window)
        return found

    def count(self, event):
        return len([r for r in self.records() if r.get("kind") == "event" and r.get("event") == event])

    def box_records(self, caption=None):
        return [r for r in self.records() if r.get("kind") in ("message_box", "dialog", "wx_dialog")
                and r.get("shown") and (caption is None or r.get("caption") == caption)]

    def check_closed_down(self, how, timeout=15):
        code = self.wait_exit(timeout)
        check(code == 0, "exit status %d after %s" % (code, how))
        texts = self.log_texts()
        check(texts and texts[-1] == "MESS: Closedown", "the last log line is %r after %s" % (texts[-1:], how))


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- events while a box is open ---

def sigterm_row(opens_box, caption):
    def case(f):
        f.with_desktop(tray=False)
        opens_box(f)
        window = f.x_window(caption)
        f.screenshot("%s-open" % f.case)
        f.process.send_signal(signal.SIGTERM)
        f.check_closed_down("SIGTERM with %r open" % caption)
        check(f.event("terminate_requested") is not None, "the request was not seen")
        check(not f.x_window_shown(window) if f.display else True, "the box is still on the screen")
    return case


def page_error_box(f):
    """The page's host refuses: the GUI library's own error box."""
    f.show_frame({"VELQO_PAGE_URL": "http://127.0.0.1:%d/page.html" % closed_port()}, answers=["leave"])


def transfer_dialog(f):
    f.idle_frame(["leave"])
    f.menu("s", "Return", lambda: f.events("dialog_shown"), "the dialog")  # Settings > "Set transfer rate"


def about_box(f):
    f.idle_frame(["leave"])
    f.menu("h", "a", lambda: f.events("box_shown")[2:], "the About box")  # Help > "&About"


def answer_left_box(f, caption, key="Return"):
    """A person comes back to the box left open and answers it."""
    window = f.x_window(caption)
    f.xdotool("windowfocus", "--sync", str(window))
    f.xdotool("key", key)
    wait_for(lambda: f.box_records(caption), 10, "the answer to %r" % caption)
    return f.box_records(caption)[-1]


def case_box_open_during_download(f):
    """The About box open during a download: the download's timer goes on behind it, a second
    start is served, and the box's answer is recorded once a person gives it."""
    f.with_desktop(tray=True)
    prepare_full(f, filler=1536 * 1024, upload_limit=96 * 1024)
    f.click_download(answers=["default", "leave"])
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the status 'downloading fenwix'")
    f.menu("h", "a", lambda: f.events("box_shown"), "the About box")
    window = f.x_window("About")
    f.screenshot("%s-about-over-download" % f.case)
    progress_before = len(f.statuses(1))
    time.sleep(2.5)
    check(len(f.statuses(1)) > progress_before + 5, "the progress stopped behind the box: %d texts before, %d after"
          % (progress_before, len(f.statuses(1))))
    f.second([f.url])
    check(f.x_window_shown(window), "the box went away")
    box = answer_left_box(f, "About")
    check(box["answer"] == "ok" and box["buttons"] == "ok" and box["icon"] == "information", "box %r" % box)
    f.player.check_answered()
    f.process.send_signal(signal.SIGTERM)
    f.check_closed_down("SIGTERM")


# --- the tray and the window's states ---

def case_tray(f):
    """The icon appears in the tray host; after the game starts the window hides into the tray;
    a double click brings it back; the tray menu's About and Set transfer rate open their box and
    dialog; Exit from the menu ends the launcher while the window is hidden."""
    f.with_desktop(tray=True)
    f.show_frame(answers=["default", "ok download=50 upload=0"])
    check(f.event("frame_shown")["tray"] is True, "no tray icon: %r" % f.event("frame_shown"))
    icon = wait_for(f.tray_icon, 15, "the icon in the tray")
    check(icon[3] >= 16 and icon[4] >= 16, "the icon is %dx%d" % (icon[3], icon[4]))
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 30)
    f.wait_state("hidden")  # the game started: only the icon is left
    f.screenshot("%s-hidden" % f.case)
    check(f.tray_icon() is not None, "the icon went with the window")
    f.click_tray(1, repeat=2)
    f.wait_state("shown")
    f.tray_menu("a")  # "&About"
    wait_for(lambda: f.box_records("About"), 15, "the About box answered")
    f.tray_menu("Down", "Down", "Return")  # "Set transfer rate"
    dialog = wait_for(lambda: f.box_records("Set Transfer Rate"), 20, "the transfer dialog answered")[-1]
    check(dialog["answer"] == "ok" and dialog["values"] == {"download": 50, "upload": 0}, "dialog %r" % dialog)
    f.player.check_answered()
    # Minimised by the window manager (as its button does): hidden into the tray again.
    f.xdotool("windowminimize", "--sync", str(f.frame_window))
    f.wait_state("hidden")
    f.tray_menu("x")  # "E&xit"
    f.check_closed_down("Exit from the tray menu")


def case_no_tray(f):
    """Without a tray host: no icon and no box about it; the window is minimised by the window
    manager instead of hidden, and comes back when the player picks it."""
    f.with_desktop(tray=False)
    f.show_frame()
    check(f.event("frame_shown")["tray"] is False, "a tray icon without a tray: %r" % f.event("frame_shown"))
    check(not f.box_records(), "boxes: %r" % f.box_records())
    # The window has a fixed size: the window manager may draw a maximise button, but must not
    # let it maximise the window.
    check(not f.maximise_allowed(f.frame_window), "the window manager lets the window be maximised")
    f.wait_log("MESS: fenwix Finished with Exit Code 0", 30)
    f.wait_state("minimised")
    f.screenshot("%s-minimised" % f.case)
    f.xdotool("windowactivate", "--sync", str(f.frame_window))
    f.wait_state("shown")
    f.process.send_signal(signal.SIGTERM)
    f.check_closed_down("SIGTERM")


# --- the gallery (scripts/gallery.sh): every box and dialog and the window's states as pictures ---

def shot(f, name, text):
    """A picture of the whole screen for the gallery, with what it shows."""
    path = f.screenshot("state-%s" % name)
    with open(path[:-4] + ".json", "w") as sidecar:
        json.dump({"caption": name, "text": text}, sidecar)


def case_gallery_menus(f):
    """The window idle on a desktop with a tray, each box and dialog its menus open, the question
    of the transfer-mode switch (answered No), and the window hidden into the tray."""
    f.with_desktop(tray=True)
    f.idle_frame()
    shot(f, "idle", "the window idle, with the tray's icon at the bottom right")
    f.player.answers.extend(["default", "default", "default", "cancel", "no"])
    for menu, item, caption in (("h", "a", "About"), ("h", "s", "Machine Description"),
                                ("s", "Return", "Set Transfer Rate"), ("u", "t", "Uninstall application"),
                                ("f", "d", "start direct download?")):
        before = len(f.box_records(caption))
        f.menu(menu, item, lambda: len(f.box_records(caption)) > before, "the answered %r" % caption, timeout=30)
    f.xdotool("windowminimize", "--sync", str(f.frame_window))
    f.wait_state("hidden")
    shot(f, "hidden-in-tray", "the window hidden into the tray: only the icon is left")
    f.click_tray(1, repeat=2)
    f.wait_state("shown")
    f.tray_menu()
    shot(f, "tray-menu", "the tray icon's menu")
    f.xdotool("key", "Escape")
    f.player.check_answered()
    f.process.send_signal(signal.SIGTERM)
    f.check_closed_down("SIGTERM")


def case_gallery_download(f):
    """A download with the gauge and the progress text, on a desktop without a tray; "Start
    when downloaded?" unticked, so the download complete dialog comes at its end."""
    f.with_desktop(tray=False)
    prepare_full(f, filler=1536 * 1024, upload_limit=192 * 1024)
    f.click_download(answers=["check=0", "check=0"])
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the status 'downloading fenwix'")
    f.frame_window = f.x_frame()
    wait_for(lambda: len(f.statuses(1)) >= 10, 30, "the progress text")
    shot(f, "downloading", "downloading, without a tray: the gauge and the progress text")
    wait_for(lambda: f.box_records("downloaded complete"), 90, "the download complete dialog answered")
    f.wait_state("minimised")
    shot(f, "minimised-without-tray", "after the dialog's OK with the box unticked, without a tray: minimised")
    f.player.check_answered()
    f.process.send_signal(signal.SIGTERM)
    f.check_closed_down("SIGTERM")


CASES = {
    "box_open_during_download": case_box_open_during_download,
    "tray": case_tray,
    "no_tray": case_no_tray,
    "sigterm_page_error_box": sigterm_row(page_error_box, "Launcher Error"),
    "sigterm_transfer_dialog": sigterm_row(transfer_dialog, "Set Transfer Rate"),
    "sigterm_about_box": sigterm_row(about_box, "About"),
}

# Run by scripts/gallery.sh, not by the test command: they take pictures and check little.
GALLERY = {"gallery_menus": case_gallery_menus, "gallery_download": case_gallery_download}


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(";".join(sorted(CASES)))
        sys.exit(0)
    if sys.argv[1:] == ["--list-gallery"]:
        print(" ".join(sorted(GALLERY)))
        sys.exit(0)
    sys.exit(run_main(dict(CASES, **GALLERY), desktop_road, report_install_failure))
