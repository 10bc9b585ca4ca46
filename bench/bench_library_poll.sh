#!/usr/bin/env bash
# The library page's 3-second poll in the real window, under a virtual display
# and a private session bus, on an isolated home; then the same listing
# through the browser bridge.
#   bench_library_poll.sh PROBE KIVARO_BINARY
set -euo pipefail
probe=$(realpath "$1")
bin=$(realpath "$2")

if [[ -z "${KIV_BENCH_INNER:-}" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run KIV_BENCH_INNER=$work
  unset DISPLAY WAYLAND_DISPLAY KIV_DEBUG
  xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- "$0" "$probe" "$bin"
  exit $?
fi

cd "$KIV_BENCH_INNER"
exec "$probe" "$bin"
