#pragma once
// The inference commands through the dispatcher the page uses, against the
// loopback stand-in, with the user's tokens in the real Secret Service (an
// account of the test's own) and a database in a temporary home.
//
// The tokens are secrets even here: assertions compare them through
// `shown_authorization` and `shown_secret`, which never print them, so that
// no saved test log holds one.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/command_table.h"
#include "core/pending_paths.h"
#include "inference/commands.h"
#include "store/user_settings.h"
#include "testing/hostile_server.h"
#include "testing/inference_standin.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace kiv::testing {

inline constexpr const char* kToken = "r8_standin_Token_9f2c41d7e0";
inline constexpr const char* kHfToken = "hf_standin_Diarise_5b7a03c2";

// What a request's Authorization says, in words that hold no token.
inline std::string shown_authorization(const LoggedRequest& request) {
  const auto value = request.header("Authorization");
  if (!value) return "absent";
  if (request.header_count("Authorization") != 1) return "given more than once";
  // The server drops trailing blanks of a header, so "Token " arrives as "Token".
  if (*value == "Token") return "Token <empty>";
  if (*value == std::string("Token ") + kToken) return "Token <the token>";
  if (*value == std::string("Token ") + kHfToken) return "Token <the diarisation token>";
  if (value->rfind("Token api-", 0) == 0) return *value;  // the tests' own argument tokens
  return "another value of " + std::to_string(value->size()) + " bytes";
}

// A value that may be a secret, shown by name only.
inline std::string shown_secret(const std::string& value) {
  if (value == kToken) return "<the token>";
  if (value == kHfToken) return "<the diarisation token>";
  if (value.find(kToken) != std::string::npos || value.find(kHfToken) != std::string::npos)
    return "<a text holding a token>";
  return value;
}

// A call's error as `shown_secret` shows it, or `if_ok`.
inline std::string shown_error(const CommandResult& result, const std::string& if_ok) {
  return result.ok() ? if_ok : shown_secret(result.error());
}

// The captured log lines but those of the database, which logs each file
// it opens.
inline std::vector<std::string> lines_of_this_folder(const LogCapture& logs) {
  std::vector<std::string> out;
  for (auto& line : logs.lines())
    if (line.rfind("info Opening database at: ", 0) != 0) out.push_back(line);
  return out;
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

class InferenceTest : public ::testing::Test {
 protected:
  InferenceTest() { bind(*secrets, config()); }
  ~InferenceTest() override { EXPECT_TRUE(secrets->remove_all().ok()); }

  static StandInScript accepting_the_token() {
    StandInScript script;
    script.token = kToken;
    return script;
  }
  // The commands' configuration: the stand-in's address, the standard limits.
  InferenceConfig config() const { return {standin.base_url(), HttpLimits{}}; }

  // Routes the commands to another secret store or configuration.
  void bind(SecretStore& store, InferenceConfig with) {
    auto table = command_table();
    CommandBinder binder(table);
    bind_inference_commands(binder, services, store, std::move(with));
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), workers_);
  }

  CommandResult call(const std::string& name, json payload) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, std::move(payload),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }
  std::string error_of(const std::string& name, json payload) {
    auto result = call(name, std::move(payload));
    return shown_secret(result.ok() ? "no error: " + result->dump() : result.error());
  }
  // The error of a call to a server that may hold it: waited for
  // generously, and past that the server is stopped so that the test ends.
  std::string error_within(const std::string& name, json payload, HostileServer& server) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, std::move(payload),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }));
    if (settled.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      server.stop();
      settled.wait();
      return "still waiting after 60 s";
    }
    auto result = settled.get();
    return shown_secret(result.ok() ? "no error: " + result->dump() : result.error());
  }
  // Limits under which a call's deadline passes within a second.
  static HttpLimits with_a_short_deadline() {
    HttpLimits limits;
    limits.longest_call = std::chrono::seconds(1);
    return limits;
  }
  // The short deadline for a reply that stalls; the normal one for a body,
  // which must meet its size cap however slowly a loaded machine sends it.
  static HttpLimits limits_for(const testing::HostileReply& reply) {
    return reply.kind == testing::HostileReply::Kind::Body ? HttpLimits{} : with_a_short_deadline();
  }

  // Stores the settings row with these tokens (nullopt: the field absent).
  void store_tokens(std::optional<std::string> replicate, std::optional<std::string> hf = std::nullopt) {
    UserSettings settings;
    settings.replicate_token = std::move(replicate);
    settings.hf_token = std::move(hf);
    auto stored = update_user_settings(*secrets, settings);
    ASSERT_TRUE(stored.ok()) << stored.error();
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = home.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  TempHome home;
  std::unique_ptr<SecretStore> secrets = make_system_secret_store(
      {std::string("test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
       std::to_string(getpid())});
  InferenceStandIn standin{accepting_the_token()};
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr, nullptr, nullptr, {}, {}, {}};

 private:
  boost::asio::thread_pool workers_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kiv::testing
