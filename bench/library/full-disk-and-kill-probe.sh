#!/bin/sh
# What a teacher keeps on a full disk and after a killed run. First the installer download into a
# save folder on a full disk (a tmpfs of 256 KiB in a mount namespace of its own): what the failure
# says and what it leaves. Then the library panel, in a process of its own on a save folder with
# the program's templates: "Grid paper" is starred, the process is killed (SIGKILL) 2 s later, and
# favorites.json and the next start are looked at. Exit code 1 where either misses.
#
#   full-disk-and-kill-probe.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: full-disk-and-kill-probe.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export QV_RESOURCES_DIR="$root/resources" QV_PICTURE_DECODER="$build/quorvane-picture-decoder" QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
missed=0

mkdir "$work/disk" "$work/outside"
line=$("$build/tests/fulldisk/qv_full_disk_library_probe" "$work/disk" "$work/outside" | grep '"installer download"') || {
    echo "the full-disk probe did not run"; exit 1; }
echo "installer download into a full save folder: $line"
case "$line" in *'No space left on device'*'"left":[]'*) ;; *) missed=1 ;; esac

save="$work/save"
mkdir -p "$save/Quorvane/~templates" "$save/Quorvane/~library"
cp "$root/resources/templates/"* "$save/Quorvane/~templates/"
"$build/tests/library/files/qv_favourite_marker" "$save" "Grid paper" > "$work/marker.out" &
marker=$!
while ! grep -q '^marked' "$work/marker.out" 2>/dev/null; do
    kill -0 "$marker" 2>/dev/null || { echo "the panel ended before marking"; exit 1; }
    sleep 0.1
done
sleep 2
kill -KILL "$marker"
wait "$marker" 2>/dev/null || true
echo "favorites.json after the kill, 2 s after the mark: $(cat "$save/Quorvane/~templates/favorites.json" 2>/dev/null || echo '<none>')"
next=$("$build/tests/library/files/qv_favourite_marker" "$save" | grep "^favourites:") || next="<no favourites line>"
echo "the next start shows: $next"
case "$next" in *'Grid paper'*) ;; *) missed=1 ;; esac
exit $missed
