// Drives LLVMFuzzerTestOneInput where libFuzzer is not at hand (gcc): the
// seed files of the folders given, then mutations of them from a generator
// with a fixed seed, so a run can be repeated. Takes libFuzzer's
// -max_total_time=SECONDS (60 by default) and -runs=N. An input that makes
// the sanitizers stop the run is written to crash-fls-<number> first.

#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Runs the fuzz target on each seed as it stands, then on mutants until the run count or the
// deadline is reached. main owns the pool of inputs: mutate draws its starting text and its
// splices from there, and some of the mutants go back in, so changes can build up over many
// rounds. Before each call main points current at the input, which is how the death callback finds
// the bytes to save.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Caps mutants only; a longer seed still runs whole in the first pass.
constexpr size_t kMaxLength = 16 * 1024;
constexpr size_t kMaxPool = 2000;

// Pieces of the format, so mutations reach the parser's branches.
const char* const kTokens[] = {
    "<note>",
    "</note>",
    "<time>",
    "</time>",
    "<text>",
    "</text>",
    "<location>",
    "</location>",
    "<date>",
    "</date>",
    "<dateCreated>",
    "<description>",
    "</description>",
    "Magistrate",
    "Pros",
    "CO",
    "MON",
    "magistrate",
    "prosecutor",
    "clerk",
    "monitor",
    "Seq",
    "charge",
    "Matter:",
    "matter",
    "\n",
    "\r\n",
    ">",
    "<",
    "</",
    " ",
    "\xE2\x84\xAA",
    "\xC2\xA0",
    "\xE3\x80\x80",
    "\xFF",
    "\xE2\x82",
};

// Borrowed, not owned: it points into the pool during the seed pass and at main's input
// afterwards, so the string has to stay in place while the target runs.
const std::string* current = nullptr;
unsigned long long executions = 0;

// Runs as the process dies. The count goes up only after a call returns, so the number in the name
// is how many inputs passed before this one: a failure on the very first gives crash-fls-0.
void write_current_input() {
  if (!current) return;
  const std::string name = "crash-fls-" + std::to_string(executions);
  std::ofstream(name, std::ios::binary) << *current;
  std::fprintf(stderr, "fuzz_loop: the failing input is in %s\n", name.c_str());
}

// Applies one to four random edits, each to the result of the one before. The pool must not be
// empty, as the splice takes an element from it.
std::string mutate(std::string input, const std::vector<std::string>& pool,
                   std::mt19937_64& random) {
  // A number from 0 to n - 1, or 0 when n is 0, which avoids a remainder by zero.
  const auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  const int steps = 1 + static_cast<int>(pick(4));
  for (int step = 0; step < steps; ++step) {
    const size_t at = pick(input.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: input.insert(at, 1, static_cast<char>(pick(256))); break;
      // Erases up to 16 bytes; std::string stops at the end of the text, and when at is the size
      // nothing goes.
      case 2: input.erase(at, 1 + pick(16)); break;
      case 3: input.insert(at, kTokens[pick(std::size(kTokens))]); break;
      case 4: {  // repeat a piece, as in a long file
        const size_t length = 1 + pick(64);
        // Copied out first, since the inserts below shift the text. At most 31 copies of 64 bytes
        // are added, 1,984 bytes in one step.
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-max_total_time=", 0) == 0) {
      seconds = std::stod(arg.substr(16));
    } else if (arg.rfind("-runs=", 0) == 0) {
      runs = std::stoull(arg.substr(6));
    } else if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "fuzz_loop: ignoring %s\n", arg.c_str());
    } else {
      for (const auto& entry : fs::directory_iterator(arg)) {
        std::ifstream in(entry.path(), std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  // With no seeds, one empty input keeps the remainders by pool.size() below from dividing by
  // zero.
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
  // A run count, when given, replaces the time limit. Seeds count towards it, but all of them run
  // even if there are more than N.
  const auto go_on = [&] {
    return runs ? executions < runs : std::chrono::steady_clock::now() < deadline;
  };
  std::string input;
  while (go_on()) {
    input = mutate(pool[random() % pool.size()], pool, random);
    current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++executions;
    // Without coverage to tell the interesting ones, keep a share of them.
    if (executions % 16 == 0) {
      // Seeds are never overwritten: once the pool is full, only the slots after them are
      // replaced. With 5 seeds the index is 5 + (0 to 1994), so 5 to 1999.
      if (pool.size() < kMaxPool)
        pool.push_back(input);
      else if (seeds < kMaxPool)
        pool[seeds + random() % (kMaxPool - seeds)] = input;
    }
  }
  // From here on a death, such as a leak report at exit, must not save an input that passed or
  // read a string already destroyed.
  current = nullptr;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz_loop: %llu executions in %.0f s from %zu seeds, no failure\n", executions, took,
              seeds);
  return 0;
}
