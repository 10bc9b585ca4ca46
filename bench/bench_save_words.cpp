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

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double elapsed_ms(F&& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The two sides take turns, each going first every other round, so that a
// change in the machine's load falls on both.
template <typename Ours, typename Reference>
std::pair<double, double> medians_ms(int runs, Ours&& ours, Reference&& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2) {
      a.push_back(elapsed_ms(ours));
      b.push_back(elapsed_ms(reference));
    } else {
      b.push_back(elapsed_ms(reference));
      a.push_back(elapsed_ms(ours));
    }
  }
  return {median(std::move(a)), median(std::move(b))};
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
    // A row for each side: SQLite rewrites a row in place, page by page
    // where its content changed, when the new record has the old one's size.
    // Each side writing after itself keeps that so for both, where writing
    // after the other (its completion time in another format) would cost a
    // whole new row on one side only.
    if (!db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES "
                 "('t1', 'hearing.flac', 'COMPLETED', '2026-01-01T00:00:00Z'), "
                 "('t2', 'hearing.flac', 'COMPLETED', '2026-01-01T00:00:00Z')")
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

  constexpr int kRuns = 15;
  std::printf("update_transcript_data, one row, median of %d taking turns with sqlite3\n", kRuns);
  for (int count : {5000, 10000, 30000}) {
    std::string text;
    const std::string words = hearing_words(count, &text);
    const std::string words_path = folder + "/words.json", text_path = folder + "/text.txt";
    std::ofstream(words_path, std::ios::binary) << words;
    std::ofstream(text_path, std::ios::binary) << text;

    const std::string sql =
        "UPDATE simple_transcripts SET completed_at = strftime('%Y-%m-%dT%H:%M:%fZ'), full_text = CAST(readfile('" +
        text_path + "') AS TEXT), raw_json = CAST(readfile('" + words_path + "') AS TEXT), rendered_text = CAST(readfile('" +
        text_path + "') AS TEXT) WHERE id = 't2'";
    std::string failure;
    const auto [ours, reference] = medians_ms(
        kRuns,
        [&] {
          kiv::Payload args(kiv::json{{"id", "t1"}, {"fullText", text}, {"rawJson", words}, {"renderedText", text}});
          std::promise<void> done;
          dispatcher.dispatch("update_transcript_data", std::move(args), [&](kiv::CommandResult r) {
            if (!r.ok()) failure = r.error();
            done.set_value();
          });
          done.get_future().wait();
        },
        [&] {
          const char* argv[] = {"sqlite3", db_path.c_str(), sql.c_str(), nullptr};
          pid_t pid;
          if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            int status;
            waitpid(pid, &status, 0);
          }
        });
    if (!failure.empty()) {
      std::fprintf(stderr, "update_transcript_data failed: %s\n", failure.c_str());
      return 1;
    }
    std::printf("  %6d words, %4.1f MB: command %7.1f ms, sqlite3 %7.1f ms, ratio %.2f (goal 2)\n", count,
                words.size() / 1e6, ours, reference, ours / reference);
  }
  return 0;
}
