/*
 * Prepares one statement with numbered parameters per call on the caller's connection, binds the
 * values and runs it, so no value becomes part of the SQL text. A statement SQLite can't compile,
 * for instance because the table is missing, returns its error before a value is bound; a broken
 * constraint comes back from run. Nothing here makes the table, so ensure_transcripts_table has to
 * come first.
 */
#include "store/transcript_records.h"

namespace kiv {

Result<void> create_transcript_record(Db& db, const NewTranscriptRecord& record) {
  auto insert = db.prepare(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, case_metadata) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return Error{insert.error()};
  insert->bind(1, std::string_view(record.id));
  insert->bind(2, std::string_view(record.filename));
  insert->bind(3, std::string_view(record.status));
  insert->bind(4, std::string_view(record.created_at));
  insert->bind(5, std::string_view(record.case_metadata));
  return insert->run();
}

Result<void> set_transcript_audio_paths(Db& db, const std::string& id, const std::string& file_url,
                                        const std::string& source_file_path) {
  auto update = db.prepare("UPDATE simple_transcripts SET file_url = ?1, source_file_path = ?2 WHERE id = ?3");
  if (!update) return Error{update.error()};
  update->bind(1, std::string_view(file_url));
  update->bind(2, std::string_view(source_file_path));
  // The key is ?3 here but ?2 in set_transcript_file_url, which sets one column fewer.
  update->bind(3, std::string_view(id));
  return update->run();
}

Result<void> set_transcript_file_url(Db& db, const std::string& id, const std::string& file_url) {
  auto update = db.prepare("UPDATE simple_transcripts SET file_url = ?1 WHERE id = ?2");
  if (!update) return Error{update.error()};
  update->bind(1, std::string_view(file_url));
  update->bind(2, std::string_view(id));
  return update->run();
}

}  // namespace kiv
