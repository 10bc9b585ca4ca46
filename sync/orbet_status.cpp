/*
 * Two commands fetch JSON from the service with the stored API key, while the diagnostics describe
 * local state and send no request. Both fetches go through get_with_key, which takes the key and
 * address while the database is open, then sends the request and turns the reply into JSON or an
 * error. The diagnostics open the database themselves, make sure of the tables they depend on, and
 * fill one record that to_json writes out. There a failure to read the key or the marker ends the
 * call, but a failing count does not.
 */
#include "sync/orbet_status.h"

#include "store/db.h"
#include "store/orbet_key.h"
#include "store/settings.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "sync/sync_json.h"

namespace kiv {

namespace {

using json = nlohmann::json;

constexpr std::string_view kInitialSyncMarker = "orbet.initialSyncAt";

// The account status is a handful of fields (the organisation, the member
// count, flags): 1 MB and a minute are far past it.
constexpr ReplyLimits kStatusReply{size_t(1) << 20, std::chrono::seconds(60)};
// The manifest lists the organisation's recipes and library, a few hundred
// bytes per entry: 16 MB holds tens of thousands, with five minutes to
// arrive over a slow line.
constexpr ReplyLimits kManifestReply{size_t(16) << 20, std::chrono::seconds(300)};

// One authorised GET of a path under the base URL, its reply passed through.
Result<json> get_with_key(const OrbetClient& client, SecretStore& secrets, std::string_view path,
                          const ReplyLimits& limits) {
  // Both are declared outside the block so that the database handle is gone before the request
  // starts, which for the manifest may take up to five minutes.
  std::optional<std::string> key;
  std::string url;
  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    if (auto ready = ensure_user_settings_table(*db); !ready) return Error{ready.error()};
    auto stored = read_orbet_api_key(secrets);
    if (!stored) return Error{stored.error()};
    if (!*stored) return err("not_connected");
    key = std::move(*stored);
    // Plain joining keeps a path in the base: one ending in "/older-service" gives
    // "/older-service/api/v1/status".
    url = orbet_base() + std::string(path);
  }
  auto reply = send_orbet_request(client, {HttpRequest::Method::Get, std::move(url), {}, std::move(key), limits});
  if (!reply) return Error{reply.error()};
  // Taken before the body is looked at, so a 401 gives this fixed text whatever the service wrote.
  if (reply->status == 401) return err("unauthorized");
  return orbet_json_reply(*reply);
}

// The integer of a count; 0 when its statement fails.
int64_t count_or_zero(Db& db, const char* sql) {
  auto select = db.prepare(sql);
  // A missing table already fails in prepare, so a 0 can mean either no rows or no table.
  if (!select) return 0;
  auto row = select->step();
  if (!row || !*row || select->column_type(0) != SQLITE_INTEGER) return 0;
  return select->column_int(0);
}

// Unlike the counts, a failing statement is an error here. A missing row and a NULL value both
// give an empty optional, and a value of another type is an error.
Result<std::optional<std::string>> read_marker(Db& db) {
  auto select = db.prepare("SELECT value FROM settings WHERE key = ?1 LIMIT 1");
  if (!select) return Error{select.error()};
  select->bind(1, kInitialSyncMarker);
  auto row = select->step();
  if (!row) return Error{row.error()};
  if (!*row || select->column_type(0) == SQLITE_NULL) return std::optional<std::string>();
  if (select->column_type(0) != SQLITE_TEXT) return column_type_error(*select, 0, "value");
  return std::optional<std::string>(select->column_text(0));
}

// Sorting by datetime() compares times rather than text: as text, "2026-01-02T08:00:00Z" would
// beat "2026-01-02 10:00:00" because "T" sorts after a space. The stored text is returned
// unchanged.
std::optional<std::string> latest_usage_time(Db& db) {
  auto select = db.prepare("SELECT createdAt FROM ai_usage_events ORDER BY datetime(createdAt) DESC LIMIT 1");
  if (!select) return std::nullopt;
  auto row = select->step();
  if (!row || !*row || select->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return std::string(select->column_text(0));
}

}  // namespace

Result<json> orbet_get_status(const OrbetClient& client, SecretStore& secrets) {
  return get_with_key(client, secrets, "/api/v1/status", kStatusReply);
}

// Fetching the manifest does not write the marker that read_marker looks up.
Result<json> orbet_run_initial_sync(const OrbetClient& client, SecretStore& secrets) {
  return get_with_key(client, secrets, "/api/v1/sync/manifest", kManifestReply);
}

Result<OrbetSyncDiagnostics> orbet_get_sync_diagnostics(SecretStore& secrets) {
  OrbetSyncDiagnostics out;
  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    if (auto ready = ensure_user_settings_table(*db); !ready) return Error{ready.error()};
    // Needed before read_marker, which would otherwise fail on a database without this table.
    if (auto ready = ensure_settings_table(*db); !ready) return Error{ready.error()};
    if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};

    auto key = read_orbet_api_key(secrets);
    if (!key) return Error{key.error()};
    // "  abc " counts as 3, and a key of blanks as 0, the same as no key.
    out.api_key_length = *key ? trim_white_space(**key).size() : 0;
    // Says only that a key is stored, not that the service accepts it.
    out.connected = out.api_key_length > 0;
    auto marker = read_marker(*db);
    if (!marker) return Error{marker.error()};
    out.initial_sync_marker = std::move(*marker);

    out.local_transcript_count = count_or_zero(*db, "SELECT COUNT(1) FROM simple_transcripts");
    out.transcripts_with_usage_events = count_or_zero(
        *db, "SELECT COUNT(1) FROM simple_transcripts WHERE usage_events IS NOT NULL AND TRIM(usage_events) <> ''");
    out.usage_event_rows = count_or_zero(*db, "SELECT COUNT(1) FROM ai_usage_events");
    // A cost of 0 still counts; only NULL means no cost.
    out.usage_event_rows_with_cost = count_or_zero(*db, "SELECT COUNT(1) FROM ai_usage_events WHERE costUsd IS NOT NULL");
    out.replicate_usage_rows = count_or_zero(*db, "SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate'");
    out.replicate_usage_rows_with_cost = count_or_zero(
        *db, "SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate' AND costUsd IS NOT NULL");
    out.latest_usage_event_at = latest_usage_time(*db);
  }
  out.base_url = orbet_base();
  return out;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json to_json(const OrbetSyncDiagnostics& d) {
  // An absent text stays in the object as null instead of dropping its key.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["connected"] = d.connected;
  out["apiKeyLength"] = d.api_key_length;
  out["baseUrl"] = d.base_url;
  out["initialSyncMarker"] = text_or_null(d.initial_sync_marker);
  out["localTranscriptCount"] = d.local_transcript_count;
  out["transcriptsWithUsageEvents"] = d.transcripts_with_usage_events;
  out["usageEventRows"] = d.usage_event_rows;
  out["usageEventRowsWithCost"] = d.usage_event_rows_with_cost;
  out["replicateUsageRows"] = d.replicate_usage_rows;
  out["replicateUsageRowsWithCost"] = d.replicate_usage_rows_with_cost;
  out["latestUsageEventAt"] = text_or_null(d.latest_usage_event_at);
  return out;
}

}  // namespace kiv
