/*
 * Exercises FileServer over real HTTP connections on the loopback address, from file types and
 * byte ranges to the key, the host check and the connection limits. The fixture writes small files
 * into a temporary home, starts a server on a free port and points a client at it; a test then
 * sends requests and compares status, body and headers with expected values. Tests that need
 * limits of their own build a server themselves, and the secret comparison is checked without one.
 * Server and client share one process, which the memory test relies on.
 */
#include "waveform/file_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <sys/stat.h>

#include <fstream>

#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/percent_encode.h"
#include "testing/fixtures/slow_client.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wrong keys are made from this value by cutting it to 16 of its 32 characters, adding one, or
// changing the case of the last letter, so its length and its closing lower-case letter matter.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Members are destroyed in reverse order of declaration: the client first, then the server, and
// the temporary home last, so the directory outlives the server that reads from it.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so test runs side by side don't collide. The client
    // can be built only once the port is known, and a fatal failure here makes GoogleTest skip the
    // test body.
    auto bound = server.start(0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    port = *bound;
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    // Each file holds "bytes of " and its own name, so a body shows which file was sent. For a.mp3
    // that is 9 + 5 = 14 bytes, the size the range test counts on.
    for (const char* name : {"a.mp3", "A.MP3", "b.wav", "c.m4a", "d.trm", "e.ogg", "notes.txt"})
      std::ofstream(home.root() / name, std::ios::binary) << "bytes of " << name;
    // A directory with a served extension, for the refusal cases: the name alone must not be
    // enough.
    fs::create_directories(home.root() / "x.mp3");
  }
  // The key goes last, so a test can append a further pair, such as a second path, to a request
  // that is otherwise valid.
  std::string url(const fs::path& path) {
    return "/files?path=" + kiv::testing::percent_encode(path.string()) + "&key=" + kKey;
  }

  testing::TempHome home;
  FileServer server{"kiv://app", kKey};
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(FileServerTest, ServesEachAudioTypeWholeWithCorsHeaders) {
  // A.MP3 shows that the extension is matched without regard to case. e.ogg is served as well,
  // with the generic type, so a served extension need not have an audio type of its own.
  struct Case { const char* name; const char* type; };
  for (auto [name, type] : {Case{"a.mp3", "audio/mpeg"}, Case{"A.MP3", "audio/mpeg"}, Case{"b.wav", "audio/wav"},
                            Case{"c.m4a", "audio/mp4"}, Case{"d.trm", "audio/aac"}, Case{"e.ogg", "application/octet-stream"}}) {
    auto res = client->Get(url(home.root() / name).c_str());
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->body, std::string("bytes of ") + name);
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "kiv://app");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "*");
  }
}

