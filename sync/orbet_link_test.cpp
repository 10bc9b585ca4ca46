// Device linking through the dispatcher the page uses, against the loopback
// Orbet stand-in named by ORBET_BASE_URL, with a database in a temporary
// home and a browser that only records what it was asked to open. Keys are
// compared, never printed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>
#include <mutex>

#include "core/command_table.h"
#include "core/pending_paths.h"
#include "sync/orbet_client.h"
#include "sync/orbet_commands.h"
#include "testing/fixtures/hostile_server.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/temp_home.h"
#include "testing/standins/orbet_standin.h"

namespace kiv::testing {
namespace {

using json = nlohmann::json;

constexpr const char* kApiKey = "orb_live_StandIn_5c1e9a0b7d";

// Records each URL; fails every call when `failure` is set.
class RecordingOpener : public PathOpener {
 public:
  Result<void> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (failure) return err(*failure);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// A value that may be the key, shown by name only.
std::string shown(const std::string& text) {
  return text.find(kApiKey) == std::string::npos ? text : "<a text holding the key>";
}

class OrbetLinkTest : public ::testing::Test {
 protected:
  OrbetLinkTest() {
    setenv(kOrbetBaseUrlVariable, standin.base_url().c_str(), 1);
    rebind({});
  }
  ~OrbetLinkTest() override { unsetenv(kOrbetBaseUrlVariable); }

  static OrbetStandInScript under_a_prefix() {
    OrbetStandInScript script;
    script.prefix = "/orbet";
    return script;
  }

  void rebind(HttpLimits limits) {
    dispatcher_.reset();
    auto table = command_table();
    CommandBinder binder(table);
    bind_orbet_commands(binder, services, limits);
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
    return shown(result.ok() ? "no error: " + result->dump() : result.error());
  }
  // The error of a call to a server that may hold it, cut to its start:
  // waited for generously, and past that the server is stopped so that the
  // test ends.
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
    return shown(result.ok() ? "no error: " + result->dump() : result.error()).substr(0, 200);
  }

  TempHome home;
  OrbetStandIn standin{under_a_prefix()};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr, nullptr, opener, {}, {}, {}};

 private:
  boost::asio::thread_pool workers_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(OrbetLinkTest, LinkOpensTheApprovalPageThenPollsPendingApprovedAndConsumed) {
  LogCapture logs;
  auto link = call("orbet_link_device", {{"deviceName", "Court 3 laptop"}});
  ASSERT_TRUE(link.ok()) << link.error();
  const std::string code = (*link)["code"];
  ASSERT_EQ(standin.codes(), std::vector<std::string>{code});
  EXPECT_EQ(link->dump().rfind(R"({"code":")", 0), 0u) << "keys in record order: " << link->dump();
  EXPECT_EQ(link->size(), 3u);
  EXPECT_EQ((*link)["pollUrl"], standin.base_url() + "/api/auth/desktop/poll?code=" + code);
  EXPECT_TRUE((*link)["expiresAt"].is_string());
  EXPECT_EQ(opener->opened(), std::vector<std::string>{standin.base_url() + "/settings/devices?code=" + code});

  const auto sent = standin.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/orbet/api/auth/desktop/link");
  EXPECT_EQ(json::parse(sent.body), (json{{"deviceName", "Court 3 laptop"}}));
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header_count("Authorization"), 0u);

  const std::string poll_url = (*link)["pollUrl"];
  auto pending_poll = call("orbet_poll_link", {{"pollUrl", poll_url}});
  ASSERT_TRUE(pending_poll.ok()) << pending_poll.error();
  EXPECT_EQ(pending_poll->dump(), R"({"status":"pending","apiKey":null})");

  ASSERT_TRUE(standin.approve(code, kApiKey));
  auto approved = call("orbet_poll_link", {{"pollUrl", poll_url}});
  ASSERT_TRUE(approved.ok()) << shown(approved.error());
  EXPECT_EQ((*approved)["status"], "approved");
  EXPECT_TRUE((*approved)["apiKey"] == kApiKey) << "the key the service approved";
  EXPECT_EQ(call("orbet_poll_link", {{"pollUrl", poll_url}})->dump(), R"({"status":"consumed","apiKey":null})");

  const auto polls = standin.requests();
  ASSERT_EQ(polls.size(), 4u);
  for (size_t i = 1; i < polls.size(); ++i) {
    EXPECT_EQ(polls[i].method, "GET");
    EXPECT_EQ(polls[i].target, "/orbet/api/auth/desktop/poll?code=" + code);
    EXPECT_EQ(polls[i].header_count("Authorization"), 0u);
  }
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kApiKey), std::string::npos) << "a log line holds the key";
}

