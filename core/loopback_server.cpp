#include "core/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so that a stopping server is noticed.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// Set while the accept loop hands over a connection beyond the cap: the task
// then only closes its socket.
thread_local bool t_refusing_connection = false;

void close_socket(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// The library's accept loop hands each connection over as a task that owns
// its socket. Beyond the cap the task still runs, at once and in refusing
// mode, since dropping it would leak the socket.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  ConnectionQueue(size_t threads, size_t max_connections) : max_connections_(max_connections) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }

  void enqueue(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (open_ < max_connections_) {
        ++open_;
        tasks_.push_back(std::move(task));
        ready_.notify_one();
        return;
      }
    }
    t_refusing_connection = true;
    task();
    t_refusing_connection = false;
  }

  // Runs what is still queued (each closes its connection) and ends.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      std::lock_guard lock(mutex_);
      --open_;
    }
  }

  const size_t max_connections_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t open_ = 0;
  bool stopping_ = false;
};

void to_ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// One connection's socket as the library reads and writes it. Reads fail
// once the request's deadline has passed, however the bytes trickle in.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const std::atomic<socket_t>& listener, std::chrono::microseconds write_timeout)
      : sock_(sock), listener_(listener), write_timeout_(write_timeout) {}

  // Waits for the first bytes of the next request, up to `idle`: false when
  // the client is gone or quiet that long, or the server stops.
  bool wait_for_request(std::chrono::microseconds idle) {
    if (begin_ < end_) return true;
    if (!wait(POLLIN, Clock::now() + idle)) return false;
    return fill() > 0;
  }

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  bool is_readable() const override { return begin_ < end_ || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!wait(POLLIN, deadline_)) return -1;
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) to_ip_and_port(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) to_ip_and_port(addr, ip, port);
  }

  socket_t socket() const override { return sock_; }

 private:
  // Whether the socket is ready for `events` before `until` (readiness
  // includes a closed or failed connection, which the next call reports).
  bool wait(short events, Clock::time_point until) const {
    for (;;) {
      if (listener_ == INVALID_SOCKET) return false;
      const auto now = Clock::now();
      if (now >= until) return false;
      const auto slice = std::min<Clock::duration>(until - now, kWaitSlice);
      pollfd fd{sock_, events, 0};
      const int ready =
          ::poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  ssize_t fill() {
    begin_ = end_ = 0;
    ssize_t got;
    do {
      got = ::recv(sock_, buffer_, sizeof buffer_, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) end_ = static_cast<size_t>(got);
    return got;
  }

  const socket_t sock_;
  const std::atomic<socket_t>& listener_;
  const std::chrono::microseconds write_timeout_;
  Clock::time_point deadline_ = Clock::now();
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

LoopbackServer::LoopbackServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionQueue(limits_.threads, limits_.max_connections); };
  set_pre_routing_handler(nullptr);
}

httplib::Server& LoopbackServer::set_pre_routing_handler(HandlerWithResponse handler) {
  return httplib::Server::set_pre_routing_handler(
      [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        // The library hands its own request object over as const; without
        // this header it leaves the answer as it is.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return handler ? handler(req, res) : HandlerResponse::Unhandled;
      });
}

LoopbackServer::~LoopbackServer() { shut_down(); }

void LoopbackServer::serve_in_background() {
  // The library listens with a backlog of 5, so a burst of connections
  // beyond it waits a second for the client to retry; Linux takes a second
  // listen() as a new backlog.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, static_cast<int>(limits_.max_connections * 2));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    listen_after_bind();
    *ended = true;
  });
  while (!is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::shut_down() {
  stop();
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  if (t_refusing_connection) {
    close_socket(sock);
    return false;
  }
  using std::chrono::microseconds;
  using std::chrono::seconds;
  ConnectionStream stream(sock, svr_sock_, seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
  bool served = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.wait_for_request(seconds(keep_alive_timeout_sec_))) break;
    stream.set_deadline(Clock::now() + limits_.request_deadline);
    bool connection_closed = false;
    served = process_request(stream, left == 1, connection_closed, nullptr);
    if (!served || connection_closed) break;
  }
  close_socket(sock);
  return served;
}

bool same_secret(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < secret.size(); ++i)
    difference = difference | static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

}  // namespace kiv
