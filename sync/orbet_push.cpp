#include "sync/orbet_push.h"

#include <unordered_set>

#include "core/clock.h"
#include "core/json_text.h"
#include "store/orbet_key.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "sync/sync_json.h"

namespace kiv {

namespace {

using json = nlohmann::json;

constexpr std::string_view kLocalUser = "local_user";

// The push reply counts the accepted rows per table and lists the rows it
// refused, a path and a message each: 8 MB holds an error for every row of
// a large library. The whole library goes out first, which the client adds
// to the five minutes at the slowest line it plans for.
constexpr ReplyLimits kPushReply{size_t(8) << 20, std::chrono::seconds(300)};

// Appends the events not yet sent: an object whose text `id` was seen is
// dropped, every other value goes out, and new identifiers are remembered.
void append_events(std::string& out, const json& events, std::unordered_set<std::string>& seen) {
  for (const auto& event : events) {
    if (event.is_object()) {
      auto id = event.find("id");
      if (id != event.end() && id->is_string() && !seen.insert(id->get<std::string>()).second) continue;
    }
    if (!out.empty()) out += ',';
    out += to_json_text(event);
  }
}

// The one user-settings object; no token, key or address is ever read.
Result<json> read_user_settings(Db& db) {
  auto select = db.prepare("SELECT debugConsole, defaultPromptId FROM user_settings WHERE userId = ?1 LIMIT 1");
  if (!select) return Error{select.error()};
  select->bind(1, kLocalUser);
  auto row = select->step();
  if (!row) return Error{row.error()};
  json settings = json::array();
  if (!*row) return settings;
  json object = json::object();
  switch (select->column_type(0)) {
    case SQLITE_NULL: object["debugConsole"] = false; break;
    case SQLITE_INTEGER: object["debugConsole"] = select->column_int(0) != 0; break;
    case SQLITE_FLOAT: object["debugConsole"] = select->column_double(0) != 0.0; break;
    default: return column_type_error(*select, 0, "debugConsole");
  }
  if (select->column_type(1) == SQLITE_TEXT) {
    const std::string_view prompt = trim_white_space(select->column_text(1));
    if (!prompt.empty()) object["defaultPromptId"] = std::string(prompt);
  } else if (select->column_type(1) != SQLITE_NULL) {
    return column_type_error(*select, 1, "defaultPromptId");
  }
  settings.push_back(std::move(object));
  return settings;
}

// The rows of ai_usage_events under the known columns; a table that is
// missing, has none of them or cannot be ordered by createdAt adds nothing.
Result<void> read_usage_table(Db& db, SyncBatchRows& rows, std::unordered_set<std::string>& seen) {
  auto exists = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name='ai_usage_events' LIMIT 1");
  if (!exists) return Error{exists.error()};
  auto found = exists->step();
  if (!found) return Error{found.error()};
  if (!*found) return {};
  std::vector<std::string> table_columns;
  if (auto pragma = db.prepare("PRAGMA table_info(ai_usage_events)")) table_columns = table_column_names(*pragma);
  const std::vector<std::string> columns = known_usage_columns_of(table_columns);
  if (columns.empty()) return {};
  auto select = db.prepare(usage_rows_query(columns));
  if (!select) return {};
  json batch = json::array();
  while (true) {
    auto row = select->step();
    // A row that cannot be stepped to ends the rows that can be read.
    if (!row || !*row) break;
    batch.push_back(usage_event_row_to_json(*select, columns));
  }
  append_events(rows.usage_events, batch, seen);
  return {};
}

}  // namespace

Result<SyncBatchRows> read_sync_batch(Db& db) {
  SyncBatchRows rows;
  auto settings = read_user_settings(db);
  if (!settings) return Error{settings.error()};
  rows.user_settings = std::move(*settings);

  std::unordered_set<std::string> seen_events;
  std::unordered_set<std::string> seen_sources;
  {
    auto select = db.prepare(push_rows_query());
    if (!select) return Error{select.error()};
    while (true) {
      auto step = select->step();
      if (!step) return Error{step.error()};
      if (!*step) break;
      auto record = read_push_row(*select);
      if (!record) return Error{record.error()};
      if (record->usage_events && !record->usage_events->empty()) {
        const json events = json::parse(*record->usage_events, nullptr, false);
        if (events.is_array()) append_events(rows.usage_events, events, seen_events);
      }
      json source = source_file_sync_json(*record);
      const std::string source_id = source["id"];
      // The newest record of a source file names its row.
      if (seen_sources.insert(source_id).second) rows.source_files.push_back(std::move(source));
      if (!rows.transcripts.empty()) rows.transcripts += ',';
      rows.transcripts += to_json_text(build_transcript_sync_json(*record, kSyncProjectId, source_id));
    }
  }
  if (auto usage = read_usage_table(db, rows, seen_events); !usage) return Error{usage.error()};
  return rows;
}

std::string sync_batch_body(const SyncBatchRows& rows) {
  json project = {{"id", kSyncProjectId},
                  {"name", "Desktop Local Imports"},
                  {"description", "Synthetic desktop project for sync batch payloads"}};
  project["createdAt"] = now_rfc3339();
  project["updatedAt"] = now_rfc3339();
  const std::string pushed_at = now_rfc3339();

  // Written by hand at the top level, in ascending key order, so that the
  // long lists are copied once rather than held again as JSON values.
  std::string body = R"({"device":"desktop","projects":[)";
  body += to_json_text(project);
  body += R"(],"pushedAt":)";
  append_json_string(body, pushed_at);
  body += R"(,"sourceFiles":[)";
  for (size_t i = 0; i < rows.source_files.size(); ++i) {
    if (i) body += ',';
    body += to_json_text(rows.source_files[i]);
  }
  body.reserve(body.size() + rows.transcripts.size() + rows.usage_events.size() + 128);
  body += R"(],"transcripts":[)";
  body += rows.transcripts;
  body += R"(],"usageEvents":[)";
  body += rows.usage_events;
  body += R"(],"userSettings":)";
  body += to_json_text(rows.user_settings);
  body += '}';
  return body;
}

Result<json> orbet_push_local_transcripts(const OrbetClient& client, SecretStore& secrets) {
  std::optional<std::string> key;
  std::string url, body;
  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    if (auto ready = ensure_user_settings_table(*db); !ready) return Error{ready.error()};
    if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
    auto stored = read_orbet_api_key(secrets);
    if (!stored) return Error{stored.error()};
    if (!*stored) return err("not_connected");
    key = std::move(*stored);
    auto rows = read_sync_batch(*db);
    if (!rows) return Error{rows.error()};
    body = sync_batch_body(*rows);
    url = orbet_base() + "/api/v1/sync/batch";
  }  // the rows are dropped and the connection closed before the request

  OrbetRequest request{HttpRequest::Method::Post, std::move(url), std::move(body), std::move(key), kPushReply};
  auto reply = send_orbet_request(client, request);
  if (!reply) return Error{reply.error()};
  if (reply->status == 401) return err("unauthorized");
  if (reply->status == 404)
    return json{{"ok", false}, {"skipped", true}, {"reason", "push_endpoint_not_found"}, {"status", 404}};
  return orbet_json_reply(*reply);
}

}  // namespace kiv
