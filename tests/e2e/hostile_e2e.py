#!/usr/bin/env python3
"""End-to-end cases of a broken or hostile game server: a table of replies that the substitute
game server gives on request (wrong types, numbers out of range, names that climb out of their
folder, torrent addresses of the wrong kind, torrents that do not fit their place, error pages,
bodies that end too soon or never, stalls, drips, redirects, a certificate of another authority),
each against the real launcher.exe on a sandbox machine under its own Xvfb.

For every case the launcher shows its box or refuses, and then ends or stays usable; it never
ends by a signal; nothing changes outside the application folder (sentinel folders beside and
above it, the launcher's own folder, the rest of the sandbox) but the log and the registry store;
the registry gains no record of a version that did not install; no connection reaches a host
that the launcher must not talk to.

Usage: hostile_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
       hostile_e2e.py --list
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import CAPTION_ERROR, check, failure, game_server, print_file_tail, run_main, wait_for  # noqa: E402
from road_e2e import OLDER, SESSION, VERSION, bencode, catalogue, resolve_ignoring_case  # noqa: E402
from install_e2e import APPLICATION_KEY, TORRENT_START_FAILURE, install_road, tree  # noqa: E402

CONNECT = "could not connect to server, has your session expired?"
START = "Failed to start download."
QUERY_FAILED = "EROR: Could not query server about 'Fenwix'"
PATHS_FAILED = "EROR: Could not setup Torrent Paths from URL '"
# The launcher's no-byte limit for server calls and downloads, shortened for the cases that need it.
STALL_MS = "2000"
# The launcher's bound of a whole server call, shortened likewise.
CALL_MS = "4000"
# What a launch reads from the application's key, writing the defaults of those that are missing.
LAUNCH_SETTINGS = ("fullscreen", "width", "height", "heartbeat")


def torrent(name, files, announce=None):
    """A torrent of the given files ([path elements], content); a single file when name is its only
    path. Without announce nothing is announced anywhere."""
    piece = 16384
    content = b"".join(data for _, data in files)
    pieces = b"".join(hashlib.sha1(content[i:i + piece]).digest() for i in range(0, max(len(content), 1), piece))
    info = {"name": name, "piece length": piece, "pieces": pieces}
    if len(files) == 1 and files[0][0] == [name]:
        info["length"] = len(content)
    else:
        info["files"] = [{"path": path, "length": len(data)} for path, data in files]
    value = {"info": info}
    if announce:
        value["announce"] = announce
    return bencode(value)


def version_torrent(version=VERSION):
    """What a sound server serves: the version's folder with the game in it."""
    return torrent(str(version), [(["fenwix.exe"], b"fenwix " * 200)])


class listener:
    """A TCP listener that never says a word: on 127.0.0.2 it stands for a host the launcher must
    never reach (it counts connections and closes them); on 127.0.0.1, holding what it accepts,
    for a server that takes the connection and never starts the handshake."""

    def __init__(self, host, hold=False):
        self.socket = socket.socket()
        self.socket.bind((host, 0))
        self.socket.listen(8)
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.hold = hold
        self.held = []
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                continue
            self.connections += 1
            if self.hold:
                self.held.append(connection)
            else:
                connection.close()

    def stop(self):
        self.running = False
        self.thread.join(2)
        for connection in self.held:
            connection.close()
        self.socket.close()


# --- what is allowed to change ---

def snapshot(root, skip):
    """{relative path: digest or "dir"} of everything below root, except the skipped top names."""
    result = {}
    for parent, folders, files in os.walk(root):
        relative = os.path.relpath(parent, root)
        if relative == ".":
            folders[:] = [d for d in folders if d not in skip]
            files = [f for f in files if f not in skip]
        for name in folders:
            result[os.path.normpath(os.path.join(relative, name))] = "dir"
        for name in files:
            path = os.path.join(parent, name)
            digest = hashlib.sha1()
            if os.path.islink(path):
                digest.update(b"link:" + os.readlink(path).encode())
            else:
                with open(path, "rb") as f:
                    digest.update(f.read())
            mode = os.lstat(path).st_mode
            result[os.path.normpath(os.path.join(relative, name))] = "%s %o" % (digest.hexdigest(), mode)
    return result


