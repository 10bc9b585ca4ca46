#!/usr/bin/env bash
# The debug console's "Orbet diagnostics" button in the real application
# window under a virtual display, pressed through the accessibility bus as a
# user's assistive technology would: the page prints the sync diagnostics
# record of a database seeded before the start, with a key in the session's
# unlocked keyring, and a screenshot of the panel is kept.
#   window_diagnostics_smoke.sh KIVARO_BINARY ARTIFACT_DIR
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"

. "$here/virtual_display.sh"
if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  run_in_virtual_display 1400x900 "atspi_press" "$0" "$bin" "$out"
  exit
fi

work=$KIV_SMOKE_INNER
log=$work/kivaro.log
cd "$work"
printf %s smoke-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The key as the account page stores it: the program's own secret schema.
printf %s '  orb_smoke_key ' | secret-tool store --label="Kivaro orbetApiKey" \
  xdg:schema app.kivaro.Secret service Kivaro account local_user field orbetApiKey

# ---- the database, before the program starts
db_dir=$XDG_DATA_HOME/Kivaro
mkdir -p "$db_dir"
sqlite3 "$db_dir/kiv.db" <<'SQL'
CREATE TABLE ai_usage_events (id TEXT PRIMARY KEY, createdAt TEXT, provider TEXT, costUsd REAL);
INSERT INTO ai_usage_events VALUES ('e1', '2026-03-02 10:00:00', 'replicate', 0.42),
  ('e2', '2026-03-02 11:30:00', 'replicate', NULL), ('e3', '2026-03-01 08:00:00', 'openai', 0.1);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, created_at TEXT, updated_at TEXT);
INSERT INTO settings (key, value) VALUES ('orbet.initialSyncAt', '2026-03-02T12:00:00.000Z');
SQL

# GTK and WebKit expose their widgets and the page on the accessibility bus.
export GTK_A11Y=atspi
ORBET_BASE_URL=https://orbet.smoke.example KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

wait_for "native answer: []" "the page started"
"$work/atspi_press" kivaro "Debug Console"
"$work/atspi_press" kivaro "Orbet diagnostics"
wait_for "[kiv:fe] orbet_get_sync_diagnostics" "the diagnostics line"
wait_for '"latestUsageEventAt"' "the whole record"
for expected in '"connected": true' '"apiKeyLength": 13' '"baseUrl": "https://orbet.smoke.example"' \
  '"initialSyncMarker": "2026-03-02T12:00:00.000Z"' '"localTranscriptCount": 0' '"usageEventRows": 3' \
  '"usageEventRowsWithCost": 2' '"replicateUsageRows": 2' '"replicateUsageRowsWithCost": 1' \
  '"latestUsageEventAt": "2026-03-02 11:30:00"'; do
  grep -qF -- "$expected" "$log" || { echo "window_diagnostics_smoke: no $expected in the log"; cat "$log"; exit 1; }
done
if grep -qF "orbet_get_sync_diagnostics failed" "$log"; then
  echo "window_diagnostics_smoke: the command failed"; cat "$log"; exit 1
fi
sleep 1  # let the panel paint the new lines
import -window root "$out/debug-console-diagnostics.png"
echo "window_diagnostics_smoke: screenshot $out/debug-console-diagnostics.png"
echo "window_diagnostics_smoke: ok"
