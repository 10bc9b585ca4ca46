#include "waveform/file_server.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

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

struct FileServer::Impl {
  std::string origin;
  httplib::Server http;
  std::thread thread;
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
    const auto count = req.params.count("path");
    if (count != 1) {
      res.status = 400;
      res.set_content(std::string("Failed to deserialize query string: ") +
                          (count == 0 ? "missing field `path`" : "duplicate field `path`"),
                      "text/plain");
      return;
    }
    const std::string path = req.get_param_value("path");
    cors(res);
    if (!is_absolute_request_path(path)) {
      if (!head) spdlog::info("[kiv:audio] file server path invalid (not absolute)");
      return plain(res, 400, "Invalid path");
    }
    std::error_code ec;
    if (!is_served_extension(path) || !fs::is_regular_file(path, ec)) return plain(res, 404, "Not found");
    const auto size = fs::file_size(path, ec);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (ec || !*file) {
      const std::string reason = ec ? ec.message() : std::strerror(errno);
      spdlog::info("[kiv:audio] file server {}NOT_FOUND path={} err={}", head ? "HEAD " : "", path, reason);
      return plain(res, 404, "Not found");
    }
    // A range that starts past the end cannot be served.
    for (const auto& [first, last] : req.ranges) {
      if (first >= 0 && static_cast<uint64_t>(first) >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
    }
    if (!head) {
      res.set_header("Cache-Control", "no-cache");
      spdlog::info("[kiv:audio] file server OK path={} size={}", path, size);
    }
    // Streamed from disk in blocks: memory stays flat however long the file.
    res.set_content_provider(
        static_cast<size_t>(size), file_content_type(path),
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
          std::vector<char> buffer(std::min<size_t>(length, 256 * 1024));
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          const auto got = file->gcount();
          if (got <= 0) return false;
          return sink.write(buffer.data(), static_cast<size_t>(got));
        });
  }
};

FileServer::FileServer(std::string page_origin) : impl_(std::make_unique<Impl>()) {
  impl_->origin = std::move(page_origin);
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

  const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                              : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    const int error = errno;
    return err(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  impl_->port = bound;
  impl_->thread = std::thread([impl] { impl->http.listen_after_bind(); });
  return bound;
}

void FileServer::stop() {
  if (!impl_) return;
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void start_local_file_server(const std::string& page_origin) {
  // Lives as long as the program: nothing stops it.
  auto* server = new FileServer(page_origin);
  auto started = server->start(kFileServerPort);
  if (!started) {
    spdlog::error("[kiv:audio] local file server bind failed: {}", started.error());
    delete server;
    return;
  }
  spdlog::info("[kiv:audio] local file server listening on port {}", kFileServerPort);
}

}  // namespace kiv
