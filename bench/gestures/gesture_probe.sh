#!/usr/bin/env bash
# The program against a hostile whiteboard page on a virtual 1920x1080 desktop of its own (Xvfb
# with openbox); gesture_probe.py tells the steps. Exit code 0 when the program still runs and
# showed the last pinch, 1 when not.
#   gesture_probe.sh <build folder> [seconds of flood, 5] [messages a second, 10000] [program, to compare]
# The program listens on its port 9080: run it where no other copy does (another network namespace, say).
set -euo pipefail
build=$(realpath "${1:?build folder}")
seconds=${2:-5}
rate=${3:-10000}
program=${4:-$build/quorvane}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$root/scripts/deps-bench" soak
exec "$root/scripts/virtual-desktop" -s 1920x1080 python3 "$here/gesture_probe.py" --build "$build" \
    --seconds "$seconds" --rate "$rate" --program "$program"
