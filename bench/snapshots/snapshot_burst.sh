#!/usr/bin/env bash
# Snapshot pressed faster than snapshots are written, on a virtual 1920x1080 desktop of its own
# (Xvfb with openbox); snapshot_burst.py tells the steps and the figures.
#   snapshot_burst.sh <build folder> [more arguments of snapshot_burst.py: --seconds, --rate, --program]
# The program listens on its port 9080: run it where no other copy does (another network namespace, say).
set -euo pipefail
build=$(realpath "${1:?build folder}")
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$root/scripts/deps-bench" soak
exec "$root/scripts/virtual-desktop" -s 1920x1080 python3 "$here/snapshot_burst.py" --build "$build" "$@"
