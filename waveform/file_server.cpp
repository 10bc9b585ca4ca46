#include "waveform/file_server.h"
#include "core/files.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace kiv {

namespace fs = std::filesystem;

namespace {

std::string lower_extension_of(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

constexpr const char* kPlain = "text/plain; charset=utf-8";

// How often the request's own query names `name`. The library's reader keeps
// a name=value pair that repeats an earlier one exactly only once, so a key
// or path given twice the same way would read as given once.
size_t query_count(const httplib::Request& req, std::string_view name) {
  const size_t mark = req.target.find('?');
  size_t count = 0;
  if (mark != std::string::npos) {
    const std::string query = req.target.substr(mark + 1);
    httplib::detail::split(query.data(), query.data() + query.size(), '&', [&](const char* b, const char* e) {
      const std::string pair(b, e);
      const std::string key = pair.substr(0, pair.find('='));
      if (httplib::detail::decode_url(key, true) == name) ++count;
    });
  }
  // Whichever counts more: the library's reading, should the target be missing.
  return std::max(count, req.params.count(std::string(name)));
}

}  // namespace

bool is_served_extension(const std::string& path) {
  static const char* const kServed[] = {"mp3", "wav", "m4a", "trm", "aac", "flac", "ogg", "opus", "webm"};
  const std::string ext = lower_extension_of(path);
  for (const char* served : kServed)
    if (ext == served) return true;
  return false;
}

std::string file_content_type(const std::string& path) {
  const std::string ext = lower_extension_of(path);
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "trm") return "audio/aac";
  return "application/octet-stream";
}

bool is_absolute_request_path(const std::string& path) {
  return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

namespace {

// An open file the server answers from; closed when the last response using
// it is done.
struct OpenFile {
  int fd = -1;
  uint64_t size = 0;
  std::vector<char> buffer;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens exactly the file a path resolves to (every link followed), when that
// is a regular file with a served extension. Fails with the system's reason,
// or with an empty text for a file that is simply not served.
Result<std::shared_ptr<OpenFile>> open_served_file(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return err(ec.message());
  // The name that counts is the target's: a link named x.mp3 can point anywhere.
  if (!is_served_extension(target.string())) return err("");
  // O_NOFOLLOW: the target must not have become a link since it was resolved.
  // O_NONBLOCK: a FIFO must not hold the thread; it is refused below.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return err(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return err("");
  file->size = static_cast<uint64_t>(info.st_size);
  return file;
}

// What a request's Range header asks of a file of `size` bytes, as the one
// range of first and last byte that the library is handed, clamped to the
// file; nullopt when it cannot be served (several ranges are not served).
std::optional<httplib::Range> satisfiable_range(const httplib::Ranges& ranges, uint64_t size) {
  if (ranges.size() != 1 || size == 0) return std::nullopt;
  const auto [first, last] = ranges.front();
  const auto end = static_cast<ssize_t>(size - 1);
  if (first < 0) {  // the last `last` bytes
    if (last <= 0) return std::nullopt;
    return httplib::Range{std::max<ssize_t>(0, end + 1 - last), end};
  }
  if (first > end) return std::nullopt;
  return httplib::Range{first, last < 0 ? end : std::min(last, end)};
}

}  // namespace

struct FileServer::Impl {
  explicit Impl(ConnectionLimits limits) : http(limits) {}

  std::string origin;
  std::string key;
  LoopbackServer http;
  int port = 0;

  void cors(httplib::Response& res) const {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "*");
  }

  void plain(httplib::Response& res, int status, const char* text) const {
    res.status = status;
    res.set_content(text, kPlain);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const bool head = req.method == "HEAD";
    // Without the run's secret nothing is told, not even whether a file exists.
    if (query_count(req, "key") != 1 || !same_secret(req.get_param_value("key"), key)) {
      res.status = 403;
      res.set_content("Forbidden", "text/plain");
      return;
    }
    const auto count = query_count(req, "path");
    if (count != 1) {
      res.status = 400;
      res.set_content(std::string("Failed to deserialize query string: ") +
                          (count == 0 ? "missing field `path`" : "duplicate field `path`"),
                      "text/plain");
      return;
    }
    const std::string path = req.get_param_value("path");
    cors(res);
    // The system would read the path only up to a NUL, past the extension checked here.
    if (path.find('\0') != std::string::npos) {
      if (!head) spdlog::info("[kiv:audio] file server path invalid (holds a NUL byte)");
      return plain(res, 400, "Invalid path");
    }
    if (!is_absolute_request_path(path)) {
      if (!head) spdlog::info("[kiv:audio] file server path invalid (not absolute)");
      return plain(res, 400, "Invalid path");
    }
    if (!is_served_extension(path)) return plain(res, 404, "Not found");
    auto opened = open_served_file(path);
    if (!opened) {
      if (!opened.error().empty())
        spdlog::info("[kiv:audio] file server {}NOT_FOUND path={} err={}", head ? "HEAD " : "", path, opened.error());
      return plain(res, 404, "Not found");
    }
    std::shared_ptr<OpenFile> file = std::move(*opened);
    if (!req.ranges.empty()) {
      auto range = satisfiable_range(req.ranges, file->size);
      if (!range) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
        return;
      }
      // The library serves the request's ranges as they stand (it neither
      // clamps nor checks them), so it is handed the checked one; the request
      // is the library's own non-const object.
      const_cast<httplib::Request&>(req).ranges = {*range};
    }
    if (!head) {
      res.set_header("Cache-Control", "no-cache");
      spdlog::info("[kiv:audio] file server OK path={} size={}", path, file->size);
    }
    if (file->size == 0) return res.set_content(std::string(), file_content_type(path));
    // Streamed from disk in blocks: memory stays flat however long the file.
    res.set_content_provider(
        static_cast<size_t>(file->size), file_content_type(path),
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
          file->buffer.resize(std::min<size_t>(length, 256 * 1024));
          const ssize_t got = ::pread(file->fd, file->buffer.data(), file->buffer.size(), static_cast<off_t>(offset));
          if (got <= 0) return false;
          return sink.write(file->buffer.data(), static_cast<size_t>(got));
        });
  }
};

