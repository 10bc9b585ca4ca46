/*
 * Connects the page's package and data-file commands to the functions that do the work. Each
 * handler reads its arguments by name, makes one call and turns the typed outcome into the
 * command's answer through the two adapters below. Errors reach the page with their text
 * unchanged.
 */
#include "sync/package_commands.h"

#include "core/dialogs.h"
#include "sync/data_files.h"
#include "sync/package_export.h"
#include "sync/package_import.h"

namespace kiv {

namespace {

CommandResult text_or_error(Result<std::string> text) {
  if (!text) return Error{text.error()};
  return Value(std::move(*text));
}

// Keeps three outcomes apart: an error, a text, and a success with nothing to give, which becomes
// null.
CommandResult text_or_null(Result<std::optional<std::string>> text) {
  if (!text) return Error{text.error()};
  return *text ? Value(std::move(**text)) : Value(nullptr);
}

}  // namespace

// Two handlers keep a reference to `services`, so it must outlive the dispatcher built from this
// binder.
void bind_package_commands(CommandBinder& binder, AppServices& services) {
  binder.bind("open_transcript_from_kiv_package", [&services](const Args& args) -> CommandResult {
    return text_or_error(open_transcript_from_kiv_package(services, args.str("kivPath")));
  });
  binder.bind("export_transcript_to_kiv_package", [&services](const Args& args) -> CommandResult {
    // The browser bridge has no dialogs unless a test gives it answers.
    if (!services.dialogs) return err("File dialogs are not available in the browser bridge");
    // A cancelled dialog arrives at the page as null, not as an error.
    return text_or_null(export_transcript_to_kiv_package(*services.dialogs, args.str("transcriptId")));
  });
  binder.bind("get_kiv_data_path_for_audio", [](const Args& args) -> CommandResult {
    return text_or_error(get_kiv_data_path_for_audio(args.str("audioPath")));
  });
  binder.bind("read_kiv_data_file", [](const Args& args) -> CommandResult {
    return text_or_null(read_kiv_data_file(args.str("audioPath")));
  });
  binder.bind("write_kiv_data_file", [](const Args& args) -> CommandResult {
    return text_or_error(write_kiv_data_file(args.str("audioPath"), args.str("jsonContent")));
  });
  binder.bind("probe_adjacent_kiv_data", [](const Args& args) -> CommandResult {
    auto found = probe_adjacent_kiv_data(args.strings("paths"));
    return found ? Value(*found) : Value(nullptr);
  });
}

}  // namespace kiv
