#include "store/transcript.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <variant>

#include "core/json_text.h"
#include "core/text.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace {

using Text = std::string Transcript::*;
using OptText = std::optional<std::string> Transcript::*;
using OptFloat = std::optional<double> Transcript::*;
using OptInt = std::optional<int32_t> Transcript::*;

struct RecordField {
  const char* key;
  const char* column;
  std::variant<Text, OptText, OptFloat, OptInt> member;
};

// The record's layout: key order, column and kind of every field. The
// reading statement selects the columns in this order.
const std::vector<RecordField>& fields() {
  static const std::vector<RecordField> layout = {
      {"id", "id", &Transcript::id},
      {"filename", "filename", &Transcript::filename},
      {"status", "status", &Transcript::status},
      {"createdAt", "created_at", &Transcript::created_at},
      {"completedAt", "completed_at", &Transcript::completed_at},
      {"errorMessage", "error_message", &Transcript::error_message},
      {"replicateId", "replicate_id", &Transcript::replicate_id},
      {"duration", "duration", &Transcript::duration},
      {"fullText", "full_text", &Transcript::full_text},
      {"rawJson", "raw_json", &Transcript::raw_json},
      {"renderedText", "rendered_text", &Transcript::rendered_text},
      {"formattedText", "formatted_text", &Transcript::formatted_text},
      {"llmText", "llm_text", &Transcript::llm_text},
      {"llmScrubbed", "llm_scrubbed", &Transcript::llm_scrubbed},
      {"fileUrl", "file_url", &Transcript::file_url},
      {"sourceFilePath", "source_file_path", &Transcript::source_file_path},
      {"convStartedAt", "conv_started_at", &Transcript::conv_started_at},
      {"llmStartedAt", "llm_started_at", &Transcript::llm_started_at},
      {"caseMetadata", "case_metadata", &Transcript::case_metadata},
      {"wordCountInitial", "word_count_initial", &Transcript::word_count_initial},
      {"wordCountFinal", "word_count_final", &Transcript::word_count_final},
      {"matchPercent", "match_percent", &Transcript::match_percent},
      {"compareText", "compare_text", &Transcript::compare_text},
      {"stepResults", "step_results", &Transcript::step_results},
      {"audioAnalysis", "audio_analysis", &Transcript::audio_analysis},
      {"channelFiles", "channel_files", &Transcript::channel_files},
      {"channelConfig", "channel_config", &Transcript::channel_config},
      {"activityAnalysis", "activity_analysis", &Transcript::activity_analysis},
      {"paragraphsJson", "paragraphs_json", &Transcript::paragraphs_json},
      {"caseTitle", "case_title", &Transcript::case_title},
      {"scheduledStartAt", "scheduled_start_at", &Transcript::scheduled_start_at},
      {"reviewerStatus", "reviewer_status", &Transcript::reviewer_status},
      {"progressPercent", "progress_percent", &Transcript::progress_percent},
      {"notesJson", "notes_json", &Transcript::notes_json},
      {"selectionHistoryJson", "selection_history_json", &Transcript::selection_history_json},
      {"checkpointsJson", "checkpoints_json", &Transcript::checkpoints_json},
      {"channelPeaksJson", "channel_peaks_json", &Transcript::channel_peaks_json},
      {"chunkProgress", "chunk_progress", &Transcript::chunk_progress},
      {"channelVolumeData", "channel_volume_data", &Transcript::channel_volume_data},
      {"overtalkRegions", "overtalk_regions", &Transcript::overtalk_regions},
      {"usageEvents", "usage_events", &Transcript::usage_events},
      {"totalAiCostUsd", "total_ai_cost_usd", &Transcript::total_ai_cost_usd},
      {"totalInputTokens", "total_input_tokens", &Transcript::total_input_tokens},
      {"totalOutputTokens", "total_output_tokens", &Transcript::total_output_tokens},
      {"lastAiUsageAt", "last_ai_usage_at", &Transcript::last_ai_usage_at},
      {"timingEventsJson", "timing_events_json", &Transcript::timing_events_json},
      {"totalAsrCostUsd", "total_asr_cost_usd", &Transcript::total_asr_cost_usd},
      {"totalLlmCostUsd", "total_llm_cost_usd", &Transcript::total_llm_cost_usd},
      {"costByStageJson", "cost_by_stage_json", &Transcript::cost_by_stage_json},
  };
  return layout;
}

const std::string& select_columns() {
  static const std::string sql = [] {
    std::string list = "SELECT ";
    for (size_t i = 0; i < fields().size(); ++i) list += (i ? ", " : "") + std::string(fields()[i].column);
    return list + " FROM simple_transcripts";
  }();
  return sql;
}

