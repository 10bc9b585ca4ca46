#include "sync/orbet_push.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/clock.h"
#include "core/json_text.h"
#include "core/text.h"
#include "store/orbet_key.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "sync/sorted_json_text.h"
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

// Writes the transcript objects into the packed list. The word list and
// the paragraphs, the long columns of a record, are written straight from
// their stored text into the list: parsing them into values only to write
// them again was most of a push's time, and each copy of them costs its
// size. The buffers are kept from row to row.
class TranscriptWriter {
 public:
  // The row comes without its long columns, which are given as their
  // stored texts.
  void append(PackedText& list, const OrbetTranscriptPushRow& row, const std::string& source_id,
              std::optional<std::string_view> raw_json, std::optional<std::string_view> paragraphs_json) {
    const bool has_words = written(words_, raw_json);
    const bool has_notes = written(notes_, paragraphs_json);
    json transcript = build_transcript_sync_json(row, kSyncProjectId, source_id);
    // A NUL byte marks each value's place: the writer escapes it in every
    // text, so a bare one comes from these markers alone, and
    // "currentWordsJson" sorts before "notesJson".
    if (has_words) transcript["currentWordsJson"] = kMarker;
    if (has_notes) transcript["notesJson"] = kMarker;
    const std::string object = to_json_text(transcript);
    std::string_view rest = object;
    for (const std::string* value : {has_words ? &words_ : nullptr, has_notes ? &notes_ : nullptr}) {
      if (!value) continue;
      const size_t marker = rest.find('\0');
      list.append(rest.substr(0, marker));
      list.append(*value);
      rest.remove_prefix(marker + 1);
    }
    list.append(rest);
  }

 private:
  // The column's value in `out` when it holds more than white space and is
  // valid JSON.
  static bool written(std::string& out, std::optional<std::string_view> column) {
    out.clear();
    return column && !is_blank(*column) && append_sorted_json_text(out, *column);
  }

  inline static const json kMarker = json::binary({0}, kJsonTextSubtype);
  std::string words_, notes_;
};

// The body up to the transcript list, stamped now, and from its end on.
std::string body_head(const SyncBatchRows& rows) {
  json project = {{"id", kSyncProjectId},
                  {"name", "Desktop Local Imports"},
                  {"description", "Synthetic desktop project for sync batch payloads"}};
  project["createdAt"] = now_rfc3339();
  project["updatedAt"] = now_rfc3339();
  const std::string pushed_at = now_rfc3339();

  // Written by hand at the top level, in ascending key order, so that the
  // long lists are never held again as JSON values.
  std::string head = R"({"device":"desktop","projects":[)";
  head += to_json_text(project);
  head += R"(],"pushedAt":)";
  append_json_string(head, pushed_at);
  head += R"(,"sourceFiles":[)";
  for (size_t i = 0; i < rows.source_files.size(); ++i) {
    if (i) head += ',';
    head += to_json_text(rows.source_files[i]);
  }
  head += R"(],"transcripts":[)";
  return head;
}

std::string body_tail(const SyncBatchRows& rows) {
  std::string tail = R"(],"usageEvents":[)";
  tail += rows.usage_events;
  tail += R"(],"userSettings":)";
  tail += to_json_text(rows.user_settings);
  tail += '}';
  return tail;
}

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

// Whether the text is UTF-8, eight ASCII bytes at a time.
bool is_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    char32_t cp;
    const size_t n = utf8_sequence(std::string_view(p, static_cast<size_t>(end - p)), 0, &cp);
    if (!n) return false;
    p += n;
  }
  return true;
}

