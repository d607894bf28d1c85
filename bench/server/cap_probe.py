#!/usr/bin/env python3
"""Honest uploads at the connection cap, on our servers and on nginx under the same loads.

Usage: cap_probe.py <qv-server-demo> <qv_bench_file_server> [load ...]
Starts the demonstration program (uploads to /upload; also as "demo@1024", under a limit of 1,024
open files, where its connection cap is 256), the program's server as bench/server runs
it (bench_file_server: a 1 MiB body is its limit, posted to one of its files) and nginx (Debian's
defaults with client_body_timeout 10s and send_timeout 10s, worker_rlimit_nofile 65536, the echo
module reading each body whole before it answers 200), each alone on a free loopback port, and runs
each load against each in turn:
- idle: 300 connections that each send the start of a head, a new 300 every 5 s (the older ones
  kept until the server ends them), while two 1 MiB multipart uploads go at 40 KiB/s;
- churn: 256 such connections held and 20 new ones a second, beside the same two uploads;
- trickle: 1000 bodies that announce 1 MiB and send a byte every 8 s (each opened again as the
  server ends it), beside the same two uploads;
- fast: among the 1000 trickling bodies, 25 uploads of 1 MiB sent as fast as the server takes
  them, one every 0.4 s.
Prints, per server and load, each upload's outcome (200, 503 with Retry-After, another status, cut:
ended without an answer, reset: reset without an answer, none: no answer within 60 s), when it
came (seconds from its start) and how much of its body had gone out.
Target: every upload answered, none cut or reset; a moving upload (40 KiB/s) gets 200 as on nginx.
"""
import errno
import os
import random
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def multipart(length):
    """A multipart body of exactly `length` bytes holding one file."""
    boundary = "QvCapProbe7"
    head = ('--%s\r\nContent-Disposition: form-data; name="f"; filename="photo.jpg"\r\n'
            'Content-Type: application/octet-stream\r\n\r\n' % boundary).encode()
    tail = ("\r\n--%s--\r\n" % boundary).encode()
    return "multipart/form-data; boundary=" + boundary, head + b"p" * (length - len(head) - len(tail)) + tail


class Server:
    def __init__(self, name, port, target, process):
        self.name, self.port, self.target, self.process = name, port, target, process

    def head(self, length, content_type):
        return ("POST %s HTTP/1.1\r\nHost: localhost:%d\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                % (self.target, self.port, content_type, length)).encode()


def start_demo(binary, work, descriptors=None):
    """descriptors: a hard limit of open files to start it under (its cap follows from it)."""
    port = free_port()
    limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))) if descriptors else None
    process = subprocess.Popen([binary, str(port), work], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               preexec_fn=limit)
    wait_listening(port)
    return Server("demo" + ("@%d" % descriptors if descriptors else ""), port, "/upload", process)


def start_file_server(binary, work):
    process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(process.stdout.readline())
    target = "/files/" + os.path.join(work, "small.txt").replace("/", "@@")
    return Server("program", port, target, process)