Error wrong_type(const Statement& row, int i, const RecordField& field) {
  return column_type_error(row, i, field.column);
}

// A text value as a view into the row: NULL gives nullopt; another storage
// class or invalid UTF-8 fails.
Result<std::optional<std::string_view>> read_text(const Statement& row, int i, const RecordField& field) {
  int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return wrong_type(row, i, field);
  std::string_view text = row.column_text(i);
  if (!is_valid_utf8(text))
    return err("Conversion error from type Text at index: " + std::to_string(i) + ", name: " +
               field.column + ": invalid UTF-8");
  return std::optional<std::string_view>(text);
}

// A float column: an integer stored there reads as its value.
Result<std::optional<double>> read_float(const Statement& row, int i, const RecordField& field) {
  switch (row.column_type(i)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT: return std::optional<double>(row.column_double(i));
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(row.column_int(i)));
    default: return wrong_type(row, i, field);
  }
}

Result<std::optional<int32_t>> read_int(const Statement& row, int i, const RecordField& field) {
  const int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<int32_t>();
  if (type != SQLITE_INTEGER) return wrong_type(row, i, field);
  int64_t n = row.column_int(i);
  if (n < INT32_MIN || n > INT32_MAX)
    return err("Integer " + std::to_string(n) + " is out of range at index " + std::to_string(i) +
               ", name: " + field.column);
  return std::optional<int32_t>(static_cast<int32_t>(n));
}

}  // namespace

namespace {

// Copies or, for a record about to be dropped, moves the texts into the JSON.
template <typename Record>
nlohmann::ordered_json record_json(Record&& t) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : fields()) {
    std::visit(
        [&](auto member) {
          auto&& value = std::forward<Record>(t).*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) {
            out.emplace(field.key, std::forward<decltype(value)>(value));
          } else if (value) {
            out.emplace(field.key, *std::forward<decltype(value)>(value));
          } else {
            out.emplace(field.key, nullptr);
          }
        },
        field.member);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Transcript& t) { return record_json(t); }
nlohmann::ordered_json to_json(Transcript&& t) { return record_json(std::move(t)); }

Result<Transcript> transcript_from_row(const Statement& row) {
  Transcript t;
  for (int i = 0; i < static_cast<int>(fields().size()); ++i) {
    const RecordField& field = fields()[i];
    if (auto* text = std::get_if<Text>(&field.member)) {
      auto value = read_text(row, i, field);
      if (!value) return Error{value.error()};
      if (!*value) return wrong_type(row, i, field);
      t.**text = std::string(**value);
    } else if (auto* opt_text = std::get_if<OptText>(&field.member)) {
      auto value = read_text(row, i, field);
      if (!value) return Error{value.error()};
      if (*value) t.**opt_text = std::string(**value);
    } else if (auto* opt_float = std::get_if<OptFloat>(&field.member)) {
      auto value = read_float(row, i, field);
      if (!value) return Error{value.error()};
      t.**opt_float = *value;
    } else if (auto* opt_int = std::get_if<OptInt>(&field.member)) {
      auto value = read_int(row, i, field);
      if (!value) return Error{value.error()};
      t.**opt_int = *value;
    }
  }
  return t;
}

Result<std::optional<Transcript>> get_transcript(const std::string& id) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
  auto stmt = db->prepare(select_columns() + " WHERE id = ?1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(id));
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  if (!*row) return std::optional<Transcript>();
  auto transcript = transcript_from_row(*stmt);
  if (!transcript) return Error{transcript.error()};
  return std::optional<Transcript>(std::move(*transcript));
}

