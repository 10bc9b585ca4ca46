#!/usr/bin/env bash
# Runs the file-dialog smoke program under a virtual display and a private
# session bus, then checks that its screenshot is not blank.
#   file_dialog_smoke.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY GTK_USE_PORTAL
rm -f "$out/file_dialog.png"

xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- "$bin" "$out"

colors=$(convert "$out/file_dialog.png" -format %k info:)
echo "file_dialog_smoke: screenshot $out/file_dialog.png with $colors colours"
if ((colors < 16)); then
  echo "file_dialog_smoke: the screenshot looks blank"; exit 1
fi
