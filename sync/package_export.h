#pragma once
// Writing one stored transcript, with the audio files it refers to, into a
// `.kiv` package at a place the user picks in the save dialog.

#include <optional>
#include <string>
#include <vector>

#include "core/dialogs.h"
#include "core/result.h"
#include "store/audio_chunks.h"
#include "store/transcript.h"

namespace kiv {

// The audio files the package carries, in first-seen order without repeats:
// the source file, the file URL, the channel paths, then the chunk files. A
// package from elsewhere can name any file of the user's as its audio, and
// the next export would hand it on: only regular files (links followed) of
// an audio type (trm, mp3, m4a, wav, aac) are taken. The candidates left out
// for that reason land in `left_out` when given; missing ones are skipped
// without a word.
std::vector<std::string> collect_audio_asset_paths(const Transcript& row, const std::vector<AudioChunkRow>& chunks,
                                                   std::vector<std::string>* left_out = nullptr);

// The name the dialog proposes: the stem of `filename` + ".kiv".
std::string proposed_package_name(const std::string& filename);
// The chosen path with the extension "kiv" (any letter case kept), replacing
// any other extension.
std::string with_package_extension(const std::string& chosen);

// The written package's path, or none when the dialog was cancelled. The
// archive is written to a hidden file of its own beside the chosen path and
// renamed over it only once complete, so a failed export leaves an existing
// package as it was and no partial file behind; hidden files that killed
// exports left in that folder go at the same time. A folder at the chosen
// path fails before anything is written.
Result<std::optional<std::string>> export_transcript_to_kiv_package(FileDialogs& dialogs,
                                                                    const std::string& transcript_id);

}  // namespace kiv
