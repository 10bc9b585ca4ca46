// get_all_transcripts through the dispatcher (read, map, serialise as the
// page receives it) against the sqlite3 program reading the same rows as
// JSON, on 200 transcripts with about 100 KB of words each.

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/words_fixture.h"
#include "core/command_table.h"
#include "core/json_text.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/temp_home.h"

// Fills a database with 200 rows, binds the store commands to a dispatcher, then times the command
// and an sqlite3 process on the same rows, 15 runs each, and prints both medians and their ratio.
// The rows have to be committed before either side is timed, because sqlite3 reads them from a
// process of its own. A ratio below 1 means the dispatcher was quicker.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's samples as they were. With 15 samples the index is
// 7, the eighth smallest; an even count gives the upper of the middle two. There must be at least
// one sample.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Times each run by itself, so that one slow run, such as a first one on cold caches, cannot pull
// the result as it would an average.
template <typename F>
double time_ms(int runs, F&& body) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_ms(samples);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  kiv::testing::TempHome home;
  {
    auto db = kiv::open_db().value();
    if (!kiv::ensure_transcripts_table(db).ok()) return 1;
    // ?4 stands twice in the values, so full_text and rendered_text get the same 20,000 bytes from
    // one bind.
    auto insert = db.prepare(
                        "INSERT INTO simple_transcripts (id, filename, status, created_at, full_text, "
                        "raw_json, rendered_text, word_count_initial, word_count_final, duration) "
                        "VALUES (?1, ?2, 'COMPLETED', ?3, ?4, ?5, ?4, 2000, 2000, 700.5)")
                      .value();
    // One transaction around all the inserts; otherwise SQLite would commit each row separately.
    db.exec("BEGIN");
    for (int i = 0; i < 200; ++i) {
      std::string words = kiv::bench::words_json(i);
      insert.bind(1, std::string_view("id-" + std::to_string(i)));
      insert.bind(2, std::string_view("hearing-" + std::to_string(i) + ".trm"));
      // 10 to 59, so the seconds have two digits and sort as text in time order; the values repeat
      // every 50 rows.
      insert.bind(3, std::string_view("2025-01-01T00:00:" + std::to_string(10 + i % 50)));
      insert.bind(4, std::string_view(words.substr(0, 20000)));
      insert.bind(5, std::string_view(words));
      if (!insert.run().ok()) return 1;
      insert.reset();
    }
    db.exec("COMMIT");
  }

  boost::asio::thread_pool workers(1);
  auto table = kiv::command_table();
  kiv::CommandBinder binder(table);
  kiv::bind_store_commands(binder);
  kiv::Dispatcher dispatcher(std::move(table), workers);

  size_t bytes = 0;
  const double ours = time_ms(15, [&] {
    dispatcher.dispatch("get_all_transcripts", kiv::json::object(), [&](kiv::CommandResult r) {
      bytes = kiv::to_json_text(r.value()).size();
    });
  });

  std::string columns;
  {
    auto db = kiv::open_db().value();
    // LIMIT 0 gives the table's column names without reading a row.
    auto stmt = db.prepare("SELECT * FROM simple_transcripts LIMIT 0").value();
    for (int i = 0; i < stmt.column_count(); ++i)
      if (stmt.column_name(i) != "adhoc_steps") columns += (columns.empty() ? "" : ",") + stmt.column_name(i);
  }
  const std::string db_path = kiv::database_path().value().string();
  const std::string sql = "SELECT " + columns + " FROM simple_transcripts ORDER BY created_at DESC";
  const double reference = time_ms(15, [&] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child still writes all its JSON, but to /dev/null, so no terminal slows it down.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sqlite3", "-json", db_path.c_str(), sql.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status;
      // Waiting here makes the sample cover the child's whole life, process start included.
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  });

  std::printf("get_all_transcripts, 200 transcripts, %.1f MB of JSON answered\n", bytes / 1e6);
  std::printf("  dispatcher (read, map, serialise): %8.1f ms (median of 15)\n", ours);
  std::printf("  sqlite3 -json (same rows):         %8.1f ms (median of 15)\n", reference);
  std::printf("  ratio ours/sqlite3:                %8.2f\n", ours / reference);
  return 0;
}