// The records newest first, one at a time. Their order comes from their
// rowids alone: had the query ordered the whole records, SQLite would sort
// (and spill to temporary files) the whole library. The two long JSON
// columns are not copied out of SQLite but looked at where they stand,
// valid until the next record; a record that does not read goes through
// the plain reading of all its columns, so that its error is the one that
// reading gives.
class RecordReader {
 public:
  Result<void> prepare(Db& db) {
    const std::string& query = push_rows_query();
    const size_t from = query.find(" FROM ");
    const size_t order = query.rfind(" ORDER BY ");
    const std::string_view list = std::string_view(query).substr(7, from - 7);  // after "SELECT "
    // The same columns with the long two as NULL in their places, and
    // again after the last.
    std::string fast = "SELECT ";
    int count = 0;
    for (size_t start = 0; start <= list.size(); ++count) {
      size_t comma = list.find(", ", start);
      if (comma == std::string_view::npos) comma = list.size();
      const std::string_view name = list.substr(start, comma - start);
      if (count) fast += ", ";
      fast += name == "raw_json" || name == "paragraphs_json" ? std::string_view("NULL") : name;
      start = comma + 2;
    }
    raw_json_.at = count;
    paragraphs_json_.at = count + 1;
    fast += ", raw_json, paragraphs_json FROM simple_transcripts WHERE rowid = ?1";
    exact_sql_ = query.substr(0, order) + " WHERE rowid = ?1";
    auto select = db.prepare(exact_sql_);  // fails as the record query would
    if (!select) return Error{select.error()};
    auto fast_select = db.prepare(fast);
    if (!fast_select) return Error{fast_select.error()};
    select_.emplace(std::move(*fast_select));
    auto rowids = db.prepare("SELECT rowid FROM simple_transcripts" + query.substr(order));
    if (!rowids) return Error{rowids.error()};
    rowids_.emplace(std::move(*rowids));
    return {};
  }

  // The next record, nullopt past the last.
  Result<std::optional<OrbetTranscriptPushRow>> next(Db& db) {
    while (true) {
      auto more = rowids_->step();
      if (!more) return Error{more.error()};
      if (!*more) return std::optional<OrbetTranscriptPushRow>();
      const int64_t rowid = rowids_->column_int(0);
      select_->reset();
      select_->bind(1, rowid);
      auto step = select_->step();
      if (!step) return Error{step.error()};
      if (!*step) continue;  // removed since it was listed
      auto row = read_push_row(*select_);
      if (row && looked_at(raw_json_) && looked_at(paragraphs_json_)) return std::optional(std::move(*row));
      return exact_error(db, rowid);
    }
  }

  std::optional<std::string_view> raw_json() const { return raw_json_.text; }
  std::optional<std::string_view> paragraphs_json() const { return paragraphs_json_.text; }

 private:
  struct LongColumn {
    int at = 0;  // in the statement that reads it
    std::optional<std::string_view> text;
  };

  // A long column's text when it is NULL or UTF-8 text.
  bool looked_at(LongColumn& column) {
    column.text.reset();
    const int type = select_->column_type(column.at);
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_TEXT) return false;
    column.text = select_->column_text(column.at);
    return is_utf8(*column.text);
  }

  Error exact_error(Db& db, int64_t rowid) {
    auto select = db.prepare(exact_sql_);
    if (!select) return Error{select.error()};
    select->bind(1, rowid);
    auto step = select->step();
    if (!step) return Error{step.error()};
    if (*step) {
      if (auto row = read_push_row(*select); !row) return Error{row.error()};
    }
    return err("the record with rowid " + std::to_string(rowid) + " could not be read");
  }

  std::string exact_sql_;
  std::optional<Statement> select_, rowids_;
  LongColumn raw_json_, paragraphs_json_;
};

