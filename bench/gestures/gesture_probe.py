#!/usr/bin/env python3
"""The running program against a hostile whiteboard page: pinch and pan messages whose numbers are
astronomic, not numbers or of the wrong kind, then a flood of ordinary pinches and pans.

Runs on the X display in DISPLAY (gesture_probe.sh gives it one of its own, with a window manager).
The program starts as the soak starts it (synthetic devices, a home and save folder of its own,
removed at the end), with the web engine's remote debugging on a port picked free just before. Into
its whiteboard page it posts, as the page's own script posts its gestures:
  1. the hostile messages one at a time, each followed by an ordinary pinch;
  2. all of them again at once, followed by --seconds of ordinary pinches and pans at --rate
     messages a second;
  3. a last pinch to zoom 1.0, which leaves black bands beside the picture in the middle of the
     1920 x 1080 screen: the window showing them is the program's main thread having come through
     every message before it, with the picture still drawn where it belongs.
It prints the program's resident memory before and after and how long the last pinch took to
show. Exit code 0 when the program is still running and showed the last pinch, 1 when not.

    gesture_probe.py --build BUILD_DIR [--seconds 5] [--rate 10000] [--program PATH]
"""
import argparse
import base64
import json
import os
import socket
import struct
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "soak"))
from soak import Program, StepFailed, end_run, failed, grab, usage, wait_for  # noqa: E402

HOSTILE = [
    {"type": "gesturestart", "scale": "1e308"}, {"type": "gesturechange", "scale": "1e308"},
    {"type": "gesturestart", "scale": "3e38"}, {"type": "gesturechange", "scale": "3e38"},
    {"type": "gesturestart", "scale": "NaN"}, {"type": "gesturechange", "scale": "Infinity"},
    {"type": "gesturestart", "scale": "0"}, {"type": "gesturechange", "scale": "-5"},
    {"type": "gesturechange", "scale": "'2'"}, {"type": "gesturestart", "scale": "'big'"},
    {"type": "pan", "x": "1e308", "y": "1e308", "end": "0"}, {"type": "pan", "x": "NaN", "y": "NaN", "end": "0"},
    {"type": "pan", "x": "2 ** 53", "y": "-(2 ** 53)", "end": "0"},
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def script_of(message):
    """A message as the page's script writes it (values are JavaScript expressions)."""
    return "{" + ", ".join(f"{k}: {v if k != 'type' else repr(v)}" for k, v in message.items()) + "}"


class DevTools:
    """One page's remote-debugging connection: a WebSocket carrying Runtime.evaluate."""

    def __init__(self, address, alive):
        self.alive = alive  # raises StepFailed once the program has ended
        host_port, path = address[len("ws://"):].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise StepFailed("the remote debugging connection closed during its handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise StepFailed(f"no WebSocket from the remote debugging port: {head[:80]!r}")
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def read(self, n):
        # An answer waits for the program's main thread, which may be working through a flood:
        # it is waited for as long as the program runs.
        while len(self.buffer) < n:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                self.alive()
                continue
            if not chunk:
                raise StepFailed("the remote debugging connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        first, second = self.read(2)
        n = second & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.read(8))[0]
        return first & 0x0F, self.read(n)

    def evaluate(self, expression, await_promise=False):
        self.next_id += 1
        self.send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                              "params": {"expression": expression, "returnByValue": True,
                                         "awaitPromise": await_promise}}))
        while True:
            opcode, data = self.receive()
            if opcode != 1:
                continue
            answer = json.loads(data)
            if answer.get("id") == self.next_id:
                result = answer.get("result", {})
                if "exceptionDetails" in result:
                    raise StepFailed(f"the page's script failed: {result['exceptionDetails']}")
                return result.get("result", {}).get("value")


