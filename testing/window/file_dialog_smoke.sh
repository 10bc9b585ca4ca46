#!/usr/bin/env bash
# Runs the file-dialog smoke program under a virtual display and a private
# session bus, then checks that its screenshot is not blank.
#   file_dialog_smoke.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$2
mkdir -p "$out"
rm -f "$out/file_dialog.png"

. "$(dirname "$(realpath "$0")")/virtual_display.sh"
run_in_virtual_display 1400x1000 "" "$bin" "$out"

colors=$(convert "$out/file_dialog.png" -format %k info:)
echo "file_dialog_smoke: screenshot $out/file_dialog.png with $colors colours"
if ((colors < 16)); then
  echo "file_dialog_smoke: the screenshot looks blank"; exit 1
fi