TEST_F(OrbetLinkTest, WithoutADeviceNameTheBodyIsAnEmptyObjectAndAnExpiredCodeSaysSo) {
  auto link = call("orbet_link_device", {{"deviceName", nullptr}});
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(standin.requests().at(0).body, "{}");
  ASSERT_TRUE(standin.expire((*link)["code"]));
  EXPECT_EQ(call("orbet_poll_link", {{"pollUrl", (*link)["pollUrl"]}})->dump(),
            R"({"status":"expired","apiKey":null})");
}

TEST_F(OrbetLinkTest, ALocalPollUrlOfTheServiceIsMovedOntoTheBase) {
  // The service names its own development address, as one behind a proxy does.
  standin.apply_script_json({{"pollOrigin", "http://localhost:3000"}});
  auto link = call("orbet_link_device", json::object());
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ((*link)["pollUrl"], standin.origin() + "/orbet/api/auth/desktop/poll?code=" + std::string((*link)["code"]));
  EXPECT_TRUE(call("orbet_poll_link", {{"pollUrl", (*link)["pollUrl"]}}).ok());
}

TEST_F(OrbetLinkTest, RepliesThatFailGiveTheirErrorTexts) {
  const std::string empty = "(empty response body \u2014 deploy the latest service or inspect server/proxy logs)";
  const std::tuple<const char*, OrbetReply, std::string> cases[] = {
      {"a reply without expiresAt", {200, R"({"code":"AB","pollUrl":"/p"})"},
       "Parse error: missing field `expiresAt`"},
      {"a reply that is no JSON", {200, "<html>hello</html>", "text/html"}, "Parse error: "},
      {"an error with its message", {429, R"({"error":"rate_limited","message":"Slow down"})"},
       "Server error 429: rate_limited \u2014 Slow down"},
      {"an empty error reply", {503, ""}, "Server error 503: " + empty},
  };
  for (const auto& [what, reply, expected] : cases) {
    standin.script(OrbetRoute::Link, reply);
    const std::string error = error_of("orbet_link_device", json::object());
    EXPECT_EQ(error.substr(0, expected.size()), expected) << what << ": " << error;
  }
  EXPECT_TRUE(opener->opened().empty()) << "no browser for a failed link";
}

TEST_F(OrbetLinkTest, PollsThatFailGiveTheirErrorTexts) {
  EXPECT_EQ(error_of("orbet_poll_link", {{"pollUrl", standin.base_url() + "/api/auth/desktop/poll?code=NOPE"}}),
            "Server error 404: not_found \u2014 Unknown pairing code");
  standin.script(OrbetRoute::Poll, {200, R"({"apiKey":"x"})"});
  EXPECT_EQ(error_of("orbet_poll_link", {{"pollUrl", standin.base_url() + "/api/auth/desktop/poll?code=X"}}),
            "Parse error: missing field `status`");
  for (const char* invalid : {"not a url", "", "http://[oops/poll"}) {
    const std::string error = error_of("orbet_poll_link", {{"pollUrl", invalid}});
    EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << invalid << " gave " << error;
  }
}

