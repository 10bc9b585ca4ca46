/*
 * Connects the command names the page calls to the audio functions. A handler reads its arguments
 * by key, calls into the audio code and hands back the outcome as a CommandResult. Handlers that
 * need the services hold a reference to them, not a copy, so they see the job manager and stop
 * token that are current at the time of the call; the AppServices must therefore outlive the bound
 * handlers. Results that already fit are returned directly, while paths, ids, lists and parsed
 * metadata have their error rewrapped and their value converted here.
 */
#include "audio/commands.h"

#include "audio/concat.h"
#include "audio/convert.h"
#include "audio/fls_parser.h"
#include "audio/gain_export.h"
#include "audio/import.h"
#include "audio/prep_job.h"
#include "audio/repair.h"
#include "audio/split.h"
#include "audio/segment.h"
#include "audio/tools.h"

namespace kiv {

void bind_audio_commands(CommandBinder& binder, AppServices& services) {
  // The tools' programs run under `services.stopping`: closing the window
  // terminates them, and the command answers that it was cancelled.
  binder.bind("ffprobe_audio", [&services](const Args& args) -> CommandResult {
    return ffprobe_audio(args.str("filePath"), services.stopping);
  });
  // Both names share one handler, so the name says nothing about the input: ffmpeg works out the
  // format from the file. The nullptr means that no output names are reserved, so converting the
  // same stem twice for one transcript writes over the first MP3.
  for (const char* name : {"convert_trm_to_mp3", "convert_m4a_to_mp3"}) {
    binder.bind(name, [&services](const Args& args) -> CommandResult {
      return convert_to_mp3(args.str("filePath"), args.opt_str("transcriptId"), nullptr, services.stopping);
    });
  }
  binder.bind("concatenate_audio_files", [&services](const Args& args) -> CommandResult {
    return concatenate_audio_files(args.strings("filePaths"), services.stopping);
  });
  binder.bind("start_audio_prep_job", [&services](const Args& args) -> CommandResult {
    // The job manager is held by a pointer that may be unset, and the call below dereferences it.
    if (!services.jobs)
      return err("state not managed for field `JobManager` on command `start_audio_prep_job`");
    return start_audio_prep_job(*services.jobs, args.strings("filePaths"), args.opt_str("transcriptId"));
  });
  binder.bind("segment_audio_file", [&services](const Args& args) -> CommandResult {
    return segment_audio_file(args.str("filePath"), args.opt_uint32("segmentSeconds"), args.opt_str("transcriptId"),
                              services.stopping);
  });
  binder.bind("split_audio_channels", [&services](const Args& args) -> CommandResult {
    return split_audio_channels(services, args.str("filePath"), args.opt_str("transcriptId"), services.stopping);
  });
  binder.bind("ensure_trm_playback_assets", [&services](const Args& args) -> CommandResult {
    return ensure_trm_playback_assets(services, args.str("transcriptId"), services.stopping);
  });
  binder.bind("list_trm_files_in_directory", [](const Args& args) -> CommandResult {
    auto list = list_trm_files_in_directory(args.str("dirPath"));
    if (!list) return Error{list.error()};
    return Value(*list);
  });
  // Parses the request only to learn whether it is acceptable; the parsed value is dropped and
  // just the error text is passed on.
  binder.set_record_reader("process_audio_files", "request", [](const json& value) -> Result<void> {
    auto request = read_audio_processing_request(value);
    if (!request) return Error{request.error()};
    return {};
  });
  binder.bind("process_audio_files", [&services](const Args& args) -> CommandResult {
    // Calling value() without a check depends on the reader above, which runs the same parse on
    // the same record and refuses a bad one.
    auto id = process_audio_files(services, read_audio_processing_request(args.record("request")).value());
    if (!id) return Error{id.error()};
    return Value(*id);
  });
  binder.bind("extract_audio_segment", [&services](const Args& args) -> CommandResult {
    auto path = extract_audio_segment(args.str("filePath"), args.number("startSec"), args.number("endSec"),
                                      args.opt_int32("channelIndex"), services.stopping);
    if (!path) return Error{path.error()};
    return Value(*path);
  });
  // The channel index is required here and read as a signed number, so -1 gets through to the
  // export, which refuses it with its own message. In the extract command above the index may be
  // left out.
  binder.bind("export_channel_with_gain", [&services](const Args& args) -> CommandResult {
    auto path = export_channel_with_gain(args.str("filePath"), args.int32("channelIndex"), args.number("gain"),
                                         services.stopping);
    if (!path) return Error{path.error()};
    return Value(*path);
  });
  binder.bind("remix_with_channel_boosts", [&services](const Args& args) -> CommandResult {
    auto path = remix_with_channel_boosts(args.str("filePath"), args.numbers("boosts"), services.stopping);
    if (!path) return Error{path.error()};
    return Value(*path);
  });
  binder.bind("copy_file_to_uploads", [](const Args& args) -> CommandResult {
    auto path = copy_file_to_uploads(args.str("sourcePath"));
    if (!path) return Error{path.error()};
    return Value(*path);
  });
  binder.bind("parse_fls_metadata", [](const Args& args) -> CommandResult {
    auto metadata = parse_fls_file(args.str("flsPath"));
    if (!metadata) return Error{metadata.error()};
    // Fields the file lacks come out as null instead of being left out, so a file with only a
    // location still yields "case_number":null.
    return fls_metadata_json(*metadata);
  });
}

}  // namespace kiv