def start_nginx(work):
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    with open(conf, "w") as f:
        f.write("""load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
worker_processes auto;
worker_rlimit_nofile 65536;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log error;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_timeout 10s;
    send_timeout 10s;
    client_max_body_size 64m;
    client_body_temp_path %(w)s/tmp/body;
    proxy_temp_path %(w)s/tmp/proxy;
    fastcgi_temp_path %(w)s/tmp/fastcgi;
    uwsgi_temp_path %(w)s/tmp/uwsgi;
    scgi_temp_path %(w)s/tmp/scgi;
    server {
        listen 127.0.0.1:%(p)d;
        location /upload { echo_read_request_body; echo "ok"; }
    }
}
""" % {"w": work, "p": port})
    process = subprocess.Popen(["nginx", "-e", os.path.join(work, "error.log"), "-p", work, "-c", conf],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return Server("nginx", port, "/upload", process)


def wait_listening(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("no server on port %d" % port)


class Crowd:
    """Connections held open on one thread: each sent `opening` and sends `every` (bytes, seconds)
    from then on; those the server ends are counted, and opened again when `reopen`."""

    def __init__(self, server, opening, every=None, reopen=False):
        self.server, self.opening, self.every, self.reopen = server, opening, every, reopen
        self.sockets = {}  # socket -> next time it sends
        self.ended = 0
        self.stopping = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, count):
        made = []
        for _ in range(count):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", self.server.port))
            except BlockingIOError:
                pass
            made.append(s)
        for s in made:
            waiting = select.poll()
            waiting.register(s, select.POLLOUT)
            waiting.poll(2000)
            try:
                s.send(self.opening)
            except OSError:
                pass
            with self.lock:
                self.sockets[s] = time.monotonic() + (random.uniform(0, self.every[1]) if self.every else 1e18)

    def close_oldest(self, count):
        with self.lock:
            for s in list(self.sockets)[:count]:
                del self.sockets[s]
                s.close()

    def run(self):
        while not self.stopping:
            with self.lock:
                watched = list(self.sockets)
            waiting = select.poll()
            for s in watched:
                try:
                    waiting.register(s, select.POLLIN)
                except (OSError, ValueError):
                    pass
            by_descriptor = {s.fileno(): s for s in watched if s.fileno() >= 0}
            readable = [by_descriptor[fd] for fd, _ in waiting.poll(0) if fd in by_descriptor]
            again = 0
            for s in readable:
                with self.lock:
                    if s not in self.sockets:
                        continue  # closed by the probe itself meanwhile
                try:
                    gone = not s.recv(65536)
                except OSError:
                    gone = True
                if gone:
                    with self.lock:
                        self.sockets.pop(s, None)
                    s.close()
                    self.ended += 1
                    again += 1
            if self.reopen and again and not self.stopping:
                self.open(again)
            now = time.monotonic()
            if self.every:
                with self.lock:
                    due = [s for s, when in self.sockets.items() if when <= now]
                    for s in due:
                        self.sockets[s] = now + self.every[1]
                for s in due:
                    try:
                        s.send(self.every[0])
                    except OSError:
                        pass
            time.sleep(0.05)

    def stop(self):
        self.stopping = True
        self.thread.join()
        for s in list(self.sockets):
            s.close()


def upload(server, length, rate, results, index):
    """Posts a multipart body of `length` bytes at `rate` bytes a second (None: as fast as the
    server takes it); records (outcome, seconds, bytes sent)."""
    content_type, body = multipart(length)
    begin = time.monotonic()
    sent = 0
    answer = b""
    outcome = None
    try:
        s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
        s.sendall(server.head(len(body), content_type))
        chunk = 4096 if rate else 256 * 1024
        answered = select.poll()
        answered.register(s, select.POLLIN)
        while sent < len(body):
            if answered.poll(0):
                data = s.recv(65536)
                if not data:
                    break
                answer += data
                if b"\r\n\r\n" in answer:
                    break
            piece = body[sent:sent + chunk]
            s.sendall(piece)
            sent += len(piece)
            if rate:
                time.sleep(len(piece) / rate)
        s.settimeout(60)
        while b"\r\n\r\n" not in answer:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except socket.timeout:
        outcome = "none"
    except OSError as error:
        if not answer:
            outcome = "reset" if error.errno in (errno.ECONNRESET, errno.EPIPE) else "error:" + str(error.errno)
    if outcome is None:
        if not answer:
            outcome = "cut"
        else:
            status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
            code = status.split(" ")[1] if " " in status else status
            outcome = code + ("+RA" if code == "503" and b"\r\nretry-after:" in answer.lower() else "")
    results[index] = (outcome, time.monotonic() - begin, sent)


def run_uploads(server, count, length, rate, spacing=0.0):
    results = [None] * count
    threads = []
    for i in range(count):
        t = threading.Thread(target=upload, args=(server, length, rate, results, i))
        t.start()
        threads.append(t)
        if spacing:
            time.sleep(spacing)
    for t in threads:
        t.join()
    return results


def partial_head(server):
    return ("POST %s HTTP/1.1\r\nHost: localhost:%d\r\n" % (server.target, server.port)).encode()


def trickling(server):
    head = server.head(MIB, "application/octet-stream")
    return Crowd(server, head + b"x", every=(b"x", 8.0), reopen=True)


def slow_uploads_beside(server, held, every, step):
    """Two 1 MiB uploads at 40 KiB/s while `held` unfinished heads are held; every `every` seconds
    step(crowd) opens more."""
    crowd = Crowd(server, partial_head(server))
    crowd.open(held)
    done = []
    holder = threading.Thread(target=lambda: done.append(run_uploads(server, 2, MIB, 40 * 1024)))
    holder.start()
    while True:
        holder.join(every)
        if not holder.is_alive():
            break
        step(crowd)
    crowd.stop()
    return done[0], "crowd ended by the server: %d" % crowd.ended


def load_idle(server):
    batches = [1]

    def another_batch(crowd):
        crowd.open(300)
        batches[0] += 1
        if batches[0] > 3:
            crowd.close_oldest(300)
    return slow_uploads_beside(server, 300, 5, another_batch)


def load_churn(server):
    return slow_uploads_beside(server, 256, 1, lambda crowd: crowd.open(20))


def load_trickle(server):
    crowd = trickling(server)
    crowd.open(1000)
    results = run_uploads(server, 2, MIB, 40 * 1024)
    crowd.stop()
    return results, "bodies ended by the server: %d" % crowd.ended


def load_fast(server):
    crowd = trickling(server)
    crowd.open(1000)
    time.sleep(2)
    results = run_uploads(server, 25, MIB, None, spacing=0.4)
    crowd.stop()
    return results, "bodies ended by the server: %d" % crowd.ended


LOADS = {"idle": load_idle, "churn": load_churn, "trickle": load_trickle, "fast": load_fast}


def summary(results):
    counts = {}
    for outcome, _, _ in results:
        counts[outcome] = counts.get(outcome, 0) + 1
    return ", ".join("%s x%d" % (k, v) for k, v in sorted(counts.items()))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    demo, file_server = sys.argv[1], sys.argv[2]
    loads = sys.argv[3:] or list(LOADS)
    subprocess.run([os.path.join(HERE, "..", "..", "scripts", "deps-bench"), "server"], check=True,
                   stdout=subprocess.DEVNULL)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    work = tempfile.mkdtemp()
    os.chmod(work, 0o755)
    with open(os.path.join(work, "small.txt"), "w") as f:
        f.write("small\n")
    unanswered = 0
    try:
        for load in loads:
            print("== %s" % load, flush=True)
            for start in (lambda: start_demo(demo, work), lambda: start_demo(demo, work, 1024),
                          lambda: start_file_server(file_server, work), lambda: start_nginx(work)):
                server = start()
                try:
                    results, note = LOADS[load](server)
                finally:
                    server.process.terminate()
                    try:
                        server.process.wait(10)
                    except subprocess.TimeoutExpired:
                        server.process.kill()
                        server.process.wait()
                print("%-8s %s; %s" % (server.name, summary(results), note), flush=True)
                if server.name != "nginx":
                    unanswered += sum(1 for outcome, _, _ in results if not outcome[0].isdigit())
                for outcome, seconds, sent in results:
                    print("           %-8s %6.2f s  %5d KiB sent" % (outcome, seconds, sent // 1024), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if unanswered:
        raise SystemExit("%d uploads to our servers got no answer" % unanswered)


if __name__ == "__main__":
    main()
