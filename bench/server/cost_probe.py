#!/usr/bin/env python3
"""What a client costs the demonstration server is what it sends, and what it answers is sound.

Usage: cost_probe.py <qv-server-demo> [names in the listed folder, default 100000]
Starts the program on a free loopback port (a program of its own for each part), then:
- listing: 32 clients each ask for /files/<a folder of that many names> and read nothing for 20 s;
  meanwhile a normal request is made every second. Prints the peak resident size's rise (VmHWM,
  reset at the start), the resident size 15 s after the readers left beside the start, the
  slowest normal answer, and whether a client that reads gets the whole listing (its length said
  and every row there);
- announced bodies: five heads announce a 64 MiB body each and send a byte every 100 ms, while
  three 2 MiB form posts pause 1.5 s half-way; prints each post's answer, the peak's rise and the
  resident size once the announcers have left;
- descriptors: under a limit of 64 open files, with 200 unfinished heads held open, ten requests
  for an existing 29-byte file, then ten more once the heads are gone; prints what each got;
- answers: a 3,000,000-byte file through /files/ (its length), "Expect: 100-continue" (time to the
  interim answer), an absolute target naming another host beside a Host of ours, an unmasked
  WebSocket frame and a close with status 999 (the close status each gets).
Bounds: listing peak rise at most 320 MiB, back within 64 MiB of the start, every normal request
answered within 5 s, a reading client gets the whole listing; 3 of 3 posts get 200; no 404 and no
short 200 for the existing file, and all ten whole once the heads are gone; the length said;
100 Continue within 2 s; 403 for the other host; close status 1002 twice; the program answering at
the end of each part. Exits 1 when a bound is not kept.
"""
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

from form_probe import Demo
from process_memory import reset_peak, settled_rss_mb, status_kb
from websocket_probes import client_frame, upgraded

HOST = "127.0.0.1"
MIB = 1024 * 1024
failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def files_target(path):
    return "/files/" + urllib.parse.quote(path, safe="")


def whole_answer(port, request, timeout=30):
    """(status line, head fields, body, how it ended) of one request on its own connection."""
    received = b""
    ended = "closed"
    with socket.create_connection((HOST, port), timeout=timeout) as sock:
        sock.sendall(request)
        while True:
            try:
                chunk = sock.recv(1 << 16)
            except ConnectionResetError:
                ended = "reset"
                break
            except socket.timeout:
                ended = "timed out"
                break
            if not chunk:
                break
            received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
    return lines[0], fields, body, ended


def get(port, target, extra=""):
    return whole_answer(port, f"GET {target} HTTP/1.1\r\nHost: {HOST}:{port}\r\n{extra}\r\n".encode())


def at_rest(demo):
    """The program's process id and its resident size at rest (MiB), its peak reset to it."""
    pid = demo.process.pid
    start = settled_rss_mb(pid)
    reset_peak(pid)
    return pid, start


def answers_normally(port):
    try:
        return get(port, "/magic")[0] == "HTTP/1.1 200 OK"
    except OSError:
        return False


