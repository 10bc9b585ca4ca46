// The measuring side of the proofreader benchmark in the real window, run by
// bench_proofreader_window.sh inside a virtual display and a private session
// bus. It holds no opinion on the page: it seeds a hearing, clicks where it
// is told, and watches the screen and the kernel's accounts of the window's
// processes.
//
//   probe seed ID SECONDS WORDS MEDIA_DIR
//       a COMPLETED four-channel row: MEDIA_DIR/all_mix.mp3 plays, ch0..ch3.mp3
//       are the channel files, WORDS generated words over SECONDS
//   probe open PID CLICK_X CLICK_Y WIDTH HEIGHT (--box X Y W H | --atspi HELPER)
//       clicks, then grabs the window's area of the screen as often as it can
//       and samples the processes' CPU until they have been quiet for 1.5 s;
//       prints when the text box first showed the pixels it ends with
//       ("text_ms"), when the screen last changed by more than a caret
//       ("settled_ms"; below the navigation bar "page_settled_ms") and when
//       the processes went quiet ("cpu_quiet_ms")
//   probe quiet PID     returns once the processes have been quiet for 1.5 s
//   probe cpu PID SECONDS
//       the processes' CPU over SECONDS in cores, by process and by the
//       busiest threads, then their resident memory (PSS and RSS)
//
// The processes are PID and all its descendants (WebKit's web and network
// processes, and any ffmpeg the shell starts).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "store/db.h"
#include "store/transcripts_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the hearing's row

// Courtroom speech, enough of it that paragraphs do not repeat word for word.
const char* const kVocabulary[] = {
    "the", "court", "counsel", "witness", "your", "honour", "submits", "that", "evidence", "was", "given",
    "on", "the", "fourth", "of", "march", "and", "i", "recall", "applicant", "respondent", "affidavit",
    "sworn", "exhibit", "tab", "page", "paragraph", "objection", "sustained", "overruled", "please",
    "proceed", "with", "question", "answer", "yes", "no", "at", "home", "evening", "sister", "car",
    "police", "officer", "statement", "recorded", "interview", "transcript", "hearing", "adjourned",
    "morning", "afternoon", "recess", "minutes", "order", "sought", "entirety", "ground", "appeal",
    "decision", "reasons", "judgment", "reserved", "crown", "defence", "accused", "bail", "surety",
    "conditions", "curfew", "residence", "employment", "income", "children", "custody", "access",
    "schedule", "agreement", "contract", "breach", "damages", "notice", "motion", "filed", "served",
    "record", "brief", "authorities", "case", "law", "section", "subsection", "statute", "regulation",
    "a", "an", "is", "it", "not", "we", "they", "he", "she", "were", "had", "have", "been", "would",
    "could", "should", "because", "before", "after", "during", "while", "into", "from", "about"};

std::string generated_words(double seconds, int count) {
  std::string out = "[";
  out.reserve(static_cast<size_t>(count) * 120);
  const double step = (seconds - 10.0) / count;
  const size_t vocabulary = sizeof kVocabulary / sizeof kVocabulary[0];
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  // Turns of 8 to 90 words; the bench talks most, the others answer it.
  const int turn_order[] = {0, 1, 0, 2, 0, 3, 1, 2};
  int turn = 0, left = 0, channel = 0;
  for (int i = 0; i < count; ++i) {
    if (left == 0) {
      channel = turn_order[turn++ % 8];
      left = 8 + static_cast<int>(next() % 83);
    }
    --left;
    const double start = 1.0 + i * step;
    char word[256];
    std::snprintf(word, sizeof word,
                  "%s{\"word\":\"%s\",\"start\":%.3f,\"end\":%.3f,\"speaker\":\"CHANNEL_%d\",\"channel\":%d,"
                  "\"confidence\":0.%02u}",
                  i ? "," : "", kVocabulary[next() % vocabulary], start, start + step * 0.8, channel, channel,
                  60 + next() % 40);
    out += word;
  }
  return out + "]";
}

