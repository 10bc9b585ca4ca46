#!/usr/bin/env bash
# The proofreader in the real application window (WebKitGTK under a virtual
# display, a private session bus and an unlocked keyring) on four-channel
# hearings of 30 minutes, 1 hour and 3 hours with 5,000, 10,000 and 30,000
# words, each in a library of its own:
#   - open: from the click on the library row's Open to the first segment's
#     text on screen as it ends up, and to settled (the last change of the
#     screen larger than a caret's, and the last below the navigation bar,
#     whose flip from the library's items to the header's chips takes about
#     a second), told from grabs of the screen;
#   - the window's processes' CPU in cores over a stretch of playback against
#     as long paused, from /proc, by process and by the busiest threads;
#   - the resident memory of all of them together (PSS) with the hearing
#     open, paused and playing.
# A first window with the accessibility bus on finds the row's button, the
# first segment's box and the Play button, and opens the hearing once (its
# channel peaks are computed and stored then, as after an import); the
# figures come from a second window with no accessibility bridge, in which
# the hearing is opened KIV_BENCH_OPENS times (3), the first played.
#   bench_proofreader_window.sh PROBE KIVARO_BINARY
# KIV_BENCH_HOURS (0.5,1,3) the hearings, KIV_BENCH_PLAY_SECONDS (8) the
# stretch measured playing and paused.
set -euo pipefail
probe=$(realpath "$1")
bin=$(realpath "$2")
here=$(dirname "$(realpath "$0")")

if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  # shellcheck source=SCRIPTDIR/../testing/window/virtual_display.sh
  . "$here/../testing/window/virtual_display.sh"
  run_in_virtual_display 1400x900 "atspi_act xtest_input manage_window" "$0" "$probe" "$bin"
  exit
fi

work=$KIV_SMOKE_INNER
cd "$work"
me=bench_proofreader_window
hours_list=${KIV_BENCH_HOURS:-0.5,1,3}
opens=${KIV_BENCH_OPENS:-3}
play_seconds=${KIV_BENCH_PLAY_SECONDS:-8}
width=1400 height=900
printf %s bench-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null

pid=
log=
# KIV_BENCH_KEEP=DIR keeps each hearing's logs and the probe's figures there.
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  if [[ -n "${KIV_BENCH_KEEP:-}" ]]; then
    mkdir -p "$KIV_BENCH_KEEP"
    for kept in "$work"/h*; do
      mkdir -p "$KIV_BENCH_KEEP/${kept##*/}"
      cp "$kept"/*.txt "$kept"/*.log "$KIV_BENCH_KEEP/${kept##*/}/" 2>/dev/null || true
    done
  fi
}
trap cleanup EXIT

fail() {
  echo "$me: FAILED: $1" >&2
  [[ -n "${KIV_BENCH_KEEP:-}" ]] && mkdir -p "$KIV_BENCH_KEEP" && import -window root "$KIV_BENCH_KEEP/failure.png" 2>/dev/null
  [[ -n "$log" && -f "$log" ]] && { echo "---- the last lines of $log" >&2; grep -av '^ALSA lib\|^AL lib' "$log" | tail -n 40 >&2; }
  exit 1
}
alive() { kill -0 "$pid" 2>/dev/null || fail "kivaro exited; it was last waiting for: $1"; }
wait_until() {  # wait_until SECONDS WHAT COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    alive "$what"
    sleep 0.1
  done
}
logged() { grep -qaF -- "$1" "$log"; }
count_logged() { grep -caF -- "$1" "$log" || true; }
count_above() { (($(count_logged "$1") > $2)); }
act() { "$work/atspi_act" kivaro "$@"; }
# A figure the probe printed: "KEY VALUE..." in FILE.
figure() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print; exit }' "$2"; }
centre_of() { local x y w h; read -r x y w h <<<"$1"; echo "$((x + w / 2)) $((y + h / 2))"; }
click_at() { local x y; read -r x y <<<"$(centre_of "$1")"; "$work/xtest_input" click "$x" "$y"; }

# ---- the recording: channel files and a mix as a four-channel import leaves
# them (mono MP3 at 44.1 kHz, VBR quality 2), ten-minute pieces joined
# without re-encoding to each hearing's length.
pieces=$work/pieces
mkdir -p "$pieces"
for c in 0 1 2 3; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*$((300 + 150 * c))*t)*lt(mod(t+$((c * 3))\,12)\,5):s=44100:d=600" \
    -c:a libmp3lame -q:a 2 "$pieces/ch$c.mp3" &
