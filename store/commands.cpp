#include "store/commands.h"

#include "store/transcript.h"
#include "store/transcript_updates.h"

namespace kiv {

namespace {

CommandResult null_or_error(const Result<void>& result) {
  if (!result) return Error{result.error()};
  return Value(nullptr);
}

}  // namespace

void bind_store_commands(CommandBinder& binder) {
  binder.bind("get_transcript", [](const Args& args) -> CommandResult {
    auto transcript = get_transcript(args.str("id"));
    if (!transcript) return Error{transcript.error()};
    return *transcript ? to_json(std::move(**transcript)) : Value(nullptr);
  });
  binder.bind("get_all_transcripts", [](const Args&) -> CommandResult {
    auto all = get_all_transcripts();
    if (!all) return Error{all.error()};
    Value list = Value::array();
    list.get_ref<Value::array_t&>().reserve(all->size());
    for (auto& transcript : *all) list.push_back(to_json(std::move(transcript)));
    return list;
  });
  binder.bind("delete_transcript", [](const Args& args) {
    return null_or_error(delete_transcript(args.str("id")));
  });

  for (const ColumnUpdate& update : column_updates()) {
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
    ReviewMetadata review{args.field_str("caseTitle"),      args.field_str("scheduledStartAt"),
                          args.field_str("reviewerStatus"), args.field_number("progressPercent"),
                          args.field_str("notesJson"),      args.field_str("selectionHistoryJson"),
                          args.field_str("checkpointsJson")};
    return null_or_error(update_transcript_review_metadata(args.str("id"), review));
  });
  binder.bind("update_transcript_data", [](const Args& args) {
    return null_or_error(update_transcript_data(args.str("id"), args.str("fullText"),
                                                args.str("rawJson"), args.opt_str("renderedText")));
  });
}

}  // namespace kiv
