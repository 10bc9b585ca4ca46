#!/usr/bin/env bash
# Drags a WAV file from another X client onto the real application window
# under a virtual display: checks that the drop overlay shows while the file
# is over the window (screenshot window-drag.png) and that the page hears the
# drop with the file's full path; keeps a screenshot of each.
#   window_drop_smoke.sh KIVARO_BINARY ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"

. "$here/virtual_display.sh"
if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  run_in_virtual_display 1400x1000 "drop_source" "$0" "$bin" "$out"
  exit
fi

work=$KIV_SMOKE_INNER
log=$work/kivaro.log
cd "$work"
wav="$work/media/Dropped hearing.wav"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 "$wav" </dev/null

KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

wait_for "native answer: []" "the page started"
sleep 2  # past the splash
hold=$work/release-now
DROP_SOURCE_HOLD=$hold "$work/drop_source" 700 500 "$wav" &
wait_for "[FileDropZone] drop overlay shown" "the drop overlay while the file is over the window"
sleep 0.5  # let the overlay paint
import -window root "$out/window-drag.png"
colors=$(convert "$out/window-drag.png" -format %k info:)
echo "window_drop_smoke: overlay shown; screenshot $out/window-drag.png with $colors colours"
if ((colors < 16)); then
  echo "window_drop_smoke: the screenshot during the drag looks blank"; exit 1
fi
touch "$hold"
wait_for "[FileDropZone] native drop: [\"$wav\"]" "the page heard the drop with its path"
sleep 1
import -window root "$out/window-drop.png"
echo "window_drop_smoke: the page got $wav; screenshot $out/window-drop.png"
