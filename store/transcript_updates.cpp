/*
 * Writes values into columns of one simple_transcripts row, picked by id. Input that has rules is
 * checked first, and a refusal returns before the database is opened. What passes goes to `write`,
 * which opens a connection for that call, prepares the SQL and lets a callback bind the values.
 * Commands that store one text share a path driven by the column_updates() table; the error,
 * duration, word count, review and data updates build their own SQL. Values travel as bound
 * parameters, while column names are joined into the SQL from fixed strings.
 */
#include "store/transcript_updates.h"

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/json_reader.h"
#include "store/db.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace {

// Opens the database, brings the table up to date and runs one statement
// that `bind` fills in.
template <typename Bind>
Result<void> write(const std::string& sql, Bind&& bind, bool ensure_table = true) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (ensure_table) {
    // This has to come before prepare, because SQLite compiles a statement against the tables that
    // exist at that moment. With ensure_table false, a missing table surfaces as an error instead
    // of being created.
    if (auto ready = ensure_transcripts_table(*db); !ready) return ready;
  }
  auto stmt = db->prepare(sql);
  if (!stmt) return Error{stmt.error()};
  bind(*stmt);
  return stmt->run();
}

// Finds the row by comparing the characters of the name, not the pointers. The reference points
// into the static table, so it stays valid after the call.
const ColumnUpdate& update_named(const char* command) {
  for (const auto& update : column_updates())
    if (std::string_view(update.command) == command) return update;
  // The names passed in are literals in this file, so a miss is a programming mistake and throws
  // instead of returning an Error.
  throw std::logic_error(std::string("no column update ") + command);
}

// Every fault of the reader, nesting and number range included, reads as the
// member's prefix and the reader's description.
Result<void> check_json(const char* prefix, const std::string& text) {
  // For raw_json holding [1e400] the message is "Invalid raw_json: " followed by "number overflow
  // parsing '1e400'".
  if (auto fault = json_text_fault(text)) return err(prefix + *fault);
  return {};
}

Result<void> check_count(const char* which, int64_t n) {
  // The count arrives as 64 bits so that a value such as 2147483648, one past the limit, can still
  // be seen and named in the message instead of wrapping.
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return err("Word count " + std::string(which) + " " + std::to_string(n) +
               " is out of range (it must be between -2147483648 and 2147483647)");
  return {};
}

}  // namespace

const std::vector<ColumnUpdate>& column_updates() {
  // Built once, on the first call, and shared afterwards. The last two fields choose the check: a
  // prefix means the text must be valid JSON, which covers nesting too, so those rows leave
  // nesting_limited false. Rows with nullptr and true get the nesting check alone, and rows with
  // nullptr and false, such as status, take any text. The column name becomes part of the SQL, so
  // it must stay a fixed identifier.
  static const std::vector<ColumnUpdate> updates = {
      {"update_transcript_status", "status", "status", nullptr, false},
      {"update_transcript_file_url", "fileUrl", "file_url", nullptr, false},
      {"update_transcript_paragraphs", "paragraphsJson", "paragraphs_json", "Invalid paragraphs_json: ", false},
      {"update_transcript_compare_text", "compareText", "compare_text", nullptr, false},
      {"update_transcript_step_results", "stepResults", "step_results", nullptr, true},
      {"update_transcript_case_metadata", "caseMetadata", "case_metadata", "Invalid case_metadata JSON: ", false},
      {"update_transcript_channel_files", "channelFiles", "channel_files", nullptr, true},
      {"update_transcript_channel_peaks", "channelPeaksJson", "channel_peaks_json", "Invalid channel_peaks_json: ",
       false},
      {"update_transcript_match_percent", "matchPercent", "match_percent", nullptr, false},
      {"update_transcript_audio_analysis", "audioAnalysis", "audio_analysis", nullptr, true},
      {"update_transcript_channel_config", "channelConfig", "channel_config", "Invalid channel_config: ", false},
      {"update_transcript_chunk_progress", "chunkProgress", "chunk_progress", nullptr, true},
      {"update_transcript_overtalk_regions", "overtalkRegions", "overtalk_regions", "Invalid overtalk_regions: ",
       false},
      {"update_transcript_activity_analysis", "activityAnalysis", "activity_analysis", "Invalid activity_analysis: ",
       false},
      {"update_transcript_channel_volume_data", "channelVolumeData", "channel_volume_data",
       "Invalid channel_volume_data: ", false},
  };
  return updates;
}