done
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=0.1*(sin(2*PI*300*t)+sin(2*PI*450*t)+sin(2*PI*600*t)+sin(2*PI*750*t)):s=44100:d=600" \
  -c:a libmp3lame -q:a 2 "$pieces/all_mix.mp3" &
wait

make_media() {  # make_media DIR SECONDS
  local dir=$1 seconds=$2 name
  mkdir -p "$dir"
  for name in all_mix ch0 ch1 ch2 ch3; do
    local list=$dir/$name.list
    : >"$list"
    for _ in $(seq 1 $(((seconds + 599) / 600))); do echo "file '$pieces/$name.mp3'" >>"$list"; done
    ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$list" -t "$seconds" -c copy "$dir/$name.mp3"
  done
  local probed
  probed=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/all_mix.mp3")
  awk -v p="$probed" -v s="$seconds" 'BEGIN { exit !(p > s - 2 && p < s + 2) }' ||
    fail "the joined mix lasts $probed s, not $seconds s"
}

start_window() {  # start_window a11y|plain LOG
  log=$2
  if [[ $1 == a11y ]]; then
    env GTK_A11Y=atspi KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
  else
    env NO_AT_BRIDGE=1 KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
  fi
  pid=$!
  wait_until 60 "the page to start" logged "native answer: []"
  sleep 2  # past the splash
  "$work/manage_window" Kivaro resize "$width" "$height"
  "$probe" quiet "$pid" || fail "the library did not settle"
}

stop_window() {
  kill -TERM "$pid"
  local deadline=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || { kill -KILL "$pid"; break; }
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
  pid=
}

# 30000 as "30,000", whatever the locale.
grouped() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

