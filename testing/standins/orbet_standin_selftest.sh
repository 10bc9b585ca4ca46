#!/bin/sh
# The Orbet stand-in program checked with curl alone: link, approval through
# the control path, polls, the bearer routes, and its stop.
#   orbet_standin_selftest.sh PATH_TO_orbet_standin
set -eu
program=$1
out=$(mktemp)
"$program" --key selftest-key --prefix /svc --idle 20 --lifetime 60 >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

base=
for _ in $(seq 1 100); do
  base=$(head -n 1 "$out")
  [ -n "$base" ] && break
  sleep 0.1
done
[ -n "$base" ] || { echo "no base URL printed"; exit 1; }
origin=${base%/svc}

fail() { echo "FAIL: $*"; exit 1; }
# Status code and body of one request, as "CODE BODY".
ask() { curl -sS -o /dev/stdout -w ' %{http_code}' "$@"; }
expect() { case "$2" in *"$1"*) ;; *) fail "expected '$1' in '$2'" ;; esac; }

link=$(ask -X POST -H 'Content-Type: application/json' -d '{"deviceName":"selftest"}' "$base/api/auth/desktop/link")
expect ' 200' "$link"
code=$(printf %s "$link" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
[ -n "$code" ] || fail "no code in $link"
expect "\"pollUrl\":\"$base/api/auth/desktop/poll?code=$code\"" "$link"
expect '"expiresAt":"' "$link"

expect '{"status":"pending"} 200' "$(ask "$base/api/auth/desktop/poll?code=$code")"
expect ' 404' "$(ask "$base/api/auth/desktop/poll?code=UNKNOWN")"
expect ' 200' "$(ask -X POST -d "{\"code\":\"$code\",\"apiKey\":\"issued-key\"}" "$origin/_standin/approve")"
expect '{"apiKey":"issued-key","status":"approved"} 200' "$(ask "$base/api/auth/desktop/poll?code=$code")"
expect '{"status":"consumed"} 200' "$(ask "$base/api/auth/desktop/poll?code=$code")"

expect ' 401' "$(ask "$base/api/v1/status")"
expect ' 401' "$(ask -H 'Authorization: Bearer nope' "$base/api/v1/status")"
expect '"memberCount":3' "$(ask -H 'Authorization: Bearer selftest-key' "$base/api/v1/status")"
expect '"recipes":' "$(ask -H 'Authorization: Bearer issued-key' "$base/api/v1/sync/manifest")"
batch=$(ask -X POST -H 'Authorization: Bearer selftest-key' -H 'Content-Type: application/json' \
  -d '{"transcripts":[{"id":"t1"}],"sourceFiles":[]}' "$base/api/v1/sync/batch")
expect '"accepted":{"sourceFiles":0,"transcripts":1}' "$batch"
expect ' 200' "$batch"
expect ' 404' "$(ask "$origin/api/v1/status")"
expect '[{"sourceFiles":[],"transcripts":[{"id":"t1"}]}] 200' "$(ask "$origin/_standin/batches")"

expect ' 200' "$(ask -X POST -d '{"replies":[{"route":"status","status":500,"body":""}]}' "$origin/_standin/script")"
expect ' 500' "$(ask -H 'Authorization: Bearer selftest-key' "$base/api/v1/status")"

log=$(ask "$origin/_standin/requests")
expect '"Bearer <accepted>"' "$log"
case "$log" in *selftest-key*) fail "the request log shows a key" ;; esac

expect ' 200' "$(ask -X POST -d '' "$origin/_standin/stop")"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; trap - EXIT; rm -f "$out"; echo ok; exit 0; }
  sleep 0.1
done
fail "the stand-in did not stop"