TEST_F(OrbetLinkTest, ABrowserThatCannotOpenIsOnlyAWarning) {
  LogCapture logs;
  opener->failure = "xdg-open: not found";
  auto link = call("orbet_link_device", json::object());
  ASSERT_TRUE(link.ok()) << link.error();
  const std::string page = standin.base_url() + "/settings/devices?code=" + std::string((*link)["code"]);
  EXPECT_EQ(logs.starting_with("warning [orbet]"),
            std::vector<std::string>{"warning [orbet] Could not open system browser: xdg-open: not found. User will "
                                     "need to visit " + page + " manually."});
}

TEST_F(OrbetLinkTest, AStalledAnswerEndsInAnErrorUnderALoweredLimit) {
  rebind(HttpLimits{std::chrono::seconds(5), 1, std::chrono::seconds(1)});
  // Far beyond the lowered limit; the stand-in cuts it short when it stops.
  standin.script(OrbetRoute::Link, {200, R"({"code":"AB","pollUrl":"/p","expiresAt":"t"})", "application/json",
                                    std::chrono::seconds(60)});
  const std::string error = error_of("orbet_link_device", json::object());
  EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << error;
}

TEST_F(OrbetLinkTest, AHostileServiceEndsTheLinkAndThePollWithTheLimitItPassed) {
  // The short deadline for a reply that stalls; the normal one for a body,
  // which must meet its size cap however slowly a loaded machine sends it.
  HttpLimits stalls;
  stalls.longest_call = std::chrono::seconds(1);
  HostileReply trickle, silent;
  trickle.kind = HostileReply::Kind::Trickle;
  silent.kind = HostileReply::Kind::Silent;
  const std::pair<HostileReply, std::string> cases[] = {
      {json_of_size((size_t(1) << 20) + 1, R"({"code":"AB","pollUrl":"/p","expiresAt":"t","status":"pending",)"),
       "Network error: the reply exceeded 1 MB"},
      {trickle, "Network error: the request timed out after 1 s"},
      {silent, "Network error: the request timed out after 1 s"},
  };
  for (const auto& [reply, error] : cases) {
    rebind(reply.kind == HostileReply::Kind::Body ? HttpLimits{} : stalls);
    HostileServer server(reply);
    setenv(kOrbetBaseUrlVariable, server.origin().c_str(), 1);
    EXPECT_EQ(error_within("orbet_link_device", json::object(), server), error);
    EXPECT_EQ(error_within("orbet_poll_link", {{"pollUrl", server.origin() + "/api/auth/desktop/poll?code=AB"}}, server),
              error);
  }
  EXPECT_TRUE(opener->opened().empty()) << "no browser for a failed link";
}

TEST_F(OrbetLinkTest, TheBaseUrlCommandsFollowTheEnvironmentThenTheStoredValue) {
  EXPECT_EQ(*call("orbet_get_base_url", json::object()), standin.base_url());
  ASSERT_TRUE(call("orbet_set_base_url", {{"url", "https://stored.orbet.test///"}}).ok());
  EXPECT_EQ(*call("orbet_get_base_url", json::object()), standin.base_url()) << "the environment wins";
  unsetenv(kOrbetBaseUrlVariable);
  EXPECT_EQ(*call("orbet_get_base_url", json::object()), "https://stored.orbet.test");
  ASSERT_TRUE(call("orbet_set_base_url", {{"url", "/"}}).ok());
  EXPECT_EQ(*call("orbet_get_base_url", json::object()), std::string(default_orbet_base_url()));
}

