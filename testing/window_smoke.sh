#!/usr/bin/env bash
# Starts the real application window under a virtual display, waits for the
# page to report the native side's answer, and keeps a screenshot of it.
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
KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

for _ in $(seq 1 600); do
  grep -q 'native answer' "$log" && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "window_smoke: kivaro exited early"; cat "$log"; exit 1
  fi
  sleep 0.1
done
if ! grep -q 'native answer' "$log"; then
  echo "window_smoke: the page never reported a native answer"; cat "$log"; exit 1
fi
grep 'native answer' "$log"
sleep 1  # let the answer paint

import -window root "$out/window.png"
colors=$(convert "$out/window.png" -format %k info:)
echo "window_smoke: screenshot $out/window.png with $colors colours"
if ((colors < 16)); then
  echo "window_smoke: the screenshot looks blank"; exit 1
fi
