#pragma once
// Waveform tests through the same command table and dispatcher the page
// uses, on a database of their own, with the store's commands bound too and
// any decoder the test chooses.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/command_table.h"
#include "core/json_text.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "testing/temp_home.h"
#include "waveform/peak_commands.h"

namespace kiv::testing {

class WaveformFixture : public ::testing::Test {
 protected:
  explicit WaveformFixture(std::shared_ptr<const AudioDecoder> decoder = ffmpeg_decoder()) {
    auto table = command_table();
    CommandBinder binder(table);
    bind_store_commands(binder);
    bind_waveform_commands(binder, std::move(decoder));
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), workers_);
  }

  CommandResult call(const std::string& name, json payload = json::object()) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, std::move(payload),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }))
        << name;
    return settled.get();
  }
  // The answer as the page receives it: compact JSON, or "error: " and the text.
  std::string answer_text(const std::string& name, json payload = json::object()) {
    auto result = call(name, std::move(payload));
    return result ? to_json_text(*result) : "error: " + result.error();
  }

  Db raw() { return Db::open(database_path().value()).value(); }
  void exec(const std::string& sql) {
    auto db = raw();
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // One value of a query, as JSON (null, integer, real or text).
  json query(const std::string& sql) {
    auto db = raw();
    auto stmt = db.prepare(sql);
    if (!stmt) return "error: " + stmt.error();
    auto row = stmt->step();
    if (!row || !*row) return "no row";
    switch (stmt->column_type(0)) {
      case SQLITE_NULL: return nullptr;
      case SQLITE_INTEGER: return stmt->column_int(0);
      case SQLITE_FLOAT: return stmt->column_double(0);
      default: return std::string(stmt->column_text(0));
    }
  }
  void insert_transcript(const std::string& id) {
    auto db = raw();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('" + id +
         "', 'court.trm', 'AUDIO_ONLY', '2024-05-01T09:00:00+00:00')");
  }

  TempHome home;

 private:
  boost::asio::thread_pool workers_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kiv::testing
