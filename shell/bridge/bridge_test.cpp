#include "shell/bridge/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/command_table.h"
#include "store/commands.h"
#include "testing/fixtures/asset_table.h"
#include "testing/fixtures/slow_client.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

// Returns 0 when no answer came at all, which no HTTP status can be mistaken for.
int client_get_page(int port) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/index.html");
  return res ? res->status : 0;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets.add("/index.html", "<title>Kivaro</title><div id=\"root\"></div>")
        .add("/assets/app.js", "console.log('page')");
    bridge = std::make_unique<BrowserBridge>(assets.span(), "secret-token");
    // Runs on the server's threads, which is why `invoked` is atomic. The count goes up before the
    // name is looked at, so a count of 0 proves that a request was stopped before reaching any
    // command.
    bridge->set_invoke([this](const std::string& name, Payload args, Reply reply) {
      ++invoked;
      if (name == "take_pending_kiv_open_paths") return reply(json::array({"/a.kiv"}));
      if (name == "echo") return reply(json{{"args", args.value}});
      reply(err("Command " + name + " not found"));
    });
    auto port = bridge->start(0);
    ASSERT_TRUE(port.ok()) << port.error();
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    // The host and port that the bridge accepts as its own, for tests that write a Host or Origin
    // themselves.
    own = "127.0.0.1:" + std::to_string(*port);
  }
  // The function given to set_invoke() uses `invoked`, which is declared after the bridge and so
  // destroyed before it. Stopping here ends the calls while that member still exists.
  void TearDown() override { bridge->stop(); }

  // Headers passed by a caller replace the default ones entirely, so a test that adds a header has
  // to give the token again.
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
  // The inner braces with a single string make an array, so the expected value is ["/a.kiv"], not
  // a plain string.
  EXPECT_EQ(json::parse(ok->body), (json{{"ok", true}, {"value", {"/a.kiv"}}}));

  auto args = post("/invoke/echo", R"({"transcriptId":"t1","n":2})");
  EXPECT_EQ(json::parse(args->body)["value"]["args"], (json{{"transcriptId", "t1"}, {"n", 2}}));

  // An empty body stands for no arguments and reaches the command as an empty object, not as a
  // parse error.
  auto empty = post("/invoke/echo", "");
  EXPECT_EQ(json::parse(empty->body)["value"]["args"], json::object());

  auto missing = post("/invoke/nope", "{}");
  // A command's failure travels in the body under status 200; the tests below see 403 for requests
  // refused before any command is looked up.
  EXPECT_EQ(missing->status, 200);
  EXPECT_EQ(json::parse(missing->body), (json{{"ok", false}, {"error", "Command nope not found"}}));

  auto broken = post("/invoke/echo", "{not json");
  EXPECT_EQ(json::parse(broken->body)["ok"], false);
}

