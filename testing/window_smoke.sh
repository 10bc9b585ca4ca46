#!/usr/bin/env bash
# Starts the real application window under a virtual display with a package
# path, waits for the page to open it as a transcript and show its editor,
# keeps a screenshot, then checks that a second launch hands its package to
# the running window, which opens it too.
#   window_smoke.sh KIVARO_BINARY ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$2
mkdir -p "$out"

if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run KIV_SMOKE_INNER=$work
  unset DISPLAY WAYLAND_DISPLAY
  xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- "$0" "$bin" "$out"
  exit $?
fi

work=$KIV_SMOKE_INNER
log=$work/kivaro.log
cd "$work"

wait_for() {  # wait_for TEXT WHAT
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$log" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "window_smoke: kivaro exited before $2"; cat "$log"; exit 1
    fi
    sleep 0.1
  done
  echo "window_smoke: timed out waiting for $2"; cat "$log"; exit 1
}

# A package as the export writes it: the audio entry, the manifest, the document.
make_package() {  # make_package NAME WORD
  local dir=$work/build/$1
  mkdir -p "$dir/audio" "$work/pkgs"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 \
    "$dir/audio/000_$1.wav"
  cat >"$dir/manifest.json" <<JSON
{
  "kind": "kiv-package",
  "version": 1,
  "createdAt": "2026-03-01T09:00:00+00:00",
  "primaryAudioOriginalPath": "/elsewhere/$1.wav",
  "assets": [
    {
      "originalPath": "/elsewhere/$1.wav",
      "entryPath": "audio/000_$1.wav",
      "fileName": "$1.wav"
    }
  ]
}
JSON
  cat >"$dir/transcript.json" <<JSON
{"version": 2, "audioPath": "/elsewhere/$1.wav", "words": [{"word": "$2", "start": 0, "end": 0.5}]}
JSON
  (cd "$dir" && zip -q -X "$work/pkgs/$1.kiv" "audio/000_$1.wav" manifest.json transcript.json)
}
make_package first opening
make_package later closing

# Each package becomes a transcript whose editor the page shows.
opened() {  # opened NAME WORD
  wait_for "[kiv:package] opened $work/pkgs/$1.kiv at /transcripts/" "the page opened $1.kiv"
  local id row
  id=$(sed -n "s|.*opened $work/pkgs/$1.kiv at /transcripts/\([0-9a-f-]*\).*|\1|p" "$log" | head -1)
  row=$(sqlite3 -cmd ".timeout 10000" "$XDG_DATA_HOME/Kivaro/kiv.db" \
    "SELECT filename || '|' || status || '|' || full_text || '|' || source_file_path FROM simple_transcripts WHERE id = '$id'")
  if [[ "$row" != "$1.wav|COMPLETED|$2|$work/pkgs/.$1_kiv_assets/$1.wav" ]]; then
    echo "window_smoke: $1.kiv gave the transcript [$row] (id $id)"; cat "$log"; exit 1
  fi
  echo "window_smoke: $1.kiv is transcript $id"
}

# Launched with a package path, as the desktop would.
KIV_DEBUG=1 "$bin" -ignored "$work/pkgs/first.kiv" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

opened first opening
sleep 1  # let the editor paint
import -window root "$out/window.png"
colors=$(convert "$out/window.png" -format %k info:)
echo "window_smoke: screenshot $out/window.png with $colors colours"
if ((colors < 16)); then
  echo "window_smoke: the screenshot looks blank"; exit 1
fi

# A second launch hands its package to the running window and ends.
KIV_DEBUG=1 timeout 30 "$bin" "$work/pkgs/later.kiv" "$work/pkgs/later.kiv" "$work/notes.txt" \
  >"$work/second.log" 2>&1 || { echo "window_smoke: second launch failed"; cat "$work/second.log"; exit 1; }
opened later closing
if (($(grep -cF -- "[kiv:package] opened $work/pkgs/later.kiv" "$log") != 1)); then
  echo "window_smoke: later.kiv was opened more than once"; cat "$log"; exit 1
fi
sleep 1
import -window root "$out/window-second.png"

logfile=$XDG_DATA_HOME/Kivaro/logs/kivaro.log
if ! grep -q "local file server" "$logfile" 2>/dev/null; then
  echo "window_smoke: no native log at $logfile"; exit 1
fi
echo "window_smoke: ok"
