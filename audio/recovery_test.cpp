/*
 * Plays a start-up after a crash: the tests fill a temporary home and temp folder with what a
 * killed process would leave, run recover_interrupted_work, then check which files and records
 * changed. Ownership is set through process ids, where the id of a child that has ended stands for
 * a dead owner and the test's own id for a live one. The fixture points TMPDIR into the temporary
 * home, so files planted there are the ones the scan meets.
 */
#include "audio/recovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/folders.h"
#include "store/db.h"
#include "store/transcript.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended, so nothing owns its files any more.
long ended_pid() {
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test. The wait is needed as well: until it is reaped, an ended child still answers
  // signal 0, and process_alive would take it for running.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Creates the parent folders first, so nested paths can be written without other set-up.
void write(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class Recovery : public ::testing::Test {
 protected:
  Recovery() {
    temp = home.root() / "tmp";
    fs::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
  }
  // Runs before the members are destroyed, so TMPDIR stops pointing into the home before the home
  // itself goes.
  ~Recovery() override { unsetenv("TMPDIR"); }

  // A failed ASSERT here returns from this helper and not from the test that called it.
  void add_record(const std::string& id) {
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    auto stmt = db.prepare(
        "INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES (?1, 'h.trm', 'AUDIO_ONLY', '2026')");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, std::string_view(id));
    ASSERT_TRUE(stmt->run().ok());
  }
  // A transcript folder left by process `pid` in the middle of a split.
  fs::path cut_short(const std::string& id, long pid) {
    // The record decides which way recovery goes: with a dead owner's mark and no record, the
    // whole folder would be removed and nothing marked ERROR.
    add_record(id);
    const fs::path dir = get_transcript_dir(id).value();
    write(dir / ".preparing", std::to_string(pid) + "\n");
    write(dir / "trm_split" / "h_0011" / "ch1_raw.wav");
    write(dir / "trm_split" / "h_0011" / "all_mix_raw.wav");
    // Matches neither "_raw.wav" nor ".partial", so it must outlive the clean-up around it.
    write(dir / "trm_split" / "h_0011" / "ch1.mp3");
    write(dir / "h.trm.partial");
    return dir;
  }

  testing::TempHome home;
  fs::path temp;
};

TEST_F(Recovery, WorkOfAProcessThatIsGoneIsCleanedAndItsRecordMarked) {
  const long dead = ended_pid();
  const fs::path cut = cut_short("t-dead", dead);
  const fs::path running = cut_short("t-running", ::getpid());
  const std::string owner = std::to_string(dead) + "_";
  write(temp / ("kiv_concat_" + owner + "a.txt"));
  // For a folder, recovery removes the partial files inside and keeps the folder, so ch1_raw.wav
  // goes and ch1.mp3 stays.
  write(temp / ("kiv_channels_" + owner + "1_ab" ) / "ch1_raw.wav");
  write(temp / ("kiv_channels_" + owner + "1_ab") / "ch1.mp3");
  write(temp / ("kiv_concat_" + owner_tag() + "b.txt"));
  // "kiv_seg_" is not among the owned prefixes, so owner_of gives nullopt and the 0 after it is
  // not read as a process id.
  write(temp / "kiv_seg_0_5_ab.wav");
  write(temp / "someone-elses.txt");

  const RecoveryReport report = recover_interrupted_work();
  EXPECT_EQ(report.records_marked, 1);

  auto marked = get_transcript("t-dead").value();
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status, "ERROR");
  EXPECT_EQ(marked->error_message.value_or(""), kPreparationCutShort);
  EXPECT_FALSE(fs::exists(cut / ".preparing"));
  EXPECT_FALSE(fs::exists(cut / "trm_split" / "h_0011" / "ch1_raw.wav"));
  EXPECT_FALSE(fs::exists(cut / "trm_split" / "h_0011" / "all_mix_raw.wav"));
  EXPECT_FALSE(fs::exists(cut / "h.trm.partial"));
  EXPECT_TRUE(fs::exists(cut / "trm_split" / "h_0011" / "ch1.mp3")) << "finished results stay";

  EXPECT_EQ(get_transcript("t-running").value()->status, "AUDIO_ONLY") << "a live process's work is its own";
  EXPECT_TRUE(fs::exists(running / ".preparing"));
  EXPECT_TRUE(fs::exists(running / "trm_split" / "h_0011" / "ch1_raw.wav"));

  EXPECT_FALSE(fs::exists(temp / ("kiv_concat_" + owner + "a.txt")));
  EXPECT_FALSE(fs::exists(temp / ("kiv_channels_" + owner + "1_ab") / "ch1_raw.wav"));
  EXPECT_TRUE(fs::exists(temp / ("kiv_channels_" + owner + "1_ab") / "ch1.mp3"));
  EXPECT_TRUE(fs::exists(temp / ("kiv_concat_" + owner_tag() + "b.txt")));
  EXPECT_TRUE(fs::exists(temp / "kiv_seg_0_5_ab.wav")) << "cut segments are results";
  EXPECT_TRUE(fs::exists(temp / "someone-elses.txt"));

  // The first run removed the mark of t-dead, and the mark of t-running still names a live
  // process, so neither folder is handled again.
  EXPECT_EQ(recover_interrupted_work().records_marked, 0) << "a second start-up finds nothing";
}

TEST_F(Recovery, AnImportKilledWhileCopyingLeavesNothingBehind) {
  // No add_record here: the lookup succeeds but finds no record, which is the case where recovery
  // removes the folder whole.
  const fs::path dir = get_transcript_dir("t-copy").value();
  write(dir / ".preparing", std::to_string(ended_pid()) + "\n");
  write(dir / "source" / ".h.trm.partial", "half a copy");
  recover_interrupted_work();
  EXPECT_FALSE(fs::exists(dir)) << "the import wrote no record, so its folder goes";
  EXPECT_FALSE(get_transcript("t-copy").value());
}

TEST_F(Recovery, AMarkLivesAsLongAsThePreparation) {
  const fs::path mark = get_transcript_dir("t1").value() / ".preparing";
  {
    PreparationMark preparing("t1");
    // The constructor writes through a temporary stream that is closed at the end of its
    // statement, so the id can be read back at once.
    std::ifstream in(mark);
    long pid = 0;
    in >> pid;
    EXPECT_EQ(pid, ::getpid());
  }
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace kiv
