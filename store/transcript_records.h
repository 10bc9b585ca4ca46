#pragma once
// The writes that make a transcript row and point it at its audio: the
// import's new record and its audio paths, the split's mix. Each runs on the
// caller's connection, so an operation keeps one connection throughout.

#include <string>

#include "core/result.h"
#include "store/db.h"

namespace kiv {

// The five columns an import sets; every other column takes its default.
struct NewTranscriptRecord {
  std::string id;
  std::string filename;
  std::string status;
  std::string created_at;
  std::string case_metadata;
};

// Inserts the row; an identifier that is taken fails with SQLite's text.
Result<void> create_transcript_record(Db& db, const NewTranscriptRecord& record);

// Sets file_url and source_file_path. An identifier without a row changes
// nothing and is not an error.
Result<void> set_transcript_audio_paths(Db& db, const std::string& id, const std::string& file_url,
                                        const std::string& source_file_path);

// Sets file_url alone (the audio a record plays), as above.
Result<void> set_transcript_file_url(Db& db, const std::string& id, const std::string& file_url);

}  // namespace kiv
