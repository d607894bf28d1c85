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
- attacks from another client (the loopback address 127.0.0.2), each on a program of its own with a
  normal request from 127.0.0.1 every half second beside it; each prints the peak and the resident
  size 15 s after the attacker left beside the start and the budget (256 MiB), and the slowest
  normal answer:
  - bodies waiting for workers: 24 bodies of 64 MiB sent two at a time, answers unread, while 48
    connections of the same client keep the workers busy with listings of the folder above;
  - pipelined HEADs, then GETs, of a large listing: 200 connections each send 30 of them for a
    folder of 100,000 names of 200 bytes and read nothing;
  - large heads to the echo page: 250 connections each pipeline three 785 KB heads to /test/a/b
    and read nothing;
- fairness: while the other client pipelines GETs of the listing on 128 connections (reading every
  answer; more than the workers), the share of 40 normal requests answered within 1 s.
- request-dump pages: 200 connections of the other client each ask for /test/a/b with a head of
  98 header lines of 8,000 double quotes (about 0.79 MB; the page escapes it into about 4.75 MB)
  and read nothing, printed and bounded as the attacks above;
- blocked output: the program's standard output a pipe that nobody reads; 2,000 requests one after
  another, how many were answered and how long they took, and how long SIGTERM takes to end it;
- leavers: the output again a pipe that nobody reads (filled by 2,000 requests), 150 WebSocket
  clients that leave without a close frame; the program's threads and descriptors before and 10 s
  after, and whether a new session echoes;
- slow upload: one 5 MiB multipart post to /upload at 40 KiB/s, nothing else running (about two
  minutes); its answer and how much of the body went out;
- half-closed clients: 20 clients one after another each send GET /magic and shut their sending
  side before they read, with the workers idle and then with them kept busy by another client's
  listings (as for the bodies above); and 5 clients that pipeline three requests and shut their
  sending side; prints how many got every answer;
- honest uploads: three rounds of ten clients each posting a 30 MiB file to /upload at once (a
  multipart form, within the 64 MiB limit); prints each round's answers (200, 503 with
  Retry-After, reset, ...) and the peak beside the start.
Bounds: listing peak rise at most 320 MiB, back within 64 MiB of the start, every normal request
answered within 5 s, a reading client gets the whole listing; 3 of 3 posts get 200; no 404 and no
short 200 for the existing file, and all ten whole once the heads are gone; the length said;
100 Continue within 2 s; 403 for the other host; close status 1002 twice; the program answering at
the end of each part. Each attack keeps its peak within 320 MiB of its start, is back within 64 MiB of it 15 s after, and
has every normal request answered within 5 s; fairness answers all normal requests within 1 s.
Request-dump pages are bounded as the attacks are; with a blocked output all 2,000 requests are
answered and SIGTERM ends the program within 1.5 s; the leavers keep no thread nor descriptor and
a session still echoes; the slow upload gets 200.
Every half-closed client gets all its answers; every upload gets 200 or 503 with Retry-After, none
is reset, and the peak stays within 320 MiB of the start.
Parts may be named after the folder size (listing, announced, descriptors, answers, bodies, heads,
gets, echo, fairness, halfclosed, uploads, dumps, blocked, leavers, slowupload) to run only those.
Exits 1 when a bound is not kept.
"""
import os
import re
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

from form_probe import Demo, free_port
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


ATTACKER = "127.0.0.2"
BUDGET_MIB = 256


def attacker_socket(port, receive_buffer=None):
    """A connection from the attacking client's own loopback address."""
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.bind((ATTACKER, 0))
    sock.connect((HOST, port))
    return sock


class NormalRequests:
    """A normal request every half second from another client, each timed (at most 10 s)."""

    def __init__(self, port):
        self.port = port
        self.times = []
        self.unanswered = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            began = time.monotonic()
            try:
                ok = whole_answer(self.port, f"GET /magic HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode(),
                                  timeout=10)[0] == "HTTP/1.1 200 OK"
            except OSError:
                ok = False
            took = time.monotonic() - began
            self.times.append(took)
            if not ok:
                self.unanswered += 1
            self.stopping.wait(max(0.0, 0.5 - took))

    def stop(self):
        self.stopping.set()
        self.thread.join()


