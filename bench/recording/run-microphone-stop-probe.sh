#!/usr/bin/env bash
# Microphone-stop probe: a camera movie whose microphone fails 10 s in (as a microphone pulled out
# does); 5 s later the microphone is chosen again in the settings, and the movie recorded 10 s more.
#   run-microphone-stop-probe.sh <path to qv_microphone_stop_probe> [seconds until the microphone fails]
# Targets: the window says "The microphone stopped: <cause>" and never that the camera stopped; the
# movie goes on across the choice, its clock moving on; its picture lasts the whole recording
# (within 1.5 s of the time from Record to Stop) and its sound as long as its picture, within 0.1 s.
set -euo pipefail
probe=${1:?path to qv_microphone_stop_probe}
seconds=${2:-10}
"$(dirname "$0")/../../scripts/deps-bench" recording

if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 2560x1440x24 -nolisten tcp" "$0" "$probe" "$seconds"
fi
export QT_QPA_PLATFORM=xcb

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

line=$("$probe" "$seconds" | grep '^stopped_after_s=' | tail -1)
echo "$line"
picture=$(field picture_s "$line")
sound=$(field sound_s "$line")
said=$(field said "$line")
camera=$(field camera_stopped "$line")
went_on=$(field recording_went_on "$line")
recorded=$(field recorded_s "$line")
at_choice=$(field clock_at_choice_s "$line")
at_stop=$(field clock_at_stop_s "$line")
verdict=met
if (($(echo "$sound - $picture > 0.1 || $picture - $sound > 0.1 || $recorded - $picture > 1.5" | bc -l))) ||
    ((at_stop <= at_choice)) || [[ $said != 1 || $camera != 0 || $went_on != 1 ]]; then
    verdict="not met"
fi
printf '\nMicrophone failed %s s in, chosen again %s s later: picture %.2f s, sound %.2f s of %.2f s recorded (%.2f of it)\n' \
    "$seconds" "$((seconds / 2))" "$picture" "$sound" "$recorded" "$(echo "$picture / $recorded" | bc -l)"
printf 'Clock at the choice: %s s; at Stop: %s s\n' "$at_choice" "$at_stop"
printf 'Said in the window: %s; camera said stopped: %s; recording went on: %s\n' "$said" "$camera" "$went_on"
echo "Target: the movie lasts the whole recording (within 1.5 s), its clock moves on, sound and picture end within 0.1 s of each other, the microphone's cause shown, never the camera's: $verdict"