FileServer::FileServer(std::string page_origin, std::string key, ConnectionLimits limits)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->origin = std::move(page_origin);
  impl_->key = std::move(key);
}

FileServer::~FileServer() { stop(); }

Result<int> FileServer::start(int port) {
  auto& http = impl_->http;
  Impl* impl = impl_.get();
  http.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    // Another site in the user's browser could reach this port through DNS
    // rebinding or a cross-origin read; only the page itself is answered.
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(impl->port);
    const bool own_host = host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    const bool own_origin = !req.has_header("Origin") || req.get_header_value("Origin") == impl->origin;
    if (own_host && own_origin) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  http.Get("/files", [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); });
  http.Options("/files", [impl](const httplib::Request&, httplib::Response& res) {
    impl->cors(res);
    res.set_header("Access-Control-Max-Age", "86400");
    res.status = 204;
  });
  auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD, OPTIONS");
  };
  http.Post("/files", not_allowed);
  http.Put("/files", not_allowed);
  http.Delete("/files", not_allowed);
  http.Patch("/files", not_allowed);

  // The library's default adds SO_REUSEPORT, with which a second instance
  // would share the port and take every other request: bind exclusively.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                              : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    const int error = errno;
    return err(os_error_text(error));
  }
  impl_->port = bound;
  impl_->http.serve_in_background();
  return bound;
}

void FileServer::stop() {
  if (impl_) impl_->http.shut_down();
}

void start_local_file_server(const std::string& page_origin, const std::string& key) {
  // Lives as long as the program: nothing stops it.
  auto* server = new FileServer(page_origin, key);
  auto started = server->start(kFileServerPort);
  if (!started) {
    spdlog::error("[kiv:audio] local file server bind failed: {}", started.error());
    delete server;
    return;
  }
  spdlog::info("[kiv:audio] local file server listening on port {}", kFileServerPort);
}

}  // namespace kiv
