#pragma once
// Transcript: one row of simple_transcripts as the page sees it, and the
// commands that read and delete rows.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/db.h"

namespace kiv {

struct Transcript {
  std::string id;
  std::string filename;
  std::string status;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> error_message;
  std::optional<std::string> replicate_id;
  std::optional<double> duration;
  std::optional<std::string> full_text;
  std::optional<std::string> raw_json;
  std::optional<std::string> rendered_text;
  std::optional<std::string> formatted_text;
  std::optional<std::string> llm_text;
  std::optional<std::string> llm_scrubbed;
  std::optional<std::string> file_url;
  std::optional<std::string> source_file_path;
  std::optional<std::string> conv_started_at;
  std::optional<std::string> llm_started_at;
  std::optional<std::string> case_metadata;
  std::optional<int32_t> word_count_initial;
  std::optional<int32_t> word_count_final;
  std::optional<std::string> match_percent;
  std::optional<std::string> compare_text;
  std::optional<std::string> step_results;
  std::optional<std::string> audio_analysis;
  std::optional<std::string> channel_files;
  std::optional<std::string> channel_config;
  std::optional<std::string> activity_analysis;
  std::optional<std::string> paragraphs_json;
  std::optional<std::string> case_title;
  std::optional<std::string> scheduled_start_at;
  std::optional<std::string> reviewer_status;
  std::optional<double> progress_percent;
  std::optional<std::string> notes_json;
  std::optional<std::string> selection_history_json;
  std::optional<std::string> checkpoints_json;
  std::optional<std::string> channel_peaks_json;
  std::optional<std::string> chunk_progress;
  std::optional<std::string> channel_volume_data;
  std::optional<std::string> overtalk_regions;
  std::optional<std::string> usage_events;
  std::optional<double> total_ai_cost_usd;
  std::optional<int32_t> total_input_tokens;
  std::optional<int32_t> total_output_tokens;
  std::optional<std::string> last_ai_usage_at;
  std::optional<std::string> timing_events_json;
  std::optional<double> total_asr_cost_usd;
  std::optional<double> total_llm_cost_usd;
  std::optional<std::string> cost_by_stage_json;
};

// The record's 49 keys in order, every one present, absent values as null.
nlohmann::ordered_json to_json(const Transcript& transcript);
nlohmann::ordered_json to_json(Transcript&& transcript);

// Maps one row of the reading statement; a value of the wrong storage class,
// invalid UTF-8 or a 32-bit count out of range fails with a text naming the
// column.
Result<Transcript> transcript_from_row(const Statement& row);

// The record with exactly this identifier, or nullopt.
Result<std::optional<Transcript>> get_transcript(const std::string& id);
// Every record, newest created_at first.
Result<std::vector<Transcript>> get_all_transcripts();
// The same listing as the page receives it: a JSON array of the records,
// written as to_json of each would be, with the same failures. While no
// connection of any process has committed to the database since the last
// call, that call's text is handed out again without reading a row.
Result<std::shared_ptr<const std::string>> get_all_transcripts_json();
// Removes the row; an unknown identifier is not an error.
Result<void> delete_transcript(const std::string& id);

}  // namespace kiv