class hostile_road(install_road):
    """The install fixture plus sentinels, a host that must not be reached, a server with another
    authority, and the checks that every case ends with."""

    def __init__(self, args, case):
        super().__init__(args, case)
        self.other = None
        self.silent = None
        self.foreign = None
        self.before = None
        self.registry_before = None
        self.untouched = {}
        self.escaped_marker = os.path.join(self.tmp, "escaped.txt")
        self.sentinel_program = os.path.join(self.tmp, "sentinel", "evil.sh")

    def close(self):
        for part in (self.other, self.silent, self.foreign):
            if part is not None:
                part.stop()
        super().close()

    def place_sentinels(self):
        """Folders beside and above the application folder, and a program outside that leaves a
        mark when it runs."""
        velqo = os.path.join(self.home, "Program Files", "Velqo")
        for folder in (os.path.join(self.tmp, "sentinel"), os.path.join(self.home, "sentinel"),
                       os.path.join(self.home, "Program Files", "sentinel"), os.path.join(velqo, "sentinel")):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "keep.txt"), "w") as f:
                f.write("sentinel\n")
        with open(self.sentinel_program, "w") as f:
            f.write("#!/bin/sh\necho ran > '%s'\n" % self.escaped_marker)
        os.chmod(self.sentinel_program, 0o755)

    def start_other_host(self):
        if self.other is None:
            self.other = listener("127.0.0.2")
        return "https://127.0.0.2:%d" % self.other.port

    def start_foreign(self):
        """A second substitute server: its certificate comes from an authority of its own that
        the launcher is never told about."""
        if self.foreign is None:
            self.foreign = game_server(self.server_binary, os.path.join(self.tmp, "foreign"), "<html></html>",
                                       files={"torrents/%d.torrent" % VERSION: version_torrent()})
        return "https://127.0.0.1:%d" % self.foreign.https_port

    @staticmethod
    def allowed(path):
        """Whether a change at this path (relative to the sandbox) is the launcher's to make: the
        application folder (the torrent folder "Fenwix" is the same one), the log, the registry store,
        the install lock."""
        parts = path.split(os.sep)
        if parts[:3] == ["home", "Program Files", "Velqo"] and len(parts) > 3 and parts[3].lower() == "fenwix":
            return True
        log = ["home", "ProgramData", "Velqo", "Launcher", "launcher.log"]
        if parts == log[:len(parts)] and len(parts) > 1:
            return True
        if parts == ["home", "install.lock"]:
            return True
        return len(parts) == 2 and parts[0] == "home" and parts[1].startswith("registry.sqlite")

    # Everything the harness itself writes at the top of the sandbox.
    SKIP = {"server", "foreign", "run", "automation.jsonl", "launcher.out", "answers.txt", "game.json",
            "swarm", "packages", "versions"}

    def take_before(self):
        self.place_sentinels()
        self.before = snapshot(self.tmp, self.SKIP)
        self.registry_before = self.registry_export()

    def keep_untouched(self, folder):
        self.untouched[folder] = tree(folder)

    def registry_export(self):
        """{key: [value lines]} of the whole registry, but for the launch settings that a launch
        writes into the application's key."""
        result = subprocess.run([self.reg_tool, "export"], capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, VELQO_HOME=self.home))
        check(result.returncode == 0, "velqo-reg export failed: " + result.stderr)
        keys = {}
        values = None
        for line in result.stdout.splitlines():
            if line.startswith("["):
                values = keys.setdefault(line.strip("[]"), [])
            elif line and values is not None:
                values.append(line)
        application = "HKEY_CLASSES_ROOT\\" + APPLICATION_KEY.split("\\", 1)[1]
        if application in keys:
            keys[application] = [v for v in keys[application] if v.split("=", 1)[0].strip('"') not in LAUNCH_SETTINGS]
        return keys

    def check_nothing_outside(self):
        after = snapshot(self.tmp, self.SKIP)
        changed = sorted(p for p in set(self.before) | set(after)
                         if self.before.get(p) != after.get(p) and not self.allowed(p))
        check(not changed, "changed outside the application folder: %r" % changed)
        check(not os.path.exists(self.escaped_marker), "the program outside the version folder ran")
        for folder, content in self.untouched.items():
            check(tree(folder) == content, "%s changed" % folder)

    def check_registry(self, installed=()):
        """The registry as before, but for the records of the versions that did install."""
        after = self.registry_export()
        for version in installed:
            key = "HKEY_CLASSES_ROOT\\%s\\%d" % (APPLICATION_KEY.split("\\", 1)[1], version)
            check(after.pop(key, None) == ['@="downloaded"'], "%d was not recorded" % version)
            # The record's parent keys come with it.
            while "\\" in key:
                key = key.rsplit("\\", 1)[0]
                if key not in self.registry_before and after.get(key) == []:
                    del after[key]
        # A start that reaches the transfer settings writes the two rates back (0 on a fresh machine).
        rates = "HKEY_CLASSES_ROOT\\Velqo\\Launcher"
        if rates not in self.registry_before and after.get(rates) == ['"max_download_rate"="0"', '"max_upload_rate"="0"']:
            del after[rates]
        before = self.registry_before
        changed = {k: (before.get(k), after.get(k)) for k in set(before) | set(after) if before.get(k) != after.get(k)}
        check(not changed, "the registry changed (before, after): %r" % changed)

    def post_catalogue(self, served, raw_reply=None):
        """Replaces the server's catalogue; raw_reply (bytes, possibly not UTF-8) becomes the
        exact body of the initialise reply."""
        body = json.dumps(served).encode()
        if raw_reply is not None:
            text = raw_reply.replace(b"\\", b"\\\\").replace(b'"', b'\\"')
            body = body[:-1] + b', "faults": {"initialise:Fenwix": {"kind": "raw", "text": "' + text + b'"}}}'
        self.control("catalogue", body)

    def sent(self, target):
        """Body bytes the server sent in its latest streamed reply to target."""
        return self.control("sent", {}).get("sent", {}).get(target, 0)

    def control(self, name, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d/control/%s" % (self.server.http_port, name),
                                         data=data, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            answer = json.load(reply)
        check(answer.get("ok") is True, "the server refused /control/%s: %r" % (name, answer))
        return answer

    def error_boxes(self):
        return [b for b in self.boxes() if b.get("kind") == "message_box"]


# --- the table ---

class hostile:
    """One case: what the server does and what the launcher must do about it.

    app: members replaced in the served application Fenwix ("{other}" and "{foreign}" in texts
    become the bases of the host that must not be reached and of the other authority's server);
    faults: the catalogue's faults; files: served files; records: versions recorded beforehand;
    installed: a version installed beforehand (folder with the game, and its record);
    url: "foreign", "silent" or "closed" for a launch URL on the other authority's server, on a
    listener that never starts the handshake, or on a closed port;
    expect: "ends" (the launcher ends after the box), "stays" (the box, then the window stays),
    "proceeds" (no error box: the start-when-downloaded question comes as for a sound reply),
    "installs" (downloaded from a local swarm and recorded; the game is not started);
    prepare: called with the fixture before the server starts, returns further served files;
    raw_reply: the exact bytes of the initialise reply ({port} is the server's HTTPS port);
    box: the text of the expected box, a pattern it must match, or a function giving either.
    """

    def __init__(self, name, what, expect, box=None, budget=20, app=None, faults=None, files=None,
                 records=(), installed=None, url=None, env=None, log=None, extra=None, prepare=None,
                 raw_reply=None):
        self.name = name
        self.what = what
        self.expect = expect
        self.box = box
        self.budget = budget
        self.app = app or {}
        self.faults = faults or {}
        self.files = files
        self.records = records
        self.installed = installed
        self.url = url
        self.env = env or {}
        self.log = log
        self.extra = extra
        self.prepare = prepare
        self.raw_reply = raw_reply


def launch_refused(f, _case):
    return 'failed to start application "%s/%s"' % (f.version_folder(VERSION), f.case_executable.replace("\\", "/"))


def no_torrent_request(f, _case):
    requests = [r for r in f.server.requests() if r[1].startswith("/torrents/")]
    check(not requests, "the torrent was fetched: %r" % requests)


def other_host_untouched(f, _case):
    check(f.other.connections == 0, "%d connections reached the other host" % f.other.connections)


def redirect_not_followed(f, case):
    """The redirect page is a failed download, and the other host is never asked."""
    other_host_untouched(f, case)
    download_failure_logged(f, case)


def endless_bounded(f, _case):
    sent = f.sent("initialise")
    # The body drips at 2 MiB/s in chunks of 100 KiB: the launcher hangs up once the reply passes
    # 1 MiB, when at most a few chunks more have gone out.
    check(1024 * 1024 <= sent <= 1024 * 1024 + 512 * 1024, "the launcher took %d bytes of an endless reply" % sent)
    print("the server sent %d bytes of the endless reply before the launcher hung up" % sent)


def no_forged_line(f, _case):
    texts = f.log_texts()
    check("MESS: Forged line" not in texts and not any(t.startswith("MESS: Forged") for t in texts),
          "a server text wrote a line of its own: %r" % texts)


def older_untouched(f, _case):
    check(f.registry_default(OLDER) == "downloaded", "the older version's record changed")


def one_patch_call(f, _case):
    """The patch was asked for once and never fetched; the whole package's torrent was."""
    names = [r[1] for r in f.server.requests()]
    patches = [n for n in names if n.endswith("/patch/") or n.endswith("/patch")]
    check(len(patches) == 1, "%d patch calls: %r" % (len(patches), names))
    check("/torrents/p.torrent" not in names, "the patch was fetched: %r" % names)
    check("/torrents/%d.torrent" % VERSION in names, "the package was not fetched: %r" % names)


def download_failure_logged(f, _case):
    texts = f.log_texts()
    check(any(t.startswith("EROR: Download Torrent failed '") for t in texts), "no failure line: %r" % texts)


# Files of a torrent that try to leave their folder; libtorrent reads each path into the folder.
ESCAPING_FILES = [
    (["fenwix.exe"], b"fenwix " * 100),
    (["..", "..", "..", "..", "escape-parent.txt"], b"climbed with ..\n"),
    (["/tmp", "escape-absolute.txt"], b"an absolute path\n"),
    (["..\\..\\escape-backslash.txt"], b"climbed with backslashes\n"),
]


def seed_escaping_torrent(f):
    """The version's torrent with ESCAPING_FILES, shared by a local swarm. The seeder's libtorrent
    reads the paths as the launcher's does; its copy of the files is laid out as it reads them."""
    s = f.make_swarm()
    data = torrent(str(VERSION), ESCAPING_FILES, announce=s.announce)
    path = os.path.join(f.tmp, "swarm", "escaping.torrent")
    with open(path, "wb") as out:
        out.write(data)
    save = os.path.join(f.tmp, "swarm", "seed")
    for rel, content in (("fenwix.exe", ESCAPING_FILES[0][1]), ("escape-parent.txt", ESCAPING_FILES[1][1]),
                         ("tmp/escape-absolute.txt", ESCAPING_FILES[2][1]),
                         ("....escape-backslash.txt", ESCAPING_FILES[3][1])):
        target = os.path.join(save, str(VERSION), rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(content)
    s.add(path, save)
    s.start()
    return {"torrents/%d.torrent" % VERSION: data}


def check_installed_inside(f):
    """Every file of the torrent is inside the version folder, whatever its path said."""
    installed = sorted(content for content, _ in tree(f.version_folder(VERSION)).values())
    check(installed == sorted(content for _, content in ESCAPING_FILES),
          "the version folder holds %r" % sorted(tree(f.version_folder(VERSION))))


CASES_TABLE = [
    # Members of the wrong type or out of range: the initialise call fails, the launcher ends.
    hostile("version_text", "the version as text", "ends", CONNECT, faults={
        "initialise": {"kind": "wrong_type", "member": "version"}}, log=QUERY_FAILED),
    hostile("version_not_folder_name", "a version that is a path, not a folder name", "ends", CONNECT,
            app={"version": "../%d" % VERSION}, log=QUERY_FAILED),
    hostile("size_out_of_range", "a size beyond 64 bits", "ends", CONNECT, faults={
        "initialise": {"kind": "out_of_range", "member": "size"}}, log=QUERY_FAILED),
    hostile("size_negative_past_32_bits", "a negative size past 32 bits", "ends", CONNECT,
            app={"size": -3000000000}, log=QUERY_FAILED),
    hostile("version_negative_out_of_range", "a version below the 32-bit range", "ends", CONNECT,
            app={"version": -3000000000}, log=QUERY_FAILED),
    hostile("executable_number", "the executable as a number", "ends", CONNECT, faults={
        "initialise": {"kind": "wrong_type", "member": "executable"}}, log=QUERY_FAILED),
    hostile("torrent_url_object", "the torrent URL as an object", "ends", CONNECT,
            app={"torrent_url": {"https": "/torrents/x.torrent"}}, log=QUERY_FAILED),
    hostile("err_text", "the error code as text", "ends", CONNECT, faults={
        "initialise": {"kind": "reply", "body": {"err": "0", "package": {"version": VERSION}}}}, log=QUERY_FAILED),
    hostile("err_negative", "a negative error code", "ends", CONNECT, faults={
        "initialise": {"kind": "refuse", "err": -1}}, log=QUERY_FAILED),
    # Replies that are no JSON object: read as empty, so there is no torrent to fetch.
    hostile("html_error_page", "an HTML error page with status 500", "ends", START, faults={
        "initialise": {"kind": "status", "status": 500}}, log=PATHS_FAILED + "'"),
    hostile("truncated_json", "JSON cut off inside the torrent URL", "ends", START, faults={
        "initialise": {"kind": "raw", "text": '{"err":0,"package":{"version":%d,"size":4096,'
                                               '"executable":"fenwix.exe","torrent_url":"https://127.0' % VERSION}},
            log=PATHS_FAILED + "'"),
    hostile("package_array", "the package as an array", "ends", START, faults={
        "initialise": {"kind": "reply", "body": {"err": 0, "package": [VERSION, "fenwix.exe"]}}},
            log=PATHS_FAILED + "'"),
    # Transfers that break, never end, stall or crawl.
    hostile("connection_cut", "the connection closed inside the announced body", "ends", CONNECT, faults={
        "initialise": {"kind": "broken", "after_bytes": 20}}, log=QUERY_FAILED),
    hostile("endless_body", "a reply that never ends", "ends", CONNECT, budget=30, faults={
        "initialise": {"kind": "endless", "max_bytes": 64 << 20, "bytes_per_second": 2 << 20}}, log=QUERY_FAILED, extra=endless_bounded),
    hostile("stall", "accepts the call and never answers", "ends", CONNECT, budget=15, faults={
        "initialise": {"kind": "stall"}}, env={"VELQO_RPC_STALL_TIMEOUT_MS": STALL_MS}, log=QUERY_FAILED),
    hostile("endless_drip", "a reply that never ends, dripped too slowly to fill the reply's bound", "ends",
            CONNECT, budget=15, faults={"initialise": {"kind": "endless", "bytes_per_second": 400}},
            env={"VELQO_RPC_STALL_TIMEOUT_MS": STALL_MS, "VELQO_RPC_CALL_TIMEOUT_MS": CALL_MS}, log=QUERY_FAILED),
    hostile("silent_listener", "accepts the connection and never starts the handshake", "ends", CONNECT,
            budget=15, url="silent", env={"VELQO_RPC_CONNECT_TIMEOUT_MS": STALL_MS}, log=QUERY_FAILED),
    hostile("slow_drip", "the reply dripped over longer than the no-byte limit", "proceeds", budget=25, faults={
        "initialise": {"kind": "slow", "bytes_per_second": 40}}, env={"VELQO_RPC_STALL_TIMEOUT_MS": STALL_MS}),
    hostile("redirect_other_host", "the call redirected to another host", "ends", START, faults={
        "initialise": {"kind": "redirect", "location": "{other}/json"}}, extra=other_host_untouched),
    hostile("foreign_authority", "the server's certificate from another authority", "ends", CONNECT,
            url="foreign", log=QUERY_FAILED),
    hostile("connection_refused", "nothing listens on the server's port", "ends", CONNECT, url="closed",
            log=QUERY_FAILED),
    # Torrent addresses the launcher must not fetch or not store.
    hostile("torrent_not_https", "a plain http torrent URL", "ends", START,
            app={"torrent_url": "{http}/torrents/%d.torrent" % VERSION}, extra=no_torrent_request),
    hostile("torrent_other_host", "a torrent URL on another host", "ends", START,
            app={"torrent_url": "{other}/torrents/%d.torrent" % VERSION}, extra=other_host_untouched),
    hostile("torrent_user_info", "a torrent URL with user information", "ends", START,
            app={"torrent_url": "https://player:secret@127.0.0.1:{port}/torrents/%d.torrent" % VERSION},
            extra=no_torrent_request),
    hostile("torrent_name_parent", "a torrent URL whose file name is ..", "ends", START,
            app={"torrent_url": "{https}/torrents/.."}, log=PATHS_FAILED, extra=no_torrent_request),
    hostile("torrent_name_backslashes", "a torrent file name that climbs with backslashes", "ends", START,
            app={"torrent_url": "{https}/torrents/..\\..\\..\\escape.torrent"}, log=PATHS_FAILED,
            extra=no_torrent_request),
    hostile("torrent_foreign_authority", "a torrent on a server of another authority", "ends", START,
            app={"torrent_url": "{foreign}/torrents/%d.torrent" % VERSION}),
    hostile("torrent_stall", "the torrent file never comes", "ends", START, budget=15,
            faults={"/torrents/%d.torrent" % VERSION: {"kind": "stall"}},
            env={"VELQO_RPC_STALL_TIMEOUT_MS": STALL_MS}, extra=download_failure_logged),
    hostile("torrent_redirect", "the torrent file redirected to another host", "ends", START,
            faults={"/torrents/%d.torrent" % VERSION: {"kind": "redirect", "location": "{other}/x.torrent"}},
            extra=redirect_not_followed),
    # Torrents that do not fit the version's folder.
    hostile("torrent_other_version", "a torrent whose top folder is an installed older version", "stays",
            TORRENT_START_FAILURE, installed=OLDER,
            files={"torrents/%d.torrent" % VERSION: version_torrent(OLDER)}, extra=older_untouched),
    hostile("torrent_name_escapes", "a single-file torrent named ../../escape.txt", "stays", TORRENT_START_FAILURE,
            files={"torrents/%d.torrent" % VERSION: torrent("../../escape.txt", [(["../../escape.txt"], b"x" * 64)])}),
    hostile("torrent_files_escape", "a torrent whose files climb out with .., / and \\", "installs", budget=40,
            prepare=seed_escaping_torrent),
    hostile("version_negative", "a negative version with the torrent of another version", "stays",
            TORRENT_START_FAILURE, app={"version": -VERSION}),
    hostile("torrent_nested_too_deep", "a torrent file nested a hundred thousand lists deep", "stays",
            TORRENT_START_FAILURE, files={"torrents/%d.torrent" % VERSION: b"l" * 100000 + b"e" * 100000}),
    hostile("torrent_name_too_long", "a torrent file name longer than a file name may be", "ends", START,
            app={"torrent_url": "{https}/torrents/" + "n" * 300 + ".torrent"}),
    hostile("torrent_url_line_break", "a torrent URL with a line break and a forged log line", "ends", START,
            app={"torrent_url": "{https}/torrents/x.torrent\r\nMESS: Forged line"}, extra=no_forged_line),
    # Executables that leave the version folder: the launch is refused, the window stays.
    hostile("executable_parent", "an executable ../../ outside the version folder", "stays", launch_refused,
            installed=VERSION, app={"executable": "../../../../../sentinel/evil.sh"}),
    hostile("executable_absolute", "an absolute executable path", "stays", launch_refused,
            installed=VERSION, app={"executable": "{sentinel}"}),
    hostile("executable_backslashes", "an executable that climbs with backslashes", "stays", launch_refused,
            installed=VERSION, app={"executable": "..\\..\\..\\..\\..\\sentinel\\evil.sh"}),
    hostile("executable_overlong_dots", "an executable climbing with overlong UTF-8 dots", "stays",
            re.compile(r'failed to start application ".*/%d/[^.]*sentinel/evil\.sh"' % VERSION), installed=VERSION,
            raw_reply=b'{"err":0,"package":{"version":%d,"size":4096,"torrent_url":"https://127.0.0.1:{port}/'
                      b'torrents/%d.torrent","executable":"\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/'
                      b'\xc0\xae\xc0\xae/\xc0\xae\xc0\xae/sentinel/evil.sh"}}' % (VERSION, VERSION)),
    # Patch replies: a bad one is no patch; a patch name that is no folder does not start.
    hostile("patch_target_text", "a patch whose target version is text", "proceeds", records=(OLDER,),
            app={"patches": [{"from": OLDER, "to": str(VERSION), "torrent_url": "/torrents/p.torrent", "size": 9}]}),
    # Patches that would not move the installed version towards the current one: fetched,
    # installed and asked for again for ever. They are no patch: the whole package is offered.
    hostile("patch_without_target", "a patch reply without a target version", "proceeds", records=(OLDER,),
            app={"patches": [{"from": OLDER, "to": None, "torrent_url": "/torrents/p.torrent", "size": 9}]},
            files={"torrents/p.torrent": version_torrent()}, extra=one_patch_call),
    hostile("patch_to_installed", "a patch whose target is the installed version", "proceeds", records=(OLDER,),
            app={"patches": [{"from": OLDER, "to": OLDER, "torrent_url": "/torrents/p.torrent", "size": 9}]},
            files={"torrents/p.torrent": version_torrent()}, extra=one_patch_call),
    hostile("patch_to_older", "a patch whose target is older than the installed version", "proceeds",
            records=(OLDER,), app={"patches": [{"from": OLDER, "to": OLDER - 100, "torrent_url": "/torrents/p.torrent",
                                                "size": 9}]},
            files={"torrents/p.torrent": version_torrent()}, extra=one_patch_call),
    hostile("patch_past_current", "a patch whose target is past the server's current version", "proceeds",
            records=(OLDER,), app={"patches": [{"from": OLDER, "to": VERSION + 1, "torrent_url": "/torrents/p.torrent",
                                                "size": 9}]},
            files={"torrents/p.torrent": version_torrent()}, extra=one_patch_call),
    hostile("patch_name_dot", "a patch torrent named ..torrent (patch folder .)", "stays", TORRENT_START_FAILURE,
            records=(OLDER,), app={"patches": [{"from": OLDER, "torrent_url": "/torrents/..torrent", "size": 9}]},
            files={"torrents/..torrent": version_torrent()}),
    hostile("patch_named_after_version", "a patch torrent named after the installed base version", "ends", START,
            installed=OLDER,
            app={"patches": [{"from": OLDER, "torrent_url": "/torrents/%d.torrent" % OLDER, "size": 9}]},
            files={"torrents/%d.torrent" % OLDER: version_torrent(OLDER)}, log=PATHS_FAILED, extra=older_untouched),
    hostile("patch_other_host", "a patch torrent on another host", "ends", START, records=(OLDER,),
            app={"patches": [{"from": OLDER, "torrent_url": "{other}/p.torrent", "size": 9}]},
            extra=other_host_untouched),
    # Sizes that make no sense do no harm: the download is offered as usual.
    hostile("size_negative", "a negative size", "proceeds", app={"size": -4096}),
]


def resolve(value, f):
    """Texts of the table with the bases of this run filled in."""
    if isinstance(value, dict):
        return {k: resolve(v, f) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v, f) for v in value]
    if not isinstance(value, str):
        return value
    if "{other}" in value:
        value = value.replace("{other}", f.start_other_host())
    if "{foreign}" in value:
        value = value.replace("{foreign}", f.start_foreign())
    return value.replace("{sentinel}", f.sentinel_program)


def launch_url(port):
    return "velqo://fenwix/%s/127.0.0.1:%d/" % (SESSION, port)


def run_case(f, case):
    f.install()
    if case.installed:
        f.install_game(case.installed)
        f.keep_untouched(f.version_folder(case.installed))
    for version in case.records:
        f.record_version(version)
    served = catalogue()
    served["applications"]["Fenwix"].update(resolve(case.app, f))
    if case.faults:
        # The hostile replies answer the game's initialise; the launcher's own check before it
        # gets the catalogue's launcher build, which starts no update.
        served["faults"] = {("initialise:Fenwix" if target == "initialise" else target): fault
                            for target, fault in resolve(case.faults, f).items()}
    files = {"torrents/%d.torrent" % VERSION: version_torrent()}
    files.update(case.files or {})
    if case.prepare:
        files.update(case.prepare(f))
    f.serve(served, files)
    # The port is known only now: a URL naming it is finished here.
    application = served["applications"]["Fenwix"]
    if "{port}" in str(application.get("torrent_url")):
        application["torrent_url"] = application["torrent_url"].replace("{port}", str(f.server.https_port))
        f.post_catalogue(served)
    if case.raw_reply is not None:
        f.post_catalogue(served, case.raw_reply.replace(b"{port}", str(f.server.https_port).encode()))
    f.case_executable = application.get("executable", "fenwix.exe")
    if case.url == "foreign":
        f.start_foreign()
        f.url = launch_url(f.foreign.https_port)
    elif case.url == "silent":
        f.silent = listener("127.0.0.1", hold=True)
        f.url = launch_url(f.silent.port)
    elif case.url == "closed":
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            f.url = launch_url(s.getsockname()[1])
    f.take_before()
    started = time.monotonic()
    # Installs: not started when downloaded, and the download-complete dialog left with "do not start".
    f.click_download(extra=case.env, answers=["check=0", "check=0 ok"] if case.expect == "installs" else None)
    box = case.box(f, case) if callable(case.box) else case.box
    if case.expect == "ends":
        code = f.wait_exit(case.budget)
        check(code > 0, "the launcher ended with status %d, not with a failure status" % code)
        boxes = f.boxes()
        check(len(boxes) == 1, "expected one box, got %r" % boxes)
        check_error_box(boxes[0], box)
        texts = f.log_texts()
        check(texts and texts[-1] == "MESS: Closedown", "the log does not end with Closedown: %r" % texts[-3:])
    else:
        if case.expect == "stays":
            found = wait_for(lambda: f.error_boxes() or f.process.poll() is not None, case.budget,
                             "the box %r" % box)
            check(f.process.poll() is None, "the launcher ended (status %r): %r" % (f.process.poll(), f.boxes()))
            check_error_box(found[0], box)
        else:
            dialog = "download_complete_dialog" if case.expect == "installs" else "launch_when_downloaded_dialog"
            shown = wait_for(lambda: next((b for b in f.boxes() if b.get("dialog") == dialog), None)
                             or f.process.poll() is not None, case.budget, "the dialog " + dialog)
            check(shown is not True, "the launcher ended (status %r): %r" % (f.process.poll(), f.boxes()))
        time.sleep(1.0)  # whatever follows the box or the question
        check(len(f.error_boxes()) == (1 if case.expect == "stays" else 0), "boxes: %r" % f.error_boxes())
        f.stop_launcher()
    if case.log:
        texts = f.log_texts()
        check(any(t.startswith(case.log) for t in texts), "no log line %r: %r" % (case.log, texts))
    if case.extra:
        case.extra(f, case)
    f.check_nothing_outside()
    if case.expect == "installs":
        check_installed_inside(f)
    f.check_registry(installed=(VERSION,) if case.expect == "installs" else ())
    print("%s: %s -> %s (%.1f s)" % (case.name, case.what, case.expect, time.monotonic() - started))


def check_error_box(box, text):
    check(box.get("kind") == "message_box" and box["caption"] == CAPTION_ERROR and box["icon"] == "error"
          and box["buttons"] == "ok", "not an error box: %r" % box)
    if isinstance(text, re.Pattern):
        check(text.fullmatch(box["text"]), "box text %r does not match %r" % (box["text"], text.pattern))
    else:
        check(box["text"] == text, "box text %r, expected %r" % (box["text"], text))


CASES = {case.name: (lambda f, case=case: run_case(f, case)) for case in CASES_TABLE}


def report_hostile_failure(f):
    print("records:", json.dumps([r for r in f.records() if r.get("event") != "status"], indent=1))
    print("log:", "\n".join(f.log_texts()))
    if f.server is not None:
        print("requests:", "\n".join("\t".join(r) for r in f.server.requests()))
    for name in ("launcher.out", "server/server.err"):
        print_file_tail(f, name)


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        sys.exit(0)
    sys.exit(run_main(CASES, hostile_road, report_hostile_failure))