namespace {

// Made by the first listing of a database that lacks it: newest first is then
// a backward walk of the index fetching each row once, where a sort would
// carry whole rows, words and all, through a temporary b-tree.
constexpr const char* kCreatedAtIndex =
    "CREATE INDEX IF NOT EXISTS idx_simple_transcripts_created_at ON simple_transcripts(created_at)";

Result<Db> open_for_listing() {
  auto db = open_db();
  if (!db) return db;
  if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
  // Only a speed-up: a database that refuses it (locked past the busy wait,
  // say) is still listed, by sorting.
  (void)db->exec(kCreatedAtIndex);
  return db;
}

// One row of the reading statement as the record's JSON text, with the checks
// and failures of transcript_from_row, without building the record.
Result<void> append_row_json(std::string& out, const Statement& row) {
  out += '{';
  for (int i = 0; i < static_cast<int>(fields().size()); ++i) {
    const RecordField& field = fields()[i];
    if (i) out += ',';
    out += '"';
    out += field.key;  // plain ASCII names: nothing to escape
    out += "\":";
    if (std::holds_alternative<Text>(field.member) || std::holds_alternative<OptText>(field.member)) {
      auto value = read_text(row, i, field);
      if (!value) return Error{value.error()};
      if (!*value && std::holds_alternative<Text>(field.member)) return wrong_type(row, i, field);
      if (*value) append_json_string(out, **value);
      else out += "null";
    } else if (std::holds_alternative<OptFloat>(field.member)) {
      auto value = read_float(row, i, field);
      if (!value) return Error{value.error()};
      if (*value) append_json_number(out, **value);
      else out += "null";
    } else {
      auto value = read_int(row, i, field);
      if (!value) return Error{value.error()};
      if (*value) {
        char digits[16];
        auto written = std::to_chars(digits, digits + sizeof digits, **value);
        out.append(digits, written.ptr);
      } else {
        out += "null";
      }
    }
  }
  out += '}';
  return {};
}

Result<std::string> listing_json(Db& db, size_t expected_size) {
  auto stmt = db.prepare(select_columns() + " ORDER BY created_at DESC");
  if (!stmt) return Error{stmt.error()};
  std::string out;
  out.reserve(expected_size);
  out += '[';
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    if (!first) out += ',';
    if (auto written = append_row_json(out, *stmt); !written) return Error{written.error()};
  }
  out += ']';
  return out;
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

// The last listing and the state of the database it was read in. A
// connection kept open on the file answers PRAGMA data_version, which changes
// whenever another connection, of this process or another, commits; it is
// used by one thread at a time, under the lock. The file's identity catches a
// database deleted and made anew, which the kept connection, still holding
// the old file, would never see change.
class ListingCache {
 public:
  Result<std::shared_ptr<const std::string>> listing() {
    auto path = database_path();
    if (!path) return Error{path.error()};
    std::lock_guard lock(mutex_);
    const auto identity = identity_of(*path);
    if (watching_ && (*path != path_ || identity != file_)) forget();
    if (!watching_ && identity) watch(*path, *identity);
    if (auto version = data_version(); version && text_ && *version == version_) return text_;

    auto db = open_for_listing();
    if (!db) return Error{db.error()};
    // Taken after the table and index steps, which may write, and before the
    // rows are read: a commit in between leaves rows newer than the version,
    // never older, so the next call reads again.
    const auto version = data_version();
    auto written = listing_json(*db, text_ ? text_->size() : 0);
    text_.reset();
    if (!written) return Error{written.error()};
    auto text = std::make_shared<const std::string>(std::move(*written));
    if (version) {
      text_ = text;
      version_ = *version;
    }
    return text;
  }

 private:
  // The identity taken before and after opening must agree, so the kept
  // connection holds the file that is at the path now.
  void watch(const std::filesystem::path& path, const FileIdentity& identity) {
    auto db = Db::open_read_only(path);
    if (!db || identity_of(path) != identity) return;
    watch_ = std::move(*db);
    path_ = path;
    file_ = identity;
    watching_ = true;
  }

  void forget() {
    watch_ = Db();
    watching_ = false;
    file_.reset();
    text_.reset();
  }

  std::optional<int64_t> data_version() {
    if (!watching_) return std::nullopt;
    auto stmt = watch_.prepare("PRAGMA data_version");
    auto row = stmt ? stmt->step() : Result<bool>(Error{stmt.error()});
    if (!row || !*row) {
      forget();
      return std::nullopt;
    }
    return stmt->column_int(0);
  }

  std::mutex mutex_;
  bool watching_ = false;
  Db watch_;
  std::filesystem::path path_;
  std::optional<FileIdentity> file_;
  int64_t version_ = 0;
  std::shared_ptr<const std::string> text_;
};

}  // namespace

Result<std::vector<Transcript>> get_all_transcripts() {
  auto db = open_for_listing();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare(select_columns() + " ORDER BY created_at DESC");
  if (!stmt) return Error{stmt.error()};
  std::vector<Transcript> all;
  while (true) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) return all;
    auto transcript = transcript_from_row(*stmt);
    if (!transcript) return Error{transcript.error()};
    all.push_back(std::move(*transcript));
  }
}

Result<std::shared_ptr<const std::string>> get_all_transcripts_json() {
  static ListingCache cache;
  return cache.listing();
}

Result<void> delete_transcript(const std::string& id) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return ready;
  auto stmt = db->prepare("DELETE FROM simple_transcripts WHERE id = ?1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(id));
  return stmt->run();
}

}  // namespace kiv