TEST_F(FileServerTest, RefusesWhatItDoesNotServe) {
  std::ofstream(home.root() / "kiv.db") << "SQLite format 3";
  const std::string key = kKey;
  struct Case { std::string target; int status; const char* body; bool cors; };
  // `cors` splits the refusals in two groups. A query with no path, or with two, is answered
  // without the CORS header; once there is a single path, a bad or unserved one gets a reply that
  // the page may read. A text file, a directory and a missing file share one 404 body, so the
  // reply doesn't tell them apart. %70 is "p", so %70ath is a second path field: repeats have to
  // be found on the decoded names.
  const std::vector<Case> cases = {
      {url(home.root() / "notes.txt"), 404, "Not found", true},
      {url("/etc/hosts"), 404, "Not found", true},
      {url(home.root() / "x.mp3"), 404, "Not found", true},
      {url(home.root() / "missing.mp3"), 404, "Not found", true},
      {"/files?path=relative%2Fa.mp3&key=" + key, 400, "Invalid path", true},
      {"/files?key=" + key, 400, "Failed to deserialize query string: missing field `path`", false},
      {"/files?path=%2Fa.mp3&path=%2Fb.mp3&key=" + key, 400,
       "Failed to deserialize query string: duplicate field `path`", false},
      // The same pair twice, which the library's own reading keeps once.
      {url(home.root() / "a.mp3") + "&path=" + kiv::testing::percent_encode((home.root() / "a.mp3").string()), 400,
       "Failed to deserialize query string: duplicate field `path`", false},
      {url(home.root() / "a.mp3") + "&%70ath=" + kiv::testing::percent_encode((home.root() / "a.mp3").string()), 400,
       "Failed to deserialize query string: duplicate field `path`", false},
      // The system would stop reading the path at the NUL, past the extension.
      {"/files?path=%2Fetc%2Fpasswd%00.mp3&key=" + key, 400, "Invalid path", true},
      {"/files?path=" + kiv::testing::percent_encode((home.root() / "kiv.db").string()) + "%00.mp3&key=" + key, 400,
       "Invalid path", true},
  };
  for (const auto& c : cases) {
    auto res = client->Get(c.target.c_str());
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.body) << c.target;
    EXPECT_EQ(res->has_header("Access-Control-Allow-Origin"), c.cors) << c.target;
  }
  // A drive letter and a colon are enough, even with no slash after them.
  EXPECT_TRUE(is_absolute_request_path("C:relative.mp3"));
  // GET would serve this same target, so the 405 comes from the method alone.
  EXPECT_EQ(client->Post(url(home.root() / "a.mp3").c_str(), "", "text/plain")->status, 405);
  auto other = client->Get("/other");
  EXPECT_EQ(other->status, 404);
}