def listing_part(program, names):
    print(f"listing of {names} names to 32 readers that read nothing:", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        for i in range(names):
            open(os.path.join(folder, f"entry-number-{i:06d}.txt"), "w").close()
        target = files_target(folder)
        demo = Demo(program)
        try:
            pid, start = at_rest(demo)
            readers = []
            for _ in range(32):
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect((HOST, demo.port))
                sock.sendall(f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
                readers.append(sock)
            slowest = 0.0
            unanswered = 0
            until = time.monotonic() + 20
            while time.monotonic() < until:
                began = time.monotonic()
                if not answers_normally(demo.port):
                    unanswered += 1
                slowest = max(slowest, time.monotonic() - began)
                time.sleep(max(0.0, 1 - (time.monotonic() - began)))
            peak = status_kb(pid, "VmHWM") / 1024
            for sock in readers:
                sock.close()
            time.sleep(15)
            after = settled_rss_mb(pid)
            status, fields, body, ended = get(demo.port, target)
            rows = body.count(b"<tr>")
            print(f"  start {start:.1f} MiB, peak {peak:.1f} MiB (rise {peak - start:.1f} MiB), "
                  f"15 s after the readers left {after:.1f} MiB; slowest normal answer {slowest:.2f} s")
            print(f"  a reading client: {status}, Content-Length {fields.get('Content-Length')}, "
                  f"{len(body)} bytes, {rows} rows, {ended}")
            check(peak - start <= 320, f"peak rise {peak - start:.1f} MiB <= 320 MiB")
            check(after - start <= 64, f"after the readers left {after - start:.1f} MiB above the start <= 64 MiB")
            check(unanswered == 0 and slowest <= 5, f"normal requests answered within 5 s ({unanswered} not answered)")
            check(status == "HTTP/1.1 200 OK" and fields.get("Content-Length") == str(len(body)) and rows == names + 2,
                  "a reading client gets the whole listing with its length")
            check(answers_normally(demo.port), "still answering")
        finally:
            demo.stop()


def announced_part(program):
    print("five heads announcing 64 MiB beside three 2 MiB posts that pause half-way:", flush=True)
    demo = Demo(program)
    try:
        pid, start = at_rest(demo)
        announcers = []
        for _ in range(5):
            sock = socket.create_connection((HOST, demo.port))
            sock.sendall(f"POST /login HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         f"Content-Length: {64 * MIB}\r\n\r\n".encode())
            announcers.append(sock)
        stop = threading.Event()

        def trickle():
            while not stop.wait(0.1):
                for sock in announcers:
                    try:
                        sock.send(b"a")
                    except OSError:
                        pass

        threading.Thread(target=trickle, daemon=True).start()
        results = [None] * 3

        def post(i):
            body = b"field=" + b"v" * (2 * MIB - 6)
            try:
                with socket.create_connection((HOST, demo.port), timeout=60) as sock:
                    sock.sendall(f"POST /login HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 f"Content-Length: {len(body)}\r\n\r\n".encode())
                    sock.sendall(body[:len(body) // 2])
                    time.sleep(1.5)
                    sock.sendall(body[len(body) // 2:])
                    answer = b""
                    while b"\r\n" not in answer:
                        chunk = sock.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                    results[i] = answer.split(b"\r\n")[0].decode() or "closed unanswered"
            except OSError as error:
                results[i] = type(error).__name__

        posts = [threading.Thread(target=post, args=(i,)) for i in range(3)]
        for thread in posts:
            thread.start()
        for thread in posts:
            thread.join()
        peak = status_kb(pid, "VmHWM") / 1024
        stop.set()
        for sock in announcers:
            sock.close()
        after = settled_rss_mb(pid)
        print(f"  posts: {results}; start {start:.1f} MiB, peak {peak:.1f} MiB (rise {peak - start:.1f} MiB), "
              f"after the announcers left {after:.1f} MiB")
        check(results.count("HTTP/1.1 200 OK") == 3, "3 of 3 posts get 200")
        check(answers_normally(demo.port), "still answering")
    finally:
        demo.stop()


def descriptors_part(program):
    print("under 64 open files with 200 unfinished heads, ten requests for an existing file:", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "small.txt")
        with open(path, "wb") as f:
            f.write(b"twenty-nine bytes of a file.\n")
        target = files_target(path)
        demo = Demo(program, open_files=64)
        try:
            def outcome():
                try:
                    status, fields, body, ended = get(demo.port, target, "Connection: close\r\n")
                except OSError as error:
                    return type(error).__name__
                if not status:
                    return "closed unanswered"
                if status == "HTTP/1.1 200 OK":
                    whole = body == b"twenty-nine bytes of a file.\n" and fields.get("Content-Length") == "29"
                    return "200 whole" if whole else f"200 SHORT ({len(body)} bytes, length {fields.get('Content-Length')})"
                if status.startswith("HTTP/1.1 503") and "Retry-After" in fields:
                    return "503 Retry-After"
                return status

            heads = []
            for _ in range(200):
                sock = socket.create_connection((HOST, demo.port))
                sock.sendall(b"GET /magic HTTP/1.1\r\nHost: localhost\r\n")
                heads.append(sock)
            held = [outcome() for _ in range(10)]
            for sock in heads:
                sock.close()
            time.sleep(1)
            after = [outcome() for _ in range(10)]
            print(f"  with the heads held: {summary(held)}; after they closed: {summary(after)}")
            check(all(o in ("200 whole", "503 Retry-After", "closed unanswered", "ConnectionResetError") for o in held),
                  "no 404 and no short 200 while out of descriptors")
            check(after.count("200 whole") == 10, "every request whole once the heads are gone")
            check(answers_normally(demo.port), "still answering")
        finally:
            demo.stop()


def summary(outcomes):
    return ", ".join(f"{outcomes.count(o)} x {o}" for o in dict.fromkeys(outcomes))


def close_status_after(port, frame):
    sock = upgraded(port)
    sock.settimeout(10)
    sock.sendall(frame)
    data = b""
    try:
        while len(data) < 4:
            chunk = sock.recv(64)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    sock.close()
    if len(data) >= 4 and data[0] == 0x88 and data[1] >= 2:
        return struct.unpack(">H", data[2:4])[0]
    return "none" if len(data) < 2 or data[0] != 0x88 else "no code"


def answers_part(program):
    print("answers:", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "three-million.bin")
        with open(path, "wb") as f:
            f.write(b"\x5a" * 3_000_000)
        demo = Demo(program)
        try:
            status, fields, body, ended = get(demo.port, files_target(path))
            print(f"  a 3,000,000-byte file: {status}, Content-Length {fields.get('Content-Length')}, "
                  f"{len(body)} bytes, {ended}")
            check(fields.get("Content-Length") == "3000000" and len(body) == 3_000_000, "a file carries its length")

            with socket.create_connection((HOST, demo.port), timeout=10) as sock:
                body = b"a=" + b"b" * (2 * MIB)
                began = time.monotonic()
                sock.sendall(f"POST /login HTTP/1.1\r\nHost: {HOST}:{demo.port}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             f"Expect: 100-continue\r\nContent-Length: {len(body)}\r\n\r\n".encode())
                interim = sock.recv(64)
                waited = time.monotonic() - began
                sock.sendall(body)
                final = sock.recv(64).split(b"\r\n")[0].decode()
            interim_line = interim.split(b"\r\n")[0].decode()
            print(f"  Expect: 100-continue: {interim_line!r} after {waited:.3f} s, then {final!r}")
            check(interim.startswith(b"HTTP/1.1 100 Continue") and waited <= 2 and final == "HTTP/1.1 200 OK",
                  "100 Continue within 2 s, then the answer")

            other = whole_answer(demo.port, f"GET http://evil.example/magic HTTP/1.1\r\nHost: {HOST}:{demo.port}\r\n\r\n".encode())[0]
            named = whole_answer(demo.port, b"GET /magic HTTP/1.1\r\nHost: evil.example\r\n\r\n")[0]
            print(f"  an absolute target naming another host: {other!r}; that Host itself: {named!r}")
            check(other == named == "HTTP/1.1 403 Forbidden", "an absolute target is judged by the host it names")

            unmasked = close_status_after(demo.port, bytes([0x81, 0x01]) + b"x")
            code999 = close_status_after(demo.port, client_frame(0x8, struct.pack(">H", 999)))
            print(f"  WebSocket close status: unmasked frame {unmasked}, close with 999 {code999}")
            check(unmasked == 1002 and code999 == 1002, "close status 1002 for both")
            check(answers_normally(demo.port), "still answering")
        finally:
            demo.stop()


def main():
    program = sys.argv[1]
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    listing_part(program, names)
    announced_part(program)
    descriptors_part(program)
    answers_part(program)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("all bounds kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
