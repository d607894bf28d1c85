#!/usr/bin/env python3
"""What hostile heads and forms cost the demonstration server, and whether it stays sound.

Usage: form_probe.py <qv-server-demo> [body sizes in MiB, default 4 8 64]
Starts the program on a free loopback port, then:
- sends, on a kept-alive connection, requests whose head hides a second request behind a header
  line that is no field (no colon, an empty name, white space or a tab before the colon): each
  must get one answer, 400, and the end of the connection;
- per body size, posts a URL-encoded body of nothing but "&" to /login, a multipart body of
  nothing but empty parts to /upload, and one field of nothing but double quotes (which the echo
  page escapes) to /login, each to a program started for it. Before the request the program's
  peak resident size (VmHWM) is reset to its resident size; after the answer it prints the
  answer's status, time and size, the peak's rise and that rise as a ratio of the body (the
  reference), and the resident size once it settles (and at the start).
Bounds: an answer within 30 s; a rise of at most 64 MiB for a body up to 8 MiB, and beyond of at
most three times the body and 64 MiB (the engine holds a body twice while it takes it over from
the connection, and a field's decoded value is one more copy); the program still answering.
Exits 1 when a bound is not kept.
"""
import os
import socket
import subprocess
import sys
import threading
import time

from process_memory import reset_peak, settled_rss_mb, status_kb

HOST = "127.0.0.1"
ANSWER_SECONDS = 30
MIB = 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Demo:
    """The program on a port of its own; what it prints is read and dropped."""

    def __init__(self, program, open_files=None):
        """open_files: the most descriptors the program may have open (its own limit when None)."""
        limit = None
        if open_files:
            import resource
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        for _ in range(10):
            self.port = free_port()
            self.process = subprocess.Popen([program, str(self.port)], stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, start_new_session=True,
                                            preexec_fn=limit)
            said = f"Demo server on http://{HOST}:{self.port}/"
            for line in self.process.stdout:
                if line.decode(errors="replace").startswith(said):
                    threading.Thread(target=self._drain, daemon=True).start()
                    return
            self.process.wait()
        raise RuntimeError("the program did not start")

    def _drain(self):
        for _ in self.process.stdout:
            pass

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()


def answers(port, request, timeout=ANSWER_SECONDS, first_only=False):
    """The status lines of the answers to bytes sent on one connection (only the first one's when
    first_only), whether the connection then ended, and the length of the last answer's body."""
    received = bytearray()
    statuses, at, length, to_end, ended = [], 0, 0, False, False
    with socket.create_connection((HOST, port)) as sock:
        sock.settimeout(timeout)
        try:
            sock.sendall(request)
        except OSError:
            pass  # the server may refuse before it has read everything
        while True:
            head_end = -1 if to_end else received.find(b"\r\n\r\n", at)
            if head_end >= 0:
                head = received[at:head_end].decode("latin-1").split("\r\n")
                fields = dict(line.split(": ", 1) for line in head[1:] if ": " in line)
                if "Content-Length" not in fields:  # the body runs to the end of the connection
                    statuses.append(head[0])
                    at, to_end = head_end + 4, True
                    continue
                length = int(fields["Content-Length"])
                if len(received) >= head_end + 4 + length:
                    statuses.append(head[0])
                    at = head_end + 4 + length
                    if first_only:
                        break
                    continue
            try:
                chunk = sock.recv(1 << 16)
            except ConnectionResetError:
                chunk = b""
            except socket.timeout:
                break
            if not chunk:
                ended = True
                if to_end:
                    length = len(received) - at
                elif at < len(received):
                    statuses.append("unfinished")
                break
            received += chunk
    return statuses, ended, length


def head_cases(port):
    host = f"{HOST}:{port}"
    hidden = f"GET /magic HTTP/1.1\r\nHost: {host}\r\n\r\n"
    chunked = f"{len(hidden):x}\r\n{hidden}\r\n0\r\n\r\n"
    line = f"POST /magic HTTP/1.1\r\nHost: {host}\r\nConnection: keep-alive\r\n"
    return [
        ("a length without its colon", f"{line}Content-Length {len(hidden)}\r\n\r\n{hidden}"),
        ("a transfer coding without its colon", f"{line}Transfer-Encoding chunked\r\n\r\n{chunked}"),
        ("an empty name", f"{line}: {len(hidden)}\r\nContent-Length: 0\r\n\r\n{hidden}"),
        ("a space before the colon", f"{line}Content-Length : {len(hidden)}\r\n\r\n{hidden}"),
        ("a tab before the colon", f"{line}Content-Length\t: {len(hidden)}\r\n\r\n{hidden}"),
    ]


def form_request(port, target, content_type, body):
    return (f"POST {target} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: keep-alive\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def form_cases(size):
    """(what, target, content type, body) of each form of about `size` bytes."""
    unit = b"--B\r\n\r\n\r\n"  # one part: its marker, no header line, empty content
    parts = unit * (size // len(unit))
    return [
        ("&", "/login", "application/x-www-form-urlencoded", b"&" * size),
        ("parts", "/upload", "multipart/form-data; boundary=B", parts + b"-" * (size - len(parts))),
        # One field whose value grows sixfold when escaped for the echo page.
        ('"', "/login", "application/x-www-form-urlencoded", b"q=" + b'"' * (size - 2)),
    ]


def form_row(program, size, what, target, content_type, body):
    """Posts the form to a program of its own; prints its row and tells whether the bounds hold."""
    demo = Demo(program)
    try:
        pid, port = demo.process.pid, demo.port
        start_mb = status_kb(pid, "VmRSS") / 1024
        reset_peak(pid)
        began = time.monotonic()
        statuses, _, length = answers(port, form_request(port, target, content_type, body), first_only=True)
        seconds = time.monotonic() - began
        alive = demo.process.poll() is None
        rise = status_kb(pid, "VmHWM") / 1024 - start_mb if alive else float("nan")
        settled = settled_rss_mb(pid) if alive else float("nan")
        alive = alive and answers(port, f"GET /magic HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode(),
                                  10)[0] == ["HTTP/1.1 200 OK"]
    finally:
        demo.stop()
    bound = 64 if size <= 8 else 3 * size + 64
    good = bool(statuses) and statuses[0] != "unfinished" and seconds < ANSWER_SECONDS and rise <= bound and alive
    verdict = "ok" if good else f"FAILED (bound {bound} MiB{'' if alive else ', server down'})"
    print(f"{target + ' ' + what:14s} {size:8d}  {(statuses or ['none'])[0]:30s} {seconds:7.2f}  {length:10d}  "
          f"{rise:13.1f}  {rise / size:9.2f}  {settled:7.1f} ({start_mb:.1f})  {verdict}", flush=True)
    return good


def main():
    program = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [4, 8, 64]
    failed = False
    demo = Demo(program)
    try:
        port = demo.port
        print("head line that is no field           answers                                  end")
        for name, request in head_cases(port):
            statuses, ended, _ = answers(port, request.encode(), timeout=10)
            good = statuses == ["HTTP/1.1 400 Bad Request"] and ended
            failed |= not good
            print(f"{name:36s} {', '.join(statuses):40s} {'closed' if ended else 'open':6s} {'ok' if good else 'FAILED'}",
                  flush=True)
    finally:
        demo.stop()
    print()
    print("form           body MiB  status                         seconds  page bytes  peak rise MiB  rise/body  "
          "settled MiB (start)")
    for size in sizes:
        for what, target, content_type, body in form_cases(size * MIB):
            failed |= not form_row(program, size, what, target, content_type, body)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