std::string plain_text(const std::string& words_json) {
  std::string text;
  const std::string key = "\"word\":\"";
  for (size_t at = words_json.find(key); at != std::string::npos; at = words_json.find(key, at)) {
    at += key.size();
    const size_t end = words_json.find('"', at);
    if (!text.empty()) text += ' ';
    text += words_json.substr(at, end - at);
  }
  return text;
}

int seed(const std::string& id, double seconds, int count, const std::string& media) {
  auto db = kiv::open_db();
  if (!db || !kiv::ensure_transcripts_table(*db).ok()) {
    std::fprintf(stderr, "could not open the database\n");
    return 1;
  }
  const std::string words = generated_words(seconds, count);
  const std::string text = plain_text(words);
  const std::string mix = media + "/all_mix.mp3";
  std::string channels, config;
  const char* const names[] = {"Judge", "Counsel", "Respondent", "Witness"};
  for (int c = 0; c < 4; ++c) {
    const std::string path = media + "/ch" + std::to_string(c) + ".mp3";
    channels += (c ? ",\"" : "\"") + path + "\"";
    config += std::string(c ? "," : "") + "{\"index\":" + std::to_string(c) + ",\"label\":\"" + names[c] +
              "\",\"path\":\"" + path + "\",\"enabled\":true,\"volume\":1}";
  }
  char files[4096];
  std::snprintf(files, sizeof files,
                "{\"allMixPath\":\"%s\",\"channelAnalysis\":null,\"channelCount\":4,\"channelLayout\":\"quad\","
                "\"channelPaths\":[%s],\"channelWavPaths\":[],\"duration\":%.3f,\"primaryChannel\":1}",
                mix.c_str(), channels.c_str(), seconds);
  auto insert = db->prepare(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, completed_at, file_url, source_file_path, "
      "full_text, raw_json, rendered_text, word_count_initial, word_count_final, duration, channel_files, "
      "channel_config) VALUES (?1, ?2, 'COMPLETED', '2026-03-02 09:15:00', '2026-03-02 09:40:00', ?3, ?4, ?5, ?6, "
      "?5, ?7, ?7, ?8, ?9, ?10)");
  if (!insert) {
    std::fprintf(stderr, "could not prepare the row: %s\n", insert.error().c_str());
    return 1;
  }
  insert->bind(1, std::string_view(id));
  insert->bind(2, std::string_view("Hearing " + id + ".trm"));
  insert->bind(3, std::string_view(mix));
  insert->bind(4, std::string_view(media + "/Hearing " + id + ".trm"));
  insert->bind(5, std::string_view(text));
  insert->bind(6, std::string_view(words));
  insert->bind(7, static_cast<int64_t>(count));
  insert->bind(8, seconds);
  insert->bind(9, std::string_view(files));
  insert->bind(10, std::string_view("[" + config + "]"));
  if (auto ran = insert->run(); !ran) {
    std::fprintf(stderr, "could not store the row: %s\n", ran.error().c_str());
    return 1;
  }
  std::printf("seeded %s: %.0f s, %d words, %.1f MB of words\n", id.c_str(), seconds, count, words.size() / 1e6);
  return 0;
}

// ---- the window's processes

struct ProcStat {
  std::string comm;
  pid_t parent = 0;
  uint64_t ticks = 0;  // utime + stime
};

std::optional<ProcStat> proc_stat(const std::string& path) {
  const std::string text = read_text(path);
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat stat;
  stat.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 13) fields.push_back(field);
  if (fields.size() < 13) return std::nullopt;
  stat.parent = std::stoi(fields[1]);
  stat.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  return stat;
}

