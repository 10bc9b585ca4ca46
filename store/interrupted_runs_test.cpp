/*
 * Checks that start-up marks cut-short transcription runs as failed, and does so only when no
 * other process holds the database. The fixture fills the table with one record per status in
 * kStatuses; tests then run settle_interrupted_runs or mark_interrupted_runs and compare each
 * record with its seed. Other processes are played by extra flock descriptors on the lock file.
 */
#include "store/interrupted_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>

#include "store/transcript.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// One seeded record, with its position in kStatuses giving its identifier. A new status needs only
// a new entry here, since the expected count and the checks are worked out from the list.
struct Seeded {
  const char* status;
  bool interrupted;  // whether start-up marks it failed
};

// What the page and the imports leave in `status`, and what arrives from elsewhere.
const std::vector<Seeded> kStatuses = {
    {"COMPLETED", false},
    {"ERROR", false},
    {"AUDIO_ONLY", false},
    {"PENDING", false},
    {"completed", false},
    {" ERROR\n", false},
    {"HUMAN_EDITING", false},
    {"EDIT_COMPLETED", false},
    {"FAILED", false},
    {"CANCELLED", false},
    {"", false},
    {"PROCESSING", true},
    {"whisperx-transcription-chunked", true},
    {"trm-4ch-split", true},
    {"AUDIO-TO-MP3", true},
    {"CONVERTING_AUDIO", true},
    {"TRANSCRIBED", true},
    {"LLM_PROCESSING", true},
    {"save-transcript", true},
};

class InterruptedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_db().value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    auto insert = db.prepare(
                        "INSERT INTO simple_transcripts (id, filename, status, created_at, error_message, completed_at) "
                        "VALUES (?1, 'a.mp3', ?2, '2025-01-01', ?3, ?4)")
                      .value();
    // One statement serves all rows. reset also clears the bindings, so the error text and time
    // bound for "ERROR" (t1) do not carry over to "AUDIO_ONLY" (t2), whose columns stay NULL.
    for (size_t i = 0; i < kStatuses.size(); ++i) {
      insert.bind(1, std::string_view(id(i)));
      insert.bind(2, std::string_view(kStatuses[i].status));
      // A settled failure keeps its own reason and time.
      if (std::string_view(kStatuses[i].status) == "ERROR") {
        insert.bind(3, std::string_view("Upload failed: 500"));
        insert.bind(4, std::string_view("2025-01-02T00:00:00+00:00"));
      }
      ASSERT_TRUE(insert.run().ok());
      insert.reset();
    }
  }

  static std::string id(size_t i) { return "t" + std::to_string(i); }

  // Each record's status and error text after the start-up, by identifier.
  std::map<std::string, Transcript> records() {
    std::map<std::string, Transcript> out;
    for (auto& t : get_all_transcripts().value()) out.emplace(t.id, t);
    return out;
  }

  // Settled records must keep their status exactly as stored: " ERROR\n" keeps its blanks and
  // "completed" its lower case, although both are matched in trimmed upper case.
  void expect_only_runs_marked() {
    auto after = records();
    ASSERT_EQ(after.size(), kStatuses.size());
    for (size_t i = 0; i < kStatuses.size(); ++i) {
      const Seeded& seeded = kStatuses[i];
      const Transcript& t = after.at(id(i));
      SCOPED_TRACE(::testing::Message() << '"' << seeded.status << '"');
      if (seeded.interrupted) {
        EXPECT_EQ(t.status, "ERROR");
        EXPECT_EQ(t.error_message, kRunInterrupted);
        EXPECT_TRUE(t.completed_at) << "the failure is stamped";
      } else {
        EXPECT_EQ(t.status, seeded.status);
        if (std::string_view(seeded.status) == "ERROR") {
          EXPECT_EQ(t.error_message, "Upload failed: 500");
          EXPECT_EQ(t.completed_at, "2025-01-02T00:00:00+00:00");
        } else {
          EXPECT_EQ(t.error_message, std::nullopt);
        }
      }
    }
  }

  size_t interrupted_count() const {
    size_t n = 0;
    // A bool adds 0 or 1, so this counts the entries marked true: 8 of the 19.
    for (const auto& s : kStatuses) n += s.interrupted;
    return n;
  }

  // Must follow the name DatabaseClaim builds; otherwise the tests would lock a different file and
  // meet no conflict.
  std::string lock_file() const { return database_path().value().string() + "-lock"; }

  testing::TempHome home;
};

TEST_F(InterruptedRuns, TheOnlyProcessMarksRunsFailedAndLeavesSettledRecords) {
  auto claim = settle_interrupted_runs();
  EXPECT_TRUE(claim.sole());
  expect_only_runs_marked();

  auto db = open_db().value();
  // The marked records now read "ERROR", which is itself settled, so a repeat changes nothing.
  EXPECT_EQ(mark_interrupted_runs(db).value(), 0) << "a second sweep finds nothing left going";
}

TEST_F(InterruptedRuns, TheCountIsTheNumberOfRecordsMarked) {
  auto db = open_db().value();
  // Calls the sweep directly, without a claim, because settle_interrupted_runs logs the number but
  // does not return it.
  EXPECT_EQ(mark_interrupted_runs(db).value(), static_cast<int>(interrupted_count()));
  expect_only_runs_marked();
}

TEST_F(InterruptedRuns, RunsAreLeftAloneWhileAnotherProcessUsesTheDatabase) {
  // Another running Kivaro holds its claim (a lock of its own on the file).
  const int other = ::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file, not to the process, so this separate descriptor conflicts
  // with the claim just as another process would. Being shared, it refuses the exclusive try but
  // lets the claim's shared lock through without waiting.
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  {
    // The inner block ends this claim, and with it its lock, before the next start is tried; a
    // claim still held would keep that one from being sole.
    auto claim = settle_interrupted_runs();
    EXPECT_FALSE(claim.sole());
    auto after = records();
    for (size_t i = 0; i < kStatuses.size(); ++i) EXPECT_EQ(after.at(id(i)).status, kStatuses[i].status);
  }
  ::close(other);

  // Once it has ended, the next start settles them; its claim then lets
  // later starts in beside it, and keeps them from settling.
  auto claim = settle_interrupted_runs();
  // sole() tells how the claim was taken and stays true after the lock has been turned into a
  // shared one.
  EXPECT_TRUE(claim.sole());
  expect_only_runs_marked();
  const int later = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(later, 0);
  // LOCK_NB makes a conflict fail at once; a blocking call would hang the test if the claim were
  // still exclusive.
  EXPECT_EQ(::flock(later, LOCK_SH | LOCK_NB), 0) << "the claim is shared once settled";
  EXPECT_NE(::flock(later, LOCK_EX | LOCK_NB), 0) << "a later start is not alone";
  ::close(later);
}

// Uses a plain TEST because the InterruptedRuns fixture would already have created a database. The
// claim is sole even so, since the lock file is separate from the database.
TEST(InterruptedRunsAtFirstStart, NoDatabaseIsMade) {
  testing::TempHome home;
  auto claim = settle_interrupted_runs();
  EXPECT_TRUE(claim.sole());
  EXPECT_FALSE(fs::exists(home.data_db()));
}

}  // namespace
}  // namespace kiv
