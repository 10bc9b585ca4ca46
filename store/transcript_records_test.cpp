/*
 * Checks the three row writes against a real SQLite file: what they store, which rows they leave
 * alone and which error text they pass on. The fixture opens one connection and makes the table,
 * and the writes run on that connection. Results are read back either with plain SQL on the same
 * connection or through get_transcript, which opens its own.
 */
#include "store/transcript_records.h"

#include <gtest/gtest.h>

#include "store/transcript.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/store_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

// The writes on a real database file of the test's own.
class TranscriptRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_db();
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(*opened);
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
  }
  json value(const std::string& sql) { return testing::query_value(db, sql); }

  // Declared before db on purpose: members are destroyed in reverse order, so the connection goes
  // before the home its file belongs to.
  testing::TempHome home;
  Db db;
};

TEST_F(TranscriptRecords, ANewRecordHoldsItsFiveValuesAndTheTableDefaultsElsewhere) {
  // Texts that would break a statement built from text go in as they are.
  const NewTranscriptRecord record{"t1", "O'Neil \"Hearing\".trm", "AUDIO_ONLY", "2025-03-04T09:15:02.123+00:00",
                                   "Judge: X'); DROP TABLE simple_transcripts; --\nKnown Speakers: Ana, Ben"};
  ASSERT_TRUE(create_transcript_record(db, record).ok());
  // Reads over a second connection, so the row must already be committed to the file, not just
  // visible to db.
  auto read = get_transcript("t1");
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(*read);
  const Transcript& t = **read;
  EXPECT_EQ(t.filename, record.filename);
  EXPECT_EQ(t.status, "AUDIO_ONLY");
  EXPECT_EQ(t.created_at, record.created_at);
  EXPECT_EQ(t.case_metadata, record.case_metadata);
  EXPECT_FALSE(t.file_url);
  EXPECT_FALSE(t.source_file_path);
  EXPECT_FALSE(t.channel_files);
  EXPECT_EQ(value("SELECT COUNT(*) FROM simple_transcripts"), 1);

  const NewTranscriptRecord empty_facts{"t2", "b.wav", "AUDIO_ONLY", "2025", ""};
  ASSERT_TRUE(create_transcript_record(db, empty_facts).ok());
  EXPECT_EQ(value("SELECT case_metadata FROM simple_transcripts WHERE id = 't2'"), "") << "empty, not NULL";

  // Same identifier, different filename: the insert must fail, and the query below shows that it
  // did not replace the first row's filename.
  auto taken = create_transcript_record(db, {"t1", "c.wav", "AUDIO_ONLY", "2026", ""});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "UNIQUE constraint failed: simple_transcripts.id");
  EXPECT_EQ(value("SELECT filename FROM simple_transcripts WHERE id = 't1'"), record.filename);
}

TEST_F(TranscriptRecords, AudioPathsAndTheFileUrlChangeOnlyTheirRow) {
  ASSERT_TRUE(create_transcript_record(db, {"t1", "a.trm", "AUDIO_ONLY", "2025", ""}).ok());
  ASSERT_TRUE(create_transcript_record(db, {"t2", "b.trm", "AUDIO_ONLY", "2025", ""}).ok());
  struct Step {
    const char* what;
    std::function<Result<void>()> write;
    json file_url, source_file_path;  // of t1 afterwards
  };
  // The steps share one database and build on each other. The second replaces file_url but keeps
  // /src/a.trm from the first, and the last two expect exactly what the second left. "T1" differs
  // from "t1" only in letter case, so a comparison that ignored case would write /x and /y into
  // the row and fail the third step.
  const std::vector<Step> steps = {
      {"both paths", [&] { return set_transcript_audio_paths(db, "t1", "/rec/a'1.trm", "/src/a.trm"); },
       "/rec/a'1.trm", "/src/a.trm"},
      {"the mix only", [&] { return set_transcript_file_url(db, "t1", "/split/all_mix.mp3"); },
       "/split/all_mix.mp3", "/src/a.trm"},
      {"an identifier without a row",
       [&] { return set_transcript_audio_paths(db, "T1", "/x", "/y"); }, "/split/all_mix.mp3", "/src/a.trm"},
      {"an identifier without a row, mix only", [&] { return set_transcript_file_url(db, "t3", "/x"); },
       "/split/all_mix.mp3", "/src/a.trm"},
  };
  for (const auto& step : steps) {
    auto done = step.write();
    ASSERT_TRUE(done.ok()) << step.what << ": " << done.error();
    EXPECT_EQ(value("SELECT file_url FROM simple_transcripts WHERE id = 't1'"), step.file_url) << step.what;
    EXPECT_EQ(value("SELECT source_file_path FROM simple_transcripts WHERE id = 't1'"), step.source_file_path)
        << step.what;
    // A count of 1 says two things at once: t2 still exists and its file_url is still NULL.
    EXPECT_EQ(value("SELECT COUNT(*) FROM simple_transcripts WHERE file_url IS NULL AND id = 't2'"), 1)
        << "the other row is untouched: " << step.what;
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM simple_transcripts"), 2) << "updates never add a row";
}

TEST_F(TranscriptRecords, AFailingStatementGivesTheDatabasesText) {
  // The writes do not make the table again, so with it gone each one fails and must hand back
  // SQLite's own message unchanged.
  ASSERT_TRUE(db.exec("DROP TABLE simple_transcripts").ok());
  EXPECT_EQ(create_transcript_record(db, {"t1", "a", "AUDIO_ONLY", "2025", ""}).error(),
            "no such table: simple_transcripts");
  EXPECT_EQ(set_transcript_audio_paths(db, "t1", "/a", "/a").error(), "no such table: simple_transcripts");
  EXPECT_EQ(set_transcript_file_url(db, "t1", "/a").error(), "no such table: simple_transcripts");
}

}  // namespace
}  // namespace kiv
