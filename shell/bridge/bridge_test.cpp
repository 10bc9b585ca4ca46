#include "shell/bridge/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "testing/asset_table.h"

namespace kiv {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets.add("/index.html", "<title>Kivaro</title><div id=\"root\"></div>")
        .add("/assets/app.js", "console.log('page')");
    bridge = std::make_unique<BrowserBridge>(assets.span(), "secret-token");
    bridge->set_invoke([this](const std::string& name, json args, Reply reply) {
      ++invoked;
      if (name == "take_pending_kiv_open_paths") return reply(json::array({"/a.kiv"}));
      if (name == "echo") return reply(json{{"args", args}});
      reply(err("Command " + name + " not found"));
    });
    auto port = bridge->start(0);
    ASSERT_TRUE(port.ok()) << port.error();
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    own = "127.0.0.1:" + std::to_string(*port);
  }
  void TearDown() override { bridge->stop(); }

  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {{"X-Kiv-Token", "secret-token"}}) {
    return client->Post(path.c_str(), headers, body, "application/json");
  }

  testing::AssetTable assets;
  std::unique_ptr<BrowserBridge> bridge;
  std::unique_ptr<httplib::Client> client;
  std::string own;
  std::atomic<int> invoked{0};
};

TEST_F(BridgeTest, AnswersCommandsAsOkValueOrError) {
  auto ok = post("/invoke/take_pending_kiv_open_paths", "{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(json::parse(ok->body), (json{{"ok", true}, {"value", {"/a.kiv"}}}));

  auto args = post("/invoke/echo", R"({"transcriptId":"t1","n":2})");
  EXPECT_EQ(json::parse(args->body)["value"]["args"], (json{{"transcriptId", "t1"}, {"n", 2}}));

  auto empty = post("/invoke/echo", "");
  EXPECT_EQ(json::parse(empty->body)["value"]["args"], json::object());

  auto missing = post("/invoke/nope", "{}");
  EXPECT_EQ(missing->status, 200);
  EXPECT_EQ(json::parse(missing->body), (json{{"ok", false}, {"error", "Command nope not found"}}));

  auto broken = post("/invoke/echo", "{not json");
  EXPECT_EQ(json::parse(broken->body)["ok"], false);
}

TEST_F(BridgeTest, RefusesAWrongTokenAForeignOriginAndAForeignHost) {
  struct Case { const char* what; httplib::Headers headers; };
  const std::vector<Case> cases = {
      {"no token", {}},
      {"wrong token", {{"X-Kiv-Token", "secret-tokeN"}}},
      {"token prefix", {{"X-Kiv-Token", "secret"}}},
      {"foreign origin", {{"X-Kiv-Token", "secret-token"}, {"Origin", "http://evil.example"}}},
      {"origin other port", {{"X-Kiv-Token", "secret-token"}, {"Origin", "http://127.0.0.1:1"}}},
      {"null origin", {{"X-Kiv-Token", "secret-token"}, {"Origin", "null"}}},
      {"rebound host", {{"X-Kiv-Token", "secret-token"}, {"Host", "evil.example"}}},
  };
  for (const auto& c : cases) {
    auto res = post("/invoke/echo", "{}", c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
  }
  EXPECT_EQ(invoked, 0);

  auto own_origin = post("/invoke/echo", "{}",
                         {{"X-Kiv-Token", "secret-token"}, {"Origin", "http://" + own}});
  EXPECT_EQ(own_origin->status, 200);

  auto rebound_page = client->Get("/index.html", {{"Host", "evil.example:80"}});
  EXPECT_EQ(rebound_page->status, 403);
  EXPECT_EQ(client->Get("/events?token=wrong")->status, 403);
}

TEST_F(BridgeTest, ServesThePageForEveryClientRoute) {
  for (const char* path : {"/", "/index.html", "/settings/user?token=x", "/transcripts/abc"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html") << path;
    EXPECT_NE(res->body.find("id=\"root\""), std::string::npos) << path;
  }
  auto script = client->Get("/assets/app.js");
  EXPECT_EQ(script->body, "console.log('page')");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(client->Get("/assets/%2e%2e/%2e%2e/etc/passwd")->status, 404);
}

TEST_F(BridgeTest, StreamsEventsInEmitOrder) {
  std::string received;
  std::atomic<bool> connected{false};
  httplib::Client listener("127.0.0.1", bridge->port());
  std::thread reader([&] {
    listener.Get("/events?token=secret-token", [&](const char* data, size_t size) {
      received.append(data, size);
      connected = true;
      return received.find("\"n\":3") == std::string::npos;
    });
  });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int n = 1; n <= 3; ++n) bridge->emit("kiv:job:progress", json{{"n", n}});
  reader.join();
  EXPECT_NE(received.find("event: kiv:job:progress\ndata: {\"n\":1}\n\n"
                          "event: kiv:job:progress\ndata: {\"n\":2}\n\n"),
            std::string::npos)
      << received;
}

}  // namespace
}  // namespace kiv
