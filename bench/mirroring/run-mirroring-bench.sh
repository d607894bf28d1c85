#!/usr/bin/env bash
# Mirroring benchmark: another program's window, mirrored, grows from 400x300 to 16000x16000 and
# stays so for some seconds, while Zoom on the control bar is pressed again and again.
#   run-mirroring-bench.sh <path to qv_mirroring_bench> [seconds at the largest size]
# Targets: the program's resident memory peaks within 300 MB of its rest, and a press shows its
# popover within 200 ms while the window is mirrored (printed beside the same presses with
# nothing mirrored, the reference).
set -euo pipefail
bench=${1:?path to qv_mirroring_bench}
seconds=${2:-${QV_BENCH_SECONDS:-10}}
"$(dirname "$0")/../../scripts/deps-bench" idle

if [[ -z "${DISPLAY:-}" ]]; then
    # The X server holds the window's 1 GiB picture itself; the screen is the board's size.
    exec xvfb-run -a -s "-screen 0 2560x1440x24 -nolisten tcp +extension Composite" "$0" "$bench" "$seconds"
fi
export QT_QPA_PLATFORM=xcb

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

line=$("$bench" "$seconds" | grep '^rest_mb=' | tail -1)
echo "$line"
rest=$(field rest_mb "$line")
peak=$(field peak_mb "$line")
reference=$(field reference_press_ms "$line")
mirrored=$(field mirrored_press_ms "$line")
growth=$(echo "$peak - $rest" | bc -l)
ratio=$(echo "$mirrored / ($reference + 1)" | bc -l)
verdict=met
if (($(echo "$growth > 300 || $mirrored > 200" | bc -l))); then verdict="not met"; fi
printf '\n%-36s | %-36s | %s\n' "press to popover, nothing mirrored" "press to popover, mirrored" "ratio"
printf '%-36s | %-36s | %.2fx\n' "$reference ms" "$mirrored ms" "$ratio"
printf 'Resident memory: %.1f MB at rest, peak %.1f MB while mirrored (%+.1f MB)\n' "$rest" "$peak" "$growth"
echo "Target: peak within 300 MB of rest, a press within 200 ms while mirrored: $verdict"
