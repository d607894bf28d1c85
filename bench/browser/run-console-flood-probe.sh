#!/usr/bin/env bash
# What a page flooding its console costs the program through the browser panel: 2,000 lines every
# millisecond for `seconds` (60 by default), with the main thread half taken by other work as the
# camera's picture takes it, and an address typed half-way that floods as well. Prints the
# program's memory before, at most over the flood and 5 s after its end (the marks: within 150 MiB
# over the flood, back within 60 MiB), and how long after it was typed the address loaded (the
# mark: 10 s; the aim: 2 s). Runs the browser test that checks them.
#   run-console-flood-probe.sh <path to qv_browser_web_tests> [seconds]
set -euo pipefail
tests=$(realpath "${1:?path to qv_browser_web_tests}")
seconds=${2:-${QV_BENCH_SECONDS:-60}}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -z "${QV_CONSOLE_PROBE_INNER:-}" ]]; then
    export QV_CONSOLE_PROBE_INNER=1
    . "$root/scripts/lib/virtual-display.bash"
    trap stop_virtual_display EXIT
    start_virtual_display 1920x1080
    status=0
    "$0" "$tests" "$seconds" || status=$?
    exit $status
fi
. "$here/web-environment.bash"
web_test_environment "$tests"
export QV_CONSOLE_FLOOD_SECONDS=$seconds
status=0
out=$("$tests" --gtest_filter='BrowserPage.AMinuteLongConsoleFlood*' 2>&1) || status=$?
grep -E '^console flood probe|^\[  (PASSED|FAILED) ' <<<"$out" || true
[ $status -eq 0 ] || { echo "$out" | grep -v '^js:' | tail -40; exit $status; }