TEST_F(FileServerTest, HeadAndOptionsAnswerWithoutABody) {
  auto head = client->Head(url(home.root() / "a.mp3").c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD reports the 14 bytes that GET would send, though none of them follow.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(fs::file_size(home.root() / "a.mp3")));
  EXPECT_EQ(head->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_FALSE(head->has_header("Cache-Control"));
  EXPECT_TRUE(head->body.empty());
  // Neither target carries a key and one has no path, yet both get 204: a browser's preflight has
  // to succeed before the real request is sent. The maximum age is in seconds, so a browser may
  // reuse the answer for up to a day.
  for (const char* target : {"/files", "/files?path=x"}) {
    auto options = client->Options(target);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    EXPECT_EQ(options->get_header_value("Access-Control-Max-Age"), "86400");
    EXPECT_EQ(options->get_header_value("Access-Control-Allow-Origin"), "kiv://app");
  }
}

TEST_F(FileServerTest, AnswersOnlyItsOwnHostAndThePagesOrigin) {
  const std::string target = url(home.root() / "a.mp3");
  const std::string on_port = ":" + std::to_string(port);
  struct Case { httplib::Headers headers; int status; };
  // Each row changes one header of a request that would otherwise succeed: without a Host of its
  // own the client sends the server's address and port, and a missing Origin is accepted. Browsers
  // send the Origin "null" for pages without a usable origin, such as sandboxed frames, and it
  // gets no exception. The right address with the port one higher is refused, so the port is part
  // of the match.
  for (const auto& [headers, status] : std::vector<Case>{
           {{{"Origin", "kiv://app"}}, 200},
           {{{"Host", "localhost" + on_port}}, 200},
           {{{"Origin", "https://evil.example"}}, 403},
           {{{"Origin", "null"}}, 403},
           {{{"Host", "evil.example:17620"}}, 403},
           {{{"Host", "attacker.test"}}, 403},
           // A rebound name reaches the server's own port with its own name.
           {{{"Host", "evil.example" + on_port}}, 403},
           {{{"Host", "127.0.0.1.evil.example" + on_port}}, 403},
           {{{"Host", "127.0.0.1:" + std::to_string(port + 1)}}, 403}}) {
    auto res = client->Get(target.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << (headers.empty() ? "" : headers.begin()->second);
  }
}

TEST_F(FileServerTest, ASecondServerCannotShareThePort) {
  FileServer second{"kiv://app", kKey};
  // Linux lets two sockets of one user share a port when both set SO_REUSEPORT, and then spreads
  // connections between them. A page could then reach a server that holds another run's key, so
  // the second bind has to fail.
  auto bound = second.start(port);
  ASSERT_FALSE(bound.ok()) << "a second instance bound port " << port;
  // 98 is the number of EADDRINUSE on Linux, so the expected text belongs to that platform.
  EXPECT_EQ(bound.error(), "Address already in use (os error 98)");
}

TEST_F(FileServerTest, RangesAreClampedToTheFileOrRefused) {
  const std::string target = url(home.root() / "a.mp3");
  const std::string whole = "bytes of a.mp3";
  const std::string size = std::to_string(whole.size());
  struct Case { const char* range; int status; std::string body; std::string content_range; };
  const std::vector<Case> cases = {
      {"bytes=0-4", 206, "bytes", "bytes 0-4/" + size},
      {"bytes=9-", 206, "a.mp3", "bytes 9-13/" + size},
      {"bytes=-3", 206, "mp3", "bytes 11-13/" + size},
      {"bytes=13-13", 206, "3", "bytes 13-13/" + size},
      // An end past the file ends at its last byte; a suffix longer than the
      // file is the whole file.
      {"bytes=0-99999999999", 206, whole, "bytes 0-13/" + size},
      {"bytes=5-20", 206, " of a.mp3", "bytes 5-13/" + size},
      {"bytes=-100", 206, whole, "bytes 0-13/" + size},
      // Nothing of the file can answer these.
      {"bytes=14-", 416, "", "bytes */" + size},
      {"bytes=1000-", 416, "", "bytes */" + size},
      {"bytes=14-20", 416, "", "bytes */" + size},
      {"bytes=-0", 416, "", "bytes */" + size},
      {"bytes=0-1,3-4", 416, "", "bytes */" + size},
  };
  // A Content-Length larger than the body sent would leave the client waiting for the rest; this
  // bounds each wait.
  client->set_read_timeout(10, 0);
  for (const auto& c : cases) {
    auto res = client->Get(target.c_str(), {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    EXPECT_EQ(res->body, c.body) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.range;
    }
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "kiv://app") << c.range;

    // The same table goes through HEAD, which must agree with GET on the status and, for a 206, on
    // the length of the part and not of the whole file.
    auto head = client->Head(target.c_str(), {{"Range", c.range}});
    ASSERT_TRUE(head) << "HEAD " << c.range;
    EXPECT_EQ(head->status, c.status) << "HEAD " << c.range;
    if (c.status == 206) {
      EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(c.body.size())) << "HEAD " << c.range;
    }
  }
  std::ofstream(home.root() / "empty.mp3");
  // An empty file has no byte 0, so even an open range from the start is refused, while a plain
  // GET succeeds with an empty body.
  auto empty = client->Get(url(home.root() / "empty.mp3").c_str(), {{"Range", "bytes=0-"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 416);
  EXPECT_EQ(empty->get_header_value("Content-Range"), "bytes */0");
  auto whole_empty = client->Get(url(home.root() / "empty.mp3").c_str());
  ASSERT_TRUE(whole_empty);
  EXPECT_EQ(whole_empty->status, 200);
  EXPECT_EQ(whole_empty->body, "");
}

TEST_F(FileServerTest, ALinkIsJudgedByTheFileItResolvesTo) {
  std::ofstream(home.root() / "id_ed25519") << "PRIVATE KEY";
  // Opening a FIFO for reading normally blocks until a writer appears, so a server that simply
  // opened this one would hang and not answer 404.
  ASSERT_EQ(mkfifo((home.root() / "pipe.mp3").c_str(), 0600), 0);
  struct Case { const char* link; const char* target; int status; const char* body; };
  // Both ends are judged: the name asked for needs a served extension, and so does the regular
  // file at the end of the chain. x-link.mp3 passes the first test and fails on its target;
  // audio-link.txt points at a served file and fails on its own name.
  const std::vector<Case> cases = {
      // Another user's /tmp/x.mp3 pointing at the victim's key.
      {"x-link.mp3", "id_ed25519", 404, "Not found"},
      {"notes-link.mp3", "notes.txt", 404, "Not found"},
      {"db-link.wav", "kiv.db", 404, "Not found"},
      {"dir-link.mp3", "x.mp3", 404, "Not found"},
      {"pipe-link.mp3", "pipe.mp3", 404, "Not found"},
      {"dangling.mp3", "missing.mp3", 404, "Not found"},
      // The name asked for must be served too.
      {"audio-link.txt", "a.mp3", 404, "Not found"},
      {"good-link.mp3", "a.mp3", 200, "bytes of a.mp3"},
      {"chain.mp3", "good-link.mp3", 200, "bytes of a.mp3"},
      {"other-type.wav", "a.mp3", 200, "bytes of a.mp3"},
  };
  std::ofstream(home.root() / "kiv.db") << "SQLite format 3";
  // Relative targets are resolved from the link's own directory, here the temporary home. A link
  // can be created without its target, which is how dangling.mp3 comes about.
  for (const auto& c : cases) fs::create_symlink(c.target, home.root() / c.link);
  for (const auto& c : cases) {
    auto res = client->Get(url(home.root() / c.link).c_str());
    ASSERT_TRUE(res) << c.link;
    EXPECT_EQ(res->status, c.status) << c.link;
    EXPECT_EQ(res->body, c.body) << c.link;
  }
  // The type follows the name asked for, as for any served file.
  EXPECT_EQ(client->Get(url(home.root() / "other-type.wav").c_str())->get_header_value("Content-Type"), "audio/wav");
}

// The key must appear exactly once and match to the character. Two correct keys are refused too,
// and %6Bey counts as the second because it decodes to "key". A bare /files gets 403 and not the
// 400 for a missing path, so the key is judged ahead of the path.
TEST_F(FileServerTest, RequestsWithoutTheRunsKeyAreRefused) {
  testing::LogCapture log;
  const std::string path = "/files?path=" + kiv::testing::percent_encode((home.root() / "a.mp3").string());
  const std::string missing = "/files?path=" + kiv::testing::percent_encode((home.root() / "missing.mp3").string());
  // As a second local user, or a page of another site, would ask.
  for (const std::string& target : {path, path + "&key=", path + "&key=0123456789abcdef0123456789abcdeF",
                                    path + "&key=0123456789abcdef", path + "&key=" + kKey + "0",
                                    path + "&key=0&key=" + kKey, path + "&key=" + kKey + "&key=" + kKey,
                                    path + "&key=" + kKey + "&%6Bey=" + kKey, missing, std::string("/files")}) {
    // With either method, the missing file and the existing one get the same 403, so a caller
    // without the key can't learn which files exist.
    for (bool head : {false, true}) {
      auto res = head ? client->Head(target.c_str()) : client->Get(target.c_str());
      ASSERT_TRUE(res) << target;
      EXPECT_EQ(res->status, 403) << target;
      if (!head) {
        EXPECT_EQ(res->body, "Forbidden") << target;
      }
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << target;
    }
  }
  // The same kinds of path with the key get their own replies, 200, 404 and 400, which shows that
  // the key alone caused the refusals above.
  EXPECT_EQ(client->Get((path + "&key=" + kKey).c_str())->status, 200);
  EXPECT_EQ(client->Get((missing + "&key=" + kKey).c_str())->status, 404);
  EXPECT_EQ(client->Get(("/files?path=rel.mp3&key=" + std::string(kKey)).c_str())->status, 400);
  // The key never reaches a log line.
  EXPECT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(SameSecret, MatchesOnlyTheWholeSecret) {
  struct Case { const char* given; const char* secret; bool same; };
  // A prefix, a longer string that begins with the secret and one that differs only in its last
  // character all fail, so both length and content must agree.
  for (auto [given, secret, same] : {Case{"abc", "abc", true}, Case{"abd", "abc", false}, Case{"ab", "abc", false},
                                     Case{"abcd", "abc", false}, Case{"", "abc", false}, Case{"", "", false}}) {
    EXPECT_EQ(same_secret(given, secret), same) << given << " / " << secret;
  }
}

TEST_F(FileServerTest, ClientsTricklingTheirRequestDoNotStarveThePage) {
  // The head stops after the Host line, without the empty line that would end it, so the server
  // can't answer these clients and has to wait for more.
  const std::string head = "GET " + url(home.root() / "a.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) + "\r\n";
  testing::TricklingClients slow(port, 8, head);
  // With these timeouts a starved request fails the test instead of hanging it.
  client->set_connection_timeout(10, 0);
  client->set_read_timeout(10, 0);
  auto res = client->Get(url(home.root() / "a.mp3").c_str());
  ASSERT_TRUE(res) << "the page's request got no answer while 8 slow clients were connected";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "bytes of a.mp3");
}

TEST(FileServerLimits, AHeadStillTricklingAtTheDeadlineIsClosed) {
  FileServer server{"kiv://app", kKey, ConnectionLimits{.request_deadline = 500ms}};
  auto port = server.start(0);
  ASSERT_TRUE(port.ok()) << port.error();
  testing::TricklingClients slow(*port, 2, "GET /files?path=%2Fa.mp3 HTTP/1.1\r\n", 100ms);
  // Each byte comes long before any per-read timeout: only a deadline for
  // the whole head ends these.
  EXPECT_TRUE(slow.all_given_up_within(30s));
}

TEST(FileServerLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
  testing::TempHome home;
  std::ofstream(home.root() / "a.mp3") << "bytes of a.mp3";
  // The 60 s deadline is well beyond the 10 s allowed below, so only the cap can explain the early
  // close of the fifth connection. Four held connections also outnumber the two threads.
  FileServer server{"kiv://app", kKey, ConnectionLimits{.request_deadline = 60s, .max_connections = 4, .threads = 2}};
  auto port = server.start(0);
  ASSERT_TRUE(port.ok()) << port.error();
  const std::string head = "GET /files?path=%2Fa.mp3 HTTP/1.1\r\n";
  auto held = std::make_unique<testing::TricklingClients>(*port, 4, head);
  // A fifth client trickling its head as slowly is not kept waiting: it is
  // closed before it could send a byte more.
  testing::TricklingClients beyond(*port, 1, head);
  EXPECT_TRUE(beyond.all_given_up_within(10s)) << "a fifth connection was kept open";
  // Once the held connections go, there is room again.
  held.reset();
  httplib::Client client("127.0.0.1", *port);
  const std::string target = "/files?path=" + kiv::testing::percent_encode((home.root() / "a.mp3").string()) +
                             "&key=" + kKey;
  // Starts without a response, so the loop below makes at least one attempt.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  // The server may need a moment to notice that the held connections are gone, and until then it
  // can still turn this client away. The pauses add up to at most 200 x 50 ms = 10 s.
  for (int attempt = 0; attempt < 200 && !res; ++attempt) {
    res = client.Get(target.c_str());
    if (!res) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(FileServerTest, StreamsALargeFileWithFlatMemory) {
  const fs::path big = home.root() / "big.wav";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'k');
    // 1024 blocks of 1 MiB make the 1 << 30 bytes expected below. The stream closes at the end of
    // this scope, so the file is complete before it is requested.
    for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // ru_maxrss is a peak that never falls, so it is read after the file is written, to leave the
  // writing out of the difference.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  size_t received = 0;
  // The receiver counts the bytes and drops them. Collecting the body would put 1 GiB into this
  // same process and hide what the server uses.
  auto res = client->Get(url(big).c_str(), [&](const char*, size_t n) {
    received += n;
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, size_t(1) << 30);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux gives ru_maxrss in kilobytes, so the limit is 200 MiB, about a fifth of the file:
  // buffering the whole file would exceed it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kilobytes of extra resident memory";
}

}  // namespace
}  // namespace kiv
