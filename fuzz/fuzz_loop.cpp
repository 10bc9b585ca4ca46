// Drives LLVMFuzzerTestOneInput where libFuzzer is not at hand (gcc, the
// sanitizer build): the seed files of the folders given, then mutations of
// them from a generator with a fixed seed, so a run can be repeated. Takes
// libFuzzer's -max_total_time=SECONDS (60 by default), -runs=N, -dict=FILE
// (pieces of the format spliced in by the mutations, in libFuzzer's
// dictionary form) and -artifact_prefix=PATH, and prints libFuzzer's count of
// executions. An input that makes the sanitizers stop the run is written to
// PATH + "crash-<number>" first.

#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLength = 16 * 1024;
constexpr size_t kMaxPool = 2000;

const std::string* current = nullptr;
unsigned long long executions = 0;
std::string artifact_prefix;

void write_current_input() {
  if (!current) return;
  const std::string name = artifact_prefix + "crash-" + std::to_string(executions);
  std::ofstream(name, std::ios::binary) << *current;
  std::fprintf(stderr, "fuzz_loop: the failing input is in %s\n", name.c_str());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dictionary's entries: one quoted text a line, optionally named
// (name="..."), with \\, \" and \xNN escapes; comments and blank lines
// are passed over. A line it cannot read stops the run.
std::vector<std::string> read_dictionary(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "fuzz_loop: cannot read the dictionary %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<std::string> tokens;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      std::fprintf(stderr, "fuzz_loop: %s:%d is not a dictionary entry\n", path.c_str(), number);
      std::exit(2);
    }
    std::string token;
    for (size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 == close) {
        token += line[i];
      } else if (line[i + 1] == 'x' && i + 3 < close && hex_digit(line[i + 2]) >= 0 && hex_digit(line[i + 3]) >= 0) {
        token += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
        i += 3;
      } else {
        token += line[++i];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string mutate(std::string input, const std::vector<std::string>& pool,
                   const std::vector<std::string>& tokens, std::mt19937_64& random) {
  const auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int step = 0; step < steps; ++step) {
    const size_t at = pick(input.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: input.insert(at, 1, static_cast<char>(pick(256))); break;
      case 2: input.erase(at, 1 + pick(16)); break;
      case 3:
        if (!tokens.empty()) input.insert(at, tokens[pick(tokens.size())]);
        break;
      case 4: {  // repeat a piece, as in a long file
        const size_t length = 1 + pick(64);
        const std::string piece = input.substr(at, length);
        for (size_t times = pick(32); times > 0; --times) input.insert(at, piece);
        break;
      }
      case 5: {  // splice in part of another input
        const std::string& other = pool[pick(pool.size())];
        const size_t from = pick(other.size() + 1);
        input.insert(at, other.substr(from, pick(other.size() - from + 1)));
        break;
      }
      default: input.resize(at); break;
    }
  }
  if (input.size() > kMaxLength) input.resize(kMaxLength);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  unsigned long long runs = 0;
  std::vector<std::string> pool;
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-max_total_time=", 0) == 0) {
      seconds = std::stod(arg.substr(16));
    } else if (arg.rfind("-runs=", 0) == 0) {
      runs = std::stoull(arg.substr(6));
    } else if (arg.rfind("-dict=", 0) == 0) {
      tokens = read_dictionary(arg.substr(6));
    } else if (arg.rfind("-artifact_prefix=", 0) == 0) {
      artifact_prefix = arg.substr(17);
    } else if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "fuzz_loop: ignoring %s\n", arg.c_str());
    } else {
      for (const auto& entry : fs::directory_iterator(arg)) {
        std::ifstream in(entry.path(), std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  if (pool.empty()) pool.emplace_back();
  __sanitizer_set_death_callback(write_current_input);

  std::mt19937_64 random(20240318);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  const size_t seeds = pool.size();
  for (size_t i = 0; i < seeds; ++i) {
    current = &pool[i];
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(pool[i].data()), pool[i].size());
    ++executions;
  }
  const auto go_on = [&] {
    return runs ? executions < runs : std::chrono::steady_clock::now() < deadline;
  };
  std::string input;
  while (go_on()) {
    input = mutate(pool[random() % pool.size()], pool, tokens, random);
    current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++executions;
    // Without coverage to tell the interesting ones, keep a share of them.
    if (executions % 16 == 0) {
      if (pool.size() < kMaxPool)
        pool.push_back(input);
      else if (seeds < kMaxPool)
        pool[seeds + random() % (kMaxPool - seeds)] = input;
    }
  }
  current = nullptr;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz_loop: %llu executions in %.0f s from %zu seeds, no failure\n", executions, took,
              seeds);
  // The line libFuzzer's final statistics give, which the run scripts read.
  std::printf("stat::number_of_executed_units: %llu\n", executions);
  return 0;
}
