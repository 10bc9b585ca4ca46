#pragma once
// Writing the columns of an existing transcript row. An identifier without a
// row changes nothing and is not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/result.h"

namespace kiv {

// A command that stores one text argument in one column.
struct ColumnUpdate {
  const char* command;
  const char* key;             // the argument holding the text
  const char* column;          // a fixed column of simple_transcripts
  const char* invalid_prefix;  // "Invalid ...: " when the text must be JSON; nullptr otherwise
  // A column of JSON text stored unchecked, whose nesting is still limited
  // to kMaxJsonDepth: whatever reads the text back walks it recursively.
  bool nesting_limited;
};

const std::vector<ColumnUpdate>& column_updates();

Result<void> update_transcript_column(const ColumnUpdate& update, const std::string& id,
                                      const std::string& text);

// The native entry points other subsystems call.
Result<void> update_transcript_channel_files(const std::string& id, const std::string& text);
Result<void> update_transcript_channel_peaks(const std::string& id, const std::string& text);
Result<void> update_transcript_audio_analysis(const std::string& id, const std::string& text);

Result<void> update_transcript_error(const std::string& id, const std::string& message);
// The recording's length in seconds; anything but a finite length above 0
// is refused, so the record never claims a length nobody measured.
Result<void> update_transcript_duration(const std::string& id, double seconds);
// Both counts must fit the 32-bit integers the record is read back into.
Result<void> update_transcript_word_counts(const std::string& id, int64_t initial, int64_t final_count);

struct ReviewMetadata {
  Field<std::string> case_title;
  Field<std::string> scheduled_start_at;
  Field<std::string> reviewer_status;
  Field<double> progress_percent;
  Field<std::string> notes_json;
  Field<std::string> selection_history_json;
  Field<std::string> checkpoints_json;
};

// Sets exactly the review columns whose keys were given (null clears).
Result<void> update_transcript_review_metadata(const std::string& id, const ReviewMetadata& review);

// Stores a transcription result and stamps completed_at; the rendered text
// defaults to the full text.
Result<void> update_transcript_data(const std::string& id, const std::string& full_text,
                                    const std::string& raw_json,
                                    const std::optional<std::string>& rendered_text);

}  // namespace kiv
