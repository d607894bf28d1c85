#!/usr/bin/env bash
# Real-microphone probe: a screen recording and then a camera movie, each with a real microphone
# (a private PulseAudio server's null-sink monitor, which keeps its own clock), switched to the
# other microphone after N s and losing the server (killed) N s later, stopped N s after that.
#   run-real-microphone-probe.sh <path to qv_real_microphone_probe> [N seconds, default 5]
# Targets: each movie's picture lasts the whole recording (within 1.5 s of the time from Record to
# Stop), its sound as long as its picture (within 0.1 s), the bar's clock at Stop within 2 s of the
# picture; the loss said once in the window, "Microphone error:" printed at most once per loss; the
# live picture goes on after the loss.
set -euo pipefail
probe=${1:?path to qv_real_microphone_probe}
seconds=${2:-5}
"$(dirname "$0")/../../scripts/deps-bench" recording

if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$probe" "$seconds"
fi
export QT_QPA_PLATFORM=xcb

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

output=$("$probe" "$seconds" | grep -E '^(recording=|live )')
echo "$output"
verdict=met
while read -r line; do
    case $line in
    recording=*)
        kind=$(field recording "$line")
        picture=$(field picture_s "$line")
        sound=$(field sound_s "$line")
        recorded=$(field recorded_s "$line")
        clock=$(field clock_at_stop_s "$line")
        said=$(field said "$line")
        printf '%s: picture %.2f s, sound %.2f s, recorded %.2f s (picture %.2f of it); clock at Stop %s s; loss said %s time(s)\n' \
            "$kind" "$picture" "$sound" "$recorded" "$(echo "$picture / $recorded" | bc -l)" "$clock" "$said"
        if (($(echo "$recorded - $picture > 1.5 || $sound - $picture > 0.1 || $picture - $sound > 0.1 || $picture - $clock > 2" | bc -l))) ||
            [[ $said != 1 ]]; then
            verdict="not met"
        fi
        ;;
    live*)
        frames=$(field frames_after_loss "$line")
        errors=$(field microphone_error_lines "$line")
        printf 'live picture: %s frames in the 2 s after; "Microphone error:" printed %s time(s)\n' "$frames" "$errors"
        ((frames > 10 && errors <= 2)) || verdict="not met"
        ;;
    esac
done <<<"$output"
echo "Target: no microphone switched or lost stops a picture; each movie whole with its sound, its clock moving on, the loss said once: $verdict"
