#!/usr/bin/env bash
# Starts the real application window under a virtual display with a package
# path: a four-channel hearing with words, exported by the program's own
# package export. Waits for the page to open it as a transcript and show its
# proofreader with the waveform and the words, plays it through the play
# button (pressed on the accessibility bus, as assistive technology would) and
# reads from the page's log that the audio's time advanced, keeping a
# screenshot taken while it plays. Then checks that a second launch hands its
# package to the running window, which opens it too.
#   window_smoke.sh KIVARO_BINARY ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"

. "$here/virtual_display.sh"
if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  run_in_virtual_display 1400x1000 "atspi_press atspi_text" "$0" "$bin" "$out"
  exit
fi

work=$KIV_SMOKE_INNER
log=$work/kivaro.log
cd "$work"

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
make_package later closing

# ---- the hearing: imported, split into its four channels and exported by the
# program in bridge mode, with a database of its own.
invoke() {  # invoke COMMAND ARGS_JSON: prints the command's value, fails with its error
  local answer
  answer=$(curl -sS -H 'Content-Type: application/json' -H "X-Kiv-Token: $token" \
    --data-binary "$2" "$origin/invoke/$1") || { echo "window_smoke: $1 did not answer"; cat "$work/bridge.log"; exit 1; }
  if [[ $(jq -r .ok <<<"$answer") != true ]]; then
    echo "window_smoke: $1 failed: $(jq -r .error <<<"$answer")"; cat "$work/bridge.log"; exit 1
  fi
  jq -c .value <<<"$answer"
}

