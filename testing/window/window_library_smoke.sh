#!/usr/bin/env bash
# Shows the library in the real application window under a virtual display,
# with a database seeded before the start (long names, every status, an error
# with its message, two runs cut short by the program's end) and a notice on the page, and keeps screenshots of it at
# 1400×900 and at the smallest window, 800×600.
#   window_library_smoke.sh KIVARO_BINARY ARTIFACT_DIR TRANSCRIPTS_TABLE_SOURCE
# The table is created from the native side's own CREATE statement (in
# TRANSCRIPTS_TABLE_SOURCE); the program adds the later columns on start.
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
schema_source=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"

. "$here/virtual_display.sh"
if [[ -z "${KIV_SMOKE_INNER:-}" ]]; then
  run_in_virtual_display 1400x900 "drop_source manage_window" "$0" "$bin" "$out" "$schema_source"
  exit
fi

work=$KIV_SMOKE_INNER
log=$work/kivaro.log
cd "$work"

# ---- the database, before the program starts
db_dir=$XDG_DATA_HOME/Kivaro
mkdir -p "$db_dir"
create=$(sed -n '/kCreateTranscripts = R"sql(/,/)sql";/p' "$schema_source" | sed 's/^.*R"sql(//; s/)sql";$//')
[[ "$create" == *"CREATE TABLE IF NOT EXISTS simple_transcripts"* ]] || { echo "window_library_smoke: no CREATE statement in $schema_source"; exit 1; }
media=$work/media
sqlite3 "$db_dir/kiv.db" <<SQL
$create;
INSERT INTO simple_transcripts (id, filename, status, created_at, file_url, full_text, raw_json, word_count_initial, word_count_final, duration, step_results) VALUES
  ('done', 'Superior Court of Justice, Criminal Division, R. v. Adebayo — sentencing submissions, day 3.wav', 'COMPLETED',
   '2026-03-02 09:15:00', '$media/sentencing.wav', 'all rise', '[]', 1843, 1850, 3725,
   '[{"stepId":"whisperx-transcription-chunked","success":true,"executionTime":412000},{"stepId":"save-transcript","success":true,"executionTime":800}]'),
  ('listen', 'Ontario Court of Justice, Bail hearing of the accused before Justice of the Peace Marsh, am.wav', 'AUDIO_ONLY',
   '2026-03-02 10:02:00', '$media/bail.wav', NULL, NULL, NULL, NULL, 1260, NULL),
  ('running', 'Court of Appeal for Ontario, Oral argument on the appeal from conviction, recording of day two.trm', 'whisperx-transcription-chunked',
   '2026-03-02 11:30:00', '$media/appeal.trm', NULL, NULL, NULL, NULL, 5400,
   '[{"stepId":"multi-trm-channel-chunker","success":true,"executionTime":5200},{"stepId":"chunk-manifest-to-channel-split-adapter","success":true,"executionTime":900}]'),
  ('failed', 'Family Court, Case conference in the matter of the children of the marriage of Ruiz, part one.wav', 'ERROR',
   '2026-03-02 12:45:00', '$media/moved away.wav', NULL, NULL, NULL, NULL, NULL, NULL),
  ('queued', 'Plea.wav', 'PROCESSING', '2026-03-02 13:05:00', '$media/plea.wav', NULL, NULL, NULL, NULL, 42, NULL);
UPDATE simple_transcripts SET error_message = 'Cannot probe audio: No such file or directory: ''$media/moved away.wav''' WHERE id = 'failed';
-- A four-channel recording after its split: the mix plays, the badge names the recording.
ALTER TABLE simple_transcripts ADD COLUMN source_file_path TEXT;
UPDATE simple_transcripts SET file_url = '$media/appeal/all_mix.mp3', source_file_path = '$media/appeal.trm' WHERE id = 'running';
SQL

shot() {  # shot WIDTH HEIGHT: the window at that size, kept as library-WIDTHxHEIGHT.png
  "$work/manage_window" Kivaro resize "$1" "$2"
  sleep 1.5  # let the page lay itself out again and paint
  local file=$out/library-$1x$2.png
  import -window root -crop "$1x$2+0+0" +repage "$file"
  local colors
  colors=$(convert "$file" -format %k info:)
  echo "window_library_smoke: screenshot $file with $colors colours"
  if ((colors < 64)); then
    echo "window_library_smoke: the screenshot at $1x$2 looks blank"; exit 1
  fi
}

KIV_DEBUG=1 "$bin" >"$log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

# The two runs seeded as in progress have no process any more: the start marks them failed.
wait_for "marked 2 interrupted run(s) failed" "the runs cut short marked failed"
wait_for "native answer: []" "the page started"
sleep 2  # past the splash
"$work/manage_window" Kivaro resize 1400 900
sleep 1
# A dropped package brings a notice, as a user would see it.
touch "$work/media/Hearing bundle.kiv"
"$work/drop_source" 700 450 "$work/media/Hearing bundle.kiv"
wait_for "[FileDropZone] native drop: [\"$work/media/Hearing bundle.kiv\"]" "the drop of a package"
wait_for "Failed to open dropped .kiv package" "the notice of the package that cannot be opened"

shot 1400 900
shot 800 600
echo "window_library_smoke: ok"
