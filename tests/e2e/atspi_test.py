#!/usr/bin/python3
# The real launcher as a screen reader meets it, read from outside over AT-SPI: a private Xvfb,
# the accessibility bus of this D-Bus session, a local store that the launcher updates from,
# and the accessibility tree and its events as Orca would get them. The ring must be a progress
# bar whose value is the percentage shown and whose description is its caption, both told as
# they change; the buttons, the title and the news image must have names.
#   atspi_test.py BIN_DIR     (under dbus-run-session, which gives it its own session bus)
import hashlib
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

NEWS_TITLE = "Patch de teste"
FILE_SIZE = 4 * 1024 * 1024


def fail(message):
    print("atspi_test: " + message, file=sys.stderr)
    sys.exit(1)


def png(width, height):
    """A small gold picture for the news card."""
    row = b"\x00" + b"\xc5\xa0\x59" * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Store(http.server.BaseHTTPRequestHandler):
    """The manifest, one client file sent slowly (so the ring moves for a while), the news and
    its image."""
    routes = {}

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        body = self.routes.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not send_body:
            return
        step = len(body) // 40 or 1
        for at in range(0, len(body), step):
            self.wfile.write(body[at:at + step])
            if self.path.startswith("/files/"):
                time.sleep(0.03)

    def log_message(self, *args):
        pass


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x700x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as chosen:
        number = chosen.readline().strip()
    if not number:
        server.kill()
        fail("Xvfb did not start")
    return server, ":" + number


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="lorv-atspi-")
    xvfb = launcher = None
    try:
        # The accessibility bus comes up now, before the launcher looks for it.
        pyatspi.Registry.getDesktop(0)
        xvfb, display = start_xvfb()

        client_file = bytes(range(256)) * (FILE_SIZE // 256)
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Store)
        base = "http://127.0.0.1:%d" % httpd.server_port
        Store.routes = {
            "/updater/index.json": json.dumps({"url": base + "/files/", "files": [
                ["data/big.bin", hashlib.md5(client_file).hexdigest()]]}).encode(),
            "/files/data/big.bin": client_file,
            "/api/updater/news": json.dumps([{"title": NEWS_TITLE, "body": "Corpo.", "date": "2026-12-14",
                                              "type": "patch", "image": base + "/news/p.png"}]).encode(),
            "/news/p.png": png(300, 80),
        }
        threading.Thread(target=httpd.serve_forever, daemon=True).start()

        install = os.path.join(work, "install")
        os.makedirs(install)
        shutil.copy(os.path.join(bin_dir, "LorvOnline"), install)
        with open(os.path.join(install, "updater_config.json"), "w") as f:
            json.dump({"MANIFEST_URL": base + "/updater/index.json", "NEWS_URL": base + "/api/updater/news",
                       "LOCK_FILE": os.path.join(work, "lorv.lock"),
                       "RUNTIME_DIR": os.path.join(work, "no-client")}, f)

        # What the screen reader hears as it happens: the ring's captions and values.
        told = {"description": [], "value": 0}

        def on_change(event):
            try:
                if event.source.getRoleName() != "progress bar":
                    return
            except GLib.Error:
                return
            if event.type.endswith("accessible-description"):
                # The event names the object; its description is read as the event comes.
                told["description"].append(event.source.description)
            elif event.type.endswith("accessible-value"):
                told["value"] += 1

        pyatspi.Registry.registerEventListener(on_change, "object:property-change:accessible-description",
                                               "object:property-change:accessible-value")

        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        launcher = subprocess.Popen([os.path.join(install, "LorvOnline")], cwd=install, env=env,
                                    stderr=open(os.path.join(work, "launcher.err"), "wb"))

        found = {}

        def ready():
            app = find_app(launcher.pid)
            if app is None:
                return False
            nodes = list(descendants(app))
            ring = [n for n in nodes if n.getRoleName() == "progress bar"]
            image = [n for n in nodes if n.name == NEWS_TITLE and n.getRoleName() != "label"]
            # The caption comes at once, the value as the ring eases to it.
            if ring and ring[0].description == "READY" and round(ring[0].queryValue().currentValue) == 100 \
                    and image:
                # Read now, in the walk that may meet an object gone.
                found["names"] = {(n.getRoleName(), n.name) for n in nodes}
                found["image_roles"] = {n.getRoleName() for n in nodes if n.name == NEWS_TITLE}
                found["ring"] = ring[0]
                return True
            return False

        def look():
            try:
                if ready():
                    pyatspi.Registry.stop()
                    return False
            except GLib.Error:
                # An object went away while the tree was walked (the news cards are made as the
                # feed comes): walk it again at the next look. An error left out of this callback
                # would end the looks, and the wait with them.
                found.clear()
            if time.monotonic() > deadline:
                pyatspi.Registry.stop()
                return False
            return True

        deadline = time.monotonic() + 90
        GLib.timeout_add(200, look)
        pyatspi.Registry.start()
        if "ring" not in found:
            with open(os.path.join(work, "launcher.err"), errors="replace") as err:
                said = "".join(err.readlines()[-20:])
            fail("no progress bar saying READY and no named news image in the launcher's tree; "
                 "the launcher said:\n" + said)

        ring = found["ring"]
        value = ring.queryValue()
        if round(value.currentValue) != 100 or round(value.maximumValue) != 100 or round(value.minimumValue) != 0:
            fail("the ring's value: %s of %s..%s" % (value.currentValue, value.minimumValue, value.maximumValue))
        if ring.name != "Progresso":
            fail("the ring's name: %r" % ring.name)
        # LOADING -> CHECKING -> DOWNLOAD -> READY: three changes, each read as it was told.
        if len(told["description"]) < 3 or "DOWNLOAD" not in told["description"] or \
                told["description"][-1] != "READY":
            fail("the captions told: %s" % told["description"])
        if told["value"] < 5:
            fail("only %d value changes were told during a download" % told["value"])

        names = found["names"]
        for role, name in (("push button", "Jogar"), ("push button", "Tela cheia"), ("label", "LORV ONLINE")):
            if (role, name) not in names:
                fail("no %s named %r among %s" % (role, name, sorted(names)))
        image_roles = found["image_roles"]
        print("atspi_test: ring READY at 100%%, %d captions and %d values told; names: Jogar, Tela cheia, "
              "LORV ONLINE, image %r (%s)" % (len(told["description"]), told["value"], NEWS_TITLE,
                                              ", ".join(sorted(image_roles))))
    finally:
        if launcher is not None:
            launcher.terminate()
            try:
                launcher.wait(15)
            except subprocess.TimeoutExpired:
                launcher.kill()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
