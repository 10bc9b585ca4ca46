#!/usr/bin/env bash
# A proofreader's whole road in the real application window under a virtual
# display, as a person travels it with the mouse and the keyboard (XTest
# input at the places the accessibility bus reports), once at 1400×900 and
# once at the smallest window, 800×600, each with a fresh program and library:
#   1. the Replicate token typed on Settings → User; a four-channel hearing of
#      17 minutes (two 900-second chunks) dropped on the library, Transcribe
#      chosen, and the row waited for until Ready, the inference stand-in
#      answering each chunk with timed words;
#   2. the transcript opened from its row, played (the time display and the
#      page's audio-state lines advance), channel 2 soloed and all channels
#      turned on again in the mixer, a misheard name corrected by keyboard,
#      the first paragraph split at the playhead and merged again with
#      "Merge with next";
#   3. the speakers text, SRT, WebVTT, the VLC + Word pair (SRT and DOCX) and
#      the .kiv package exported by mouse from the Export menu through the
#      real GTK save dialogs, and each file read by a tool of its own:
#      ffprobe counts the subtitle cues, LibreOffice reads the document's
#      words, unzip tests the package;
#   4. a screenshot of every step kept, each checked for not being blank.
# A step whose mouse route fails but which another route can still do (the
# accessibility action of the same element), and stored paragraphs or an
# exported file that differ from what the step should give, are counted as
# failed and the road goes on, so one run tells every step's state.
#   window_proofreader_road.sh KIVARO_BINARY ARTIFACT_DIR INFERENCE_STANDIN_BINARY
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
standin=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"

if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  . "$here/virtual_display.sh"
  run_in_virtual_display 1400x900 "atspi_act atspi_text xtest_input drop_source manage_window" "$0" "$bin" "$out" "$standin"
  exit
fi

work=$KIV_SMOKE_INNER
cd "$work"
me=window_proofreader_road
rm -f "$out"/proofreader-road-*.png "$out"/proofreader-road-*.log "$out"/proofreader-road-*.err
printf %s road-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# GTK and WebKit expose their widgets and the page on the accessibility bus.
export GTK_A11Y=atspi

size=setup
log=
pid=
standin_pid=
failed=()
cleanup() {
  # The program's and the stand-in's logs stay beside the screenshots.
  local kept
  for kept in "$work"/kivaro-*.log "$work"/standin.err; do
    [[ -f "$kept" ]] && cp "$kept" "$out/proofreader-road-$(basename "$kept")"
  done
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [[ -n "$standin_pid" ]] && { kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; }
}
trap cleanup EXIT

say() { echo "$me: [$size] $*"; }

# A step that cannot be done at all: what was waited for, the log's end, the screen.
fail() {
  say "FAILED: $1"
  if [[ -n "$log" && -f "$log" ]]; then
    echo "---- the last lines of $log"
    grep -av '^ALSA lib\|^AL lib' "$log" | tail -n 60
  fi
  local file=$out/proofreader-road-$size-failure.png
  import -window root "$file" 2>/dev/null && say "screenshot of the failure: $file"
  exit 1
}

# A failed step the road can go on from: its own route missed and another
# does the step, or it stored something else than it should.
soft_fail() {  # soft_fail MESSAGE SHOT_NAME
  failed+=("[$size] $1")
  say "FAILED (the road goes on): $1"
  local file=$out/proofreader-road-$size-$2.png
  import -window root "$file" 2>/dev/null && say "screenshot: $file"
}

alive() { kill -0 "$pid" 2>/dev/null || fail "kivaro exited; it was last waiting for: $1"; }

# wait_until SECONDS WHAT COMMAND...: the command run until it succeeds.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    "$@" && return 0
    alive "$what"
    sleep 0.2
  done
  "$@" && return 0
  fail "timed out after $seconds s waiting for $what"
}

logged() { grep -qaF -- "$1" "$log"; }
# The number of the page's lines holding the text.
count_logged() { grep -caF -- "$1" "$log" || true; }
count_above() { (($(count_logged "$1") > $2)); }

