// The local file server against nginx serving the same 100 MB file on
// loopback: 8 clients at once, each fetching the file 3 times.

#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "testing/fixtures/percent_encode.h"
#include "testing/fixtures/temp_home.h"
#include "waveform/file_server.h"

// Handed to posix_spawn so that nginx inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Megabytes per second for 8 clients each fetching `target` 3 times.
double throughput(int port, const std::string& target, const std::string& host) {
  // All eight threads add to this one counter, so it has to be atomic.
  std::atomic<size_t> bytes{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      for (int i = 0; i < 3; ++i) {
        // Each chunk is counted and dropped, so memory use stays flat and no disk write enters the
        // timing. Returning true keeps the transfer going.
        client.Get(target.c_str(), {{"Host", host}}, [&](const char*, size_t n) {
          bytes += n;
          return true;
        });
      }
    });
  }
  // The clock is read after the last join, so the time runs until the slowest client is done.
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 24 fetches of 104,857,600 bytes make about 2516.6 MB; in 2 seconds that is about 1258 MB/s.
  return bytes / 1e6 / seconds;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  if (!fs::exists("/usr/sbin/nginx")) {
    std::printf("bench_file_server: nginx is not installed (scripts/bench installs it); skipped\n");
    return 0;
  }
  kiv::testing::TempHome home;
  const fs::path file = home.root() / "hearing.mp3";
  {
    // The inner scope closes the stream, so the whole file is written out before either server
    // reads it.
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'a');
    for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // nginx's workers run as another user: let them read the file.
  fs::permissions(home.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  kiv::FileServer server("kiv://app", "bench-key");
  // The request URL, the Host header and nginx's port are all derived from the port returned here.
  const int port = server.start(0).value();

  const int nginx_port = port + 1;
  const fs::path conf = home.root() / "nginx.conf";
  // The temporary stream closes at the end of the statement, so the configuration is complete
  // before nginx starts. "daemon off" keeps nginx in the spawned process; otherwise `nginx` would
  // name a parent that has already exited, and the kill below would miss the server.
  std::ofstream(conf) << "daemon off; pid " << (home.root() / "nginx.pid").string() << "; error_log "
                      << (home.root() / "nginx.err").string() << ";\n"
                      << "events {}\nhttp { access_log off; sendfile on; server { listen 127.0.0.1:" << nginx_port
                      << "; root " << home.root().string() << "; } }\n";
  pid_t nginx;
  const char* argv[] = {"/usr/sbin/nginx", "-c", conf.c_str(), "-p", home.root().c_str(), nullptr};
  if (posix_spawn(&nginx, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  // posix_spawn returns once the process exists, not once it listens, so nginx gets half a second
  // to open its port.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The path travels as a query value and must be percent-encoded; the key matches the one given
  // to the server's constructor.
  const double ours = throughput(port, "/files?path=" + kiv::testing::percent_encode(file.string()) + "&key=bench-key", host);
  const double theirs = throughput(nginx_port, "/hearing.mp3", "127.0.0.1:" + std::to_string(nginx_port));
  kill(nginx, SIGTERM);
  // Waits for nginx to exit before `home`, which holds its configuration and pid file, is
  // destroyed.
  waitpid(nginx, nullptr, 0);
  std::printf("8 clients x 3 fetches of a 100 MB file on loopback\n");
  std::printf("  file server: %8.0f MB/s\n  nginx:       %8.0f MB/s\n  ratio:       %8.2f\n", ours, theirs, ours / theirs);
  return 0;
}
