#pragma once
// A loopback HTTP server on 127.0.0.1 that misbehaves the one way a test
// asks: a reply body of any size, made as it goes out (so a gigabyte costs
// the test nothing), a body trickled one byte at a time, or no answer at all.
// It logs the head of every request it saw, so that a test can tell whether
// a secret reached it. Whatever it is doing ends when it stops.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kiv::testing {

struct HostileReply {
  enum class Kind {
    Body,  // `head`, `fill` repeated, then `tail`: `size` bytes in all, with their length announced
    Trickle,  // `head`, then one `fill` byte each `interval`, never ending
    Silent,  // reads the request and never answers
  } kind = Kind::Body;
  int status = 200;
  std::string head = "{}";
  char fill = ' ';
  std::string tail;
  uint64_t size = 2;  // at least head and tail
  std::chrono::milliseconds interval{500};
};

// A JSON object of exactly `size` bytes: `start` (an object's opening keys
// and values, ending in a comma or "{") and one long text member "pad".
inline HostileReply json_of_size(uint64_t size, std::string start = "{") {
  HostileReply reply;
  reply.head = std::move(start) + R"("pad":")";
  reply.fill = 'a';
  reply.tail = "\"}";
  reply.size = size;
  return reply;
}

struct HostileRequest {
  std::string method;
  std::string target;
  std::multimap<std::string, std::string> headers;  // names lower-cased

  bool holds(std::string_view secret) const {
    if (target.find(secret) != std::string::npos) return true;
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.second.find(secret) != std::string::npos; });
  }
};

class HostileServer {
 public:
  explicit HostileServer(HostileReply reply = {}) : reply_(std::move(reply)) {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the hostile server cannot bind a loopback port");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be missed by the library.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HostileServer() {
    stop();
    listener_.join();
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // How the requests still to come are answered.
  void answer(HostileReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // How the next request is answered, before the standing reply: a call
  // that makes two requests misbehaves only in its second.
  void answer_once(HostileReply reply) {
    std::lock_guard lock(mutex_);
    once_.push_back(std::move(reply));
  }

  std::vector<HostileRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  size_t requests_holding(std::string_view secret) const {
    const auto seen = requests();
    return static_cast<size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const HostileRequest& r) { return r.holds(secret); }));
  }
  // Waits until `count` requests were logged; false when `limit` passed
  // first (the limit only keeps a broken test from hanging).
  bool wait_for_requests(size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }

 private:
  // Waits `delay`; false when the server stops meanwhile.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [this] { return stopping_; });
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    HostileRequest logged{request.method, request.target, {}};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      logged.headers.emplace(std::move(lower), value);
    }
    HostileReply reply;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(std::move(logged));
      if (once_.empty()) {
        reply = reply_;
      } else {
        reply = std::move(once_.front());
        once_.erase(once_.begin());
      }
    }
    changed_.notify_all();
    response.status = reply.status;

    switch (reply.kind) {
      case HostileReply::Kind::Silent:
        while (pause(std::chrono::hours(1))) {
        }
        return;
      case HostileReply::Kind::Trickle:
        response.set_chunked_content_provider(
            "application/json", [this, reply](size_t offset, httplib::DataSink& sink) {
              if (offset == 0) return sink.write(reply.head.data(), reply.head.size());
              return pause(reply.interval) && sink.write(&reply.fill, 1);
            });
        return;
      case HostileReply::Kind::Body: {
        const uint64_t size = std::max<uint64_t>(reply.size, reply.head.size() + reply.tail.size());
        response.set_content_provider(
            static_cast<size_t>(size), "application/json",
            [this, reply, size](size_t offset, size_t length, httplib::DataSink& sink) {
              if (stopped()) return false;
              std::string piece(std::min<size_t>(length, 1 << 16), reply.fill);
              const uint64_t tail_at = size - reply.tail.size();
              for (size_t i = 0; i < piece.size(); ++i) {
                const uint64_t at = offset + i;
                if (at < reply.head.size()) piece[i] = reply.head[at];
                else if (at >= tail_at) piece[i] = reply.tail[at - tail_at];
              }
              return sink.write(piece.data(), piece.size());
            });
        return;
      }
    }
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  HostileReply reply_;
  std::vector<HostileReply> once_;
  std::vector<HostileRequest> log_;
};

}  // namespace kiv::testing