shot() {  # shot NAME [whole]: the window's area of the screen (the whole screen for native dialogs)
  sleep 0.8  # let the page paint
  local file=$out/proofreader-road-$size-$1.png
  if [[ "${2:-}" == whole ]]; then
    import -window root "$file"
  else
    import -window root -crop "${width}x${height}+0+0" +repage "$file"
  fi
  local colors
  colors=$(convert "$file" -format %k info:)
  say "screenshot $file with $colors colours"
  ((colors >= 16)) || fail "the screenshot $file looks blank"
}

# ---- the accessibility bus and the pointer
act() { "$work/atspi_act" kivaro "$@"; }
tree() { timeout 20 "$work/atspi_text" kivaro 2>/dev/null || true; }
showing() { ATSPI_ACT_WAIT=0 act "$1" "$2" extents >/dev/null 2>&1; }
gone() { ! showing "$1" "$2"; }
states_of() { ATSPI_ACT_WAIT=0 act "$1" "$2" states 2>/dev/null | paste -sd' '; }

# scroll_to ROLE NAME: an element scrolled out of view brought in by the mouse wheel over the page.
scroll_to() {
  showing "$1" "$2" && return 0
  local box x y w h
  box=$(ATSPI_ACT_WAIT=20 ATSPI_ACT_OFFSCREEN=1 act "$1" "$2" extents) || fail "no $1 \"$2\" on the page, shown or scrolled away"
  showing "$1" "$2" && return 0
  read -r x y w h <<<"$box"
  local direction=down
  ((y < 0)) && direction=up
  "$work/xtest_input" move $((width / 2)) $((height * 2 / 3))
  for _ in $(seq 1 40); do
    "$work/xtest_input" wheel "$direction" 1
    showing "$1" "$2" && return 0
  done
  fail "forty notches of the mouse wheel brought the $1 \"$2\" (at $box) into no view"
}

# click_on ROLE NAME: the left button at the middle of the element, which must lie inside the window.
click_on() {
  local box x y w h
  sleep 0.1
  ATSPI_ACT_WAIT=2 act "$1" "$2" extents >/dev/null 2>&1 || scroll_to "$1" "$2"
  box=$(ATSPI_ACT_WAIT=20 act "$1" "$2" extents) || fail "no showing $1 \"$2\" to click"
  read -r x y w h <<<"$box"
  local cx=$((x + w / 2)) cy=$((y + h / 2))
  if ((cx < 0 || cy < 0 || cx >= width || cy >= height)); then
    fail "the $1 \"$2\" lies outside the ${width}x${height} window, at $box"
  fi
  "$work/xtest_input" click "$cx" "$cy"
}

press() { act "$1" "$2" press || fail "could not press the $1 \"$2\""; }

# The time display, "00:00:04.179/00:17:00.029", as its first time in seconds.
readout() { tree | grep -aoP '^section\t\t\K\d\d:\d\d:\d\d\.\d{3}(?=/)' | head -1; }
seconds_of() { awk -F: '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }' <<<"$1"; }
now_playing() { local t; t=$(readout); [[ -n "$t" ]] && seconds_of "$t"; }
at_least() { local t; t=$(now_playing) && awk -v t="$t" -v m="$1" 'BEGIN { exit !(t >= m) }'; }

# ---- the hearing: who speaks on which channel, when, and what the recogniser returns
turns=(
  "0 2 12 this is the hearing before the honourable justice witcom presiding"
  "1 22 32 counsel for the applicant has filed written submissions your honour"
  "0 42 51 thank you counsel please proceed with the first ground"
  "2 60 69 the respondent opposes the order sought in its entirety"
  "1 905 914 the affidavit was sworn on the fourth of march"
  "3 925 934 i was at home that evening with my sister"
)
seconds_long=1020
chunk_seconds=900
recording=$work/media/Hearing.trm