// PID and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto stat = proc_stat("/proc/" + name + "/stat")) parents[std::stoi(name)] = stat->parent;
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, parent] : parents) {
    for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// The tree's CPU so far, in clock ticks; the tree itself looked up again now and then.
class TreeCpu {
 public:
  explicit TreeCpu(pid_t root) : root_(root) {}
  uint64_t ticks() {
    if (!last_lookup_ || ms_since(*last_lookup_) > 300) {
      tree_ = process_tree(root_);
      last_lookup_ = Clock::now();
    }
    uint64_t sum = 0;
    for (pid_t pid : tree_) {
      if (auto stat = proc_stat("/proc/" + std::to_string(pid) + "/stat")) last_[pid] = stat->ticks;
      sum += last_[pid];  // a process that ended keeps what it used
    }
    for (const auto& [pid, ticks] : last_)
      if (std::find(tree_.begin(), tree_.end(), pid) == tree_.end()) sum += ticks;
    return sum;
  }

 private:
  pid_t root_;
  std::vector<pid_t> tree_;
  std::map<pid_t, uint64_t> last_;
  std::optional<Clock::time_point> last_lookup_;
};

const double kTick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));

// Quiet: over the last 1.5 s, no 250-ms stretch in which the processes used
// more than 0.35 cores. An open page with its audio graph running idles at
// about a tenth of a core, in 10-ms clock ticks; loading work runs a core.
class QuietWatch {
 public:
  void sample(double ms, uint64_t ticks) { samples_.push_back({ms, ticks}); }
  // The end of the last busy stretch, once quiet has held 1.5 s after it.
  std::optional<double> quiet_since() const {
    if (samples_.empty()) return std::nullopt;
    const double now = samples_.back().ms;
    double last_busy = 0;
    size_t from = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
      while (samples_[i].ms - samples_[from].ms > 250) ++from;
      const double span = samples_[i].ms - samples_[from].ms;
      if (span >= 200 && (samples_[i].ticks - samples_[from].ticks) * kTick * 1000 > 0.35 * span)
        last_busy = samples_[i].ms;
    }
    if (now - last_busy >= 1500) return last_busy;
    return std::nullopt;
  }

 private:
  struct Sample {
    double ms;
    uint64_t ticks;
  };
  std::vector<Sample> samples_;
};

int quiet(pid_t root) {
  TreeCpu cpu(root);
  QuietWatch watch;
  const auto start = Clock::now();
  while (ms_since(start) < 300000) {
    watch.sample(ms_since(start), cpu.ticks());
    if (watch.quiet_since()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "the window's processes stayed busy for 5 minutes\n");
  return 1;
}

double smaps_field_mb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, length, field) == 0) return std::stod(line.substr(length)) / 1024.0;
  return 0;
}

struct Seen {
  std::string name;  // "process:thread"
  uint64_t ticks;
};

// Every thread of the processes, by "pid/tid".
std::map<std::string, Seen> thread_snapshot(const std::vector<pid_t>& tree) {
  std::map<std::string, Seen> threads;
  for (pid_t pid : tree) {
    auto process = proc_stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(dir, error)) {
      auto stat = proc_stat(task.path().string() + "/stat");
      if (!stat) continue;
      threads[std::to_string(pid) + "/" + task.path().filename().string()] = {
          (process ? process->comm : "?") + ":" + stat->comm, stat->ticks};
    }
  }
  return threads;
}

struct CpuShares {
  double total = 0;
  std::string by_process, by_thread;
};

// What each process and the five busiest threads used between two snapshots, in cores.
CpuShares cpu_shares(const std::map<std::string, Seen>& before, const std::map<std::string, Seen>& after, double wall) {
  std::map<std::string, double> by_process, by_thread;
  CpuShares shares;
  for (const auto& [key, seen] : after) {
    auto was = before.find(key);
    const double used = (seen.ticks - (was == before.end() ? 0 : was->second.ticks)) * kTick / wall;
    shares.total += used;
    by_process[seen.name.substr(0, seen.name.find(':'))] += used;
    by_thread[seen.name] += used;
  }
  for (const auto& [name, used] : by_process) {
    char part[128];
    std::snprintf(part, sizeof part, "%s%s %.3f", shares.by_process.empty() ? "" : ", ", name.c_str(), used);
    shares.by_process += part;
  }
  std::vector<std::pair<double, std::string>> busiest;
  for (const auto& [name, used] : by_thread) busiest.push_back({used, name});
  std::sort(busiest.rbegin(), busiest.rend());
  for (size_t i = 0; i < busiest.size() && i < 5 && busiest[i].first >= 0.005; ++i) {
    char part[160];
    std::snprintf(part, sizeof part, "%s%s %.3f", shares.by_thread.empty() ? "" : ", ", busiest[i].second.c_str(),
                  busiest[i].first);
    shares.by_thread += part;
  }
  return shares;
}

