/*
 * Keeps the audio chunk list of each transcript in SQLite and converts chunks from and to JSON.
 * Saving and loading both open the database through one helper that first makes sure the table
 * exists. A save swaps the whole list inside a transaction; a load checks the type of each column,
 * then looks for the chunk files on disk and discards the transcript's list if one cannot be
 * found. Failures travel back as Result errors, and the first one ends the operation.
 */
#include "store/audio_chunks.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdint>

#include "core/jobs.h"
#include "store/db.h"
#include "core/record_reader.h"

namespace kiv {

Result<void> ensure_audio_chunks_table(Db& db);

namespace {

// SQLite treats the declared types as preferences and can still store a text or blob in an INTEGER
// column, which is why the readers below check what each row really holds. The UNIQUE constraint
// makes a list that repeats a position fail to save.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS audio_chunks (id TEXT PRIMARY KEY, transcriptId TEXT NOT NULL, "
    "channelIndex INTEGER NOT NULL, chunkIndex INTEGER NOT NULL, filePath TEXT NOT NULL, "
    "globalStartSec REAL NOT NULL, globalEndSec REAL NOT NULL, durationSec REAL NOT NULL, "
    "sourceFile TEXT, createdAt TEXT DEFAULT CURRENT_TIMESTAMP, "
    "UNIQUE(transcriptId, channelIndex, chunkIndex));"
    "CREATE INDEX IF NOT EXISTS idx_audio_chunks_transcript_id ON audio_chunks(transcriptId);";

// Saving and loading both come through here, so neither depends on an earlier call having created
// the table.
Result<Db> open_chunks() {
  auto db = open_db();
  if (!db) return db;
  if (auto ready = ensure_audio_chunks_table(*db); !ready) return Error{ready.error()};
  return db;
}

Result<void> delete_rows(Db& db, const std::string& transcript_id) {
  auto stmt = db.prepare("DELETE FROM audio_chunks WHERE transcriptId = ?1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(transcript_id));
  return stmt->run();
}

// The storage class is tested first because SQLite would otherwise convert a number or blob to
// text without complaint.
Result<std::string> text_at(const Statement& row, int i) {
  if (row.column_type(i) != SQLITE_TEXT) return column_type_error(row, i);
  return std::string(row.column_text(i));
}

// NULL is a valid answer here and gives an empty optional; a number or blob is still an error.
Result<std::optional<std::string>> optional_text_at(const Statement& row, int i) {
  if (row.column_type(i) == SQLITE_NULL) return std::optional<std::string>();
  if (row.column_type(i) != SQLITE_TEXT) return column_type_error(row, i);
  return std::optional<std::string>(std::string(row.column_text(i)));
}

// The range test comes before the cast, so a stored 2147483648 is reported as an error instead of
// wrapping to a negative number.
Result<int32_t> int32_at(const Statement& row, int i) {
  const int64_t value = row.column_int(i);
  if (row.column_type(i) != SQLITE_INTEGER || value < INT32_MIN || value > INT32_MAX)
    return column_type_error(row, i);
  return static_cast<int32_t>(value);
}

// A REAL column; an integer stored there reads as its value.
Result<double> real_at(const Statement& row, int i) {
  if (row.column_type(i) != SQLITE_FLOAT && row.column_type(i) != SQLITE_INTEGER) return column_type_error(row, i);
  return row.column_double(i);
}

// One stored chunk, each column checked against its field's type.
Result<AudioChunkRow> read_row(const Statement& row) {
  AudioChunkRow r;
  // The positions count from zero and follow the SELECT list in get_audio_chunks, from id at 0 to
  // createdAt at 9. Changing the order there means changing it here.
  auto id = text_at(row, 0);
  if (!id) return Error{id.error()};
  auto transcript = text_at(row, 1);
  if (!transcript) return Error{transcript.error()};
  auto channel = int32_at(row, 2);
  if (!channel) return Error{channel.error()};
  auto index = int32_at(row, 3);
  if (!index) return Error{index.error()};
  auto path = text_at(row, 4);
  if (!path) return Error{path.error()};
  auto start = real_at(row, 5);
  if (!start) return Error{start.error()};
  auto end = real_at(row, 6);
  if (!end) return Error{end.error()};
  auto duration = real_at(row, 7);
  if (!duration) return Error{duration.error()};
  auto source = optional_text_at(row, 8);
  if (!source) return Error{source.error()};
  auto created = optional_text_at(row, 9);
  if (!created) return Error{created.error()};
  // The row is filled only after all ten columns have passed, so a bad column never yields a
  // partly filled row.
  r.id = std::move(*id);
  r.transcript_id = std::move(*transcript);
  r.channel_index = *channel;
  r.chunk_index = *index;
  r.file_path = std::move(*path);
  r.global_start_sec = *start;
  r.global_end_sec = *end;
  r.duration_sec = *duration;
  r.source_file = std::move(*source);
  r.created_at = std::move(*created);
  return r;
}

// An absent text becomes an explicit null, so the key stays present in the output.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Both statements in kCreate carry IF NOT EXISTS, so a repeated call leaves existing rows alone.
Result<void> ensure_audio_chunks_table(Db& db) { return db.exec(kCreate); }

Result<AudioChunkInsert> read_audio_chunk_insert(const nlohmann::json& value,
                                                 const std::vector<std::string>& repeated_keys) {
  // The numbers passed to the field readers below are positions in this list, so 0 is channelIndex
  // and 6 is sourceFile, the one field marked false and read as optional.
  auto fields = RecordFields::read(value, "AudioChunkInsert",
                                   {{"channelIndex", true}, {"chunkIndex", true}, {"filePath", true},
                                    {"globalStartSec", true}, {"globalEndSec", true},
                                    {"durationSec", true}, {"sourceFile", false}},
                                   repeated_keys);
  if (!fields) return Error{fields.error()};
  AudioChunkInsert chunk;
  auto channel = fields->int32(0);
  if (!channel) return Error{channel.error()};
  auto index = fields->int32(1);
  if (!index) return Error{index.error()};
  auto path = fields->text(2);
  if (!path) return Error{path.error()};
  auto start = fields->number(3);
  if (!start) return Error{start.error()};
  auto end = fields->number(4);
  if (!end) return Error{end.error()};
  auto duration = fields->number(5);
  if (!duration) return Error{duration.error()};
  auto source = fields->optional_text(6);
  if (!source) return Error{source.error()};
  // Values are matched to members by position. Start, end and duration are all doubles, so
  // swapping two of them would still compile.
  return AudioChunkInsert{*channel, *index, std::move(*path), *start, *end, *duration, std::move(*source)};
}

nlohmann::ordered_json to_json(const AudioChunkInsert& c) {
  nlohmann::ordered_json out;
  out["channelIndex"] = c.channel_index;
  out["chunkIndex"] = c.chunk_index;
  out["filePath"] = c.file_path;
  out["globalStartSec"] = c.global_start_sec;
  out["globalEndSec"] = c.global_end_sec;
  out["durationSec"] = c.duration_sec;
  out["sourceFile"] = optional_json(c.source_file);
  return out;
}

// ordered_json writes keys in the order they are assigned, so moving a line here changes the
// output.
nlohmann::ordered_json to_json(const AudioChunkRow& r) {
  nlohmann::ordered_json out;
  out["id"] = r.id;
  out["transcriptId"] = r.transcript_id;
  out["channelIndex"] = r.channel_index;
  out["chunkIndex"] = r.chunk_index;
  out["filePath"] = r.file_path;
  out["globalStartSec"] = r.global_start_sec;
  out["globalEndSec"] = r.global_end_sec;
  out["durationSec"] = r.duration_sec;
  out["sourceFile"] = optional_json(r.source_file);
  out["createdAt"] = optional_json(r.created_at);
  return out;
}

Result<void> save_audio_chunks(const std::string& transcript_id, const std::vector<AudioChunkInsert>& chunks) {
  auto db = open_chunks();
  if (!db) return Error{db.error()};
  // One transaction: a failing insert keeps the previous list instead of
  // leaving it half replaced.
  if (auto begun = db->exec("BEGIN IMMEDIATE"); !begun) return begun;
  // Undoes the delete and any inserts made so far, then hands back the failure that caused it. The
  // result of ROLLBACK itself is ignored so that it cannot hide that cause.
  auto rollback = [&](Result<void> failure) {
    (void)db->exec("ROLLBACK");
    return failure;
  };
  // The old rows must go first: saving position (-1, 0) again while its old row exists would break
  // the UNIQUE constraint.
  if (auto deleted = delete_rows(*db, transcript_id); !deleted) return rollback(deleted);
  auto insert = db->prepare(
      "INSERT INTO audio_chunks (id, transcriptId, channelIndex, chunkIndex, filePath, globalStartSec, "
      "globalEndSec, durationSec, sourceFile) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return rollback(Error{insert.error()});
  // With no chunks the loop does nothing and the delete alone is committed, so saving an empty
  // list clears the transcript.
  for (const auto& chunk : chunks) {
    // SQLite accepts new bindings on a statement that has run only after a reset.
    insert->reset();
    // Ids are drawn afresh on each save, so an id read earlier does not survive saving the same
    // list again.
    insert->bind(1, std::string_view(random_uuid_v4()));
    insert->bind(2, std::string_view(transcript_id));
    insert->bind(3, int64_t{chunk.channel_index});
    insert->bind(4, int64_t{chunk.chunk_index});
    insert->bind(5, std::string_view(chunk.file_path));
    insert->bind(6, chunk.global_start_sec);
    insert->bind(7, chunk.global_end_sec);
    insert->bind(8, chunk.duration_sec);
    insert->bind(9, chunk.source_file);
    if (auto done = insert->run(); !done) return rollback(done);
  }
  return db->exec("COMMIT");
}

Result<std::vector<AudioChunkRow>> get_audio_chunks(const std::string& transcript_id) {
  auto db = open_chunks();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare(
      "SELECT id, transcriptId, channelIndex, chunkIndex, filePath, globalStartSec, globalEndSec, "
      "durationSec, sourceFile, createdAt FROM audio_chunks WHERE transcriptId = ?1 "
      "ORDER BY channelIndex ASC, chunkIndex ASC");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(transcript_id));
  std::vector<AudioChunkRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    auto r = read_row(*stmt);
    if (!r) return Error{r.error()};
    rows.push_back(std::move(*r));
  }
  // Files are checked only after all rows have been read. A single failed stat, whatever its
  // reason, settles the result for the whole transcript.
  for (const auto& r : rows) {
    struct stat status;
    if (::stat(r.file_path.c_str(), &status) == 0) continue;
    spdlog::info(
        "[kiv:audio] get_audio_chunks: dropping stale rows for transcriptId={} (missing segment files on disk)",
        transcript_id);
    // Only rows are deleted; chunk files still on disk stay there. If the delete fails, the caller
    // gets that error and not an empty list.
    if (auto deleted = delete_rows(*db, transcript_id); !deleted) return Error{deleted.error()};
    return std::vector<AudioChunkRow>();
  }
  return rows;
}

}  // namespace kiv