# Each channel a tone of its own over its turns, silent between them: 8 kHz FLAC in a .trm name.
make_recording() {
  local inputs=() c turn channel from to
  for c in 0 1 2 3; do
    local gate=0
    for turn in "${turns[@]}"; do
      read -r channel from to _ <<<"$turn"
      if ((channel == c)); then gate+="+between(t\\,$from\\,$to)"; fi
    done
    inputs+=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*$((300 + 150 * c))*t)*($gate):s=8000:d=$seconds_long")
  done
  ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" \
    -filter_complex "[0][1][2][3]join=inputs=4:channel_layout=quad[m]" -map '[m]' \
    -c:a flac -sample_fmt s16 -f flac "$recording"
}

# The stand-in's outputs: one WhisperX segment per turn in the chunk it falls in,
# its words spread over the turn, times relative to the chunk, under a
# diarisation label that is not the channel.
make_script() {
  local turn channel from to text segments='[]'
  for turn in "${turns[@]}"; do
    read -r channel from to text <<<"$turn"
    segments=$(jq -c --argjson c "$channel" --argjson from "$from" --argjson to "$to" --arg text "$text" \
      --argjson chunk "$chunk_seconds" '
      . + [($text | split(" ")) as $w | (($to - $from) / ($w | length)) as $share
        | (($from / $chunk) | floor) as $k | ($from - $k * $chunk) as $at
        | {chunk: $k, segment: {start: $at, end: ($at + ($to - $from)), text: $text, speaker: "SPEAKER_0\(3 - $c)",
           words: [range(0; $w | length) as $i | {word: $w[$i], start: ($at + $i * $share),
             end: ($at + ($i + 0.8) * $share), speaker: "SPEAKER_0\(3 - $c)", score: 0.9}]}}]' <<<"$segments")
  done
  jq -c '{outputs: (group_by(.chunk) | map({key: "chunk_\(.[0].chunk | tostring | if length < 3 then ("00" + .)[-3:] else . end).mp3",
    value: {detected_language: "en", segments: map(.segment)}}) | from_entries)}' <<<"$segments" >"$work/script.json"
}

stored_words() { sqlite3 -cmd ".timeout 10000" "$XDG_DATA_HOME/Kivaro/kiv.db" "SELECT raw_json FROM simple_transcripts LIMIT 1"; }

