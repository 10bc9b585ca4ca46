#include "store/transcript.h"

#include <variant>

#include "core/kiv_paths.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace {

using Text = std::string Transcript::*;
using OptText = std::optional<std::string> Transcript::*;
using OptFloat = std::optional<double> Transcript::*;
using OptInt = std::optional<int32_t> Transcript::*;

struct Field {
  const char* key;
  const char* column;
  std::variant<Text, OptText, OptFloat, OptInt> member;
};

// The record's layout: key order, column and kind of every field. The
// reading statement selects the columns in this order.
const std::vector<Field>& fields() {
  static const std::vector<Field> layout = {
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

Error wrong_type(const Statement& row, int i, const Field& field) {
  return err("Invalid column type " + std::string(sqlite_type_name(row.column_type(i))) + " at index: " +
             std::to_string(i) + ", name: " + field.column);
}

Result<std::optional<std::string>> read_text(const Statement& row, int i, const Field& field) {
  int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return wrong_type(row, i, field);
  std::string_view text = row.column_text(i);
  if (!is_valid_utf8(text))
    return err("Conversion error from type Text at index: " + std::to_string(i) + ", name: " +
               field.column + ": invalid UTF-8");
  return std::optional<std::string>(std::string(text));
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
    const Field& field = fields()[i];
    const int type = row.column_type(i);
    if (auto* text = std::get_if<Text>(&field.member)) {
      auto value = read_text(row, i, field);
      if (!value) return Error{value.error()};
      if (!*value) return wrong_type(row, i, field);
      t.**text = std::move(**value);
    } else if (auto* opt_text = std::get_if<OptText>(&field.member)) {
      auto value = read_text(row, i, field);
      if (!value) return Error{value.error()};
      t.**opt_text = std::move(*value);
    } else if (auto* opt_float = std::get_if<OptFloat>(&field.member)) {
      if (type == SQLITE_FLOAT) t.**opt_float = row.column_double(i);
      else if (type == SQLITE_INTEGER) t.**opt_float = static_cast<double>(row.column_int(i));
      else if (type != SQLITE_NULL) return wrong_type(row, i, field);
    } else if (auto* opt_int = std::get_if<OptInt>(&field.member)) {
      if (type == SQLITE_INTEGER) {
        int64_t n = row.column_int(i);
        if (n < INT32_MIN || n > INT32_MAX)
          return err("Integer " + std::to_string(n) + " is out of range at index " +
                     std::to_string(i) + ", name: " + field.column);
        t.**opt_int = static_cast<int32_t>(n);
      } else if (type != SQLITE_NULL) {
        return wrong_type(row, i, field);
      }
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

Result<std::vector<Transcript>> get_all_transcripts() {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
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