TEST_F(BridgeTest, TooDeepABodyIsRefusedBeforeAnythingIsBuiltFromIt) {
  const size_t depth = 200000;
  auto deep = post("/invoke/echo", R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  ASSERT_TRUE(deep);
  // The object is level 1, so the 511th bracket reaches level 512 and the 512th is one too deep.
  // Five characters, `{"a":`, come before the brackets, which puts that one at column 5 + 512 =
  // 517.
  EXPECT_EQ(json::parse(deep->body),
            (json{{"ok", false}, {"error", "JSON nesting deeper than 512 levels at line 1, column 517"}}));
  EXPECT_EQ(invoked, 0);
  // Brackets inside a string are text, however many.
  auto text = post("/invoke/echo", json{{"a", std::string(depth, '[')}}.dump());
  EXPECT_EQ(json::parse(text->body)["value"]["args"]["a"].get<std::string>().size(), depth);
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

  // The page needs no token, but the Host check applies to it as well.
  auto rebound_page = client->Get("/index.html", {{"Host", "evil.example:80"}});
  EXPECT_EQ(rebound_page->status, 403);
  // The event stream takes its token from the address, because a browser's EventSource cannot set
  // headers.
  EXPECT_EQ(client->Get("/events?token=wrong")->status, 403);
}

TEST_F(BridgeTest, ServesThePageForEveryClientRoute) {
  // Paths such as /transcripts/abc are routes of the page's own script and match no asset, so they
  // are answered with index.html and its content type.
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
  // `%2e%2e` decodes to `..`. Such a path gets 404, not the page that unknown routes fall back to.
  EXPECT_EQ(client->Get("/assets/%2e%2e/%2e%2e/etc/passwd")->status, 404);
}

TEST_F(BridgeTest, AnswersUncompressedToAClientThatAcceptsCompression) {
  // Compressed at the library's default, a few megabytes of answer took tens
  // of seconds to a browser.
  client->set_decompress(false);
  const httplib::Headers accepts = {{"Accept-Encoding", "br, gzip, deflate"}};
  // One letter repeated 200000 times is both large and easy to compress, so a server willing to
  // compress would surely do it here.
  const std::string text(200000, 'w');
  httplib::Headers invoke = accepts;
  invoke.emplace("X-Kiv-Token", "secret-token");
  auto answer = post("/invoke/echo", json{{"text", text}}.dump(), invoke);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(json::parse(answer->body)["value"]["args"]["text"], text);
  for (const char* path : {"/index.html", "/assets/app.js"}) {
    auto res = client->Get(path, accepts);
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
  EXPECT_EQ(client->Get("/assets/app.js", accepts)->body, "console.log('page')");
}

TEST_F(BridgeTest, ServesNoTestPagesUnlessAFolderIsGiven) {
  auto res = client->Get("/test-pages/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "<title>Kivaro</title><div id=\"root\"></div>") << "the page's own fallback, not a folder";
}

// A folder of test pages served under /test-pages/, beside files and links
// that must stay out of reach.
class TestPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path root = home.root();
    pages = root / "pages";
    fs::create_directories(pages / "assets");
    // Holds no index.html, so asking for it must give 404 and neither a listing nor the page.
    fs::create_directories(pages / "empty");
    write(pages / "index.html", "<title>harness</title>");
    write(pages / "assets" / "harness.js", "mount()");
    write(root / "secret.txt", "outside");
    // Its path begins with the same text as that of `pages`, so a check that compares plain
    // strings instead of path parts would let it through.
    fs::create_directories(root / "pages-other");
    write(root / "pages-other" / "x.js", "sibling");
    // One link leads out of the folder and the other stays inside it. Judging by where a link
    // ends, not by where it lies, refuses the first and serves the second.
    fs::create_symlink(root / "secret.txt", pages / "outside.txt");
    fs::create_symlink(pages / "assets" / "harness.js", pages / "inside.js");
    assets.add("/index.html", "<title>Kivaro</title>");
    bridge = std::make_unique<BrowserBridge>(assets.span(), "secret-token");
    bridge->set_invoke([](const std::string&, Payload, Reply reply) { reply(json(nullptr)); });
    auto served = bridge->serve_test_pages(pages);
    ASSERT_TRUE(served.ok()) << served.error();
    auto port = bridge->start(0);
    ASSERT_TRUE(port.ok()) << port.error();
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  void TearDown() override { bridge->stop(); }

  static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

  testing::TempHome home;
  std::filesystem::path pages;
  testing::AssetTable assets;
  std::unique_ptr<BrowserBridge> bridge;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(TestPagesTest, ServesTheFolderAndNothingOutsideIt) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  };
  // The refused paths each try another way out: `..` written plainly or as `%2e%2e`, an encoded
  // slash or backslash, and a link. `//etc/hosts` leaves the absolute path /etc/hosts after the
  // prefix, and joining an absolute path to a folder drops the folder. `%00` decodes to a zero
  // byte, where a C string would end.
  const std::vector<Case> cases = {
      {"/test-pages/", 200, "<title>harness</title>", "text/html"},
      {"/test-pages/index.html?token=t&piece=x", 200, "<title>harness</title>", "text/html"},
      {"/test-pages/assets/harness.js", 200, "mount()", "text/javascript"},
      {"/test-pages/assets/harness%2Ejs", 200, "mount()", "text/javascript"},
      {"/test-pages/inside.js", 200, "mount()", "text/javascript"},
      {"/test-pages/missing.js", 404, "Not found", nullptr},
      {"/test-pages/empty", 404, "Not found", nullptr},
      {"/test-pages/empty/", 404, "Not found", nullptr},
      {"/test-pages/../secret.txt", 404, "Not found", nullptr},
      {"/test-pages/%2e%2e/secret.txt", 404, "Not found", nullptr},
      {"/test-pages/assets/..%2f..%2fsecret.txt", 404, "Not found", nullptr},
      {"/test-pages/..%5csecret.txt", 404, "Not found", nullptr},
      {"/test-pages/%2e%2e/pages-other/x.js", 404, "Not found", nullptr},
      {"/test-pages//etc/hosts", 404, "Not found", nullptr},
      {"/test-pages/outside.txt", 404, "Not found", nullptr},
      {"/test-pages/a%00.js", 404, "Not found", nullptr},
  };
  for (const auto& c : cases) {
    auto res = client->Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    // The 404 rows give no type, so theirs is not checked.
    if (c.type) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    }
  }
  EXPECT_EQ(client->Get("/")->body, "<title>Kivaro</title>") << "the page itself is still the page";
  EXPECT_EQ(client->Get("/test-pages/index.html", {{"Host", "evil.example:80"}})->status, 403);
}

