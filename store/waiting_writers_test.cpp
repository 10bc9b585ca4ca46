// Every store waits for another connection's write instead of failing with
// "database is locked": a job's connection (peaks, probe) may be writing
// whenever the page saves something.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "testing/fixtures/fake_secret_store.h"
#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

class WaitingWriters : public testing::StoreFixture {
 protected:
  // Runs `write` while another connection holds the write lock for about
  // half a second, and gives back what `write` answered.
  template <typename Write>
  auto while_locked(Write&& write) {
    auto other = raw();
    EXPECT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(other.exec("COMMIT").ok());
    });
    auto result = write();
    holder.join();
    return result;
  }
};

TEST_F(WaitingWriters, EveryStoreWritesOnceTheOtherConnectionCommits) {
  {
    auto db = raw();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    ASSERT_TRUE(db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t1', 'a.wav', 'AUDIO_ONLY', '2026')").ok());
  }
  const json recipe = {{"id", "r1"}, {"name", "Mine"}, {"rowsJson", "[]"}};
  struct Case {
    const char* name;
    json args;
  };
  // Each write twice: the first creates a row, the second finds it.
  const Case cases[] = {
      {"save_setting", {{"key", "k"}, {"value", "v"}}},
      {"save_setting", {{"key", "k"}, {"value", "w"}}},
      {"save_saved_recipe", {{"input", recipe}}},
      {"save_saved_recipe", {{"input", recipe}}},
      {"save_audio_chunks", {{"transcriptId", "t1"}, {"chunks", json::array()}}},
      {"append_transcript_timing_event", {{"id", "t1"}, {"eventJson", R"({"step":"a"})"}}},
      {"update_transcript_error", {{"id", "t1"}, {"errorMessage", "x"}}},
      {"delete_saved_recipe", {{"id", "r1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = while_locked([&] { return call(c.name, c.args); });
    EXPECT_TRUE(result.ok()) << result.error();
  }

  testing::FakeSecretStore secrets;
  for (int pass = 0; pass < 2; ++pass) {
    UserSettings settings;
    settings.email = "a@example.com";
    auto saved = while_locked([&] { return update_user_settings(secrets, settings); });
    EXPECT_TRUE(saved.ok()) << saved.error();
  }
}

}  // namespace
}  // namespace kiv
