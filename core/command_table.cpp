/*
 * Builds the table of commands and connects the ones the core owns to their code. command_table
 * gives each row a placeholder handler that answers with not_available; CommandBinder then finds
 * rows by name and replaces what they hold. bind_core_commands does this for the pending paths,
 * the jobs and the files. The bound handlers read their arguments from Args, call a function of
 * the core and turn its result into JSON or an error. Those that need a service look it up in
 * AppServices at each call, so the AppServices object must outlive the table and whatever the
 * table is moved into.
 */
#include "core/command_table.h"

#include <stdexcept>

#include "core/audio_prep_view.h"
#include "core/dialogs.h"
#include "core/files.h"
#include "core/jobs.h"
#include "core/pending_paths.h"

namespace kiv {

namespace {

using T = ArgType;
// Short names for the two kinds, so that each row of the table below stays readable.
constexpr CommandKind Sync = CommandKind::Sync;
constexpr CommandKind Async = CommandKind::Async;

// Makes one row whose handler already answers, so a command can be called before anything is bound
// to it. Leaving out args means the command takes none.
Command entry(std::string name, CommandKind kind, std::vector<ArgSpec> args = {}) {
  Command command{std::move(name), kind, std::move(args), {}};
  // The name is copied from command.name because the parameter was moved from on the line above.
  // The lambda owns its copy, so it stays valid when the row is moved or the table is reallocated.
  command.handler = [name = command.name](const Args&) { return not_available(name); };
  return command;
}

// The common row shape: a sync command with two required strings, the id and one value.
// id_and("update_transcript_status", "status") therefore refuses a call that carries only an id.
Command id_and(const char* name, const char* key) {
  return entry(name, Sync, {{"id", T::String}, {key, T::String}});
}

}  // namespace

// Both the placeholder handlers and the tests go through this wording, for example "Command
// list_recipes is not available yet".
CommandResult not_available(std::string_view command) {
  return err("Command " + std::string(command) + " is not available yet");
}

// Returns a fresh table on each call, with placeholders in every row, so bindings made on one
// table do not show in another. Names must be unique: the binder stops at the first match, and a
// second row of the same name would keep its placeholder.
std::vector<Command> command_table() {
  // Row order is also the order of the manifest, and the order of the arguments within a row
  // carries over too. The kind, the key and the type are what callers depend on; changing the
  // number of rows or a kind also means changing the counts and name lists in the tests.
  return {
      // Application core
      entry("jobs_cancel", Sync, {{"jobId", T::String}}),
      entry("jobs_status", Sync, {{"transcriptId", T::String}}),
      entry("get_audio_prep_job", Sync, {{"jobId", T::String}}),
      entry("delete_file", Sync, {{"path", T::String}}),
      entry("get_file_size", Sync, {{"filePath", T::String}}),
      entry("open_path_in_default_app", Async, {{"path", T::String}}),
      entry("read_text_file", Sync, {{"filePath", T::String}}),
      entry("save_text_file_with_dialog", Async,
            {{"content", T::String}, {"defaultFileName", T::String}, {"fileExtension", T::OptString}}),
      entry("select_directory", Async),
      entry("select_files", Async),

      // Local database
      entry("clear_local_database", Sync),
      entry("delete_transcript", Sync, {{"id", T::String}}),
      entry("get_all_transcripts", Sync),
      entry("get_transcript", Sync, {{"id", T::String}}),
      id_and("update_transcript_activity_analysis", "activityAnalysis"),
      id_and("update_transcript_audio_analysis", "audioAnalysis"),
      id_and("update_transcript_case_metadata", "caseMetadata"),
      id_and("update_transcript_channel_config", "channelConfig"),
      id_and("update_transcript_channel_files", "channelFiles"),
      id_and("update_transcript_channel_peaks", "channelPeaksJson"),
      id_and("update_transcript_channel_volume_data", "channelVolumeData"),
      id_and("update_transcript_chunk_progress", "chunkProgress"),
      id_and("update_transcript_compare_text", "compareText"),
      entry("update_transcript_data", Async,
            {{"id", T::String}, {"fullText", T::String}, {"rawJson", T::String},
             {"renderedText", T::OptString}}),
      id_and("update_transcript_error", "errorMessage"),
      id_and("update_transcript_file_url", "fileUrl"),
      id_and("update_transcript_match_percent", "matchPercent"),
      id_and("update_transcript_overtalk_regions", "overtalkRegions"),
      id_and("update_transcript_paragraphs", "paragraphsJson"),
      entry("update_transcript_review_metadata", Sync,
            {{"id", T::String},
             {"caseTitle", T::FieldString},
             {"scheduledStartAt", T::FieldString},
             {"reviewerStatus", T::FieldString},
             {"progressPercent", T::FieldNumber},
             {"notesJson", T::FieldString},
             {"selectionHistoryJson", T::FieldString},
             {"checkpointsJson", T::FieldString}}),
      id_and("update_transcript_status", "status"),
      id_and("update_transcript_step_results", "stepResults"),
      entry("update_transcript_word_counts", Sync,
            {{"id", T::String}, {"initial", T::Integer}, {"finalCount", T::Integer}}),
      id_and("append_transcript_timing_event", "eventJson"),
      entry("append_usage_trace_log", Sync, {{"line", T::String}, {"transcriptId", T::OptString}}),
      entry("update_transcript_usage_ledger", Sync,
            {{"id", T::String},
             {"usageEvents", T::String},
             {"totalAiCostUsd", T::OptNumber},
             {"totalInputTokens", T::OptInt32},
             {"totalOutputTokens", T::OptInt32},
             {"lastAiUsageAt", T::OptString},
             {"totalAsrCostUsd", T::OptNumber},
             {"totalLlmCostUsd", T::OptNumber},
             {"costByStageJson", T::OptString}}),
      entry("get_setting", Sync, {{"key", T::String}}),
      entry("save_setting", Sync, {{"key", T::String}, {"value", T::String}}),
      entry("get_user_settings", Sync),
      entry("update_user_settings", Sync, {{"settings", T::Record}}),
      entry("delete_saved_recipe", Sync, {{"id", T::String}}),
      entry("get_saved_recipe", Sync, {{"id", T::String}}),
      entry("list_saved_recipes", Sync),
      entry("save_saved_recipe", Sync, {{"input", T::Record}}),
      entry("get_audio_chunks", Sync, {{"transcriptId", T::String}}),
      entry("save_audio_chunks", Sync, {{"transcriptId", T::String}, {"chunks", T::Records}}),

      // Audio import and processing
      entry("concatenate_audio_files", Async, {{"filePaths", T::Strings}}),
      entry("convert_m4a_to_mp3", Async, {{"filePath", T::String}, {"transcriptId", T::OptString}}),
      entry("convert_trm_to_mp3", Async, {{"filePath", T::String}, {"transcriptId", T::OptString}}),
      entry("copy_file_to_uploads", Async, {{"sourcePath", T::String}}),
      entry("ensure_trm_playback_assets", Async, {{"transcriptId", T::String}}),
      entry("export_channel_with_gain", Async,
            {{"filePath", T::String}, {"channelIndex", T::Int32}, {"gain", T::Number}}),
      entry("extract_audio_segment", Async,
            {{"filePath", T::String}, {"startSec", T::Number}, {"endSec", T::Number},
             {"channelIndex", T::OptInt32}}),
      entry("ffprobe_audio", Async, {{"filePath", T::String}}),
      entry("list_trm_files_in_directory", Sync, {{"dirPath", T::String}}),
      entry("parse_fls_metadata", Async, {{"flsPath", T::String}}),
      entry("process_audio_files", Async, {{"request", T::Record}}),
      entry("remix_with_channel_boosts", Async, {{"filePath", T::String}, {"boosts", T::Numbers}}),
      entry("segment_audio_file", Async,
            {{"filePath", T::String}, {"segmentSeconds", T::OptUint32}, {"transcriptId", T::OptString}}),
      entry("split_audio_channels", Async, {{"filePath", T::String}, {"transcriptId", T::OptString}}),
      entry("start_audio_prep_job", Async, {{"filePaths", T::Strings}, {"transcriptId", T::OptString}}),

      // Waveform and playback
      entry("compute_and_save_all_channel_peaks", Async,
            {{"transcriptId", T::String}, {"channelPaths", T::Strings},
             {"maxBinsPerChannel", T::OptInteger}}),
      entry("compute_and_save_waveform_peaks", Async,
            {{"transcriptId", T::String}, {"filePath", T::String}, {"maxBins", T::OptInteger}}),
      entry("compute_stitched_waveform_peaks_for_mix_chunks", Async,
            {{"chunkFilePaths", T::Strings}, {"channelIndex", T::Int32}, {"binsPerChunk", T::OptInteger}}),
      entry("compute_waveform_peaks_for_channel", Async,
            {{"filePath", T::String}, {"channelIndex", T::Int32}, {"maxBins", T::OptInteger}}),
      entry("enqueue_waveform_peaks_for_transcript", Async,
            {{"transcriptId", T::String}, {"filePath", T::OptString}}),
      entry("get_waveform_peaks", Sync, {{"transcriptId", T::String}}),
      entry("save_waveform_peaks", Sync,
            {{"transcriptId", T::String}, {"bins", T::Integer}, {"duration", T::Number},
             {"peaksMin", T::String}, {"peaksMax", T::String}}),

      // Recipes and cloud inference
      entry("create_replicate_prediction", Async,
            {{"audioUrl", T::String}, {"webhookUrl", T::OptString}, {"modelVersion", T::String},
             {"apiToken", T::String}, {"hfToken", T::String}, {"prompt", T::String},
             {"caseMetadata", T::OptString}}),
      entry("execute_recipe", Async, {{"request", T::Record}}),
      entry("get_recipe", Async, {{"recipeId", T::String}}),
      entry("get_replicate_prediction", Async, {{"predictionId", T::String}}),
      entry("list_recipes", Async),
      entry("run_replicate_llm", Async,
            {{"systemPrompt", T::String}, {"userText", T::String}, {"modelVersion", T::OptString}}),
      entry("upload_file_to_replicate", Async, {{"filePath", T::String}}),

      // Transcript review and editing
      entry("save_docx_file_with_dialog", Async,
            {{"content", T::String}, {"defaultFileName", T::String}}),

      // Packages and sync
      entry("export_transcript_to_kiv_package", Async, {{"transcriptId", T::String}}),
      entry("get_kiv_data_path_for_audio", Sync, {{"audioPath", T::String}}),
      entry("open_transcript_from_kiv_package", Async, {{"kivPath", T::String}}),
      entry("orbet_clear_api_key", Sync),
      entry("orbet_get_api_key", Sync),
      entry("orbet_get_base_url", Sync),
      entry("orbet_get_status", Async),
      entry("orbet_get_sync_diagnostics", Sync),
      entry("orbet_link_device", Async, {{"deviceName", T::OptString}}),
      entry("orbet_open_browser", Sync, {{"url", T::String}}),
      entry("orbet_poll_link", Async, {{"pollUrl", T::String}}),
      entry("orbet_push_local_transcripts", Async),
      entry("orbet_run_initial_sync", Async),
      entry("orbet_set_base_url", Sync, {{"url", T::String}}),
      entry("orbet_store_api_key", Sync, {{"key", T::String}}),
      entry("probe_adjacent_kiv_data", Sync, {{"paths", T::Strings}}),
      entry("read_kiv_data_file", Sync, {{"audioPath", T::String}}),
      entry("take_pending_kiv_open_paths", Sync),
      entry("write_kiv_data_file", Sync, {{"audioPath", T::String}, {"jsonContent", T::String}}),
  };
}

// Replaces the handler of the first row with this name. Binding the same name again overwrites the
// earlier handler without an error, so the last call wins.
void CommandBinder::bind(std::string_view name, Handler handler) {
  for (auto& command : table_) {
    if (command.name == name) {
      command.handler = std::move(handler);
      return;
    }
  }
  // Nothing in the table has changed at this point. Throwing makes a misspelled name show up when
  // the program binds its commands, not when the page first calls one.
  throw std::logic_error("no command named " + std::string(name) + " in the table");
}

// Sets only the deferred handler. The row's ordinary handler stays as it was, which is the
// placeholder if bind was not called for that name.
void CommandBinder::bind_deferred(std::string_view name, DeferredHandler handler) {
  for (auto& command : table_) {
    if (command.name == name) {
      command.deferred = std::move(handler);
      return;
    }
  }
  throw std::logic_error("no command named " + std::string(name) + " in the table");
}

// Finds the row by name and then the argument by key, and puts the reader on that argument. For
// example, "chunks" of save_audio_chunks takes a reader.
void CommandBinder::set_record_reader(std::string_view name, std::string_view key,
                                      RecordReader reader) {
  for (auto& command : table_) {
    if (command.name != name) continue;
    for (auto& arg : command.args) {
      // The type has to be Record or Records as well, so "transcriptId" of save_audio_chunks is
      // refused although the key exists.
      if (arg.key == key && (arg.type == ArgType::Record || arg.type == ArgType::Records)) {
        arg.record = std::move(reader);
        return;
      }
    }
  }
  // One message covers three mistakes: an unknown command, an unknown key, and a key whose
  // argument is not a record.
  throw std::logic_error("no record argument " + std::string(key) + " of " + std::string(name));
}

namespace {

// A command that needs the job manager before the setup hook registered it.
CommandResult job_manager_missing(std::string_view command) {
  // The command name goes into the text, so a failed jobs_status call names both JobManager and
  // jobs_status.
  return err("state not managed for field `JobManager` on command `" + std::string(command) +
             "`: the job manager is registered when the application is ready");
}

// Runs `handler` with the job manager, or answers that it is not there yet.
template <typename Handler>
auto with_jobs(AppServices& services, const char* name, Handler handler) {
  // Captures services by reference and not the manager, because commands are bound before the
  // manager may exist. The name is kept as a bare pointer, so callers must pass a string that
  // lives as long as the handler, such as a literal.
  return [&services, name, handler](const Args& args) -> CommandResult {
    // Tested on each call, so the same handler starts working as soon as services.jobs is set,
    // with no new binding.
    if (!services.jobs) return job_manager_missing(name);
    // The handler receives a plain reference and takes no share in the ownership, so services.jobs
    // must stay set until the call returns.
    return handler(*services.jobs, args);
  };
}

// For operations with nothing to report: success becomes JSON null, and a failure passes its error
// text on unchanged.
CommandResult answer(Result<void> done) {
  if (!done) return Error{done.error()};
  return json(nullptr);
}

// The three commands go through with_jobs, so none of them touches the manager before it is known
// to exist. The name is given twice, once to find the row and once for the error text; keep the
// two the same.
void bind_job_commands(CommandBinder& binder, AppServices& services) {
  binder.bind("jobs_cancel", with_jobs(services, "jobs_cancel", [](JobManager& jobs, const Args& a) {
                return answer(jobs.cancel(a.str("jobId")));
              }));
  binder.bind("jobs_status", with_jobs(services, "jobs_status", [](JobManager& jobs, const Args& a) {
                return CommandResult(jobs_status(jobs, a.str("transcriptId")));
              }));
  binder.bind("get_audio_prep_job",
              with_jobs(services, "get_audio_prep_job", [](JobManager& jobs, const Args& a) -> CommandResult {
                // The lookup can fail, so its error is passed on before the view is read.
                auto view = get_audio_prep_job(jobs, a.str("jobId"));
                if (!view) return Error{view.error()};
                return *view;
              }));
}

// Writes a missing path as JSON null, which the page can tell apart from an empty string.
json path_or_null(const std::optional<std::string>& path) { return path ? json(*path) : json(nullptr); }

// Runs `handler` with the window's dialogs; the browser bridge has none and
// says so rather than leaving the page waiting.
template <typename Handler>
auto with_dialogs(AppServices& services, Handler handler) {
  // Works like with_jobs: services is held by reference and the dialogs are looked up at call
  // time, so they may be set after binding. The error text names no command, so no name is passed
  // in.
  return [&services, handler](const Args& args) -> CommandResult {
    if (!services.dialogs) return err("File dialogs are not available in the browser bridge");
    return handler(*services.dialogs, args);
  };
}

// The plain file commands need no service and capture nothing; the dialog commands go through
// with_dialogs, and opening a path checks for its opener itself.
void bind_file_commands(CommandBinder& binder, AppServices& services) {
  binder.bind("delete_file", [](const Args& a) { return answer(delete_file(a.str("path"))); });
  binder.bind("get_file_size", [](const Args& a) -> CommandResult {
    // An error ends the call here, so a failed lookup is not mistaken for a size of 0.
    auto size = get_file_size(a.str("filePath"));
    if (!size) return Error{size.error()};
    return json(*size);
  });
  binder.bind("read_text_file", [](const Args& a) -> CommandResult {
    auto text = read_text_file(a.str("filePath"));
    if (!text) return Error{text.error()};
    // Moves the text into the JSON value, which spares a second copy of a large file.
    return json(std::move(*text));
  });
  binder.bind("select_files", with_dialogs(services, [](FileDialogs& dialogs, const Args&) {
                // There is no error branch, because the selection is turned into JSON directly.
                return CommandResult(json(select_files(dialogs)));
              }));
  binder.bind("select_directory", with_dialogs(services, [](FileDialogs& dialogs, const Args&) {
                return CommandResult(path_or_null(select_directory(dialogs)));
              }));
  binder.bind("save_text_file_with_dialog",
              with_dialogs(services, [](FileDialogs& dialogs, const Args& a) -> CommandResult {
                // The result has two layers. A failed outer result becomes an error, a successful
                // one without a path becomes null, and a successful one with a path becomes that
                // path as a string. fileExtension may be absent and is read with opt_str for that
                // reason.
                auto saved = save_text_file_with_dialog(dialogs, a.str("content"),
                                                        a.str("defaultFileName"),
                                                        a.opt_str("fileExtension"));
                if (!saved) return Error{saved.error()};
                return path_or_null(*saved);
              }));
  // Checks the opener at each call, as with the dialogs, so it too can be set after binding.
  binder.bind("open_path_in_default_app", [&services](const Args& a) -> CommandResult {
    if (!services.opener) return err("Failed to open path: no opener is set up");
    return answer(open_path_in_default_app(*services.opener, a.str("path")));
  });
}

}  // namespace

// Needs a table that still has the rows of command_table: renaming one of the bound commands there
// without changing it here throws std::logic_error from bind. Commands owned by other subsystems
// keep their placeholders.
void bind_core_commands(CommandBinder& binder, AppServices& services) {
  binder.bind("take_pending_kiv_open_paths", [&services](const Args&) -> CommandResult {
    // Taking empties the list, so a second call with nothing added in between answers [] and the
    // page does not open the same package twice.
    auto paths = services.pending_paths.take();
    if (!paths) return Error{paths.error()};
    return json(*paths);
  });
  bind_job_commands(binder, services);
  bind_file_commands(binder, services);
}

}  // namespace kiv
