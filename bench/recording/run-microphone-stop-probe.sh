#!/usr/bin/env bash
# Microphone-stop probe: a camera movie whose microphone fails 10 s in (as a microphone pulled out
# does), recorded 10 s more.
#   run-microphone-stop-probe.sh <path to qv_microphone_stop_probe> [seconds until the microphone fails]
# Targets: the window says "The microphone stopped: <cause>" and never that the camera stopped; the
# movie goes on; its sound lasts as long as its picture, within 0.1 s.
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
verdict=met
if (($(echo "$sound - $picture > 0.1 || $picture - $sound > 0.1" | bc -l))) ||
    [[ $said != 1 || $camera != 0 || $went_on != 1 ]]; then
    verdict="not met"
fi
printf '\nMicrophone failed %s s in: picture %.2f s, sound %.2f s\n' "$seconds" "$picture" "$sound"
printf 'Said in the window: %s; camera said stopped: %s; recording went on: %s\n' "$said" "$camera" "$went_on"
echo "Target: sound and picture end within 0.1 s of each other, the microphone's cause shown, never the camera's: $verdict"
