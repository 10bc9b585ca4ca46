#pragma once
// Raw loopback connections for tests of how a server treats clients that are
// slow to send their request: one that trickles its head a byte at a time,
// each well within any per-read timeout, holds a connection for as long as it
// likes unless the server sets a deadline for the whole head.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kiv::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Whether the server closes the connection, sending nothing, within
  // `limit`: the bound only keeps a broken server from hanging the test.
  bool closed_by_server_within(std::chrono::milliseconds limit) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

  // Whether the server has given up on the request by now: it closed the
  // connection, maybe after an error answer.
  bool given_up_by_server() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
};

// `count` connections that send `head` and then one more header byte each
// `interval`, never ending the head, until stopped or given up by the server.
class TricklingClients {
 public:
  TricklingClients(int port, size_t count, const std::string& head,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(200)) {
    for (size_t i = 0; i < count; ++i) {
      connections_.push_back(std::make_unique<RawConnection>(port));
      connections_.back()->send(head + "X-Slow: ");
    }
    thread_ = std::thread([this, interval] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        size_t open = 0;
        for (auto& connection : connections_)
          if (!connection->given_up_by_server() && connection->send("a")) ++open;
        open_ = open;
        if (open == 0) break;
        stopped_.wait_for(lock, interval, [this] { return stopping_; });
      }
    });
  }
  ~TricklingClients() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

  // Waits until the server has given up on every connection, or `limit` has
  // passed; the limit only keeps a broken server from hanging the test.
  bool all_given_up_within(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (open_ == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  size_t open_ = SIZE_MAX;
  std::thread thread_;
};

}  // namespace kiv::testing
