#!/usr/bin/env bash
# Camera-stop probe: a camera movie whose camera fails 15 s in (as a camera pulled out does).
#   run-camera-stop-probe.sh <path to qv_camera_stop_probe> [seconds until the camera fails]
# Targets: the movie ends with the camera's last picture, with no gap of more than 2 s between
# pictures or between pieces of sound up to it, the sound reaching it; the camera area says why;
# the program still answers (a queued call within 200 ms).
set -euo pipefail
probe=${1:?path to qv_camera_stop_probe}
seconds=${2:-15}
"$(dirname "$0")/../../scripts/deps-bench" recording

if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 2560x1440x24 -nolisten tcp" "$0" "$probe" "$seconds"
fi
export QT_QPA_PLATFORM=xcb

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

line=$("$probe" "$seconds" | grep '^stopped_after_s=' | tail -1)
echo "$line"
last=$(field last_picture_s "$line")
sound_end=$(field sound_end_s "$line")
picture_gap=$(field picture_gap_s "$line")
sound_gap=$(field sound_gap_s "$line")
answer=$(field answer_ms "$line")
said=$(field said "$line")
verdict=met
if (($(echo "$picture_gap > 2 || $sound_gap > 2 || $sound_end < $last - 0.5 || $answer > 200" | bc -l))) ||
    [[ $said != 1 ]]; then
    verdict="not met"
fi
printf '\nCamera failed %s s in: movie up to its last picture at %.2f s, sound to %.2f s\n' "$seconds" "$last" "$sound_end"
printf 'Longest gap: pictures %.3f s, sound %.3f s; longest answer of the main thread %s ms; cause shown: %s\n' \
    "$picture_gap" "$sound_gap" "$answer" "$said"
echo "Target: gaps at most 2 s, sound up to the last picture, an answer within 200 ms, the cause shown: $verdict"