int cpu_report(pid_t root, double seconds) {
  const auto before = thread_snapshot(process_tree(root));
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const auto after = thread_snapshot(process_tree(root));
  const CpuShares shares = cpu_shares(before, after, ms_since(start) / 1000.0);
  std::printf("cores %.3f\nby_process %s\nby_thread %s\n", shares.total, shares.by_process.c_str(),
              shares.by_thread.c_str());
  double pss = 0, rss = 0;
  std::string memory;
  for (pid_t pid : process_tree(root)) {
    const double own = smaps_field_mb(pid, "Pss:");
    pss += own;
    rss += smaps_field_mb(pid, "Rss:");
    auto stat = proc_stat("/proc/" + std::to_string(pid) + "/stat");
    if (own >= 1) {
      char part[128];
      std::snprintf(part, sizeof part, "%s%s %.0f", memory.empty() ? "" : ", ", stat ? stat->comm.c_str() : "?", own);
      memory += part;
    }
  }
  std::printf("pss_mb %.1f\nrss_mb %.1f\npss_by_process %s\n", pss, rss, memory.c_str());
  return 0;
}

// ---- the screen

// The window's area of the screen, grabbed through shared memory where the
// server offers it.
class Screen {
 public:
  Screen(int width, int height) : width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    if (XShmQueryExtension(display_)) {
      image_ = XShmCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)),
                               DefaultDepth(display_, DefaultScreen(display_)), ZPixmap, nullptr, &shm_, width, height);
      if (image_) {
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        shared_ = XShmAttach(display_, &shm_);
        XSync(display_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
    }
  }
  ~Screen() {
    if (shared_) XShmDetach(display_, &shm_);
    if (image_) XDestroyImage(image_);
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The screen's pixels now, one 32-bit value each, row by row.
  const uint32_t* grab() {
    const Window root = DefaultRootWindow(display_);
    if (shared_) {
      XShmGetImage(display_, root, image_, 0, 0, AllPlanes);
      return reinterpret_cast<const uint32_t*>(image_->data);
    }
    if (plain_) XDestroyImage(plain_);
    plain_ = XGetImage(display_, root, 0, 0, width_, height_, AllPlanes, ZPixmap);
    return plain_ ? reinterpret_cast<const uint32_t*>(plain_->data) : nullptr;
  }
  int stride() const {
    const XImage* image = shared_ ? image_ : plain_;
    return image ? image->bytes_per_line / 4 : width_;
  }

  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    // Off the page's content, where no hover or tooltip changes what shows.
    XTestFakeMotionEvent(display_, -1, 1, height_ - 1, CurrentTime);
    XSync(display_, False);
  }

 private:
  int width_, height_;
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XImage* plain_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shared_ = false;
};

constexpr int kTile = 16;
// The navigation bar's height in the proofreader, a whole number of tiles.
constexpr int kNavbarHeight = 48;

struct Frame {
  double ms;
  std::vector<uint64_t> tiles;  // a hash of each tile
};

struct Tiles {
  int across, down;
};

std::vector<uint64_t> hash_tiles(const uint32_t* pixels, int stride, int width, int height, Tiles grid,
                                 std::vector<bool>* inked = nullptr) {
  std::vector<uint64_t> hashes(static_cast<size_t>(grid.across) * grid.down, 1469598103934665603ull);
  if (inked) inked->assign(hashes.size(), false);
  std::vector<uint32_t> first(hashes.size());
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const size_t tile = static_cast<size_t>(y / kTile) * grid.across + x / kTile;
      const uint32_t pixel = row[x] & 0xffffff;
      hashes[tile] = (hashes[tile] ^ pixel) * 1099511628211ull;
      if (inked) {
        if (y % kTile == 0 && x % kTile == 0) first[tile] = pixel;
        else if (pixel != first[tile]) (*inked)[tile] = true;
      }
    }
  }
  return hashes;
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<Box> box_from_helper(const std::string& helper) {
  const std::string command = "ATSPI_ACT_WAIT=30 '" + helper + "' kivaro entry 'Segment text' extents";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  Box box;
  const int read = std::fscanf(out, "%d %d %d %d", &box.x, &box.y, &box.w, &box.h);
  pclose(out);
  if (read != 4) return std::nullopt;
  return box;
}

