#!/usr/bin/env bash
# What a page can cost the program through the browser panel, on a virtual desktop with a window
# manager: for each way a page's click opens a window and writes an alert loop into it, the
# memory of the program and its web processes before the click and at most over the `seconds`
# after it (the mark: within 300 MiB); and for a confirm() loop, a prompt() loop and the file
# chooser, how long after the window manager's close of the main window the program's event
# loop ended (the mark: within 10 s). Runs the integration tests that check both, watching longer.
#   run-popup-close-probe.sh <path to qv_integration_tests> [seconds]
set -euo pipefail
tests=$(realpath "${1:?path to qv_integration_tests}")
seconds=${2:-${QV_BENCH_SECONDS:-30}}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -z "${QV_POPUP_PROBE_INNER:-}" ]]; then
    export QV_POPUP_PROBE_INNER=1
    exec "$root/scripts/virtual-desktop" -s 1920x1080 "$0" "$tests" "$seconds"
fi
. "$here/web-environment.bash"
web_test_environment "$tests"
export QUORVANE_SYNTHETIC_DEVICES=${QUORVANE_SYNTHETIC_DEVICES:-$root/tests/fixtures/synthetic-devices.json}
export QV_POPUP_WATCH_SECONDS=$seconds
status=0
out=$("$tests" --gtest_filter='BrowserNewWindows.AWindowWrittenInto*:BrowserMainWindow.TheWindowManagersClose*' 2>&1) || status=$?
grep -E '^(popup probe|close probe)|^\[  (PASSED|FAILED) ' <<<"$out" || true
[ $status -eq 0 ] || { echo "$out" | tail -60; exit $status; }