TEST_F(OrbetLinkTest, OpenBrowserTakesHttpAndHttpsOnlyAsOneArgument) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://orbet.example.invalid/settings/devices?code=A B;rm -rf ~", nullptr},
      {"http://127.0.0.1:3000/admin", nullptr},
      {"file:///etc/passwd", "Could not open browser: only http and https addresses are opened"},
      {"javascript:alert(1)", "Could not open browser: only http and https addresses are opened"},
      {"-https://orbet.example.invalid", "Could not open browser: only http and https addresses are opened"},
      {"", "Could not open browser: only http and https addresses are opened"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& [url, error] : cases) {
    if (error) {
      EXPECT_EQ(error_of("orbet_open_browser", {{"url", url}}), error) << url;
    } else {
      EXPECT_TRUE(call("orbet_open_browser", {{"url", url}}).ok()) << url;
      expected_opened.push_back(url);
    }
  }
  EXPECT_EQ(opener->opened(), expected_opened) << "each URL handed over whole and unchanged";
  opener->failure = "no handler for x-scheme-handler/https";
  EXPECT_EQ(error_of("orbet_open_browser", {{"url", "https://orbet.example.invalid"}}),
            "Could not open browser: no handler for x-scheme-handler/https");
}

TEST_F(OrbetLinkTest, TheKeyTravelsAsABearerOverLoopbackButNeverOverPlainHttpElsewhere) {
  standin.apply_script_json({{"keys", {kApiKey}}});
  const OrbetClient client;
  auto status = send_orbet_request(client, {HttpRequest::Method::Get, standin.base_url() + "/api/v1/status", {}, kApiKey});
  ASSERT_TRUE(status.ok()) << shown(status.error());
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(standin.requests().back().header("Authorization") == std::string("Bearer ") + kApiKey);

  auto other = send_orbet_request(client, {HttpRequest::Method::Get, standin.base_url() + "/api/v1/status", {}, "wrong"});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(orbet_json_reply(*other).error(), "Server error 401: unauthorized \u2014 Invalid or revoked API key");

  const size_t seen = standin.requests().size();
  for (const char* url : {"http://orbet.example.invalid/api/v1/status", "http://0.0.0.0:1/api/v1/status"}) {
    auto refused = send_orbet_request(client, {HttpRequest::Method::Get, url, {}, kApiKey});
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(shown(refused.error()),
              "Network error: the API key is only sent over HTTPS or to this machine, not over plain HTTP")
        << url;
  }
  EXPECT_EQ(standin.requests().size(), seen);
}

// The stand-in's own routes beyond linking: the bearer check, the manifest,
// a batch, and a service without the batch endpoint.
TEST(OrbetStandInRoutes, AnswerWithTheKeyAndRefuseWithoutIt) {
  for (bool batch_endpoint : {true, false}) {
    OrbetStandInScript script;
    script.keys = {kApiKey};
    script.batch_endpoint = batch_endpoint;
    OrbetStandIn standin(script);
    const OrbetClient client;
    const auto send = [&](HttpRequest::Method method, const std::string& path, std::optional<std::string> key,
                          std::optional<std::string> body = std::nullopt) {
      auto reply = send_orbet_request(client, {method, standin.base_url() + path, body, key});
      EXPECT_TRUE(reply.ok()) << path;
      return *reply;
    };
    EXPECT_EQ(send(HttpRequest::Method::Get, "/api/v1/status", kApiKey).status, 200);
    EXPECT_EQ(send(HttpRequest::Method::Get, "/api/v1/status", std::nullopt).status, 401);
    const auto manifest = orbet_json_reply(send(HttpRequest::Method::Get, "/api/v1/sync/manifest", kApiKey));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_TRUE((*manifest)["recipes"].is_array());
    const auto batch = send(HttpRequest::Method::Post, "/api/v1/sync/batch", kApiKey,
                            R"({"transcripts":[{},{}],"usageEvents":[],"project":{}})");
    if (batch_endpoint) {
      ASSERT_EQ(batch.status, 200);
      const auto reply = json::parse(batch.body);
      EXPECT_EQ(reply["accepted"], (json{{"transcripts", 2}, {"usageEvents", 0}}));
      EXPECT_EQ(reply["errors"], json::array());
      EXPECT_TRUE(reply["billing"].is_object());
    } else {
      EXPECT_EQ(batch.status, 404);
    }
  }
}

}  // namespace
}  // namespace kiv::testing