TEST(TestPages, AFolderThatIsNoFolderIsRefused) {
  testing::TempHome home;
  std::ofstream(home.root() / "file.txt") << "x";
  testing::AssetTable assets;
  BrowserBridge bridge(assets.span(), "secret-token");
  // One path does not exist and the other is a plain file; both get the same text. The bridge is
  // never started, as the answer comes from serve_test_pages() itself.
  for (const auto& path : {home.root() / "missing", home.root() / "file.txt"}) {
    auto served = bridge.serve_test_pages(path);
    ASSERT_FALSE(served.ok()) << path;
    EXPECT_EQ(served.error(), "The test pages folder \"" + path.string() + "\" is not a folder");
  }
}

TEST_F(BridgeTest, StreamsEventsInEmitOrder) {
  std::string received;
  std::atomic<bool> connected{false};
  httplib::Client listener("127.0.0.1", bridge->port());
  std::thread reader([&] {
    // The first bytes of any kind set `connected`, so the events are emitted only once the stream
    // is open. Returning false after the third event ends a request that would otherwise go on.
    listener.Get("/events?token=secret-token", [&](const char* data, size_t size) {
      received.append(data, size);
      connected = true;
      return received.find("\"n\":3") == std::string::npos;
    });
  });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int n = 1; n <= 3; ++n) bridge->emit("kiv:job:progress", json{{"n", n}});
  // `received` has no lock of its own; only after the join may this thread read it.
  reader.join();
  // Only the first two events are compared in full, since the reader may stop right after `"n":3`,
  // before the rest of the third has arrived.
  EXPECT_NE(received.find("event: kiv:job:progress\ndata: {\"n\":1}\n\n"
                          "event: kiv:job:progress\ndata: {\"n\":2}\n\n"),
            std::string::npos)
      << received;
}

TEST_F(BridgeTest, ClientsTricklingTheirRequestDoNotStarveThePage) {
  // Without a token: the head alone is enough to hold a connection.
  testing::TricklingClients slow(bridge->port(), 8, "GET / HTTP/1.1\r\nHost: " + own + "\r\n");
  client->set_connection_timeout(10, 0);
  client->set_read_timeout(10, 0);
  auto page = client->Get("/index.html");
  ASSERT_TRUE(page) << "the page got no answer while 8 slow clients were connected";
  EXPECT_EQ(page->status, 200);
  auto call = post("/invoke/echo", R"({"n":1})");
  ASSERT_TRUE(call);
  EXPECT_EQ(json::parse(call->body)["value"]["args"], (json{{"n", 1}}));
}

TEST(BridgeLimits, AHeadOrBodyStillTricklingAtTheDeadlineIsClosed) {
  using namespace std::chrono_literals;
  testing::AssetTable assets;
  assets.add("/index.html", "<div id=\"root\"></div>");
  BrowserBridge bridge(assets.span(), "secret-token", ConnectionLimits{.request_deadline = 500ms});
  bridge.set_invoke([](const std::string&, Payload, Reply reply) { reply(json(nullptr)); });
  auto port = bridge.start(0);
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\n";
  // Each byte comes long before any per-read timeout: only a deadline for
  // the whole request ends these.
  testing::TricklingClients heads(*port, 2, "GET / HTTP/1.1\r\n" + host, 100ms);
  EXPECT_TRUE(heads.all_given_up_within(30s));
  // A body read before any handler runs, so it needs no token to be sent.
  testing::RawConnection body(*port);
  // One byte of the promised 100000 is sent. At a space every 100 ms the rest would take close to
  // three hours, so a close within the 30 s loop cannot come from a finished body.
  body.send("POST /invoke/echo HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n{");
  bool closed = false;
  for (int i = 0; i < 300 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    // The server's close can show up either way: noticed on the connection, or as a failed send.
    closed = body.given_up_by_server() || !body.send(" ");
  }
  EXPECT_TRUE(closed) << "a body trickled for 30 s was still being read";
}

