#!/usr/bin/env python3
"""Snapshot pressed faster than snapshots are written: the program's memory through the burst.

Runs on the X display in DISPLAY (snapshot_burst.sh gives it one of its own, with a window
manager). The program starts as the soak starts it (synthetic devices, a home and save folder of
its own, removed at the end); the bar's Snapshot button is clicked through XTest --rate times a
second for --seconds. It prints the presses, the snapshots written (each checked to be a whole
PNG), the presses the window refused, and the resident memory before, at its peak and once the
writing has settled. Exit code 0 when every snapshot taken is whole and the memory at its peak
stayed within --budget MB of where it began, 1 when not, 2 when a step did not happen.

    snapshot_burst.py --build BUILD_DIR [--seconds 10] [--rate 50] [--budget 300] [--program PATH] [--shots DIR]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "soak"))
from soak import Program, Soak, StepFailed, end_run, failed, files, finished_png, run, screenshot, settled_usage, usage  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rate", type=int, default=50)
    parser.add_argument("--budget", type=float, default=300.0)
    parser.add_argument("--program", help="the program (default: BUILD_DIR/quorvane); another build's, to compare")
    parser.add_argument("--shots", help="a folder for a screenshot taken as the presses end")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.program or os.path.join(build, "quorvane"))
    work = tempfile.mkdtemp(prefix="qv-snapshots-")
    p = None
    try:
        env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=work, QT_QPA_PLATFORM="xcb")
        layout = json.loads(subprocess.run([os.path.join(build, "bench", "soak", "qv_soak_layout"), "vemo"], env=env,
                                           capture_output=True, text=True, check=True).stdout)
        p = Program(program, work)
        soak = Soak(p, layout, None)
        soak.start()
        x, y = (int(v) for v in soak.bar_button("toolbar_snapshot"))
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        time.sleep(1)
        before = settled_usage(p.pid)[2]
        presses = int(args.seconds * args.rate)
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], usage(p.pid)[2])
                time.sleep(0.1)
        sampler = threading.Thread(target=sample)
        sampler.start()
        began = time.monotonic()
        run("xdotool", "click", "--repeat", str(presses), "--delay", str(1000 // args.rate), "1")
        pressed = time.monotonic() - began
        if args.shots:
            screenshot(os.path.join(os.path.abspath(args.shots), "snapshot-burst.png"))
        # Written once no new snapshot has come for 5 s.
        count, since = -1, time.monotonic()
        while time.monotonic() - since < 5:
            now = len(files(p.images, ".png"))
            if now != count:
                count, since = now, time.monotonic()
            time.sleep(0.2)
        done.set()
        sampler.join()
        after = settled_usage(p.pid)[2]
        names = files(p.images, ".png")
        whole = sum(finished_png(os.path.join(p.images, n)) for n in names)
        refused = p.output().count("Snapshot not taken")
        if not p.alive():
            raise StepFailed(f"the program ended (exit {p.process.returncode})")
        print(f"{presses} presses in {pressed:.1f} s: {len(names)} snapshots written ({whole} whole PNGs), "
              f"{refused} refused in the window")
        print(f"resident memory: {before:.0f} MB before, {peak[0]:.0f} MB at the peak, {after:.0f} MB after "
              f"(budget: the peak within {args.budget:.0f} MB of before)")
        ok = whole == len(names) and peak[0] - before <= args.budget
        print("verdict: " + ("met" if ok else "NOT met"))
        return 0 if ok else 1
    except StepFailed as e:
        return failed("snapshot burst", e, p)
    finally:
        end_run(p, work)


if __name__ == "__main__":
    sys.exit(main())