def started(run, count):
    """count threads running run, started."""
    threads = [threading.Thread(target=run, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    return threads


def drain(sock):
    """Reads a connection to its end, keeping nothing."""
    buffer = bytearray(1 << 16)
    try:
        while sock.recv_into(buffer):
            pass
    except OSError:
        pass


def memory_attack(program, title, attack):
    """Runs attack(port), which returns the sockets it holds open, beside normal requests; prints
    the peak and the resident size 15 s after the attacker left, and checks the bounds."""
    print(title + ":", flush=True)
    demo = Demo(program)
    try:
        pid, start = at_rest(demo)
        normal = NormalRequests(demo.port)
        held = attack(demo.port)
        peak = status_kb(pid, "VmHWM") / 1024
        for sock in held:
            sock.close()
        time.sleep(15)
        after = status_kb(pid, "VmRSS") / 1024
        normal.stop()
        slowest = max(normal.times, default=0.0)
        print(f"  start {start:.1f} MiB, peak {peak:.1f} MiB (rise {peak - start:.1f} MiB, budget {BUDGET_MIB} MiB), "
              f"15 s after the attacker left {after:.1f} MiB ({after - start:+.1f}); "
              f"{len(normal.times)} normal requests, slowest {slowest:.2f} s, {normal.unanswered} unanswered")
        check(peak - start <= 320, f"peak rise {peak - start:.1f} MiB <= 320 MiB")
        check(after - start <= 64, f"15 s after {after - start:.1f} MiB above the start <= 64 MiB")
        check(normal.unanswered == 0 and slowest <= 5, "normal requests answered within 5 s")
        check(answers_normally(demo.port), "still answering")
    finally:
        demo.stop()


def listing_folder(folder, names, length):
    for i in range(names):
        open(os.path.join(folder, f"{i:06d}-".ljust(length, "n")), "w").close()
    return files_target(folder)


class BusyWorkers:
    """48 connections of the attacking client that keep the workers busy with listings of target,
    each read whole, one after another, until stopped."""

    def __init__(self, port, target):
        self.stopping = threading.Event()

        def keep_busy():
            while not self.stopping.is_set():
                try:
                    with attacker_socket(port) as sock:
                        sock.sendall(f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
                        drain(sock)
                except OSError:
                    pass

        self.keepers = started(keep_busy, 48)
        time.sleep(1)

    def stop(self):
        self.stopping.set()
        for thread in self.keepers:
            thread.join()


def bodies_part(program, target):
    def attack(port):
        busy = BusyWorkers(port, target)
        body = b"b" * (64 * MIB)
        head = (f"POST /test/a/b HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: text/plain\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        held = []
        outcomes = []

        def send_bodies():
            for _ in range(12):
                sock = attacker_socket(port)
                held.append(sock)
                try:
                    sock.sendall(head)
                    sock.sendall(body)
                    outcomes.append("sent")
                except OSError as error:
                    outcomes.append(type(error).__name__)

        senders = [threading.Thread(target=send_bodies) for _ in range(2)]
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        time.sleep(3)
        busy.stop()
        print(f"  bodies: {summary(outcomes)}")
        return held

    memory_attack(program, "24 bodies of 64 MiB waiting for busy workers, answers unread", attack)


def pipelined_part(program, target, method):
    def attack(port):
        request = f"{method} {target} HTTP/1.1\r\nHost: {HOST}\r\nConnection: keep-alive\r\n\r\n".encode() * 30
        held = []
        for _ in range(200):
            sock = attacker_socket(port, 4096)
            try:
                sock.sendall(request)
            except OSError:
                pass
            held.append(sock)
        time.sleep(10)
        return held

    memory_attack(program, f"200 connections pipelining 30 {method}s of a large listing, reading nothing", attack)


def send_as_taken(unsent, seconds):
    """Sends each socket's bytes as the kernel takes them, for at most `seconds`; what was sent whole
    (or failed) leaves `unsent`. Returns when the time is up."""
    until = time.monotonic() + seconds
    while unsent and time.monotonic() < until:
        for sock, rest in list(unsent.items()):
            try:
                sent = sock.send(rest)
            except BlockingIOError:
                continue
            except OSError:
                del unsent[sock]
                continue
            if sent == len(rest):
                del unsent[sock]
            else:
                unsent[sock] = rest[sent:]
        time.sleep(0.05)
    return until


def echo_part(program):
    def attack(port):
        lines = "".join(f"X-Padding-{i:03d}: {'p' * 8150}\r\n" for i in range(96))
        request = f"GET /test/a/b HTTP/1.1\r\nHost: {HOST}\r\nConnection: keep-alive\r\n{lines}\r\n".encode()
        print(f"  heads of {len(request)} bytes")
        held = []
        unsent = {}
        for _ in range(250):
            sock = attacker_socket(port, 4096)
            sock.setblocking(False)
            held.append(sock)
            unsent[sock] = memoryview(request * 3)
        until = send_as_taken(unsent, 10)
        print(f"  {250 - len(unsent)} of 250 connections sent all three heads")
        time.sleep(max(0.0, until - time.monotonic()))
        return held

    memory_attack(program, "250 connections pipelining three large heads to the echo page, reading nothing", attack)


def quoted_dump_head():
    lines = "".join(f"X-Quoted-{i:02d}: {chr(34) * 8000}\r\n" for i in range(98))
    return f"GET /test/a/b HTTP/1.1\r\nHost: {HOST}\r\n{lines}\r\n".encode()


def dump_pages_part(program):
    def attack(port):
        request = quoted_dump_head()
        held, unsent = [], {}
        for _ in range(200):
            sock = attacker_socket(port, 4096)
            sock.setblocking(False)
            held.append(sock)
            unsent[sock] = memoryview(request)
        until = send_as_taken(unsent, 10)
        print(f"  heads of {len(request)} bytes; {200 - len(unsent)} of 200 connections sent theirs")
        time.sleep(max(0.0, until - time.monotonic()))
        return held

    memory_attack(program, "200 connections asking for request-dump pages of quoted heads, reading nothing", attack)


def demo_with_unread_output(program):
    """The program on a free port, its output a pipe that nobody reads after its first line."""
    import subprocess
    for _ in range(10):
        port = free_port()
        process = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        said = f"Demo server on http://{HOST}:{port}/"
        for line in iter(process.stdout.readline, b""):
            if line.decode(errors="replace").startswith(said):
                return process, port
        process.wait()
    raise RuntimeError("the program did not start")


def blocked_output_part(program):
    import subprocess
    print("2,000 requests with the program's output a pipe that nobody reads:", flush=True)
    process, port = demo_with_unread_output(program)
    try:
        answered = 0
        began = time.monotonic()
        for _ in range(2000):
            try:
                status = whole_answer(port, f"GET /magic HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode(), timeout=10)[0]
            except OSError:
                break
            if status != "HTTP/1.1 200 OK":
                break
            answered += 1
        took = time.monotonic() - began
        asked = time.monotonic()
        process.send_signal(15)
        try:
            process.wait(30)
            ended = time.monotonic() - asked
        except subprocess.TimeoutExpired:
            ended = None
        print(f"  {answered} of 2000 answered in {took:.1f} s; SIGTERM "
              + (f"ended it in {ended:.2f} s" if ended is not None else "did not end it within 30 s"))
        check(answered == 2000, "all 2,000 requests answered")
        check(ended is not None and ended <= 1.5, "SIGTERM ends it within 1.5 s")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()


def fairness_part(program, target):
    print("normal requests while another client pipelines listings on 128 connections:", flush=True)
    demo = Demo(program)
    try:
        stopping = threading.Event()

        def pipeline():
            request = f"GET {target} HTTP/1.1\r\nHost: {HOST}\r\nConnection: keep-alive\r\n\r\n".encode()
            while not stopping.is_set():
                try:
                    with attacker_socket(port=demo.port) as sock:
                        sock.sendall(request * 30)
                        buffer = bytearray(1 << 16)
                        while not stopping.is_set() and sock.recv_into(buffer):
                            pass
                except OSError:
                    pass

        clients = started(pipeline, 128)
        time.sleep(2)
        times = []
        for _ in range(40):
            began = time.monotonic()
            ok = answers_normally(demo.port)
            took = time.monotonic() - began
            times.append(took if ok else float("inf"))
            time.sleep(max(0.0, 0.5 - took))
        stopping.set()
        for thread in clients:
            thread.join()
        within = sum(1 for t in times if t <= 1)
        print(f"  {within} of {len(times)} normal requests answered within 1 s; slowest {max(times):.2f} s")
        check(within == len(times), "every normal request answered within 1 s")
    finally:
        demo.stop()


def half_closed_answers(port, count):
    """The status lines a client gets that sends count requests for /magic and shuts its sending
    side before it reads; 'reset' where the connection was reset."""
    request = f"GET /magic HTTP/1.1\r\nHost: {HOST}\r\nConnection: keep-alive\r\n\r\n".encode()
    received = b""
    with socket.create_connection((HOST, port), timeout=30) as sock:
        sock.sendall(request * count)
        sock.shutdown(socket.SHUT_WR)
        try:
            while True:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    break
                received += chunk
        except ConnectionResetError:
            return ["reset"]
        except socket.timeout:
            return ["timed out"]
    return [line.decode() for line in re.findall(rb"HTTP/1\.1 \d{3} [^\r\n]*", received)]


def half_closed_part(program, target):
    print("clients that shut their sending side after their requests:", flush=True)
    demo = Demo(program)
    try:
        idle = sum(half_closed_answers(demo.port, 1) == ["HTTP/1.1 200 OK"] for _ in range(20))
        busy = BusyWorkers(demo.port, target)
        behind_busy = sum(half_closed_answers(demo.port, 1) == ["HTTP/1.1 200 OK"] for _ in range(20))
        busy.stop()
        pipelined = sum(half_closed_answers(demo.port, 3) == ["HTTP/1.1 200 OK"] * 3 for _ in range(5))
        print(f"  answered: {idle} of 20 with the workers idle, {behind_busy} of 20 behind busy workers, "
              f"{pipelined} of 5 that pipelined three (all three answers)")
        check(idle == 20 and behind_busy == 20 and pipelined == 5, "every half-closed client gets all its answers")
        check(answers_normally(demo.port), "still answering")
    finally:
        demo.stop()


def upload_outcome(port, body, boundary):
    """What a client gets that posts the multipart body to /upload: '200', '503 Retry-After', 'reset',
    another status line, or the name of the error that ended it."""
    head = (f"POST /upload HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    received = b""
    try:
        with socket.create_connection((HOST, port), timeout=120) as sock:
            sock.sendall(head)
            sock.sendall(body)
            while b"\r\n\r\n" not in received:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    break
                received += chunk
    except (ConnectionResetError, BrokenPipeError):
        return "reset"
    except OSError as error:
        return type(error).__name__
    status = received.split(b"\r\n")[0].decode()
    if status == "HTTP/1.1 200 OK":
        return "200"
    if status.startswith("HTTP/1.1 503") and b"\r\nRetry-After: " in received:
        return "503 Retry-After"
    return status or "closed unanswered"


def uploads_part(program):
    print("ten clients posting a 30 MiB file to /upload at once, three rounds:", flush=True)
    boundary = "probeboundary7MA4YWxkTrZu0gW"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.jpg\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + b"\x5a" * (30 * MIB) + f"\r\n--{boundary}--\r\n".encode()
    demo = Demo(program)
    try:
        pid, start = at_rest(demo)
        rounds = []
        for _ in range(3):
            outcomes = [None] * 10

            def post(i):
                outcomes[i] = upload_outcome(demo.port, body, boundary)

            threads = [threading.Thread(target=post, args=(i,)) for i in range(10)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            rounds.append(outcomes)
        peak = status_kb(pid, "VmHWM") / 1024
        for i, outcomes in enumerate(rounds):
            print(f"  round {i + 1}: {summary(outcomes)}")
        print(f"  start {start:.1f} MiB, peak {peak:.1f} MiB (rise {peak - start:.1f} MiB)")
        every = [o for outcomes in rounds for o in outcomes]
        check(all(o in ("200", "503 Retry-After") for o in every), "every upload gets 200 or 503 with Retry-After, none reset")
        check(peak - start <= 320, f"peak rise {peak - start:.1f} MiB <= 320 MiB")
        check(answers_normally(demo.port), "still answering")
    finally:
        demo.stop()


def slow_upload_part(program):
    """One 5 MiB multipart post to /upload at 40 KiB/s, nothing else running: its answer."""
    print("one 5 MiB upload at 40 KiB/s, alone:", flush=True)
    boundary = "probeboundary7MA4YWxkTrZu0gW"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.bin\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + b"\x5a" * (5 * MIB) + f"\r\n--{boundary}--\r\n".encode()
    head = (f"POST /upload HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    demo = Demo(program)
    try:
        began = time.monotonic()
        sent, outcome = 0, ""
        try:
            with socket.create_connection((HOST, demo.port), timeout=60) as sock:
                sock.sendall(head)
                while sent < len(body):
                    piece = body[sent:sent + 4096]
                    sock.sendall(piece)
                    sent += len(piece)
                    time.sleep(max(0.0, began + sent / (40 * 1024) - time.monotonic()))
                received = b""
                while b"\r\n\r\n" not in received:
                    chunk = sock.recv(1 << 16)
                    if not chunk:
                        break
                    received += chunk
                outcome = received.split(b"\r\n")[0].decode() or "closed unanswered"
        except OSError as error:
            outcome = type(error).__name__
        took = time.monotonic() - began
        print(f"  {outcome} after {took:.1f} s, {100 * sent // len(body)} % of the body sent")
        check(outcome == "HTTP/1.1 200 OK", "a slow upload that keeps moving gets 200")
    finally:
        demo.stop()


def task_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def leavers_part(program):
    """150 WebSocket clients that leave without a close frame, the program's output a pipe that
    nobody reads: its threads and descriptors before and 10 s after, and whether a session echoes."""
    print("150 WebSocket clients leaving without a close frame, the output a pipe that nobody reads:", flush=True)
    process, port = demo_with_unread_output(program)
    try:
        for _ in range(2000):  # fills the pipe with request lines
            whole_answer(port, f"GET /magic HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode(), timeout=10)
        threads, descriptors = task_count(process.pid), descriptor_count(process.pid)
        for _ in range(150):
            with upgraded(port):
                pass
        time.sleep(10)
        threads_after, descriptors_after = task_count(process.pid), descriptor_count(process.pid)
        echoed = False
        try:
            with upgraded(port) as sock:
                sock.settimeout(10)
                sock.sendall(client_frame(0x1, b"hi"))
                echoed = sock.recv(16)[:4] == b"\x81\x02hi"
        except OSError:
            pass
        print(f"  threads {threads} -> {threads_after}, descriptors {descriptors} -> {descriptors_after}; "
              f"a session {'echoes' if echoed else 'does not echo'}")
        check(threads_after <= threads and descriptors_after <= descriptors, "the leavers keep no thread nor descriptor")
        check(echoed, "a session still echoes")
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def main():
    program = sys.argv[1]
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    parts = set(sys.argv[3:]) or {"listing", "announced", "descriptors", "answers", "bodies", "heads", "gets", "echo",
                                  "fairness", "halfclosed", "uploads", "dumps", "blocked", "leavers", "slowupload"}
    if "listing" in parts:
        listing_part(program, names)
    if "announced" in parts:
        announced_part(program)
    if "descriptors" in parts:
        descriptors_part(program)
    if "answers" in parts:
        answers_part(program)
    with tempfile.TemporaryDirectory() as short, tempfile.TemporaryDirectory() as long:
        if parts & {"bodies", "fairness", "halfclosed"}:
            short_target = listing_folder(short, names, 24)
            if "bodies" in parts:
                bodies_part(program, short_target)
            if "fairness" in parts:
                fairness_part(program, short_target)
            if "halfclosed" in parts:
                half_closed_part(program, short_target)
        if parts & {"heads", "gets"}:
            long_target = listing_folder(long, 100_000, 200)
            if "heads" in parts:
                pipelined_part(program, long_target, "HEAD")
            if "gets" in parts:
                pipelined_part(program, long_target, "GET")
    if "echo" in parts:
        echo_part(program)
    if "uploads" in parts:
        uploads_part(program)
    if "dumps" in parts:
        dump_pages_part(program)
    if "blocked" in parts:
        blocked_output_part(program)
    if "leavers" in parts:
        leavers_part(program)
    if "slowupload" in parts:
        slow_upload_part(program)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("all bounds kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