Result<SyncBatchRows> read_batch_rows(Db& db) {
  SyncBatchRows rows;
  auto settings = read_user_settings(db);
  if (!settings) return Error{settings.error()};
  rows.user_settings = std::move(*settings);

  std::unordered_set<std::string> seen_events;
  std::unordered_set<std::string> seen_sources;
  TranscriptWriter writer;
  {
    RecordReader reader;
    if (auto ready = reader.prepare(db); !ready) return Error{ready.error()};
    while (true) {
      auto record = reader.next(db);
      if (!record) return Error{record.error()};
      if (!*record) break;
      const OrbetTranscriptPushRow& row = **record;
      if (row.usage_events && !row.usage_events->empty()) {
        const json events = json::parse(*row.usage_events, nullptr, false);
        if (events.is_array()) append_events(rows.usage_events, events, seen_events);
      }
      json source = source_file_sync_json(row);
      const std::string source_id = source["id"];
      // The newest record of a source file names its row.
      if (seen_sources.insert(source_id).second) rows.source_files.push_back(std::move(source));
      if (!rows.transcripts.empty()) rows.transcripts.append(",");
      writer.append(rows.transcripts, row, source_id, reader.raw_json(), reader.paragraphs_json());
    }
  }
  rows.transcripts.seal();
  if (auto usage = read_usage_table(db, rows, seen_events); !usage) return Error{usage.error()};
  return rows;
}

}  // namespace

Result<SyncBatchRows> read_sync_batch(Db& db) {
  // Each page is read once, so a larger cache only holds pages that are
  // not read again, beside the body being built: a small one for the read,
  // the connection's own afterwards.
  std::optional<int64_t> cache_size;
  if (auto pragma = db.prepare("PRAGMA cache_size")) {
    if (auto row = pragma->step(); row && *row) cache_size = pragma->column_int(0);
  }
  if (cache_size) (void)db.exec("PRAGMA cache_size = -256");
  // One read transaction, so that the rows come from one state of the
  // library although they are read by several statements.
  auto rows = [&]() -> Result<SyncBatchRows> {
    if (auto begun = db.exec("BEGIN"); !begun) return Error{begun.error()};
    auto read = read_batch_rows(db);
    (void)db.exec(read ? "COMMIT" : "ROLLBACK");
    return read;
  }();
  if (cache_size) (void)db.exec(("PRAGMA cache_size = " + std::to_string(*cache_size)).c_str());
  return rows;
}

PackedText sync_batch_body_pieces(SyncBatchRows&& rows) {
  PackedText body;
  body.append(body_head(rows));
  body.append(std::move(rows.transcripts));
  body.append(body_tail(rows));
  body.seal();
  return body;
}

std::string sync_batch_body(const SyncBatchRows& rows) {
  std::string body = body_head(rows);
  // The list was packed by this process a moment ago: it unpacks unless the
  // memory is corrupt.
  body += rows.transcripts.text().value();
  body += body_tail(rows);
  return body;
}

Result<json> orbet_push_local_transcripts(const OrbetClient& client, SecretStore& secrets) {
  std::optional<std::string> key;
  std::string url;
  std::optional<SyncBatchRows> rows;
  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    if (auto ready = ensure_user_settings_table(*db); !ready) return Error{ready.error()};
    if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
    auto stored = read_orbet_api_key(secrets);
    if (!stored) return Error{stored.error()};
    if (!*stored) return err("not_connected");
    key = std::move(*stored);
    auto read = read_sync_batch(*db);
    if (!read) return Error{read.error()};
    rows = std::move(*read);
    url = orbet_base() + "/api/v1/sync/batch";
  }  // the connection is closed before the body is assembled and sent

  // The rows' pieces become the body's: the library is held once, packed.
  PackedText body = sync_batch_body_pieces(std::move(*rows));
  rows.reset();
  OrbetRequest request{HttpRequest::Method::Post, std::move(url), std::nullopt, std::move(key), kPushReply, &body};
  auto reply = send_orbet_request(client, request);
  if (!reply) return Error{reply.error()};
  if (reply->status == 401) return err("unauthorized");
  if (reply->status == 404)
    return json{{"ok", false}, {"skipped", true}, {"reason", "push_endpoint_not_found"}, {"status", 404}};
  return orbet_json_reply(*reply);
}

}  // namespace kiv