int open_transcript(pid_t root, int click_x, int click_y, int width, int height, std::optional<Box> box,
                    const std::string& helper) {
  Screen screen(width, height);
  if (!screen.ok()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Tiles grid{(width + kTile - 1) / kTile, (height + kTile - 1) / kTile};
  TreeCpu cpu(root);
  QuietWatch watch;
  std::vector<Frame> frames;
  const uint32_t* before = screen.grab();
  if (!before) return 1;
  frames.push_back({-1, hash_tiles(before, screen.stride(), width, height, grid)});
  const auto threads_before = thread_snapshot(process_tree(root));
  screen.click(click_x, click_y);
  const auto start = Clock::now();
  double grab_ms = 0;
  int grabs = 0;
  // Without a box given, the accessibility bus is asked for it meanwhile: the
  // page may idle while it waits on the shell, so quiet alone does not mean
  // that its text is up.
  std::optional<Box> found;
  std::atomic<bool> asked{box.has_value()};
  std::thread asking;
  if (!box) asking = std::thread([&] {
    found = box_from_helper(helper);
    asked = true;
  });
  // Until quiet, at least 2 s, and a tenth of the screen changed: the page
  // may wait on a read before it starts drawing.
  while (ms_since(start) < 300000) {
    const double at = ms_since(start);
    const uint32_t* pixels = screen.grab();
    if (!pixels) return 1;
    frames.push_back({at, hash_tiles(pixels, screen.stride(), width, height, grid)});
    grab_ms += ms_since(start) - at;
    ++grabs;
    watch.sample(ms_since(start), cpu.ticks());
    size_t changed = 0;
    for (size_t t = 0; t < frames[0].tiles.size(); ++t) changed += frames.back().tiles[t] != frames[0].tiles[t];
    if (ms_since(start) > 2000 && asked && changed * 10 > frames[0].tiles.size() && watch.quiet_since()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (asking.joinable()) asking.join();
  if (!box) box = found;
  const CpuShares shares = cpu_shares(threads_before, thread_snapshot(process_tree(root)), 1.0);
  const auto quiet_at = watch.quiet_since();
  if (!quiet_at) {
    std::fprintf(stderr, "the window did not settle within 5 minutes; CPU seconds by thread: %s\n",
                 shares.by_thread.c_str());
    return 1;
  }
  // The screen as it ends.
  std::vector<bool> inked;
  const uint32_t* last = screen.grab();
  const auto final_tiles = hash_tiles(last, screen.stride(), width, height, grid, &inked);
  if (!box) {
    std::fprintf(stderr, "no segment text box on the accessibility bus\n");
    return 1;
  }
  // The text box's tiles that hold ink at the end, fully inside the window.
  std::vector<size_t> text_tiles;
  for (int ty = (box->y + kTile - 1) / kTile; (ty + 1) * kTile <= std::min(box->y + box->h, height); ++ty)
    for (int tx = (box->x + kTile - 1) / kTile; (tx + 1) * kTile <= std::min(box->x + box->w, width); ++tx)
      if (tx >= 0 && ty >= 0 && inked[static_cast<size_t>(ty) * grid.across + tx])
        text_tiles.push_back(static_cast<size_t>(ty) * grid.across + tx);
  if (text_tiles.size() < 4) {
    std::fprintf(stderr, "the segment text box %d %d %d %d holds no text on screen\n", box->x, box->y, box->w, box->h);
    return 1;
  }
  // Shown: nine tenths of those tiles as they end (a caret or a highlight may differ).
  const auto shown = [&](const Frame& frame) {
    size_t same = 0;
    for (size_t tile : text_tiles) same += frame.tiles[tile] == final_tiles[tile];
    return same * 10 >= text_tiles.size() * 9;
  };
  if (shown(frames[0])) {
    std::fprintf(stderr, "the segment text box %d %d %d %d showed the same before the click\n", box->x, box->y,
                 box->w, box->h);
    return 1;
  }
  std::optional<double> text_ms;
  double last_change_ms = 0;
  Box last_change;
  size_t last_change_tiles = 0;
  // The same below the navigation bar: the bar's own flip from the library's
  // items to the header's chips is an animation of about a second that starts
  // with the click, so it is told apart from the proofreader settling.
  double last_page_change_ms = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (!text_ms && shown(frames[i])) text_ms = frames[i].ms;
    // A change of more than a caret's few tiles, the page's scrollbar at the
    // right edge left aside: it fades in and out on its own.
    size_t changed = 0, changed_below_bar = 0;
    Box area{width, height, 0, 0};
    for (size_t t = 0; t < final_tiles.size(); ++t) {
      if (frames[i].tiles[t] == frames[i - 1].tiles[t] || static_cast<int>(t % grid.across) == grid.across - 1) continue;
      ++changed;
      const int x = static_cast<int>(t % grid.across) * kTile, y = static_cast<int>(t / grid.across) * kTile;
      changed_below_bar += y >= kNavbarHeight;
      area = {std::min(area.x, x), std::min(area.y, y), std::max(area.w, x + kTile), std::max(area.h, y + kTile)};
    }
    if (changed_below_bar > 3) last_page_change_ms = frames[i].ms;
    if (changed > 3) {
      last_change_ms = frames[i].ms;
      last_change = {area.x, area.y, area.w - area.x, area.h - area.y};
      last_change_tiles = changed;
    }
  }
  if (!text_ms) {
    std::fprintf(stderr, "the segment text (%zu tiles of %d %d %d %d) never showed as it ends\n", text_tiles.size(),
                 box->x, box->y, box->w, box->h);
    return 1;
  }
  std::printf("text_ms %.0f\nsettled_ms %.0f\ncpu_quiet_ms %.0f\n", *text_ms, std::max(*text_ms, last_change_ms),
              *quiet_at);
  std::printf("page_settled_ms %.0f\n", std::max(*text_ms, last_page_change_ms));
  std::printf("last_change %d %d %d %d (%zu tiles)\n", last_change.x, last_change.y, last_change.w, last_change.h,
              last_change_tiles);
  std::printf("cpu_seconds %.2f\ncpu_by_process %s\ncpu_by_thread %s\n", shares.total, shares.by_process.c_str(),
              shares.by_thread.c_str());
  std::printf("box %d %d %d %d\ngrabs %d\ngrab_ms %.1f\n", box->x, box->y, box->w, box->h, grabs, grab_ms / grabs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "seed") return seed(args[1], std::stod(args[2]), std::stoi(args[3]), args[4]);
  if (args.size() == 2 && args[0] == "quiet") return quiet(std::stoi(args[1]));
  if (args.size() == 3 && args[0] == "cpu") return cpu_report(std::stoi(args[1]), std::stod(args[2]));
  if (args.size() >= 8 && args[0] == "open") {
    std::optional<Box> box;
    std::string helper;
    if (args[6] == "--box" && args.size() == 11)
      box = Box{std::stoi(args[7]), std::stoi(args[8]), std::stoi(args[9]), std::stoi(args[10])};
    else if (args[6] == "--atspi" && args.size() == 8)
      helper = args[7];
    else
      goto usage;
    return open_transcript(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]),
                           std::stoi(args[5]), box, helper);
  }
usage:
  std::fprintf(stderr,
               "usage: %s seed ID SECONDS WORDS MEDIA_DIR | quiet PID | cpu PID SECONDS |\n"
               "       open PID CLICK_X CLICK_Y WIDTH HEIGHT (--box X Y W H | --atspi HELPER)\n"
               "(run through bench_proofreader_window.sh)\n",
               argv[0]);
  return 2;
}
