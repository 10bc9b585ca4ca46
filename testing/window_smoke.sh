#!/usr/bin/env bash
# Starts the real application window under a virtual display with a package
# path, waits for the page to report it, keeps a screenshot, then checks that
# a second launch hands its package to the running window.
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

# Launched with a package path, as the desktop would.
KIV_DEBUG=1 "$bin" -ignored "$work/pkgs/first.kiv" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

wait_for "native answer: [\"$work/pkgs/first.kiv\"]" "the page took the start-up package"
sleep 1  # let the answer paint
import -window root "$out/window.png"
colors=$(convert "$out/window.png" -format %k info:)
echo "window_smoke: screenshot $out/window.png with $colors colours"
if ((colors < 16)); then
  echo "window_smoke: the screenshot looks blank"; exit 1
fi

# A second launch hands its package to the running window and ends.
KIV_DEBUG=1 timeout 30 "$bin" "$work/pkgs/later.kiv" "$work/pkgs/later.kiv" "$work/notes.txt" \
  >"$work/second.log" 2>&1 || { echo "window_smoke: second launch failed"; cat "$work/second.log"; exit 1; }
wait_for "packages opened: [\"$work/pkgs/later.kiv\"]" "the running page heard of the second launch"

logfile=$XDG_DATA_HOME/Kivaro/logs/kivaro.log
if ! grep -q "local file server" "$logfile" 2>/dev/null; then
  echo "window_smoke: no native log at $logfile"; exit 1
fi
echo "window_smoke: ok"
