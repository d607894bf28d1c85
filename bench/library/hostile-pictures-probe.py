#!/usr/bin/env python3
"""Each edition started on folders holding pictures built to crash or swell the program.

The library (~library) and the pictures folder (images) of a save folder of its own both hold: an
SVG that draws itself, an SVG of 1.4 KB drawing one 5000 x 5000 PNG thirty times, a FIFO named
pipe.png and an ordinary snapshot. Each edition is started on them twice; each time it must start,
stay up 20 s with its own resident memory and its picture decoders' under 1 GiB together, and
quit within 15 s of SIGTERM. It prints, per start, the program's peak resident memory (VmHWM), the
largest sum of the decoders' resident memory seen, and the lines the program printed about the
pictures it shows as placeholders. Exit code 1 when a start misses.

Runs on the X display in DISPLAY, or starts a virtual one of its own.

    hostile-pictures-probe.py --build BUILD_DIR
"""
import argparse
import base64
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIMIT_MB = 1024
STAY_S = 20
QUIT_S = 15


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def flat_png(width, height, rgb):
    row = b"\0" + bytes(rgb) * width
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def fill(folder, big_png):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "self.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" '
                'height="200">\n<image width="200" height="200" xlink:href="self.svg"/>\n</svg>\n')
    href = "data:image/png;base64," + base64.b64encode(big_png).decode()
    with open(os.path.join(folder, "swell.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                'width="300" height="30">\n')
        for i in range(30):
            f.write(f'<image x="{i * 10}" y="0" width="10" height="10" xlink:href="{href}"/>\n')
        f.write("</svg>\n")
    os.mkfifo(os.path.join(folder, "pipe.png"))
    with open(os.path.join(folder, "snapshot.png"), "wb") as f:
        f.write(flat_png(640, 480, (30, 120, 200)))


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def decoders_of(pid):
    """The picture decoders the program started (its children of that name)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid and name.startswith("quorvane-pictu"):
            found.append(int(entry))
    return found


def start_once(program, home, save, log_path):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "QT_QPA_PLATFORM": "xcb",
        "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QUORVANE_SYNTHETIC_DEVICES": os.path.join(ROOT, "tests", "fixtures", "synthetic-devices.json"),
        "QV_RESOURCES_DIR": os.environ.get("QV_RESOURCES_DIR", os.path.join(ROOT, "resources")),
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    log = open(log_path, "w")
    process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    verdicts = []
    decoder_peak_kb = 0
    deadline = time.monotonic() + STAY_S
    while time.monotonic() < deadline and process.poll() is None:
        decoder_peak_kb = max(decoder_peak_kb, sum(status_kb(d, "VmRSS:") for d in decoders_of(process.pid)))
        time.sleep(0.2)
    alive = process.poll() is None
    program_peak_kb = status_kb(process.pid, "VmHWM:")
    if not alive:
        verdicts.append(f"ended within {STAY_S} s (status {process.returncode})")
    quit_s = None
    if alive:
        began = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(QUIT_S)
            quit_s = time.monotonic() - began
        except subprocess.TimeoutExpired:
            verdicts.append(f"still running {QUIT_S} s after SIGTERM")
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    log.close()
    total_mb = (program_peak_kb + decoder_peak_kb) / 1024
    if total_mb >= LIMIT_MB:
        verdicts.append(f"{total_mb:.0f} MB, past {LIMIT_MB} MB")
    with open(log_path, errors="replace") as f:
        placeholders = [line.strip() for line in f if "placeholder" in line]
    return program_peak_kb / 1024, decoder_peak_kb / 1024, quit_s, verdicts, placeholders


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])
    big_png = flat_png(5000, 5000, (0, 0, 255))
    failed = False
    print(f"{'edition':15} {'start':5} {'program peak MB':>15} {'decoders peak MB':>16} {'quit s':>7}  verdict")
    for edition in ("quorvane", "quorvane-wendle"):
        program = os.path.join(os.path.abspath(args.build), edition)
        work = tempfile.mkdtemp(prefix="hostile-pictures-")
        try:
            home, save = os.path.join(work, "home"), os.path.join(work, "save")
            os.makedirs(os.path.join(home, "config", "Quorvane"))
            folder = base64.b64encode(save.encode()).decode()
            with open(os.path.join(home, "config", "Quorvane", edition + ".json"), "w") as f:
                json.dump({"bookmark_folder": {"base64": folder}}, f)
            fill(os.path.join(save, "Quorvane", "images"), big_png)
            fill(os.path.join(save, "Quorvane", "~library"), big_png)
            for start in (1, 2):
                peak, decoders, quit_s, verdicts, placeholders = start_once(
                    program, home, save, os.path.join(work, f"program-{start}.log"))
                failed = failed or bool(verdicts)
                quit_text = f"{quit_s:.1f}" if quit_s is not None else "-"
                print(f"{edition:15} {start:5} {peak:15.0f} {decoders:16.0f} {quit_text:>7}  "
                      f"{'; '.join(verdicts) or 'ok'}")
                for line in sorted(set(placeholders)):
                    print("    " + line)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("target (each start stays up 20 s under 1 GiB and quits within 15 s of SIGTERM):",
          "missed" if failed else "met")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