make_hearing() {
  mkdir -p "$work/media" "$work/pkgs"
  # Channel i a tone of 300 + 100·i Hz; the hearing lasts 30 s.
  local inputs=() i
  for i in 0 1 2 3; do inputs+=(-f lavfi -i "aevalsrc=0.5*sin(2*PI*$((300 + 100 * i))*t):s=44100:d=30"); done
  ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex \
    "[0]aformat=sample_fmts=fltp[c0];[1]aformat=sample_fmts=fltp[c1];[2]aformat=sample_fmts=fltp[c2];[3]aformat=sample_fmts=fltp[c3];[c0][c1][c2][c3]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]" \
    -map '[m]' -c:a pcm_s16le "$work/media/hearing.wav"

  XDG_DATA_HOME=$work/exporter "$bin" --bridge --port 0 --test-dialog-folder "$work/pkgs" >"$work/bridge.log" 2>&1 &
  bridge=$!
  trap 'kill "$bridge" 2>/dev/null || true' EXIT
  local line=
  for _ in $(seq 1 300); do
    line=$(grep -m1 '^bridge listening on ' "$work/bridge.log" || true)
    [[ -n "$line" ]] && break
    sleep 0.1
  done
  [[ -n "$line" ]] || { echo "window_smoke: the bridge did not start"; cat "$work/bridge.log"; exit 1; }
  origin=$(sed 's|^bridge listening on \(http://127.0.0.1:[0-9]*\)/.*|\1|' <<<"$line")
  token=$(sed 's|.*[?&]token=\([^&]*\).*|\1|' <<<"$line")

  local id
  id=$(invoke process_audio_files "{\"request\": {\"files\": [\"$work/media/hearing.wav\"], \"metadata\": {\"knownSpeakers\": []}, \"copySourceAudioToLibrary\": false, \"skipTrmBackgroundSplit\": true}}" | jq -r .)
  invoke split_audio_channels "{\"filePath\": \"$work/media/hearing.wav\", \"transcriptId\": \"$id\"}" >/dev/null
  # The split stores the channel files and then queues their peaks.
  local record=
  for _ in $(seq 1 600); do
    record=$(invoke get_transcript "{\"id\": \"$id\"}")
    if [[ $(jq -r '[(.channelFiles // "{}" | fromjson | .channelPaths // [] | length), (.channelPeaksJson // "{}" | fromjson | length)] | join(" ")' <<<"$record") == "4 4" ]]; then
      break
    fi
    record=
    sleep 0.1
  done
  [[ -n "$record" ]] || { echo "window_smoke: no four channels with peaks"; cat "$work/bridge.log"; exit 1; }

  # Two words a channel, each channel its own speaker, in turn along the hearing.
  local words
  words=$(jq -cn '[["All","rise."],["Be","seated."],["Call","the"],["first","matter."]]
    | [range(0; 4) as $c | range(0; 2) as $k
       | {word: .[$c][$k], start: ($c * 2 + $k * 0.8 + 0.1), end: ($c * 2 + $k * 0.8 + 0.7),
          speaker: "SPEAKER_0\($c)", channel: $c}]')
  hearing_text=$(jq -r 'map(.word) | join(" ")' <<<"$words")
  invoke update_transcript_data "$(jq -cn --arg id "$id" --arg text "$hearing_text" --arg raw "$words" \
    '{id: $id, fullText: $text, rawJson: $raw, renderedText: $text}')" >/dev/null
  invoke update_transcript_word_counts "{\"id\": \"$id\", \"initial\": 8, \"finalCount\": 8}" >/dev/null
  invoke update_transcript_status "{\"id\": \"$id\", \"status\": \"COMPLETED\"}" >/dev/null
  local written
  written=$(invoke export_transcript_to_kiv_package "{\"transcriptId\": \"$id\"}" | jq -r .)
  [[ "$written" == "$work/pkgs/hearing.kiv" ]] || { echo "window_smoke: the export wrote [$written]"; exit 1; }
  kill "$bridge"; wait "$bridge" 2>/dev/null || true
  # The package is opened where it was made: it carries the channel files but
  # not the split's mix, which the page plays from where the split wrote it.
  echo "window_smoke: exported $written"
}
make_hearing

# Each package becomes a transcript whose editor the page shows.
opened() {  # opened NAME WORD
  wait_for "[kiv:package] opened $work/pkgs/$1.kiv at /transcripts/" "the page opened $1.kiv"
  local row
  id=$(sed -n "s|.*opened $work/pkgs/$1.kiv at /transcripts/\([0-9a-f-]*\).*|\1|p" "$log" | head -1)
  row=$(sqlite3 -cmd ".timeout 10000" "$XDG_DATA_HOME/Kivaro/kiv.db" \
    "SELECT filename || '|' || status || '|' || full_text || '|' || source_file_path FROM simple_transcripts WHERE id = '$id'")
  if [[ "$row" != "$1.wav|COMPLETED|$2|$work/pkgs/.$1_kiv_assets/$1.wav" ]]; then
    echo "window_smoke: $1.kiv gave the transcript [$row] (id $id)"; cat "$log"; exit 1
  fi
  echo "window_smoke: $1.kiv is transcript $id"
}

# Launched with a package path, as the desktop would.
# GTK and WebKit expose their widgets and the page on the accessibility bus.
export GTK_A11Y=atspi
KIV_DEBUG=1 "$bin" -ignored "$work/pkgs/hearing.kiv" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

opened hearing "$hearing_text"
channels=$(sqlite3 -cmd ".timeout 10000" "$XDG_DATA_HOME/Kivaro/kiv.db" "SELECT channel_files FROM simple_transcripts WHERE id = '$id'")
if ! jq -e --arg folder "$work/pkgs/.hearing_kiv_assets/" \
  '.channelPaths | length == 4 and all(startswith($folder))' <<<"$channels" >/dev/null; then
  echo "window_smoke: hearing.kiv gave the channel files $channels"; exit 1
fi

# The proofreader as a screen reader reads it: the waveform, the four
# channels' layers and every segment's words.
shown=$work/shown.txt
# A walk of the whole tree can take seconds on a busy machine, and an
# accessibility bus that stops answering must not stall the test: each walk is
# bounded, and the waiting ends after 90 s.
deadline=$((SECONDS + 90))
: >"$shown"
while ((SECONDS < deadline)); do
  timeout 20 "$work/atspi_text" kivaro >"$shown.next" && mv "$shown.next" "$shown"
  grep -qP '^slider\tWaveform seek\t' "$shown" && grep -qP '^entry\tSegment text\tfirst matter\. $' "$shown" && break
  sleep 0.2
done
for expected in 'slider\tWaveform seek\t' 'push button\tChannel 1\t' 'push button\tChannel 2\t' 'push button\tChannel 3\t' \
  'push button\tChannel 4\t' 'entry\tSegment text\tAll rise\. $' 'entry\tSegment text\tBe seated\. $' \
  'entry\tSegment text\tCall the $' 'entry\tSegment text\tfirst matter\. $'; do
  grep -qP "^$expected" "$shown" || { echo "window_smoke: the proofreader shows no [$expected]"; cat "$shown"; exit 1; }
done
# The channel names can wait; the dialog would cover the words.
timeout 20 "$work/atspi_press" kivaro "Skip for now"

# Playing: the audio element's time advances between its play and its pause,
# as the page logs them.
timeout 20 "$work/atspi_press" kivaro "Play" || { cat "$log"; exit 1; }
wait_for '[MultiChannel] audio-state {"reason":"main-play-event"' "the audio to start"
sleep 2
import -window root "$out/window.png"
colors=$(convert "$out/window.png" -format %k info:)
echo "window_smoke: screenshot $out/window.png with $colors colours"
if ((colors < 16)); then
  echo "window_smoke: the screenshot looks blank"; exit 1
fi
timeout 20 "$work/atspi_press" kivaro "Pause" || { echo "window_smoke: no Pause button, so nothing plays"; cat "$log"; exit 1; }
wait_for '[MultiChannel] audio-state {"reason":"main-pause-event"' "the audio to pause"
audio_state() { grep -F "[MultiChannel] audio-state {\"reason\":\"$1\"" "$log" | tail -1 | sed 's/.*audio-state //'; }
started=$(audio_state main-play-event)
state=$(audio_state main-pause-event)
if ! jq -e --argjson started "$started" \
  '.main.paused and .main.currentTime - $started.main.currentTime >= 1 and .channelCount == 4' <<<"$state" >/dev/null; then
  echo "window_smoke: after 2 s of playing from $started the audio state is $state"; cat "$log"; exit 1
fi
echo "window_smoke: played from $(jq .main.currentTime <<<"$started") s to $(jq .main.currentTime <<<"$state") s"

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