Result<void> update_transcript_column(const ColumnUpdate& update, const std::string& id,
                                      const std::string& text) {
  if (update.invalid_prefix) {
    if (auto valid = check_json(update.invalid_prefix, text); !valid) return valid;
  }
  // Only the nesting: any other text is stored as it comes.
  if (update.nesting_limited) {
    if (auto deep = json_nesting_fault(text)) return err(*deep);
  }
  // A column name cannot be a bound parameter, so it is joined in from the table row; the text and
  // the id are bound.
  return write("UPDATE simple_transcripts SET " + std::string(update.column) + " = ?1 WHERE id = ?2",
               [&](Statement& stmt) {
                 stmt.bind(1, std::string_view(text));
                 stmt.bind(2, std::string_view(id));
               });
}

// Goes through the table row, so the nesting limit applies here as well, while text that is not
// JSON is still stored.
Result<void> update_transcript_channel_files(const std::string& id, const std::string& text) {
  return update_transcript_column(update_named("update_transcript_channel_files"), id, text);
}

// Unlike the channel files and the audio analysis, this text must be valid JSON or nothing is
// written.
Result<void> update_transcript_channel_peaks(const std::string& id, const std::string& text) {
  return update_transcript_column(update_named("update_transcript_channel_peaks"), id, text);
}

Result<void> update_transcript_audio_analysis(const std::string& id, const std::string& text) {
  return update_transcript_column(update_named("update_transcript_audio_analysis"), id, text);
}

Result<void> update_transcript_error(const std::string& id, const std::string& message) {
  // COALESCE keeps a completed_at that is already set and fills in the database's current time
  // only where the column is NULL.
  return write(
      "UPDATE simple_transcripts SET status = 'ERROR', error_message = ?1, completed_at = "
      "COALESCE(completed_at, CURRENT_TIMESTAMP) WHERE id = ?2",
      [&](Statement& stmt) {
        stmt.bind(1, std::string_view(message));
        stmt.bind(2, std::string_view(id));
      });
}

Result<void> update_transcript_duration(const std::string& id, double seconds) {
  // The isfinite test is needed beside the comparison: NaN <= 0 is false, and infinity is above 0,
  // so both would pass the second test alone.
  if (!std::isfinite(seconds) || seconds <= 0)
    return err("Invalid duration " + std::to_string(seconds) + ": it must be a finite number of seconds above 0");
  return write("UPDATE simple_transcripts SET duration = ?1 WHERE id = ?2", [&](Statement& stmt) {
    stmt.bind(1, seconds);
    stmt.bind(2, std::string_view(id));
  });
}

Result<void> update_transcript_word_counts(const std::string& id, int64_t initial, int64_t final_count) {
  // Both counts are checked before the single UPDATE, so one bad count leaves both columns as they
  // were.
  if (auto ok = check_count("initial", initial); !ok) return ok;
  if (auto ok = check_count("finalCount", final_count); !ok) return ok;
  return write(
      "UPDATE simple_transcripts SET word_count_initial = ?1, word_count_final = ?2 WHERE id = ?3",
      [&](Statement& stmt) {
        stmt.bind(1, initial);
        stmt.bind(2, final_count);
        stmt.bind(3, std::string_view(id));
      });
}

