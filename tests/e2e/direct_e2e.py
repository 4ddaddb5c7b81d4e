#!/usr/bin/env python3
"""End-to-end cases of the transfer settings: direct HTTP downloads from the folder beside the
torrent URL, the switch between BitTorrent and direct mode in the middle of a download (File >
"&Disable bittorrent"), and the rate limits of Settings > "Set transfer rate" holding a running
BitTorrent download from the local swarm. The real launcher.exe under its own Xvfb, driven by
its menus (keyboard) and the automation channel.

Usage: direct_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, failure, run_main, wait_for  # noqa: E402
from install_e2e import (PROGRESS, VERSION, folder_size, free_port, full_catalogue, install_road,  # noqa: E402
                         read_json, report_install_failure, tree)

DISABLE_BITTORRENT = 23
QUESTION = "switching to direct download will restart current downloads losing any progress made"
# The direct transfer's text while its size is unknown: MB, the average rate once a second has
# passed, the elapsed time.
UNKNOWN_SIZE = re.compile(r"^ *\d+\.\d\d MB @ ( *\d+\.\d\d KiB/s )?, elapsed time: \d:\d\d:\d\d:\d\d\n$")
LIMIT = 50 * 1024


class direct_road(install_road):
    """The install fixture plus the direct files beside the torrent, the menus and the settings."""

    def direct_url(self, name):
        return "https://127.0.0.1:%d/torrents/%d/%s" % (self.server.https_port, VERSION, name)

    def serve_direct(self, package, served_catalogue, rate=0):
        """The package's files in the folder beside its torrent, the archive sent at `rate` B/s."""
        for name in os.listdir(package):
            with open(os.path.join(package, name), "rb") as f:
                self.served["torrents/%d/%s" % (VERSION, name)] = f.read()
        if rate:
            served_catalogue["faults"] = {"/torrents/%d/%d.exe" % (VERSION, VERSION):
                                          {"kind": "slow", "bytes_per_second": rate}}
        self.serve_install(served_catalogue)

    def setting(self, name):
        """A value under HKCR\\Velqo\\Launcher, None when it is missing."""
        result = subprocess.run([self.reg_tool, "query", "HKCR\\Velqo\\Launcher", "/v", name], capture_output=True,
                                text=True, timeout=30, env=dict(os.environ, VELQO_HOME=self.home))
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == name:
                return parts[2] if len(parts) == 3 else ""
        return None

    def records_after(self, index):
        return self.records()[index:]

    def boxes_after(self, index):
        return [r for r in self.records_after(index) if r.get("kind") in ("message_box", "dialog")]

    def progress_after(self, index):
        return [r["text"] for r in self.records_after(index)
                if r.get("event") == "status" and r.get("field") == 1 and r["text"]]

    def listening(self):
        """True when the launcher's BitTorrent session listens on one of its ports."""
        for port in range(self.port_base, self.port_base + 11):
            with socket.socket() as s:
                s.settimeout(0.5)
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return True
        return False

    def count_requests(self, path):
        return sum(1 for _, p, _ in self.server.requests() if p == path)

    def put_file(self, name, data):
        """A file of the running server's root, placed or replaced."""
        target = os.path.join(self.server.folder, "root", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(data)


def prepare(f, filler, seeder_rate, direct_rate, size_known=True, swarm=True, piece_size=0):
    """Fenwix VERSION packaged; its torrent shared by the local swarm (seeder held to seeder_rate
    B/s) and its files served beside the torrent (the archive at direct_rate B/s). With piece_size
    the torrent is made again with pieces of that size."""
    f.install()
    source = f.version_source(VERSION, filler=filler)
    if swarm:
        s = f.make_swarm()
        package, torrent = f.full_package(VERSION, source, s.announce)
        if piece_size:
            result = subprocess.run([f.make_torrent, "--announce", s.announce, "--piece-size", str(piece_size),
                                     "-o", torrent, package], capture_output=True, text=True, timeout=60)
            check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        s.add(torrent, f.packages)
        s.start(seeder_rate)
    else:
        package, torrent = f.full_package(VERSION, source, "http://127.0.0.1:%d/announce" % free_port())
    served = full_catalogue(f.serve_torrent(torrent), folder_size(package) if size_known else 0)
    f.serve_direct(package, served, direct_rate)
    return source, package


def wait_progress(f, index=0, estimate=False):
    """A progress text of the known-size form (with a time estimate when asked) after record index."""
    def found():
        for text in f.progress_after(index):
            match = PROGRESS.match(text)
            if match and (match.group(2) or not estimate):
                return text
        if f.process.poll() is not None:
            raise failure("the launcher ended")
        return None
    return wait_for(found, 40, "a progress text" + (" with a time estimate" if estimate else ""))


# --- cases ---

def case_direct_install(f):
    """A fresh machine in direct mode: manifest and archive from the folder beside the torrent URL,
    the size-unknown progress text with the elapsed time, unpack, record, the game."""
    prepare(f, filler=640 * 1024, seeder_rate=0, direct_rate=256 * 1024, size_known=False, swarm=False)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    f.click_download()
    f.check_game(VERSION)

    folder = f.version_folder(VERSION)
    archive_url = f.direct_url("%d.exe" % VERSION)
    texts = f.log_texts()
    for line in ["MESS: Download New 'Fenwix'",
                 "MESS: Download File '%s' to '%s'" % (f.direct_url("manifest"), os.path.join(
                     f.home, "Program Files", "Velqo", "Fenwix", str(VERSION), "manifest")),
                 "MESS: Downloading Finished",
                 "MESS: Decompressing '%s'" % os.path.join(folder, "%d.exe" % VERSION)]:
        check(line in texts, "log line %r missing: %r" % (line, texts))
    check(any(t.startswith("MESS: Downloading File '%s' to '" % archive_url) for t in texts),
          "no direct transfer line: %r" % texts)
    paths = [p for _, p, _ in f.server.requests() if p.startswith("/torrents/")]
    check(paths == ["/torrents/%d.torrent" % VERSION, "/torrents/%d/manifest" % VERSION,
                    "/torrents/%d/%d.exe" % (VERSION, VERSION)], "files fetched: %r" % paths)
    progress = f.progress_after(0)
    check(progress and all(UNKNOWN_SIZE.match(t) for t in progress), "progress texts %r" % progress[:5])
    check(any("KiB/s" in t for t in progress), "no rate was shown: %r" % progress[-3:])
    check(True not in f.gauge_events(), "the gauge was shown for a size the server did not give")
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    check(not f.listening(), "a BitTorrent session was opened")
    check(any(r.get("event") == "menu_check" and r.get("id") == DISABLE_BITTORRENT and r.get("checked") is True
              for r in f.records()), "direct mode was not shown in the menu")
    installed = tree(folder)
    check(installed.get("fenwix.exe") is not None and "manifest" not in installed, "installed %r" % sorted(installed))
    f.check_no_error_boxes()
    f.stop_launcher()


def case_resume_after_cut(f):
    """A direct download cut midway leaves only its part: nothing is unpacked or recorded. The next
    click asks the server only for the rest and installs the version from the whole archive."""
    prepare(f, filler=1536 * 1024, seeder_rate=0, direct_rate=0, size_known=False, swarm=False)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    archive = "/torrents/%d/%d.exe" % (VERSION, VERSION)
    whole = f.served["torrents/%d/%d.exe" % (VERSION, VERSION)]
    cut = len(whole) // 3
    control(f, "fault", {"target": archive, "fault": {"kind": "broken", "times": 1, "after_bytes": cut}})
    f.click_download()
    box = wait_for(lambda: next((b for b in f.boxes() if b.get("kind") == "message_box"), None), 40, "the failure's box")
    check(box["text"] == "Failed to start download. Check Firewall and Internet options.", "the box was %r" % box)
    folder = f.version_folder(VERSION)
    kept = sorted(os.listdir(folder))
    check("%d.exe" % VERSION not in kept and "%d.exe.part" % VERSION in kept, "the folder holds %r" % kept)
    with open(os.path.join(folder, "%d.exe.part" % VERSION), "rb") as part:
        check(part.read() == whole[:cut], "the part is not the first %d bytes" % cut)
    check(f.registry_default(VERSION) is None, "a version that did not arrive was recorded")
    f.stop_launcher()

    f.click_download()
    f.check_game(VERSION)
    sent = control(f, "sent", {}).get("sent", {}).get(archive)
    check(sent == len(whole) - cut, "the server sent %r bytes, not the rest of %d" % (sent, len(whole) - cut))
    installed = tree(folder)
    check(installed.get("fenwix.exe") is not None and not any(".part" in name for name in installed),
          "installed %r" % sorted(installed))
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    f.stop_launcher()


def control(f, name, body):
    request = urllib.request.Request("http://127.0.0.1:%d/control/%s" % (f.server.http_port, name),
                                     data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        answer = json.load(reply)
    check(answer.get("ok") is True, "the server refused /control/%s: %r" % (name, answer))
    return answer


def case_mode_switch(f):
    """In the middle of a BitTorrent download: to direct (question answered Yes), back to BitTorrent,
    and a No that changes nothing."""
    prepare(f, filler=1536 * 1024, seeder_rate=96 * 1024, direct_rate=96 * 1024)
    torrent_path = "/torrents/%d.torrent" % VERSION
    archive_path = "/torrents/%d/%d.exe" % (VERSION, VERSION)
    f.click_download(answers=["default", "yes", "default", "default", "no"])
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the BitTorrent download")
    wait_progress(f)
    check(f.listening(), "no BitTorrent session listens")

    # To direct: the question, the session closed, the check again, the direct transfer.
    mark = len(f.records())
    f.menu_command("f", "d", 23)
    question = wait_for(lambda: next(iter(f.boxes_after(mark)), None), 20, "the question")
    check(question["kind"] == "message_box" and question["text"] == QUESTION
          and question["caption"] == "start direct download?" and question["icon"] == "question"
          and question["buttons"] == "yes_no" and question["default"] == "no" and question["answer"] == "yes",
          "the question was %r" % question)
    wait_for(lambda: f.count_requests(archive_path) == 1, 20, "the direct transfer")
    wait_for(lambda: not f.listening(), 10, "the torrent session to close")
    check(f.setting("direct_download") == "2", "direct_download is %r" % f.setting("direct_download"))
    check(f.count_requests("/torrents/%d/manifest" % VERSION) == 1, "the manifest was not fetched")
    after = f.records_after(mark)
    check(any(r.get("event") == "gauge" and r.get("shown") is False for r in after), "the gauge was not hidden")
    check(any(r.get("event") == "menu_check" and r.get("checked") is True for r in after), "the menu was not ticked")
    check(sum(1 for r in after if r.get("event") == "command" and r.get("id") == 10) >= 1, "command 10 did not run")
    # Progress after the question comes from the direct transfer: the switch stopped the
    # torrent's timer and closed its session.
    asked = next(i for i, r in enumerate(f.records()) if i >= mark and r.get("kind") == "message_box")
    direct_text = wait_progress(f, asked + 1, estimate=True)
    target = os.path.join(f.home, "Program Files", "Velqo", "Fenwix", str(VERSION), "%d.exe" % VERSION)
    check(any(t == "MESS: Downloading File '%s' to '%s'" % (f.direct_url("%d.exe" % VERSION), target)
              for t in f.log_texts()), "no direct transfer line: %r" % f.log_texts())

    # Back to BitTorrent: no question, the direct transfer cancelled, the check again.
    mark = len(f.records())
    torrents_before = f.count_requests(torrent_path)
    f.menu_command("f", "d", 23)
    wait_for(lambda: f.count_requests(torrent_path) == torrents_before + 1, 20, "the torrent file fetched again")
    if f.player is not None:
        # With real boxes the session starts once the player has answered "Start when downloaded?"
        # on the screen, which under load takes longer than the channel's answer.
        f.player.wait_idle(60)
    wait_for(f.listening, 20, "a new torrent session")
    check(f.setting("direct_download") == "0", "direct_download is %r" % f.setting("direct_download"))
    check(not any(r.get("kind") == "message_box" for r in f.boxes_after(mark)), "a question was asked")
    archive = os.path.join(f.version_folder(VERSION), "%d.exe" % VERSION)
    # The direct transfer wrote only its part, of no use to BitTorrent, which fills the archive itself.
    check(not os.path.exists(archive + ".part"), "the direct transfer's part was kept")
    wait_for(lambda: os.path.exists(archive), 20, "the archive from BitTorrent")
    size = os.path.getsize(archive)
    time.sleep(1.0)
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 20, "the BitTorrent download again")
    check(f.count_requests(archive_path) == 1, "the archive was fetched again")
    after = f.records_after(mark)
    check(any(r.get("event") == "menu_check" and r.get("checked") is False for r in after), "the menu kept its tick")

    # No: nothing changes.
    mark = len(f.records())
    requests = len(f.server.requests())
    f.menu_command("f", "d", 23)
    question = wait_for(lambda: next(iter(f.boxes_after(mark)), None), 20, "the question")
    check(question["text"] == QUESTION and question["answer"] == "no", "the question was %r" % question)
    time.sleep(1.5)
    check(f.setting("direct_download") == "0", "direct_download is %r" % f.setting("direct_download"))
    check(len(f.server.requests()) == requests, "requests after No: %r" % f.server.requests()[requests:])
    check(f.listening(), "the torrent session was closed")
    check(not any(r.get("event") == "command" and r.get("id") == 10 for r in f.records_after(mark)),
          "command 10 ran after No")
    check(f.progress_after(mark), "the BitTorrent download stopped")
    check(os.path.getsize(archive) >= size, "the archive shrank")
    errors = [b for b in f.boxes() if b.get("kind") == "message_box" and b.get("icon") != "question"]
    check(not errors, "boxes shown: %r" % errors)
    print("direct progress seen: %r" % direct_text)
    f.stop_launcher()


def current_bytes(f):
    """Bytes done in the newest progress text and the text itself, or (None, None)."""
    texts = [t for _, t in f.statuses(1) if t]
    for text in reversed(texts):
        match = re.match(r"^\d{1,3}%   +(\d+\.\d\d) of", text)
        if match:
            return float(match.group(1)) * 1048576.0, text
    return None, None


def measure_rate(f, seconds):
    """Bytes per second over at least `seconds`, timed at the moments the progress text changes."""
    def next_change(after_text):
        def changed():
            value, text = current_bytes(f)
            return (value, text, time.monotonic()) if text is not None and text != after_text else None
        return wait_for(changed, 10, "the progress to move")
    _, text = current_bytes(f)
    b0, text0, t0 = next_change(text)
    time.sleep(seconds)
    _, text = current_bytes(f)
    b1, _, t1 = next_change(text)
    return (b1 - b0) / (t1 - t0), t1 - t0


def case_rate_limit(f):
    """A first run stores both rates as 0; 50 KiB/s entered in the limits dialog holds the running
    BitTorrent download near 51,200 B/s and 0 lifts it again."""
    # Pieces of one block: the progress text then counts the bytes as they arrive. The package
    # outlasts the unlimited parts of the case, the dialogs answered through the X server included.
    prepare(f, filler=8 * 1024 * 1024, seeder_rate=320 * 1024, direct_rate=0, piece_size=16384)
    f.click_download(answers=["default", "ok download=50 upload=0", "ok download=0 upload=0"])
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the BitTorrent download")
    wait_progress(f)
    check(f.setting("max_upload_rate") == "0" and f.setting("max_download_rate") == "0",
          "a first run left %r and %r" % (f.setting("max_upload_rate"), f.setting("max_download_rate")))
    check(f.setting("direct_download") is None, "direct_download was written")
    unlimited, _ = measure_rate(f, 1.0)

    # Settings > Set transfer rate.
    mark = len(f.records())
    f.menu_command("s", "Return", 13)
    dialog = wait_for(lambda: next(iter(f.boxes_after(mark)), None), 20, "the limits dialog")
    check(dialog.get("dialog") == "transfer_limits_dialog" and dialog["caption"] == "Set Transfer Rate"
          and dialog["answer"] == "ok" and dialog["values"] == {"download": 50, "upload": 0},
          "the dialog was %r" % dialog)
    wait_for(lambda: f.setting("max_download_rate") == "50" and f.setting("max_upload_rate") == "0", 10,
             "the rates stored")
    # What was already on its way arrives, and on a busy machine the count of checked bytes
    # catches up with what came in before the limit: measured once the rate has come down.
    wait_for(lambda: measure_rate(f, 2.0)[0] < 2 * LIMIT, 40, "the download to slow down to the limit")
    limited, span = measure_rate(f, 11.0)
    print("unlimited %.0f B/s, limited %.0f B/s over %.1f s" % (unlimited, limited, span))
    check(span >= 10.0, "measured over %.1f s only" % span)
    check(abs(limited - LIMIT) <= 0.15 * LIMIT, "the limited download ran at %.0f B/s, not near %d" % (limited, LIMIT))

    mark = len(f.records())
    f.menu_command("s", "Return", 13)
    dialog = wait_for(lambda: next(iter(f.boxes_after(mark)), None), 20, "the limits dialog again")
    check(dialog["values"] == {"download": 0, "upload": 0}, "the dialog was %r" % dialog)
    time.sleep(0.5)
    lifted, _ = measure_rate(f, 2.0)
    print("lifted %.0f B/s" % lifted)
    check(lifted > 2.5 * LIMIT, "0 did not lift the limit: %.0f B/s" % lifted)
    wait_for(lambda: f.setting("max_download_rate") == "0", 10, "max_download_rate stored as 0")
    f.check_no_error_boxes()
    f.stop_launcher()


# --- a server that lies or cuts its replies: nothing wrong is installed, recorded or run ---

FAILED_DOWNLOAD = "Failed to start download. Check Firewall and Internet options."


def direct_fixture(f, filler=1024 * 1024):
    """Fenwix VERSION packaged with its torrent (no swarm), served for direct mode, direct mode on.
    Returns the package folder and the source folder."""
    source, package = prepare(f, filler=filler, seeder_rate=0, direct_rate=0, size_known=False, swarm=False)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    return source, package


def click_and_fail(f, box_text=FAILED_DOWNLOAD):
    """A click whose download fails: the failed download's box (the only one); no version recorded,
    no archive named, nothing unpacked, no game."""
    mark = len(f.records())
    f.click_download()
    errors = lambda: [b for b in f.boxes_after(mark) if b.get("kind") == "message_box"]  # noqa: E731
    box = wait_for(lambda: next(iter(errors()), None), 60, "the box")
    check(box["text"] == box_text, "the box was %r" % box)
    time.sleep(1.0)  # whatever would follow the box
    check(len(errors()) == 1, "boxes: %r" % errors())
    check(f.registry_default(VERSION) is None, "a version that did not arrive whole was recorded")
    folder = f.version_folder(VERSION)
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check("%d.exe" % VERSION not in names and "fenwix.exe" not in names, "the folder holds %r" % names)
    check(read_json(f.game_record) is None, "the game was started")
    check(not any(t.startswith("MESS: Decompressing") for t in f.log_texts()), "an archive was unpacked")
    # A download that could not even be prepared ends the launcher at start-up, as a torrent that
    # cannot be fetched does in BitTorrent mode; one that failed on its way leaves the window.
    if f.process.poll() is None:
        f.stop_launcher()


def check_healthy_install(f, source):
    """The next click with a healthy server installs the version byte-exact and starts it."""
    control(f, "clear-faults", {})
    f.click_download()
    f.check_game(VERSION)
    installed = tree(f.version_folder(VERSION))
    for name, (data, _) in tree(source).items():
        check(installed.get(name, (None,))[0] == data, "%s is not the package's" % name)
    check(not any(".part" in name for name in installed), "a part is left: %r" % sorted(installed))
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    f.stop_launcher()


def case_cut_without_length(f):
    """A 200 reply without a length that ends early (twice): the archive never takes its name, the
    box for a failed download, nothing recorded or run; then a healthy server installs it."""
    source, _ = direct_fixture(f)
    archive = "/torrents/%d/%d.exe" % (VERSION, VERSION)
    whole = f.served["torrents/%d/%d.exe" % (VERSION, VERSION)]
    control(f, "fault", {"target": archive, "fault": {"kind": "truncated", "times": 2, "after_bytes": len(whole) // 3}})
    click_and_fail(f)
    check(f.count_requests(archive) == 2, "the archive was asked for %d times" % f.count_requests(archive))
    check(any("Download Does Not Match Torrent" in t for t in f.log_texts()), "no mismatch line: %r" % f.log_texts())
    check_healthy_install(f, source)


def case_lying_partial_reply(f):
    """A part kept from a cut transfer; the server then answers the range with the part's validator
    but another file's bytes (and the whole file the same way): never taken; then healthy."""
    source, _ = direct_fixture(f)
    archive = "/torrents/%d/%d.exe" % (VERSION, VERSION)
    whole = f.served["torrents/%d/%d.exe" % (VERSION, VERSION)]
    # Another file of the same length beside it on the server.
    f.put_file("torrents/%d/other.bin" % VERSION, bytes(b ^ 0x5A for b in whole))
    cut = len(whole) // 3
    control(f, "fault", {"target": archive, "fault": {"kind": "broken", "times": 1, "after_bytes": cut}})
    click_and_fail(f)
    check(os.path.exists(os.path.join(f.version_folder(VERSION), "%d.exe.part" % VERSION)), "no part was kept")
    control(f, "fault", {"target": archive,
                         "fault": {"body_from": "/torrents/%d/other.bin" % VERSION, "times": 2}})
    click_and_fail(f)
    check(any("Download Does Not Match Torrent" in t for t in f.log_texts()), "no mismatch line")
    check(f.count_requests(archive) == 3, "the archive was asked for %d times" % f.count_requests(archive))
    check_healthy_install(f, source)


def case_failed_manifest(f):
    """A manifest the server cannot give (503), or gives cut short (twice): an error, nothing
    recorded, never "failed to start application"; the next click installs."""
    source, _ = direct_fixture(f)
    manifest = "/torrents/%d/manifest" % VERSION
    archive = "/torrents/%d/%d.exe" % (VERSION, VERSION)
    control(f, "fault", {"target": manifest, "fault": {"kind": "status", "status": 503, "times": 1}})
    click_and_fail(f)
    check(f.count_requests(archive) == 0, "the archive was fetched without its manifest")
    control(f, "fault", {"target": manifest, "fault": {"kind": "truncated", "times": 2, "after_bytes": 5}})
    click_and_fail(f)
    check_healthy_install(f, source)


def case_torrent_named_after_installed(f):
    """A torrent named after an installed version (and a server folder of that name): the direct
    download goes into the server version's own folder; the installed version is untouched."""
    f.install()
    old = VERSION - 100
    old_folder = f.version_folder(old)
    os.makedirs(old_folder)
    with open(os.path.join(old_folder, "fenwix.exe"), "wb") as handle:
        handle.write(b"the installed version\n")
    f.record_version(old)
    before = tree(old_folder)
    source = f.version_source(VERSION, filler=256 * 1024)
    package, torrent = f.full_package(VERSION, source, "http://127.0.0.1:%d/announce" % free_port())
    served = full_catalogue(f.serve_torrent(torrent, name="%d.torrent" % old), folder_size(package))
    for name in os.listdir(package):
        with open(os.path.join(package, name), "rb") as handle:
            data = handle.read()
        # The server's folder is named after the torrent, its archive too.
        self_name = "%d.exe" % old if name == "%d.exe" % VERSION else name
        f.served["torrents/%d/%s" % (old, self_name)] = data
    f.serve_install(served)
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    f.click_download()
    f.check_game(VERSION)
    check(tree(old_folder) == before, "the installed version's folder was changed")
    installed = tree(f.version_folder(VERSION))
    for name, (data, _) in tree(source).items():
        check(installed.get(name, (None,))[0] == data, "%s is not the package's" % name)
    check(f.registry_default(VERSION) == "downloaded" and f.registry_default(old) == "downloaded",
          "records %r, %r" % (f.registry_default(VERSION), f.registry_default(old)))
    f.check_no_error_boxes()
    f.stop_launcher()


def case_planted_link(f):
    """Links planted in the version folder where the manifest, the part and its record go, each
    pointing at a file of the player: the download writes its own files, the targets stay as they
    were, and the version installs byte-exact."""
    source, _ = direct_fixture(f)
    folder = f.version_folder(VERSION)
    os.makedirs(folder, exist_ok=True)
    victims = {}
    for name in ("manifest", "%d.exe.part" % VERSION, "%d.exe.part.validator" % VERSION):
        victim = os.path.join(f.tmp, "victim-" + name)
        with open(victim, "wb") as handle:
            handle.write(b"the player's own file\n")
        victims[victim] = b"the player's own file\n"
        os.symlink(victim, os.path.join(folder, name))
    f.click_download()
    f.check_game(VERSION)
    for victim, data in victims.items():
        with open(victim, "rb") as handle:
            check(handle.read() == data, "%s was written through a link" % victim)
    installed = tree(folder)
    for name, (data, _) in tree(source).items():
        check(installed.get(name, (None,))[0] == data, "%s is not the package's" % name)
    check(not any(os.path.islink(os.path.join(folder, name)) for name in os.listdir(folder)), "a link is left")
    f.check_no_error_boxes()
    f.stop_launcher()


def case_unlisted_web_seed(f):
    """A torrent naming a web seed on a host the launcher does not download from is refused with the
    box before anything else is fetched, in direct and in BitTorrent mode; then a healthy torrent
    installs."""
    source, package = direct_fixture(f)
    torrent = os.path.join(f.tmp, "seeded", "%d.torrent" % VERSION)
    os.makedirs(os.path.dirname(torrent))
    result = subprocess.run([f.make_torrent, "--announce", "http://127.0.0.1:%d/announce" % free_port(),
                             "--web-seed", "https://seeds.unlisted.example/files/", "-o", torrent, package],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
    with open(torrent, "rb") as handle:
        f.put_file("torrents/%d.torrent" % VERSION, handle.read())
    click_and_fail(f)
    fetched = [p for _, p, _ in f.server.requests() if p.startswith("/torrents/%d/" % VERSION)]
    check(fetched == [], "fetched after the torrent: %r" % fetched)
    check(any("seeds.unlisted.example" in t for t in f.log_texts()), "the refusal names no address")

    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "0", "/f")
    mark = len(f.records())
    f.click_download()
    wait_for(lambda: next((b for b in f.boxes_after(mark) if b.get("kind") == "message_box"
                           and b["text"].startswith("Failed to start download.")), None), 60, "the box")
    check(f.registry_default(VERSION) is None, "a version was recorded")
    check(any("Torrent names an address that is not allowed" in t for t in f.log_texts()), "no refusal line")
    fetched = [p for _, p, _ in f.server.requests() if p.startswith("/torrents/%d/" % VERSION)]
    check(fetched == [], "fetched after the torrent: %r" % fetched)
    if f.process.poll() is None:
        f.stop_launcher()

    f.put_file("torrents/%d.torrent" % VERSION, f.served["torrents/%d.torrent" % VERSION])
    f.reg("add", "HKCR\\Velqo\\Launcher", "/v", "direct_download", "/d", "2", "/f")
    check_healthy_install(f, source)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(run_main(CASES, direct_road, report_install_failure))