# The stored words' paragraphs, one a line: runs of one speaker label (break marks included), as the page forms them.
stored_paragraphs() {
  stored_words | jq -r 'reduce .[] as $w ([]; if length > 0 and .[-1].s == ($w.speaker // "") then .[-1].t += " " + $w.word
    else . + [{s: ($w.speaker // ""), t: $w.word}] end) | .[].t'
}
paragraphs_are() { [[ "$(stored_paragraphs)" == "$1" ]]; }
stored_speakers() { stored_words | jq -r '[.[].speaker] | unique | join(" ")'; }

# The speakers text the stored words give: every paragraph under its first word's channel name.
stored_speakers_text() {
  stored_words | jq -r 'reduce .[] as $w ([]; if length > 0 and .[-1].s == ($w.speaker // "") then .[-1].t += " " + $w.word
    else . + [{s: ($w.speaker // ""), c: $w.channel, t: $w.word}] end) | .[] | "Channel \(.c + 1): \(.t)"'
}

# expect_paragraphs WHAT EXPECTED SHOT: the stored paragraphs waited for; others are a failed step.
expect_paragraphs() {
  local deadline=$((SECONDS + 10))
  until paragraphs_are "$2"; do
    if ((SECONDS >= deadline)); then
      soft_fail "$1 stored the paragraphs [$(stored_paragraphs | paste -sd'|')], not [$(paste -sd'|' <<<"$2")]" "$3-paragraphs"
      return 0
    fi
    alive "$1"
    sleep 0.2
  done
}

texts_of_turns() { local turn; for turn in "${turns[@]}"; do read -r _ _ _ text <<<"$turn"; echo "$text"; done; }
transcribed=$(texts_of_turns)
corrected=${transcribed/witcom/Whitcombe}

make_recording
make_script
token="r8_road$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$standin" --token "$token" --script "$work/script.json" --lifetime 900 --max-requests 2000 \
  >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/standin.out" ]] && break; sleep 0.1; done
base_url=$(head -1 "$work/standin.out")
[[ "$base_url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "the inference stand-in printed no address: $(cat "$work/standin.out" "$work/standin.err")"
echo "$me: the inference stand-in answers at $base_url"

# ---- the exports: the Export menu by mouse, the native save dialog by its own controls
exports=

# open_export_menu: the Export button clicked, its menu waited for.
open_export_menu() {
  click_on "combo box" Export
  wait_until 10 "the Export menu to open" showing "menu item" "Export Speakers .txt"
}

# choose_export LABEL [SUBMENU] SHOT: the entry clicked where the bus says it is, until a
# save dialog opens; when the click reaches something else, the entry's own action.
choose_export() {
  local label=$1 submenu=${2:-} name=$3
  open_export_menu
  if [[ -n "$submenu" ]]; then
    click_on "menu item" "$submenu"
    wait_until 10 "the $submenu entries" showing "menu item" "$label"
  fi
  local box
  box=$(ATSPI_ACT_WAIT=10 act "menu item" "$label" extents) || fail "the Export menu shows no \"$label\""
  shot "$name-menu"
  local x y w h
  read -r x y w h <<<"$box"
  "$work/xtest_input" click $((x + w / 2)) $((y + h / 2))
  local deadline=$((SECONDS + 8))
  until showing "file chooser" "File Chooser Widget"; do
    if ((SECONDS >= deadline)); then
      soft_fail "a mouse click on the Export menu's \"$label\" at $((x + w / 2)),$((y + h / 2)) (the entry's box $box) opened no save dialog" "$name-missed-click"
      # What the click reached instead stays as it is; the entry's own action goes on.
      ATSPI_ACT_WAIT=1 act "menu item" "$label" extents >/dev/null 2>&1 || {
        open_export_menu
        [[ -n "$submenu" ]] && { press "menu item" "$submenu"; wait_until 10 "the $submenu entries" showing "menu item" "$label"; }
      }
      press "menu item" "$label"
      wait_until 15 "a save dialog after choosing \"$label\"" showing "file chooser" "File Chooser Widget"
      break
    fi
    alive "a save dialog after clicking \"$label\""
    sleep 0.2
  done
}

# save_as PROPOSED FILE SHOT: the dialog's proposed name checked, the whole path put into its
# name field through the field's editable text, Save pressed.
save_as() {
  local proposed=$1 file=$2 name=$3
  wait_until 15 "the save dialog for $proposed" showing "file chooser" "File Chooser Widget"
  if ! ATSPI_ACT_WAIT=2 ATSPI_ACT_HOLDING="$proposed" act text "" extents >/dev/null 2>&1; then
    soft_fail "the save dialog does not propose \"$proposed\": $(tree | grep -aP '^text\t' | head -3 | tr '\t' ' ')" "$name-proposed-name"
  fi
  shot "$name-dialog" whole
  ATSPI_ACT_HOLDING="${proposed##*.}" act text "" fill "$file" || fail "could not type $file into the save dialog"
  press "push button" Save
  # The next dialog of a two-file export may open at once: this one has gone when its typed path has.
  typed_path_gone() { ! ATSPI_ACT_WAIT=0 ATSPI_ACT_HOLDING="$1" act text "" extents >/dev/null 2>&1; }
  wait_until 20 "the save dialog to close after saving $file" typed_path_gone "$file"
  wait_until 20 "$file to be written" test -s "$file"
}

# answer TEXT BUTTON: the window's message with that text, answered with the button.
answer() {
  wait_until 20 "the message \"$1\"" bash -c "timeout 20 '$work/atspi_text' kivaro 2>/dev/null | grep -qaF -- \"\$0\"" "$1"
  press "push button" "$2"
  wait_until 10 "the message \"$1\" to close" bash -c "! timeout 20 '$work/atspi_text' kivaro 2>/dev/null | grep -qaF -- \"\$0\"" "$1"
}

# ---- the checks of the exported files, each by a tool of its own
check_exports() {
  local txt="$exports/Hearing_speakers.txt" srt="$exports/Hearing.srt" vtt="$exports/Hearing.vtt"
  local pair_srt="$exports/vlc-word/Hearing.srt" docx="$exports/vlc-word/Hearing.docx" kiv="$exports/Hearing.kiv"
  local expected_text
  expected_text=$(stored_speakers_text)
  if [[ "$(cat "$txt")" == "$expected_text" ]] && grep -q Whitcombe "$txt"; then
    say "the speakers text holds the stored paragraphs with the correction"
  else
    failed+=("[$size] the speakers text differs from the stored paragraphs or lacks the correction")
    say "FAILED: the speakers text $txt is:"; cat "$txt"; echo; say "expected:"; echo "$expected_text"
  fi

  local srt_cues vtt_cues
  srt_cues=$(ffprobe -v error -select_streams s:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$srt")
  vtt_cues=$(ffprobe -v error -select_streams s:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$vtt")
  if [[ "$srt_cues" =~ ^[0-9]+$ ]] && ((srt_cues >= 6)) && [[ "$srt_cues" == "$vtt_cues" ]]; then
    say "ffprobe reads $srt_cues cues in the SRT and in the WebVTT"
  else
    failed+=("[$size] ffprobe read [$srt_cues] cues in $srt and [$vtt_cues] in $vtt")
    say "FAILED: ffprobe read [$srt_cues] cues in the SRT and [$vtt_cues] in the WebVTT"
  fi
  # The cue texts as ffmpeg decodes them carry the correction.
  if ffmpeg -nostdin -v error -i "$srt" -f srt - | grep -c Whitcombe >/dev/null &&
    ffmpeg -nostdin -v error -i "$vtt" -f webvtt - | grep -c Whitcombe >/dev/null; then
    say "the subtitles carry the corrected name"
  else
    failed+=("[$size] the subtitles lack the corrected name")
    say "FAILED: the subtitles as ffmpeg reads them lack \"Whitcombe\""
  fi
  if ! cmp -s "$srt" "$pair_srt"; then
    failed+=("[$size] the VLC + Word subtitle differs from the SRT export")
    say "FAILED: $pair_srt differs from $srt"
  fi

  mkdir -p "$work/docx-$size"
  soffice -env:UserInstallation="file://$work/office" --headless --convert-to txt:Text --outdir "$work/docx-$size" "$docx" \
    >"$work/soffice-$size.log" 2>&1 || true
  local read_back="$work/docx-$size/Hearing.txt"
  # The words of every paragraph, the speaker's label before its colon left aside.
  words_of() { sed 's/^\xEF\xBB\xBF//' "$1" | tr -d '\r' | awk '{ sub(/^[^:]*: /, ""); for (i = 1; i <= NF; i++) print $i }'; }
  if [[ -s "$read_back" ]] && diff <(words_of "$read_back") <(words_of "$txt") >"$work/docx-diff-$size.txt"; then
    say "LibreOffice reads the document's words as the speakers text has them"
  else
    failed+=("[$size] LibreOffice's text of $docx differs from the speakers text")
    say "FAILED: LibreOffice's text of the document differs from the speakers text:"
    cat "$work/soffice-$size.log" "$work/docx-diff-$size.txt" 2>/dev/null | head -30
  fi

  if unzip -tq "$kiv" >"$work/unzip-$size.txt" 2>&1 &&
    unzip -p "$kiv" transcript.json | jq -e 'any(.words[]; .word == "Whitcombe")' >/dev/null; then
    say "unzip tests the package and its transcript carries the correction"
  else
    failed+=("[$size] the package $kiv fails unzip -t or lacks the correction")
    say "FAILED: the package: $(cat "$work/unzip-$size.txt")"
  fi
}

# ---- the road at one window size, with a program and a library of its own
road() {
  width=$1 height=$2 size=$1x$2
  export XDG_DATA_HOME=$work/data-$size
  exports=$work/exports-$size
  mkdir -p "$exports/vlc-word"
  log=$work/kivaro-$size.log
  secret-tool clear service Kivaro account local_user field replicateToken 2>/dev/null || true

  KIV_DEBUG=1 KIV_INFERENCE_BASE_URL=$base_url "$bin" >"$log" 2>&1 &
  pid=$!
  wait_until 60 "the page to start" logged "native answer: []"
  sleep 2  # past the splash
  "$work/manage_window" Kivaro resize "$width" "$height"
  sleep 1

  # 1. The token on the user's settings page.
  click_on "push button" Settings
  click_on link User
  wait_until 15 "the Replicate token field" showing "password text" "Replicate API Token*"
  click_on "password text" "Replicate API Token*"
  "$work/xtest_input" key ctrl+a
  "$work/xtest_input" type "$token"
  shot 01-settings
  click_on "push button" "Save Settings"
  wait_until 15 "the token in the Secret Service" \
    bash -c '[[ "$(secret-tool lookup service Kivaro account local_user field replicateToken)" == "$0" ]]' "$token"
  wait_until 10 "the message that the settings were saved" showing label "Settings saved"
  press "push button" OK
  wait_until 10 "the settings message to close" gone label "Settings saved"
  say "step 1: the token typed on Settings → User is in the Secret Service"

  # The drop and the choice of Transcribe.
  click_on "push button" Transcripts
  wait_until 15 "the library" showing heading Transcripts
  sleep 0.5
  "$work/drop_source" $((width / 2)) $((height / 2)) "$recording"
  wait_until 15 "the page to hear the drop" logged "[FileDropZone] native drop: [\"$recording\"]"
  wait_until 15 "the import dialog's Transcribe" showing "push button" "Transcribe*"
  shot 02-import-dialog
  click_on "push button" "Transcribe*"
  wait_until 10 "the import dialog to close" gone heading "How would you like to process?"
  local row=
  library_row_settled() {
    row=$(tree | grep -aP '^table cell\t\t(Ready|Error)' | head -1)
    [[ -n "$row" ]]
  }
  wait_until 240 "the library row to be Ready" library_row_settled
  [[ "$row" == *Ready* ]] || fail "the library row ended [$row]: $(tree | grep -ai error | head -5)"
  shot 03-library-ready
  wait_until 10 "the stored paragraphs" paragraphs_are "$transcribed"
  [[ "$(stored_speakers)" == "CHANNEL_0 CHANNEL_1 CHANNEL_2 CHANNEL_3" ]] || fail "the stored speakers are $(stored_speakers)"
  say "step 1: transcribed to Ready, six paragraphs on the four channels' speakers"

  # 2. The proofreader, from the library's row.
  click_on "push button" Open
  wait_until 30 "the proofreader's waveform" showing slider "Waveform seek"
  if showing dialog "Name each channel"; then
    shot 04-channel-names
    click_on "push button" "Skip for now"
    wait_until 10 "the channel names dialog to close" gone dialog "Name each channel"
  fi
  wait_until 30 "the first paragraph's words" showing entry "Segment text"
  shot 05-proofreader

  # Playing: the time display and the element's own time advance.
  local from
  from=$(now_playing) || fail "no time display in the control bar: $(tree | grep -a '^section' | head -20)"
  click_on "push button" Play
  wait_until 15 "the audio to start" logged '[MultiChannel] audio-state {"reason":"main-play-event"'
  wait_until 20 "the time display to pass $from s by 2 s" at_least "$(awk -v t="$from" 'BEGIN { print t + 2 }')"
  shot 06-playing
  click_on "push button" Pause
  wait_until 15 "the audio to pause" logged '[MultiChannel] audio-state {"reason":"main-pause-event"'
  audio_state() { grep -aF "[MultiChannel] audio-state {\"reason\":\"$1\"" "$log" | tail -1 | sed 's/.*audio-state //'; }
  local started state
  started=$(audio_state main-play-event)
  state=$(audio_state main-pause-event)
  jq -e --argjson started "$started" '.main.paused and .main.currentTime - $started.main.currentTime >= 1 and .channelCount == 4' \
    <<<"$state" >/dev/null || fail "after playing from $started the audio state is $state"
  say "step 2: played from $(jq .main.currentTime <<<"$started") s to $(jq .main.currentTime <<<"$state") s (the display read $from s, then $(now_playing) s)"

  # Channel 2 alone (Alt+2, the bar's solo): the other channels' words go.
  "$work/xtest_input" key alt+2
  soloed() {
    [[ "$(states_of "toggle button" "Channel 2 Ch 2")" == *pressed* ]] &&
      [[ "$(states_of "toggle button" "Channel 1 Ch 1")" != *pressed* ]] && ! tree | grep -qa witcom
  }
  wait_until 10 "channel 2 soloed (its toggle pressed, channel 1's not, channel 1's words hidden)" soloed
  shot 07-solo
  # Every channel on again, from the mixer.
  click_on "push button" "Mixer*"
  wait_until 10 "the mixer's channels" showing "push button" "Turn on all"
  shot 08-mixer
  click_on "push button" "Turn on all"
  wait_until 10 "the mixer to turn every channel on" logged '"reason":"enable-all-channels"'
  wait_until 10 "channel 1's words again" bash -c "timeout 20 '$work/atspi_text' kivaro 2>/dev/null | grep -qa witcom"
  click_on "push button" "Mixer*"
  wait_until 10 "the mixer to close" gone "push button" "Turn on all"
  say "step 2: soloed channel 2 by Alt+2 and turned every channel on in the mixer"

  # The misheard name, corrected by keyboard: the caret after it, the word selected backwards, the name typed.
  local box x y w h
  box=$(ATSPI_ACT_WAIT=10 act "*" "*" find witcom) || fail "no \"witcom\" on the page"
  read -r x y w h <<<"$box"
  "$work/xtest_input" click $((x + w - 2)) $((y + h / 2))
  sleep 0.3
  "$work/xtest_input" key shift+Left shift+Left shift+Left shift+Left shift+Left shift+Left
  "$work/xtest_input" type Whitcombe
  shot 09-corrected
  "$work/xtest_input" key Escape
  wait_until 20 "the correction to be stored" paragraphs_are "$corrected"
  say "step 2: corrected \"witcom\" to \"Whitcombe\" by keyboard"

  # The bench's opening turn split at the playhead and merged again, from the tools' Structure tab.
  # The click of the correction left the playhead just before the paragraph; playing takes it inside.
  local plays t
  plays=$(count_logged '"reason":"main-play-event"')
  click_on "push button" Play
  wait_until 15 "the audio to start again" count_above '"reason":"main-play-event"' "$plays"
  wait_until 20 "the playhead to pass 4.5 s" at_least 4.5
  click_on "push button" Pause
  t=$(now_playing)
  awk -v t="$t" 'BEGIN { exit !(t >= 4.5 && t <= 10) }' || fail "the playhead stopped at $t s, not inside the first paragraph's words"
  # The split: the first paragraph ends before the first word starting at or after the playhead, no word changes.
  local head
  head=$(stored_words | jq -r --argjson t "$t" '(.[0].speaker) as $s
    | ([to_entries[] | select(.value.speaker != $s)][0].key // length) as $n | .[0:$n] | map(select(.start < $t).word) | join(" ")')
  split_at_playhead() {
    local now
    now=$(stored_paragraphs)
    [[ "$(head -1 <<<"$now")" == "$head" && "$(paste -sd' ' <<<"$now")" == "$(paste -sd' ' <<<"$corrected")" ]] &&
      (($(wc -l <<<"$now") > $(wc -l <<<"$corrected")))
  }
  click_on "combo box" Tools
  click_on "page tab" Structure
  wait_until 10 "\"Split at playhead\"" showing "push button" "Split at playhead"
  shot 10-structure
  click_on "push button" "Split at playhead"
  local deadline=$((SECONDS + 10))
  until split_at_playhead; do
    if ((SECONDS >= deadline)); then
      soft_fail "the split at $t s stored the paragraphs [$(stored_paragraphs | paste -sd'|')]; the first should be [$head]" 10-split-paragraphs
      break
    fi
    alive "the split"
    sleep 0.2
  done
  # The merge joins the paragraph under the playhead with the one after it, and nothing else.
  local after_split joined
  after_split=$(stored_paragraphs)
  joined=$(awk 'NR == 1 { first = $0; next } NR == 2 { print first " " $0; next } { print }' <<<"$after_split")
  merge_enabled() { [[ "$(states_of "push button" "Merge with next")" == *enabled* ]]; }
  wait_until 10 "\"Merge with next\" to be enabled at $t s" merge_enabled
  shot 11-merge
  click_on "push button" "Merge with next"
  deadline=$((SECONDS + 10))
  until [[ "$(stored_paragraphs)" != "$after_split" ]]; do
    if ((SECONDS >= deadline)); then
      soft_fail "a mouse click on \"Merge with next\" merged nothing; the paragraphs are: $(stored_paragraphs | paste -sd'|')" 11-merge-missed-click
      press "push button" "Merge with next"
      merge_stored() { [[ "$(stored_paragraphs)" != "$after_split" ]]; }
      wait_until 15 "the merge to be stored" merge_stored
      break
    fi
    alive "the merge"
    sleep 0.2
  done
  expect_paragraphs "\"Merge with next\" after the split" "$joined" 12-merged
  press "push button" Close
  shot 12-merged
  say "step 2: split the first paragraph at $t s and merged it with the next"

  # 3. The exports, by mouse from the Export menu.
  choose_export "Export Speakers .txt" "" 13-txt
  save_as "Hearing_speakers.txt" "$exports/Hearing_speakers.txt" 13-txt
  answer "Speakers .txt saved." Cancel
  choose_export "Export .srt" Subtitles 14-srt
  save_as "Hearing.srt" "$exports/Hearing.srt" 14-srt
  answer "SRT saved." Cancel
  choose_export "Export .vtt" Subtitles 15-vtt
  save_as "Hearing.vtt" "$exports/Hearing.vtt" 15-vtt
  answer "VTT saved." Cancel
  choose_export "VLC + Word (.srt + .docx)" Subtitles 16-docx
  save_as "Hearing.srt" "$exports/vlc-word/Hearing.srt" 16-docx-srt
  save_as "Hearing.docx" "$exports/vlc-word/Hearing.docx" 16-docx
  answer "Compatibility export saved." OK
  choose_export "Export .kiv package…" "" 17-kiv
  save_as "Hearing.kiv" "$exports/Hearing.kiv" 17-kiv
  answer "Saved portable .kiv package:" OK
  shot 18-exported
  say "step 3: exported the speakers text, SRT, WebVTT, SRT + DOCX and the package"
  check_exports

  # 4. An edit typed just before the window closes is saved. The close comes
  # as soon as the page has the keys (the view hands them to the page one at
  # a time, behind the close if it is quicker), well inside the segment's
  # commit delay: at the large size from the close button, at the small one
  # by SIGTERM, which closes the window as the button does.
  box=$(ATSPI_ACT_WAIT=10 act "*" "*" find Whitcombe) || fail "no \"Whitcombe\" on the page"
  read -r x y w h <<<"$box"
  "$work/xtest_input" click $((x + w - 1)) $((y + h / 2))
  sleep 0.3
  "$work/xtest_input" type " presiding-judge"
  ATSPI_ACT_WAIT=10 act "*" "*" find presiding-judge >/dev/null || fail "the typed \"presiding-judge\" never reached the page"
  if ((width > 800)); then
    "$work/manage_window" Kivaro close || fail "no window to close"
  else
    kill -TERM "$pid"
  fi
  local closed=$((SECONDS + 15))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < closed)) || fail "the window did not close within 15 s of its close"
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
  pid=
  if stored_words | jq -e 'any(.[]; .word == "presiding-judge")' >/dev/null; then
    say "step 4: the edit typed just before the window closed was saved"
  else
    failed+=("[$size] the edit typed just before the window closed was lost")
    say "FAILED: the edit typed just before the window closed was lost; the stored first paragraph: $(stored_paragraphs | head -1)"
  fi
}

road 1400 900
road 800 600

if ((${#failed[@]} > 0)); then
  echo "$me: ${#failed[@]} step(s) failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "$me: ok"
