#include "waveform/file_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <fstream>

#include "testing/percent_encode.h"
#include "testing/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = server.start(0);
    ASSERT_TRUE(port.ok()) << port.error();
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    for (const char* name : {"a.mp3", "A.MP3", "b.wav", "c.m4a", "d.trm", "e.ogg", "notes.txt"})
      std::ofstream(home.root() / name, std::ios::binary) << "bytes of " << name;
    fs::create_directories(home.root() / "x.mp3");
  }
  std::string url(const fs::path& path) { return "/files?path=" + kiv::testing::percent_encode(path.string()); }

  testing::TempHome home;
  FileServer server{"kiv://app"};
  std::unique_ptr<httplib::Client> client;
};

TEST_F(FileServerTest, ServesEachAudioTypeWholeWithCorsHeaders) {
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
  struct Case { std::string target; int status; const char* body; bool cors; };
  const std::vector<Case> cases = {
      {url(home.root() / "notes.txt"), 404, "Not found", true},
      {url("/etc/hosts"), 404, "Not found", true},
      {url(home.root() / "x.mp3"), 404, "Not found", true},
      {url(home.root() / "missing.mp3"), 404, "Not found", true},
      {"/files?path=relative%2Fa.mp3", 400, "Invalid path", true},
      {"/files", 400, "Failed to deserialize query string: missing field `path`", false},
      {"/files?path=%2Fa.mp3&path=%2Fb.mp3", 400, "Failed to deserialize query string: duplicate field `path`", false},
  };
  for (const auto& c : cases) {
    auto res = client->Get(c.target.c_str());
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.body) << c.target;
    EXPECT_EQ(res->has_header("Access-Control-Allow-Origin"), c.cors) << c.target;
  }
  EXPECT_TRUE(is_absolute_request_path("C:relative.mp3"));
  EXPECT_EQ(client->Post(url(home.root() / "a.mp3").c_str(), "", "text/plain")->status, 405);
  auto other = client->Get("/other");
  EXPECT_EQ(other->status, 404);
}

TEST_F(FileServerTest, HeadAndOptionsAnswerWithoutABody) {
  auto head = client->Head(url(home.root() / "a.mp3").c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(fs::file_size(home.root() / "a.mp3")));
  EXPECT_EQ(head->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_FALSE(head->has_header("Cache-Control"));
  EXPECT_TRUE(head->body.empty());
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
  struct Case { httplib::Headers headers; int status; };
  for (const auto& [headers, status] : std::vector<Case>{
           {{{"Origin", "kiv://app"}}, 200},
           {{{"Origin", "https://evil.example"}}, 403},
           {{{"Origin", "null"}}, 403},
           {{{"Host", "evil.example:17620"}}, 403},
           {{{"Host", "attacker.test"}}, 403}}) {
    auto res = client->Get(target.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
  }
}

TEST_F(FileServerTest, RangesWithinTheFileArePartialAndPastTheEndRefused) {
  const std::string target = url(home.root() / "a.mp3");
  auto part = client->Get(target.c_str(), {{"Range", "bytes=0-4"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "bytes");
  auto past = client->Get(target.c_str(), {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(fs::file_size(home.root() / "a.mp3")));
}

TEST_F(FileServerTest, StreamsALargeFileWithFlatMemory) {
  const fs::path big = home.root() / "big.wav";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'k');
    for (int i = 0; i < 1024; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  size_t received = 0;
  auto res = client->Get(url(big).c_str(), [&](const char*, size_t n) {
    received += n;
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, size_t(1) << 30);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kilobytes of extra resident memory";
}

}  // namespace
}  // namespace kiv
