#!/usr/bin/env python3
"""WebSocket sessions of the demonstration server against a large echo and unfinished messages.

Usage: websocket_probes.py <qv-server-demo> [echo|memory|all] [pause seconds ...]

echo: for each pause (45, 30 and 14 s by default) a client sends a 15,000,000-byte binary message
and three short texts, reads nothing for the pause, then reads until the server closes or 20 s
pass without a byte. What arrived is parsed as frames: the verdict is "whole" (the echo and the
texts' echoes, byte for byte), "ended" (a clean end: what came is a prefix of those frames, then
the connection ended) or "CORRUPT" (anything else, e.g. another frame's header inside the echo).
A pause of 30 s or less must come through whole; any pause must be whole or ended.

memory: 64 sessions each send a fragmented binary message of 15 MiB, fifteen fragments of 1 MiB,
without its last fragment, and hold it. Prints the server's VmRSS at the start, its peak (VmHWM)
and VmRSS while they hold, how many sessions the server ended with close status 1009, and whether
a normal request is still answered; the bound: the peak at most 400 MiB above the start.
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

from process_memory import reset_peak, status_kb

HOST = "127.0.0.1"
ECHO_BYTES = 15_000_000
SESSIONS = 64
FRAGMENT = int(os.environ.get("QV_PROBE_FRAGMENT", 1 << 20))
FRAGMENTS = (15 << 20) // FRAGMENT
PEAK_BOUND_MB = 400
TEXTS = [b"after-1", b"after-2", b"after-3"]


def free_port():
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def client_frame(opcode, payload, fin=True):
    mask = os.urandom(4)
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    if n == 0:
        return head + mask
    whole = (mask * (n // 4 + 1))[:n]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(whole, "big")).to_bytes(n, "big")
    return head + mask + masked


def server_frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


def upgraded(port, receive_buffer=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.connect((HOST, port))
    sock.sendall(f"GET /websocket-echo HTTP/1.1\r\nHost: {HOST}:{port}\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        byte = sock.recv(1)
        if not byte:
            raise RuntimeError("no answer to the upgrade: " + repr(head))
        head += byte
    if not head.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("upgrade answered " + head.split(b"\r\n")[0].decode())
    return sock


def read_until_end(sock, enough, quiet_seconds=20):
    """What arrives until the connection ends, 20 s pass without a byte, or more than enough came
    and nothing follows for a second."""
    sock.settimeout(quiet_seconds)
    received = bytearray()
    how = "closed"
    while True:
        if len(received) >= enough:
            sock.settimeout(1)
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            how = "quiet"
            break
        except ConnectionResetError:
            how = "reset"
            break
        if not chunk:
            break
        received += chunk
    return bytes(received), how


def verdict(received, expected_frames, how):
    """whole, ended or CORRUPT, by the frames that arrived."""
    expected = b"".join(expected_frames)
    if received.startswith(expected):
        rest = received[len(expected):]
        # The server may close the session after the echoes: a close frame at most.
        if rest == b"" or (rest[0] == 0x88 and len(rest) == 2 + rest[1]):
            return "whole"
        return "CORRUPT"
    if expected.startswith(received) and how != "quiet":
        return "ended"
    return "CORRUPT"


def echo_probe(port, pause):
    sock = upgraded(port)
    payload = os.urandom(ECHO_BYTES)
    sock.sendall(client_frame(0x2, payload))
    for text in TEXTS:
        sock.sendall(client_frame(0x1, text))
    started = time.monotonic()
    time.sleep(pause)
    expected = [server_frame(0x2, payload)] + [server_frame(0x1, t) for t in TEXTS]
    received, how = read_until_end(sock, sum(len(f) for f in expected))
    sock.close()
    result = verdict(received, expected, how)
    return result, len(received), how, time.monotonic() - started


def answered(port):
    with socket.create_connection((HOST, port), timeout=10) as sock:
        sock.sendall(f"GET /magic HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode())
        return sock.recv(64).startswith(b"HTTP/1.1 200")


def close_status(sock):
    """The status of a close frame the server sent on an idle session, or None."""
    sock.settimeout(0)
    try:
        data = sock.recv(64)
    except (BlockingIOError, ConnectionResetError):
        return None
    if len(data) >= 4 and data[0] == 0x88:
        return struct.unpack(">H", data[2:4])[0]
    return None


def memory_probe(port, pid):
    time.sleep(0.5)
    start_mb = status_kb(pid, "VmRSS") / 1024
    reset_peak(pid)
    fragment = os.urandom(FRAGMENT)
    sessions = []
    refused = 0
    for i in range(SESSIONS):
        try:
            sock = upgraded(port)
            sock.sendall(client_frame(0x2, fragment, fin=False))
            for _ in range(FRAGMENTS - 1):
                sock.sendall(client_frame(0x0, fragment, fin=False))
            sessions.append(sock)
        except (OSError, RuntimeError):
            refused += 1
    time.sleep(3)  # the server reads what is queued
    peak_mb = status_kb(pid, "VmHWM") / 1024
    rss_mb = status_kb(pid, "VmRSS") / 1024
    statuses = [close_status(s) for s in sessions]
    ok_request = answered(port)
    for s in sessions:
        s.close()
    ended = sum(1 for s in statuses if s == 1009)
    good = peak_mb - start_mb <= PEAK_BOUND_MB and ok_request
    print(f"{SESSIONS} sessions x {FRAGMENTS * FRAGMENT // (1 << 20)} MiB unfinished, in fragments of {FRAGMENT} bytes")
    print(f"{'start_MB':>9} {'peak_MB':>9} {'held_MB':>9} {'peak-start':>11} {'ended_1009':>11} "
          f"{'not_sent':>9} {'request':>8}  verdict")
    print(f"{start_mb:9.1f} {peak_mb:9.1f} {rss_mb:9.1f} {peak_mb - start_mb:11.1f} {ended:11d} {refused:9d} "
          f"{'answered' if ok_request else 'NONE':>8}  {'within' if good else 'OVER'} {PEAK_BOUND_MB} MiB")
    return good


def main():
    demo = sys.argv[1]
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    pauses = [float(p) for p in sys.argv[3:]] or [45, 30, 14]
    port = free_port()
    server = subprocess.Popen([demo, str(port)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              start_new_session=True)
    try:
        while "Demo server on" not in server.stdout.readline():
            if server.poll() is not None:
                raise RuntimeError("the demonstration server did not start")
        # What it prints from here on is read and dropped, so that it never waits on a full pipe.
        threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
        ok = True
        if what in ("echo", "all"):
            print(f"{'pause_s':>8} {'received':>10} {'end':>7} {'seconds':>8}  verdict")
            for pause in pauses:
                result, length, how, seconds = echo_probe(port, pause)
                good = result == "whole" or (result == "ended" and pause > 30)
                ok = ok and good
                print(f"{pause:8.0f} {length:10d} {how:>7} {seconds:8.1f}  {result}{'' if good else ' (FAILED)'}")
            ok = ok and answered(port)
        if what in ("memory", "all"):
            ok = memory_probe(port, server.pid) and ok
        alive = server.poll() is None
        print("server", "still up" if alive else "EXITED")
        return 0 if ok and alive else 1
    finally:
        if server.poll() is None:
            os.killpg(server.pid, 15)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, 9)
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