summary=()
for hours in ${hours_list//,/ }; do
  seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
  words=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 10000 }')
  id=h$seconds
  label=$(awk -v h="$hours" 'BEGIN { if (h < 1) printf "%d min", h * 60; else printf "%g h", h }')
  dir=$work/$id
  mkdir -p "$dir"
  export XDG_DATA_HOME=$dir/data
  make_media "$dir/media" "$seconds"
  "$probe" seed "$id" "$seconds" "$words" "$dir/media" >"$dir/seed.txt" || fail "could not seed the hearing"

  # The first window: where things are, and the first open of all.
  start_window a11y "$dir/first.log"
  open_box=$(ATSPI_ACT_WAIT=30 act "push button" Open extents) || fail "no Open button on the library row"
  library_box=$(ATSPI_ACT_WAIT=10 act link "Go to transcripts list" extents) || fail "no link to the library"
  read -r cx cy <<<"$(centre_of "$open_box")"
  "$probe" open "$pid" "$cx" "$cy" "$width" "$height" --atspi "$work/atspi_act" >"$dir/first-open.txt" ||
    fail "the first open of the $label hearing"
  text_box=$(figure box "$dir/first-open.txt")
  play_box=$(ATSPI_ACT_WAIT=30 act "push button" Play extents) || fail "no Play button in the proofreader"
  stop_window
  peaks=$(sqlite3 -cmd ".timeout 10000" "$XDG_DATA_HOME/Kivaro/kiv.db" \
    "SELECT coalesce(length(channel_peaks_json), 0) FROM simple_transcripts WHERE id = '$id'")

  # The measured window.
  start_window plain "$dir/window.log"
  text_ms=() settled_ms=() page_settled_ms=()
  for i in $(seq 1 "$opens"); do
    if ((i > 1)); then
      click_at "$library_box"
      sleep 0.5
      "$probe" quiet "$pid" || fail "the library did not settle"
    fi
    # shellcheck disable=SC2086  # the box is four numbers
    "$probe" open "$pid" "$cx" "$cy" "$width" "$height" --box $text_box >"$dir/open-$i.txt" ||
      fail "open $i of the $label hearing"
    text_ms+=("$(figure text_ms "$dir/open-$i.txt")")
    settled_ms+=("$(figure settled_ms "$dir/open-$i.txt")")
    page_settled_ms+=("$(figure page_settled_ms "$dir/open-$i.txt")")
    ((i == 1)) || continue

    "$probe" cpu "$pid" "$play_seconds" >"$dir/paused.txt"
    plays=$(count_logged '"reason":"main-play-event"')
    pauses=$(count_logged '"reason":"main-pause-event"')
    click_at "$play_box"
    wait_until 20 "the audio to start" count_above '"reason":"main-play-event"' "$plays"
    "$probe" cpu "$pid" "$play_seconds" >"$dir/playing.txt"
    click_at "$play_box"
    wait_until 20 "the audio to pause" count_above '"reason":"main-pause-event"' "$pauses"
    state() { grep -aF "[MultiChannel] audio-state {\"reason\":\"$1\"" "$log" | tail -1 | sed 's/.*audio-state //'; }
    played=$(jq -n --argjson a "$(state main-play-event)" --argjson b "$(state main-pause-event)" \
      '$b.main.currentTime - $a.main.currentTime')
    awk -v p="$played" -v s="$play_seconds" 'BEGIN { exit !(p >= s * 0.8) }' ||
      fail "the recording played $played s while $play_seconds s were measured"
  done
  stop_window

  first_text=${text_ms[0]} first_settled=${settled_ms[0]}
  again_text=$(printf '%s\n' "${text_ms[@]:1}" | median)
  again_settled=$(printf '%s\n' "${settled_ms[@]:1}" | median)
  first_page_settled=${page_settled_ms[0]}
  again_page_settled=$(printf '%s\n' "${page_settled_ms[@]:1}" | median)
  paused=$(figure cores "$dir/paused.txt") playing=$(figure cores "$dir/playing.txt")
  pss_open=$(figure pss_mb "$dir/paused.txt") pss_playing=$(figure pss_mb "$dir/playing.txt")
  web_playing=$(figure by_process "$dir/playing.txt" | grep -oP 'WebKitWebProces \K[0-9.]+' || echo -)
  web_paused=$(figure by_process "$dir/paused.txt" | grep -oP 'WebKitWebProces \K[0-9.]+' || echo -)
  echo "proofreader window, $label hearing, 4 channels, $(grouped "$words") words ($(sed 's/.*words, //' "$dir/seed.txt"))"
  echo "  open, click to text on screen:  $(printf '%6s' "$first_text") ms first, $(printf '%6s' "$again_text") ms again (median of $((opens - 1)))   goal < 700 ms"
  echo "  open, click to settled:         $(printf '%6s' "$first_settled") ms first, $(printf '%6s' "$again_settled") ms again   goal < 1000 ms"
  echo "    below the navigation bar:   $(printf '%6s' "$first_page_settled") ms first, $(printf '%6s' "$again_page_settled") ms again   (the bar's flip to the header runs about 1 s from the click)"
  echo "    first open: the processes quiet at $(figure cpu_quiet_ms "$dir/open-1.txt") ms, the last change at $(figure last_change "$dir/open-1.txt"); one screen grab $(figure grab_ms "$dir/open-1.txt") ms"
  echo "    first open, CPU seconds by thread: $(figure cpu_by_thread "$dir/open-1.txt")"
  echo "  first open of all (accessibility on, asked meanwhile; the channel peaks computed and stored, $peaks bytes): text $(figure text_ms "$dir/first-open.txt") ms, settled $(figure settled_ms "$dir/first-open.txt") ms"
  echo "  web process CPU over $play_seconds s: paused $web_paused cores, playing $web_playing cores   goal < 0.3 cores playing"
  echo "  all processes' CPU:  paused $paused cores, playing $playing cores ($(awk -v p="$played" 'BEGIN { printf "%.1f", p }') s played)"
  echo "    playing by process:   $(figure by_process "$dir/playing.txt")"
  echo "    playing, busiest threads: $(figure by_thread "$dir/playing.txt")"
  echo "    paused, busiest threads:  $(figure by_thread "$dir/paused.txt")"
  echo "  memory of all processes (PSS): open $pss_open MB, playing $pss_playing MB (RSS summed $(figure rss_mb "$dir/playing.txt") MB)   goal < 1024 MB"
  echo "    playing by process:   $(figure pss_by_process "$dir/playing.txt") MB"
  summary+=("$(printf '%-7s %7s  %6s %6s  %6s %6s  %6s %6s %6s  %7s %7s' "$label" "$(grouped "$words")" "$first_text" \
    "$again_text" "$first_settled" "$again_settled" "$web_paused" "$web_playing" "$playing" "$pss_open" "$pss_playing")")
done

echo "proofreader window, all hearings: open in ms, CPU in cores (the web process; all processes playing), memory in MB PSS of all processes"
printf '%-7s %7s  %13s  %13s  %20s  %15s\n' hearing words "text <700" "settled <1000" "web CPU <0.3  all" "memory <1024"
printf '%-7s %7s  %6s %6s  %6s %6s  %6s %6s %6s  %7s %7s\n' "" "" first again first again paused play play open play
printf '%s\n' "${summary[@]}"