Result<void> update_transcript_review_metadata(const std::string& id, const ReviewMetadata& review) {
  const std::pair<const char*, const Field<std::string>*> json_fields[] = {
      {"Invalid notes_json: ", &review.notes_json},
      {"Invalid selection_history_json: ", &review.selection_history_json},
      {"Invalid checkpoints_json: ", &review.checkpoints_json},
  };
  // The fields are checked in array order and the first fault is returned. A field given as null
  // has no text to check and passes on to be cleared.
  for (auto [prefix, field] : json_fields) {
    if (field->present && field->value) {
      if (auto valid = check_json(prefix, *field->value); !valid) return valid;
    }
  }

  // One settable column. Exactly one of text and number is non-null, and that one decides which
  // type is bound.
  struct Set {
    const char* column;
    const Field<std::string>* text;
    const Field<double>* number;
  };
  const Set columns[] = {
      {"case_title", &review.case_title, nullptr},
      {"scheduled_start_at", &review.scheduled_start_at, nullptr},
      {"reviewer_status", &review.reviewer_status, nullptr},
      {"progress_percent", nullptr, &review.progress_percent},
      {"notes_json", &review.notes_json, nullptr},
      {"selection_history_json", &review.selection_history_json, nullptr},
      {"checkpoints_json", &review.checkpoints_json, nullptr},
  };
  std::string assignments;
  std::vector<const Set*> present;
  for (const auto& set : columns) {
    bool given = set.text ? set.text->present : set.number->present;
    if (!given) continue;
    // Pushing first makes present.size() the 1-based number of this column's placeholder. The
    // stored pointers refer to `columns`, which lives until the function returns.
    present.push_back(&set);
    assignments += (assignments.empty() ? "" : ", ") + std::string(set.column) + " = ?" +
                   std::to_string(present.size());
  }
  // Nothing to set: nothing changes, and there is no need to open anything.
  if (present.empty()) return {};
  // The id takes the number after the last column. With case_title and progress_percent given, the
  // SQL reads "case_title = ?1, progress_percent = ?2 WHERE id = ?3".
  const int id_index = static_cast<int>(present.size()) + 1;
  return write("UPDATE simple_transcripts SET " + assignments + " WHERE id = ?" + std::to_string(id_index),
               [&](Statement& stmt) {
                 // Binds in the order the placeholders were numbered, so entry i belongs to
                 // parameter i + 1. A value that was given as null is bound as NULL, which clears
                 // the column.
                 for (size_t i = 0; i < present.size(); ++i) {
                   const int index = static_cast<int>(i) + 1;
                   if (present[i]->text) stmt.bind(index, present[i]->text->value);
                   else stmt.bind(index, present[i]->number->value);
                 }
                 stmt.bind(id_index, std::string_view(id));
               });
}

Result<void> update_transcript_data(const std::string& id, const std::string& full_text,
                                    const std::string& raw_json,
                                    const std::optional<std::string>& rendered_text) {
  if (auto valid = check_json("Invalid raw_json: ", raw_json); !valid) return valid;
  // Taken from the clock and written unconditionally, so storing a result again replaces the
  // earlier completion time, unlike update_transcript_error.
  const std::string completed_at = now_rfc3339();
  return write(
      "UPDATE simple_transcripts SET completed_at = ?2, full_text = ?3, raw_json = ?4, "
      "rendered_text = ?5 WHERE id = ?1",
      // The texts outlive the statement, which `write` finishes before it
      // returns: SQLite reads them where they are, without a copy of its own.
      [&](Statement& stmt) {
        stmt.bind(1, std::string_view(id));
        stmt.bind(2, std::string_view(completed_at));
        stmt.bind_borrowed(3, full_text);
        stmt.bind_borrowed(4, raw_json);
        // Both branches are existing const strings, so the expression refers to one of them and
        // makes no temporary. A temporary would be gone before the statement runs and leave the
        // borrowed pointer dangling.
        stmt.bind_borrowed(5, rendered_text ? *rendered_text : full_text);
      },
      /*ensure_table=*/false);
}

}  // namespace kiv
