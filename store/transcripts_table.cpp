/*
 * Brings a SQLite table up to a wanted set of columns, whether it is new or was made with fewer.
 * ensure_table does this for any table: it runs the CREATE statement, reads back the columns that
 * are really there, then issues one ALTER TABLE per missing name. Errors travel back in the
 * Result. Columns added before a failure are not taken out here, so a later call finds them and
 * goes on with the rest.
 */
#include "store/transcripts_table.h"

#include <algorithm>

namespace kiv {

namespace {

// Holds 35 of the 50 columns. The other 15, adhoc_steps and total_llm_cost_usd among them, come
// from the additions, so a new table also goes through 15 ALTERs.
constexpr const char* kCreateTranscripts = R"sql(CREATE TABLE IF NOT EXISTS simple_transcripts (
  id TEXT PRIMARY KEY,
  filename TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'PENDING',
  created_at TEXT NOT NULL,
  completed_at TEXT,
  error_message TEXT,
  replicate_id TEXT,
  duration REAL,
  full_text TEXT,
  raw_json TEXT,
  rendered_text TEXT,
  formatted_text TEXT,
  llm_text TEXT,
  llm_scrubbed TEXT,
  file_url TEXT,
  conv_started_at TEXT,
  llm_started_at TEXT,
  case_metadata TEXT,
  word_count_initial INTEGER,
  word_count_final INTEGER,
  match_percent TEXT,
  compare_text TEXT,
  step_results TEXT,
  audio_analysis TEXT,
  channel_files TEXT,
  channel_config TEXT,
  activity_analysis TEXT,
  paragraphs_json TEXT,
  case_title TEXT,
  scheduled_start_at TEXT,
  reviewer_status TEXT,
  progress_percent REAL,
  notes_json TEXT,
  selection_history_json TEXT,
  checkpoints_json TEXT
))sql";

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Of the 28 entries, 13 also stand in the CREATE text and matter only to older tables. ALTER TABLE
// appends, so list order becomes column order.
const std::vector<ColumnAddition>& transcript_column_additions() {
  static const std::vector<ColumnAddition> additions = {
      {"step_results", "TEXT"},        {"audio_analysis", "TEXT"},
      {"channel_files", "TEXT"},       {"paragraphs_json", "TEXT"},
      {"channel_config", "TEXT"},      {"activity_analysis", "TEXT"},
      {"adhoc_steps", "TEXT"},         {"case_title", "TEXT"},
      {"scheduled_start_at", "TEXT"},  {"reviewer_status", "TEXT"},
      {"progress_percent", "REAL"},    {"notes_json", "TEXT"},
      {"selection_history_json", "TEXT"}, {"checkpoints_json", "TEXT"},
      {"source_file_path", "TEXT"},    {"channel_peaks_json", "TEXT"},
      {"chunk_progress", "TEXT"},      {"channel_volume_data", "TEXT"},
      {"overtalk_regions", "TEXT"},    {"usage_events", "TEXT"},
      {"total_ai_cost_usd", "REAL"},   {"total_input_tokens", "INTEGER"},
      {"total_output_tokens", "INTEGER"}, {"last_ai_usage_at", "TEXT"},
      {"timing_events_json", "TEXT"},  {"total_asr_cost_usd", "REAL"},
      {"total_llm_cost_usd", "REAL"},  {"cost_by_stage_json", "TEXT"},
  };
  return additions;
}

Result<std::vector<std::string>> table_columns(Db& db, const std::string& table) {
  // The table name is one of the stores' fixed names, never outside input.
  auto stmt = db.prepare("PRAGMA table_info(" + table + ")");
  if (!stmt) return Error{stmt.error()};
  std::vector<std::string> names;
  while (true) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    // Column 1 of a table_info row is the column's name.
    if (stmt->column_type(1) == SQLITE_TEXT) names.emplace_back(stmt->column_text(1));
  }
  return names;
}

Result<void> ensure_table(Db& db, const char* create_sql, const std::string& table,
                          const std::vector<ColumnAddition>& additions) {
  if (auto created = db.exec(create_sql); !created) return created;
  auto columns = table_columns(db, table);
  if (!columns) return Error{columns.error()};
  for (const auto& [name, type] : additions) {
    if (contains(*columns, name)) continue;
    const std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + name + " " + type;
    if (auto added = db.exec(sql.c_str()); !added) {
      // Two connections can find the same column missing; the one that loses
      // the race goes on when the column now exists under exactly its name.
      auto now = table_columns(db, table);
      // The ALTER's own error is returned. Names compare with case here but not in SQLite, so a
      // column differing only in case ends as a failure.
      if (!now || !contains(*now, name)) return added;
      *columns = std::move(*now);
    }
  }
  return {};
}

Result<void> ensure_transcripts_table(Db& db) {
  return ensure_table(db, kCreateTranscripts, "simple_transcripts", transcript_column_additions());
}

}  // namespace kiv
