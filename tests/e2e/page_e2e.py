#!/usr/bin/env python3
"""End-to-end cases of the launcher page's pictures: the real launcher.exe under its own Xvfb
shows a page whose pictures point at its own host, at other hosts and names of this machine, at
other schemes and at a local file. Only the page host's picture is fetched, off the GUI thread.

Usage: page_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (the substitute game server is not built).
"""

import base64
import errno
import http.server
import os
import socket
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import SKIP, check, count_near, fixture, game_server, read_ppm, run_main, wait_for  # noqa: E402

# The page host holds the allowed picture back until the test lets it go (at most this long):
# the window must answer meanwhile.
PICTURE_HOLD = 20.0
GREEN = (0, 200, 0)


def png(width, height, colour):
    """A plain picture of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    row = b"\0" + bytes(colour) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class repeating:
    """Runs `step` again and again on a thread until stopped."""

    def __init__(self, step):
        self.running = True
        self.thread = threading.Thread(target=self.run, args=(step,), daemon=True)
        self.thread.start()

    def run(self, step):
        while self.running:
            step()

    def stop(self):
        self.running = False
        self.thread.join(5)


class trap:
    """A listener that only counts the connections made to it."""

    def __init__(self, address):
        self.socket = socket.socket()
        self.socket.bind((address, 0))
        self.socket.listen(16)
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.loop = repeating(self.accept)

    def accept(self):
        try:
            connection, _ = self.socket.accept()
        except OSError:  # the time-out included
            return
        self.connections += 1
        connection.close()

    def stop(self):
        self.loop.stop()
        self.socket.close()


class fifo_watch:
    """A named pipe in place of a picture file: notes whether anybody opens it for reading."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.opened = False
        self.loop = repeating(self.look)

    def look(self):
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO:  # ENXIO: no reader
                raise
        else:
            self.opened = True
            os.close(fd)
        time.sleep(0.02)

    def stop(self):
        self.loop.stop()


class picture_page_server:
    """The launcher page and its one allowed picture, held back until `release` is set."""

    def __init__(self, page):
        self.requests = []
        self.release = threading.Event()
        owner = self

        class handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append(self.path)
                if self.path == "/page/index.html":
                    body, kind = page.encode(), "text/html"
                elif self.path == "/page/ok.png":
                    owner.release.wait(PICTURE_HOLD)
                    body, kind = png(48, 48, GREEN), "image/png"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/page/index.html" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def start_with_page(f, page):
    f.install()
    binary = os.path.join(f.build, "tools", "game-server", "velqo-game-server")
    if not os.access(binary, os.X_OK):
        print("the substitute game server is not built")
        raise SystemExit(SKIP)
    f.server = game_server(binary, os.path.join(f.tmp, "server"), "<html></html>")
    f.page = picture_page_server(page)
    f.start(["velqo://fenwix/s1/127.0.0.1:%d/" % f.server.https_port],
            {"VELQO_SERVER_HOSTS": "127.0.0.1", "VELQO_CA_FILE": f.server.ca_file, "VELQO_PAGE_URL": f.page.url})
    shown = wait_for(lambda: f.event("frame_shown") or f.process.poll() is not None, 30, "the frame")
    check(shown is not True, "the launcher ended: %r" % f.records())
    wait_for(lambda: f.event("page_loaded") or f.event("page_failed"), 20, "the page")
    check(f.event("page_loaded") is not None, "the page did not load: %r" % f.event("page_failed"))
    return shown


def events(f, name):
    return [r for r in f.records() if r.get("kind") == "event" and r.get("event") == name]


def case_pictures_only_from_the_page_host(f):
    local = trap("127.0.0.1")
    others = [local]
    try:
        other_host = trap("127.0.0.2")
        others.append(other_host)
        other_host_picture = '<img src="http://127.0.0.2:%d/other-host.png" width="48" height="48">' % other_host.port
    except OSError:
        other_host_picture = ""  # no second loopback address here
    fifo = fifo_watch(os.path.join(f.tmp, "secret.png"))
    data = base64.b64encode(png(48, 48, (200, 0, 0))).decode()
    page = """<html><body bgcolor="#20304a">
<a href="#about"><font size="7" color="#ffffff">ABOUT ABOUT</font></a><br>
<img src="ok.png" width="48" height="48">
<img src="http://localhost:{port}/other-name.png" width="48" height="48">
<img src="https://localhost:{port}/other-name-tls.png" width="48" height="48">
<img src="ftp://127.0.0.1:{port}/ftp.png" width="48" height="48">
<img src="file://{fifo}" width="48" height="48">
<img src="data:image/png;base64,{data}" width="48" height="48">
{other_host}
</body></html>
""".format(port=local.port, fifo=fifo.path, data=data, other_host=other_host_picture)
    try:
        shown = start_with_page(f, page)
        # The allowed picture is held back by the page host; the window answers a click meanwhile.
        wait_for(lambda: "/page/ok.png" in f.page.requests, 10, "the request for the page host's picture")
        f.xdotool("mousemove", "--sync", str(shown["client_x"] + 40), str(shown["client_y"] + 20))
        f.xdotool("click", "1")
        wait_for(lambda: events(f, "link"), 10, "the click on the page while its picture loads")
        check(events(f, "link")[0]["href"] == "#about", "link %r" % events(f, "link"))
        f.page.release.set()

        loaded = wait_for(lambda: events(f, "picture_loaded"), 15, "the page host's picture")
        check([e["address"] for e in loaded] == [f.page.url.replace("index.html", "ok.png")],
              "pictures loaded: %r" % loaded)
        time.sleep(1.0)  # let the page paint again
        picture = read_ppm(f.screenshot("e2e_page_pictures"))
        client = (shown["client_x"], shown["client_y"], shown["client_width"], shown["client_height"])
        green, _ = count_near(picture, client, GREEN, 30)
        check(green >= 40 * 40, "the page host's picture is not shown (%d green pixels)" % green)
        red, _ = count_near(picture, client, (200, 0, 0), 30)
        check(red < 100, "the data: picture is shown (%d red pixels)" % red)

        refused = " ".join(e["url"] for e in events(f, "picture_refused"))
        for part in ("other-name.png", "other-name-tls.png", "ftp.png", "secret.png", "data:image/png"):
            check(part in refused, "%s was not refused: %r" % (part, refused))
        if other_host_picture:
            check("other-host.png" in refused, "the other host was not refused: %r" % refused)
        check(f.page.requests.count("/page/ok.png") == 1, "requests to the page host: %r" % f.page.requests)
        check(all(t.connections == 0 for t in others),
              "connections to other hosts: %r" % [t.connections for t in others])
        check(not fifo.opened, "the local file was opened")
        check(f.process.poll() is None, "the launcher ended")
        f.process.send_signal(15)
        f.check_exited_cleanly("SIGTERM")
    finally:
        for t in others:
            t.stop()
        fifo.stop()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_main(CASES, fixture))
