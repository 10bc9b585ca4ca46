#pragma once
// The pieces of the sync batch: a transcript record as the push reads it,
// the transcript and source-file objects built from it, the status the
// service knows, the stable identifiers of source files, and the rows of
// the optional usage table. Objects are `nlohmann::json`, so their keys come
// out in ascending byte order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text.h"
#include "store/db.h"

namespace kiv {

inline constexpr const char* kSyncProjectId = "desktop_default_project";

// The 31 columns of one simple_transcripts record the push sends.
struct OrbetTranscriptPushRow {
  std::string id;
  std::string filename;
  std::string status;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<double> duration;
  std::optional<int32_t> word_count_initial;
  std::optional<int32_t> word_count_final;
  std::optional<std::string> case_title;
  std::optional<std::string> reviewer_status;
  std::optional<double> progress_percent;
  std::optional<std::string> source_file_path;
  std::optional<std::string> file_url;
  std::optional<std::string> usage_events;
  std::optional<double> total_ai_cost_usd;
  std::optional<int32_t> total_input_tokens;
  std::optional<int32_t> total_output_tokens;
  std::optional<std::string> last_ai_usage_at;
  std::optional<double> total_asr_cost_usd;
  std::optional<double> total_llm_cost_usd;
  std::optional<std::string> cost_by_stage_json;
  std::optional<std::string> raw_json;
  std::optional<std::string> rendered_text;
  std::optional<std::string> llm_text;
  std::optional<std::string> llm_scrubbed;
  std::optional<std::string> full_text;
  std::optional<std::string> paragraphs_json;
  std::optional<std::string> case_metadata;
  std::optional<std::string> scheduled_start_at;
  std::optional<std::string> channel_files;
  std::optional<std::string> channel_config;
};

// "SELECT <the 31 columns> FROM simple_transcripts ORDER BY created_at DESC".
const std::string& push_rows_query();
// One row of that query; a value of the wrong storage class, invalid UTF-8
// or a count outside 32 signed bits fails with a text naming the column.
Result<OrbetTranscriptPushRow> read_push_row(const Statement& row);

// prefix + "_" + the decimal SipHash-1-3 (keys zero) of text's bytes and 0xFF.
std::string stable_sync_id(std::string_view prefix, std::string_view text);

// The service's status for a stored one: ASCII letters upper-cased, the
// whole text compared, anything unknown "PROCESSING".
std::string sync_status(std::string_view stored);

// The record's audio source file row; a record without a source text gets
// one of its own, keyed by its identifier.
nlohmann::json source_file_sync_json(const OrbetTranscriptPushRow& row);

// The transcript object: case metadata with the derived duration and text
// preview, the JSON columns parsed, blank texts left out or null.
nlohmann::json build_transcript_sync_json(const OrbetTranscriptPushRow& row, std::string_view project_id,
                                          std::string_view source_file_id);

// The 26 columns of ai_usage_events that are read, and nothing else.
const std::vector<std::string>& known_usage_event_columns();
// The `name` column of "PRAGMA table_info(...)" rows; unreadable names are
// skipped.
std::vector<std::string> table_column_names(Statement& pragma);
// The names that are exactly one of the known columns, in the table's order.
std::vector<std::string> known_usage_columns_of(const std::vector<std::string>& table_columns);
// "SELECT "a", "b" FROM ai_usage_events ORDER BY datetime(createdAt) DESC"
// over names taken from known_usage_columns_of.
std::string usage_rows_query(const std::vector<std::string>& columns);
// One row as an object keyed by the selected names: integers, finite reals
// and valid UTF-8 texts as they are; NULL, blobs and non-finite reals null;
// an invalid text empty.
nlohmann::json usage_event_row_to_json(const Statement& row, const std::vector<std::string>& columns);

// Blank: nothing left once Unicode white space is trimmed from both ends.
inline bool is_blank(std::string_view text) { return is_white_space_only(text); }

}  // namespace kiv