def black(pixel):
    return max(pixel) < 30


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rate", type=int, default=10000)
    parser.add_argument("--program", help="the program (default: BUILD_DIR/quorvane); another build's, to compare")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qv-gestures-")
    port = free_port()
    os.environ["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{port}"
    program = Program(os.path.abspath(args.program or os.path.join(args.build, "quorvane")), work)
    status = 1
    try:
        program.start()

        def alive_and(condition):
            if not program.alive():
                raise StepFailed(f"the program ended (exit {program.process.returncode})")
            return condition()

        def page_address():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as answer:
                    pages = json.load(answer)
            except OSError:
                return None
            for page in pages:
                if page.get("url", "").endswith("marrowpanel/index.html") and page.get("webSocketDebuggerUrl"):
                    return page["webSocketDebuggerUrl"]
            return None

        address = wait_for("the whiteboard page", lambda: alive_and(page_address), 90)
        page = DevTools(address, lambda: alive_and(lambda: True))
        post = "window.webkit.messageHandlers.swiftMessageHandler.postMessage"
        wait_for("the page's message handler", lambda: alive_and(
            lambda: page.evaluate("!!(window.webkit && window.webkit.messageHandlers && "
                                  "window.webkit.messageHandlers.swiftMessageHandler)")), 60, 0.5)
        # The camera fills the 1920 x 1080 screen at its fitting zoom: its picture reaches the left edge.
        wait_for("the camera picture", lambda: alive_and(lambda: not black(grab(100, 540, 1, 1).pixel(100, 540))), 60)
        time.sleep(2)
        before = usage(program.pid)[2]

        for message in HOSTILE:
            page.evaluate(f"{post}({script_of(message)}); {post}({{type: 'gesturechange', scale: 2}}); true")
            time.sleep(0.05)
            alive_and(lambda: True)
        print(f"{len(HOSTILE)} hostile messages one at a time: the program runs")

        every = ", ".join(script_of(m) for m in HOSTILE)
        per_tick = max(2, args.rate // 100)
        flood = f"""
          new Promise((done) => {{
            const post = (body) => {post}(body);
            for (const m of [{every}]) post(m);
            let sent = 0;
            const end = performance.now() + {args.seconds * 1000};
            const tick = setInterval(() => {{
              for (let i = 0; i < {per_tick}; i += 2, sent += 2) {{
                post({{ type: 'gesturechange', scale: 1 + (sent % 40) / 8 }});
                post({{ type: 'pan', x: (sent * 37) % 4000 - 2000, y: (sent * 53) % 3000 - 1500, end: sent % 20 == 18 ? 1 : 0 }});
              }}
              if (performance.now() >= end) {{
                clearInterval(tick);
                post({{ type: 'gesturestart', scale: 1 }});
                post({{ type: 'gesturechange', scale: 1 }});
                done(sent);
              }}
            }}, 10);
          }})"""
        started = time.monotonic()
        sent = page.evaluate(flood, await_promise=True)
        posted = time.monotonic() - started
        print(f"flood: {sent} ordinary messages in {posted:.1f} s ({sent / posted:.0f} a second), "
              f"after the hostile ones again")
        # The last pinch, zoom 1.0, shows once every message before it went through the main thread:
        # black bands beside the picture, the picture in the middle.
        def last_pinch_shown():
            screen = grab(0, 0, 1920, 1080)
            return black(screen.pixel(100, 540)) and not black(screen.pixel(700, 400))
        wait_for("the last pinch on screen", lambda: alive_and(last_pinch_shown), 120, 0.2)
        shown = time.monotonic() - started
        time.sleep(2)
        alive_and(lambda: True)
        after = usage(program.pid)[2]
        print(f"last pinch shown {shown - posted:.1f} s after the flood ended; "
              f"resident memory {before:.0f} MB before, {after:.0f} MB after")
        print("verdict: the program ran through the hostile gestures and the flood")
        status = 0
    except (StepFailed, OSError) as e:  # OSError: the debugging connection broke
        failed("gesture probe", e, program if os.path.exists(program.log_path) else None)
    finally:
        end_run(program, work)
    return status


if __name__ == "__main__":
    sys.exit(main())
