#pragma once
// The local file server through which the page fetches audio:
// http://127.0.0.1:17620/files?path=...&key=...

#include <memory>
#include <string>

#include "core/loopback_server.h"
#include "core/result.h"

namespace kiv {

inline constexpr int kFileServerPort = 17620;

// The served extensions (lower case) and their content types.
bool is_served_extension(const std::string& path);
std::string file_content_type(const std::string& path);
// Begins with "/" or has a drive letter ("C:...").
bool is_absolute_request_path(const std::string& path);

class FileServer {
 public:
  // Answers only requests whose Host is 127.0.0.1:PORT or localhost:PORT and
  // whose Origin, when present, is `page_origin`; a file only to a request
  // whose query carries `key` (the run's secret, which the page is handed).
  FileServer(std::string page_origin, std::string key, ConnectionLimits limits = {});
  ~FileServer();
  // Binds 127.0.0.1:port (0 picks one) and serves on a thread of its own.
  Result<int> start(int port);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:17620 and serves on a detached thread until the program
// ends, answering requests that carry `key`. A failure to bind is logged and
// the program goes on without it.
void start_local_file_server(const std::string& page_origin, const std::string& key);

}  // namespace kiv
