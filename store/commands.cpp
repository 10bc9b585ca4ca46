/*
 * Connects command names to the store's functions. Each handler takes its arguments by name, calls
 * one store operation and turns the Result into a command answer: the error text, a JSON value, or
 * null when there is nothing to return. Commands that take structured records also register a
 * reader that checks the record, and their handlers then parse it again on the assumption that it
 * passed. bind_store_commands is the single entry point and calls the group binders first.
 */
#include "store/commands.h"

#include "core/json_text.h"

#include "store/audio_chunks.h"
#include "store/ledgers.h"
#include "store/saved_recipes.h"
#include "store/settings.h"
#include "store/transcript.h"
#include "store/transcript_updates.h"

namespace kiv {

namespace {

// For operations that only succeed or fail: success is answered with null.
CommandResult null_or_error(const Result<void>& result) {
  if (!result) return Error{result.error()};
  return Value(nullptr);
}

// The to_json overload is chosen by the element type, so a new type needs one of its own. An empty
// vector gives an empty array, not null.
template <typename T>
Value list_json(const std::vector<T>& items) {
  Value list = Value::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

void bind_ledger_commands(CommandBinder& binder) {
  binder.bind("append_transcript_timing_event", [](const Args& args) {
    return null_or_error(append_transcript_timing_event(args.str("id"), args.str("eventJson")));
  });
  binder.bind("update_transcript_usage_ledger", [](const Args& args) {
    // The values fill UsageLedger by position, so their order must follow its members. The
    // argument names play no part in the matching.
    UsageLedger ledger{args.str("usageEvents"),       args.opt_number("totalAiCostUsd"),
                       args.opt_integer("totalInputTokens"), args.opt_integer("totalOutputTokens"),
                       args.opt_str("lastAiUsageAt"),  args.opt_number("totalAsrCostUsd"),
                       args.opt_number("totalLlmCostUsd"), args.opt_str("costByStageJson")};
    return null_or_error(update_transcript_usage_ledger(args.str("id"), ledger));
  });
  binder.bind("append_usage_trace_log", [](const Args& args) {
    return null_or_error(append_usage_trace_log(args.str("line"), args.opt_str("transcriptId")));
  });
}

void bind_setting_commands(CommandBinder& binder) {
  binder.bind("get_setting", [](const Args& args) -> CommandResult {
    auto value = get_setting(args.str("key"));
    if (!value) return Error{value.error()};
    // The outer Result has already been checked; the inner optional tells a key with no stored
    // value, answered with null, from a stored text.
    return *value ? Value(**value) : Value(nullptr);
  });
  binder.bind("save_setting", [](const Args& args) {
    return null_or_error(save_setting(args.str("key"), args.str("value")));
  });
}

void bind_recipe_commands(CommandBinder& binder) {
  // Command and argument names must match those used in the bind below. The parsed input is thrown
  // away here, as only the verdict matters.
  binder.set_record_reader("save_saved_recipe", "input", [](const RecordArg& record) -> Result<void> {
    auto input = read_save_saved_recipe_input(record.value, record.repeated_keys);
    if (!input) return Error{input.error()};
    return {};
  });
  binder.bind("save_saved_recipe", [](const Args& args) -> CommandResult {
    // value() is called without a check because the reader registered above has already accepted
    // this input. Loosening that reader would break this assumption.
    auto saved = save_saved_recipe(read_save_saved_recipe_input(args.record("input")).value());
    if (!saved) return Error{saved.error()};
    return to_json(*saved);
  });
  binder.bind("get_saved_recipe", [](const Args& args) -> CommandResult {
    auto recipe = get_saved_recipe(args.str("id"));
    if (!recipe) return Error{recipe.error()};
    // An id with no recipe is answered with null, not with an error.
    return *recipe ? to_json(**recipe) : Value(nullptr);
  });
  binder.bind("list_saved_recipes", [](const Args&) -> CommandResult {
    auto list = list_saved_recipes();
    if (!list) return Error{list.error()};
    return list_json(*list);
  });
  binder.bind("delete_saved_recipe", [](const Args& args) {
    return null_or_error(delete_saved_recipe(args.str("id")));
  });
}

void bind_chunk_commands(CommandBinder& binder) {
  // Reads one chunk, not the whole list. This is also where the repeated keys are passed on; the
  // handler's second parse goes without them.
  binder.set_record_reader("save_audio_chunks", "chunks", [](const RecordArg& record) -> Result<void> {
    auto chunk = read_audio_chunk_insert(record.value, record.repeated_keys);
    if (!chunk) return Error{chunk.error()};
    return {};
  });
  binder.bind("save_audio_chunks", [](const Args& args) {
    // The complete vector is built before the store is called, so no row changes while chunks are
    // still being parsed.
    std::vector<AudioChunkInsert> chunks;
    for (const auto& element : args.record("chunks")) chunks.push_back(read_audio_chunk_insert(element).value());
    return null_or_error(save_audio_chunks(args.str("transcriptId"), chunks));
  });
  binder.bind("get_audio_chunks", [](const Args& args) -> CommandResult {
    // Not a pure read: the store deletes the transcript's rows when a chunk file is missing, and
    // the answer is then an empty array.
    auto rows = get_audio_chunks(args.str("transcriptId"));
    if (!rows) return Error{rows.error()};
    return list_json(*rows);
  });
}

}  // namespace

void bind_store_commands(CommandBinder& binder) {
  bind_ledger_commands(binder);
  bind_setting_commands(binder);
  bind_recipe_commands(binder);
  bind_chunk_commands(binder);
  binder.bind("get_transcript", [](const Args& args) -> CommandResult {
    auto transcript = get_transcript(args.str("id"));
    if (!transcript) return Error{transcript.error()};
    // The transcript is moved into to_json, so it must not be used after this line.
    return *transcript ? to_json(std::move(**transcript)) : Value(nullptr);
  });
  // The listing is polled every few seconds: answered as the JSON text the
  // store wrote (and keeps while nothing changes), never as a built value.
  binder.bind("get_all_transcripts", [](const Args&) -> CommandResult {
    auto listing = get_all_transcripts_json();
    if (!listing) return Error{listing.error()};
    return json_text_answer(**listing);
  });
  binder.bind("delete_transcript", [](const Args& args) {
    return null_or_error(delete_transcript(args.str("id")));
  });

  // One handler per table entry, with the entry supplying both the command name and the name of
  // the argument that holds the new value. Adding a plain column update therefore needs no code
  // here.
  for (const ColumnUpdate& update : column_updates()) {
    // The entry is captured by reference and used when the command runs, long after this loop, so
    // the table behind column_updates() must outlive the binder.
    binder.bind(update.command, [&update](const Args& args) {
      return null_or_error(update_transcript_column(update, args.str("id"), args.str(update.key)));
    });
  }
  binder.bind("update_transcript_error", [](const Args& args) {
    return null_or_error(update_transcript_error(args.str("id"), args.str("errorMessage")));
  });
  binder.bind("update_transcript_word_counts", [](const Args& args) {
    return null_or_error(
        update_transcript_word_counts(args.str("id"), args.integer("initial"), args.integer("finalCount")));
  });
  binder.bind("update_transcript_review_metadata", [](const Args& args) {
    // Filled by position like the usage ledger. Six of the seven members are read the same way, so
    // a swapped pair could easily go unnoticed.
    ReviewMetadata review{args.field_str("caseTitle"),      args.field_str("scheduledStartAt"),
                          args.field_str("reviewerStatus"), args.field_number("progressPercent"),
                          args.field_str("notesJson"),      args.field_str("selectionHistoryJson"),
                          args.field_str("checkpointsJson")};
    return null_or_error(update_transcript_review_metadata(args.str("id"), review));
  });
  // Only renderedText is read as optional; the full text and the raw JSON are both read as plain
  // strings.
  binder.bind("update_transcript_data", [](const Args& args) {
    return null_or_error(update_transcript_data(args.str("id"), args.str("fullText"),
                                                args.str("rawJson"), args.opt_str("renderedText")));
  });
}

}  // namespace kiv