// A loop that has stopped never runs the calls handed to it: they and every
// later call are answered that the application is shutting down, and the
// bridge stops without waiting for them.
TEST(BridgeShutdown, CallsWaitingForAStoppedLoopAreAnsweredAndLaterOnesRefused) {
  testing::AssetTable assets;
  assets.add("/index.html", "<div id=\"root\"></div>");
  BrowserBridge bridge(assets.span(), "secret-token");
  std::mutex mutex;
  std::condition_variable handed;
  std::vector<Reply> never_run;  // what a stopped loop holds
  bridge.set_invoke([&](const std::string&, Payload, Reply reply) {
    std::lock_guard lock(mutex);
    // Keeping the Reply without calling it leaves the HTTP request waiting, as a loop that has
    // stopped would.
    never_run.push_back(std::move(reply));
    handed.notify_all();
  });
  auto port = bridge.start(0);
  ASSERT_TRUE(port.ok()) << port.error();
  // Makes a client of its own for each call, as it runs both on another thread and on this one.
  auto invoke = [port = *port] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/invoke/jobs_status", {{"X-Kiv-Token", "secret-token"}}, R"({"transcriptId":"t"})",
                           "application/json");
    return res ? json::parse(res->body) : json("no answer");
  };
  auto waiting = std::async(std::launch::async, invoke);
  {
    std::unique_lock lock(mutex);
    // The call must have been handed over before refuse_calls(), or it would be refused as a later
    // one and the waiting case would go untested. The predicate also covers a notification sent
    // before this wait began.
    ASSERT_TRUE(handed.wait_for(lock, std::chrono::seconds(60), [&] { return !never_run.empty(); }));
  }
  bridge.refuse_calls();
  const json refused = {{"ok", false}, {"error", "the application is shutting down"}};
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the waiting call hangs";
  EXPECT_EQ(waiting.get(), refused);
  EXPECT_EQ(invoke(), refused) << "a call after the stop is refused the same way";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(never_run.size(), 1u) << "a refused call never reaches the loop";
    // A command that answers after all is too late and changes nothing.
    never_run.front()(json("late"));
  }
  EXPECT_EQ(client_get_page(*port), 200) << "the page is still served until the bridge stops";
  // Stopping on another thread puts a limit on the wait, so a stop held up by the unanswered call
  // is reported as a failure.
  auto stopping = std::async(std::launch::async, [&] { bridge.stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The bridge in front of the store's own commands, on a database of the
// test's own.
class BridgeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = command_table();
    CommandBinder binder(table);
    // The binder works on `table` itself, so the commands are bound before the table is moved into
    // the dispatcher.
    bind_store_commands(binder);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
    bridge = std::make_unique<BrowserBridge>(assets.span(), "secret-token");
    bridge->set_invoke([this](const std::string& name, Payload args, Reply reply) {
      // `reply` is passed on without std::move because it is needed again when dispatch() returns
      // false for an unknown name.
      if (!dispatcher->dispatch(name, std::move(args), reply)) reply(err("Command " + name + " not found"));
    });
    auto port = bridge->start(0);
    ASSERT_TRUE(port.ok()) << port.error();
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  void TearDown() override { bridge->stop(); }

  // The answer's body as JSON.
  json invoke(const std::string& command, const std::string& body) {
    auto res = client->Post(("/invoke/" + command).c_str(), {{"X-Kiv-Token", "secret-token"}}, body,
                            "application/json");
    return res ? json::parse(res->body) : json("no answer");
  }

  testing::TempHome home;
  // Declared after `home` and before the dispatcher that uses it: the dispatcher goes first, then
  // the pool joins its threads, and the temporary home goes last.
  boost::asio::thread_pool workers{2};
  std::unique_ptr<Dispatcher> dispatcher;
  testing::AssetTable assets;
  std::unique_ptr<BrowserBridge> bridge;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(BridgeStoreTest, ARecordKeyGivenTwiceInTheBodyIsRefused) {
  EXPECT_EQ(invoke("save_saved_recipe", R"({"input":{"name":"a","rowsJson":"[]","name":"b"}})"),
            (json{{"ok", false},
                  {"error", "invalid args `input` for command `save_saved_recipe`: duplicate field `name`"}}));
  // The empty list shows that the refused record was not saved in part.
  EXPECT_EQ(invoke("list_saved_recipes", ""), (json{{"ok", true}, {"value", json::array()}}));
  // The second `input` replaces the record with the number 1, which the command refuses. Had the
  // first one counted, the save would have succeeded.
  EXPECT_EQ(invoke("save_saved_recipe", R"({"input":{"name":"a","rowsJson":"[]"},"input":1})")["ok"], false)
      << "a repeated argument keeps its last value";
}

TEST_F(BridgeStoreTest, TooDeepJsonAnswersTheReadersTextAndTheBridgeLives) {
  const size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  // As in the bridge's own test, the 512th bracket is the one too deep; here 9 characters,
  // `{"input":`, come before the brackets, giving column 9 + 512 = 521.
  EXPECT_EQ(invoke("save_saved_recipe", R"({"input":)" + nested + "}"),
            (json{{"ok", false}, {"error", "JSON nesting deeper than 512 levels at line 1, column 521"}}));
  // Here the brackets are text inside a shallow body, so the body itself is read without trouble.
  // The limit is met when that text is parsed on its own: no object surrounds it, so bracket 513
  // is the first too deep, at column 513.
  EXPECT_EQ(invoke("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", nested}}.dump()),
            (json{{"ok", false}, {"error", "JSON nesting deeper than 512 levels at line 1, column 513"}}));
  EXPECT_EQ(invoke("list_saved_recipes", ""), (json{{"ok", true}, {"value", json::array()}}));
}

}  // namespace
}  // namespace kiv
