// update_transcript_data with a 3-hour hearing's 30,000 words, through the
// dispatcher as the shell hands it a call (the word list a string argument,
// as it arrives beside the call's JSON), against the sqlite3 program writing
// the same row from the same texts.

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/command_table.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/temp_home.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double median_ms(int runs, F&& body) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Words as the page stores them: the editor's fields, speakers, origins.
std::string hearing_words(int count, std::string* text) {
  std::string out = "[";
  double t = 0;
  for (int i = 0; i < count; ++i) {
    char word[320];
    std::snprintf(word, sizeof word,
                  "%s{\"word\":\"w\\u00f6rd%d\",\"start\":%.3f,\"end\":%.3f,\"punctuation\":\"\",\"isFiller\":false,"
                  "\"isCorrected\":false,\"speaker\":\"Counsel \\\"%d\\\"\",\"confidence\":0.9%d,\"channel\":%d,"
                  "\"tokenOrigin\":\"whisperx\",\"confirmed\":%s}",
                  i ? "," : "", i % 5000, t, t + 0.3, i % 4, i % 10, i % 4, i % 3 ? "false" : "true");
    out += word;
    *text += (i ? " " : "") + std::string("w\xc3\xb6rd") + std::to_string(i % 5000);
    t += 0.36;
  }
  return out + "]";
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  kiv::testing::TempHome home;
  {
    auto db = kiv::open_db().value();
    if (!kiv::ensure_transcripts_table(db).ok()) return 1;
    if (!db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) "
                 "VALUES ('t1', 'hearing.flac', 'COMPLETED', '2026-01-01T00:00:00Z')")
             .ok())
      return 1;
  }
  boost::asio::thread_pool workers(1);
  auto table = kiv::command_table();
  kiv::CommandBinder binder(table);
  kiv::bind_store_commands(binder);
  kiv::Dispatcher dispatcher(std::move(table), workers);
  const std::string db_path = kiv::database_path().value().string();
  const std::string folder = std::filesystem::path(db_path).parent_path().string();

  std::printf("update_transcript_data, one row, median of 9\n");
  for (int count : {5000, 10000, 30000}) {
    std::string text;
    const std::string words = hearing_words(count, &text);
    const std::string words_path = folder + "/words.json", text_path = folder + "/text.txt";
    std::ofstream(words_path, std::ios::binary) << words;
    std::ofstream(text_path, std::ios::binary) << text;

    std::string failure;
    const double ours = median_ms(9, [&] {
      kiv::Payload args(kiv::json{{"id", "t1"}, {"fullText", text}, {"rawJson", words}, {"renderedText", text}});
      std::promise<void> done;
      dispatcher.dispatch("update_transcript_data", std::move(args), [&](kiv::CommandResult r) {
        if (!r.ok()) failure = r.error();
        done.set_value();
      });
      done.get_future().wait();
    });
    if (!failure.empty()) {
      std::fprintf(stderr, "update_transcript_data failed: %s\n", failure.c_str());
      return 1;
    }
    const std::string sql =
        "UPDATE simple_transcripts SET completed_at = strftime('%Y-%m-%dT%H:%M:%fZ'), full_text = CAST(readfile('" +
        text_path + "') AS TEXT), raw_json = CAST(readfile('" + words_path + "') AS TEXT), rendered_text = CAST(readfile('" +
        text_path + "') AS TEXT) WHERE id = 't1'";
    const double reference = median_ms(9, [&] {
      const char* argv[] = {"sqlite3", db_path.c_str(), sql.c_str(), nullptr};
      pid_t pid;
      if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
      }
    });
    std::printf("  %6d words, %4.1f MB: command %7.1f ms, sqlite3 %7.1f ms, ratio %.2f (goal 2)\n", count,
                words.size() / 1e6, ours, reference, ours / reference);
  }
  return 0;
}
