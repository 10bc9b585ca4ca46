#pragma once
// The `.kiv` package: a ZIP archive of the transcript's audio files
// ("audio/" + nnn + "_" + file name each), then `manifest.json` and
// `transcript.json`, both pretty JSON. This is the one place that defines
// the archive layout, the three records and their JSON forms; the same
// transcript document is also the `.kiv.json` data file beside an audio file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/zip.h"
#include "store/audio_chunks.h"
#include "waveform/peaks_table.h"

namespace kiv {

inline constexpr std::string_view kPackageManifestEntry = "manifest.json";
inline constexpr std::string_view kPackageTranscriptEntry = "transcript.json";
inline constexpr std::string_view kPackageKind = "kiv-package";
inline constexpr uint32_t kPackageManifestVersion = 1;
inline constexpr uint32_t kTranscriptDocumentVersion = 2;

// The largest documents read: a manifest lists paths only, while a day-long
// hearing's words and peaks come to some tens of MiB of pretty JSON (a word
// of eight members takes about 220 bytes: 360,000 of them about 80 MB).
inline constexpr uint64_t kMaxManifestBytes = uint64_t(8) << 20;
inline constexpr uint64_t kMaxTranscriptDocumentBytes = uint64_t(128) << 20;

// The most words a transcript can have: 24 hours of speech at 250 words a
// minute, beyond any hearing day (court speech runs at 120 to 180).
inline constexpr uint64_t kMaxTranscriptWords = uint64_t(24) * 60 * 250;
// The most JSON values read from either document. Each value takes some
// tens of bytes in memory, whatever its text: 120 MB of empty words would
// take 7 GB. A document of that many words holds 16 values a word at most
// (a word of every member), and its peaks, paragraphs, chunks and review
// data stay below two million; a manifest of 8 MiB holds some 40,000
// assets of four values.
inline constexpr uint64_t kMaxTranscriptDocumentValues = kMaxTranscriptWords * 16 + 2'000'000;
inline constexpr uint64_t kMaxManifestValues = 1'000'000;

// One audio file of the transcript.
struct KivPackageAsset {
  std::string original_path;  // as the exporting installation knew it
  std::string entry_path;     // the archive entry holding its bytes
  std::string file_name;      // the name of the extracted file

  bool operator==(const KivPackageAsset&) const = default;
};

struct KivPackageManifest {
  std::string kind = std::string(kPackageKind);
  uint32_t version = kPackageManifestVersion;
  std::string created_at;  // RFC 3339, UTC, "+00:00"
  std::optional<std::string> primary_audio_original_path;
  std::vector<KivPackageAsset> assets;  // in the order of their entries

  bool operator==(const KivPackageManifest&) const = default;
};

// The transcript document. Free values are `json`, so their objects come
// out with their keys in ascending byte order; an absent optional is null
// in the written text, and null or a missing key reads back as absent.
struct KivPackageTranscriptPayload {
  uint32_t version = 0;
  std::string audio_path;
  std::vector<nlohmann::json> words;
  std::vector<nlohmann::json> paragraphs;
  std::optional<nlohmann::json> case_metadata;
  std::optional<std::string> scheduled_start_at;
  std::optional<double> duration;
  std::optional<std::vector<nlohmann::json>> selection_history;
  std::optional<std::vector<nlohmann::json>> checkpoints;
  std::optional<std::vector<nlohmann::json>> step_results;
  std::optional<std::string> status;
  std::optional<std::string> reviewer_status;
  std::optional<double> progress_percent;
  std::optional<nlohmann::json> channel_files;
  std::optional<nlohmann::json> activity_analysis;
  std::optional<std::vector<AudioChunkInsert>> audio_chunks;
  std::optional<WaveformPeaksDto> waveform_peaks;
  std::optional<nlohmann::json> channel_peaks;
};

// The entry name of the asset at `index` in the manifest: "audio/", the
// index zero-padded to three digits, "_", and the file name with every "/"
// and "\" made "_".
std::string package_audio_entry_name(size_t index, std::string_view file_name);

// The final component of an original path ("/" separates components; a
// backslash is part of a name), or "audio.bin" when there is none or it is
// not UTF-8.
std::string package_asset_file_name(std::string_view original_path);

// The documents as the export writes them.
std::string manifest_json_text(const KivPackageManifest& manifest);
std::string transcript_json_text(const KivPackageTranscriptPayload& document);

// Decodes a document. Reasons end with " at line L column C": "missing
// field `k`", "duplicate field `k`", "invalid type: ..., expected ...",
// JSON syntax faults, nesting deeper than kMaxJsonDepth levels, a text
// longer than the document's cap, "more than N words" and "more than N
// JSON values".
Result<KivPackageManifest> decode_package_manifest(std::string_view text);
Result<KivPackageTranscriptPayload> decode_transcript_payload(std::string_view text);

// The same, read from a package: the entry must exist, be readable, declare
// no more than the document's cap and hold UTF-8.
Result<KivPackageManifest> read_package_manifest(const ZipReader& package);
Result<KivPackageTranscriptPayload> read_package_transcript(const ZipReader& package);

}  // namespace kiv
