// upload_file_to_replicate through the dispatcher, against the stand-in: the
// request it sends, the service's failures as the page reads them, the
// token rules, the local faults that stop it before any request, and its
// memory on a large file.

#include "inference/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "testing/fixtures/fake_secret_store.h"
#include "testing/fixtures/inference_test_fixture.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/resident_memory.h"
#include "testing/fixtures/special_files.h"

namespace kiv {
namespace {

using testing::kToken;
using testing::Operation;
using Fault = testing::ScriptedReply::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bytes a multipart parser can trip on: line breaks, dashes, NULs, and
// everything else at random.
std::string awkward_bytes(size_t size, unsigned seed) {
  // The seed is fixed by the caller, so a failure can be repeated with the same bytes.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
  // The pair of NULs is given with its length; from the bare literal the string would end at the
  // first one and be empty.
  const std::string traps[] = {"\r\n--", "\r\n\r\n", "--\r\n", std::string("\0\0", 2), "Content-Disposition: "};
  // The step is 3 less than 4096, so the traps shift against blocks of that size and fall at
  // changing offsets. Each replaces as many bytes as it has, which keeps `size`, and the 32 bytes
  // of room cover the longest trap, 21 bytes.
  for (size_t at = 0, i = 0; at + 32 < size; at += 4093, ++i) bytes.replace(at, traps[i % 5].size(), traps[i % 5]);
  return bytes;
}

class UploadTest : public testing::InferenceTest {
 protected:
  CommandResult upload(const std::string& path) { return call("upload_file_to_replicate", {{"filePath", path}}); }
  std::string upload_error(const std::string& path) { return error_of("upload_file_to_replicate", {{"filePath", path}}); }
};

TEST_F(UploadTest, SendsTheWholeFileAsTheOnePartOfAMultipartForm) {
  store_tokens(kToken);
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The empty file must still arrive as one part of size 0. The largest, 3 MiB and 17 bytes, ends
  // off any round block size. In the last name the literal is split because the "a" would
  // otherwise be read as one more digit of the hex escape.
  const std::vector<Case> cases = {
      {"empty.wav", ""},
      {"hearing one.mp3", "ID3 a few bytes\r\n"},
      {"court.trm", awkward_bytes((3 << 20) + 17, 1)},
      {"d\xc3\xad" "a 1.wav", awkward_bytes(70000, 2)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = write_file(c.name, c.bytes);
    auto url = upload(path);
    ASSERT_TRUE(url.ok()) << testing::shown_secret(url.error());
    EXPECT_THAT(url->get<std::string>(), StartsWith(standin.base_url() + "/v1/files/f"));

    const auto seen = standin.requests();
    ASSERT_EQ(seen.size(), i + 1);
    const auto& request = seen.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/files");
    EXPECT_EQ(testing::shown_authorization(request), "Token <the token>");
    EXPECT_THAT(request.header("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
    // The body's length is known before sending, so it goes out with a Content-Length equal to the
    // bytes received and not in chunks. Without an Expect header the client does not hold the body
    // back for an interim answer.
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body_size));
    ASSERT_EQ(request.parts.size(), 1u);
    const auto& part = request.parts[0];
    EXPECT_EQ(part.name, "content");
    EXPECT_EQ(part.file_name, c.name);
    EXPECT_EQ(part.content_type, "application/octet-stream");
    EXPECT_EQ(part.size, c.bytes.size());
    EXPECT_EQ(part.sha256, testing::sha256_hex(c.bytes));
    EXPECT_TRUE(part.content == c.bytes.substr(0, testing::kKeptContentBytes)) << "the part's bytes differ";
  }
}

TEST_F(UploadTest, LogsTheOneLineOfTheUpload) {
  store_tokens(kToken);
  const std::string path = write_file("line.wav", "abc");
  // Started after the token and the file are in place, so it records the upload alone.
  testing::LogCapture logs;
  ASSERT_TRUE(upload(path).ok());
  EXPECT_EQ(testing::lines_of_this_folder(logs), std::vector<std::string>{"info Uploading file to Replicate: " + path});
}

TEST_F(UploadTest, TheServicesFailuresReachThePageInTheirTexts) {
  store_tokens(kToken);
  const std::string path = write_file("hearing.wav", "RIFF....WAVE");
  struct Case {
    testing::ScriptedReply reply;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  // The status is judged before the body. A body that breaks off therefore leaves an empty text
  // after a 502, but becomes an "Invalid JSON" error when the status was a success. The array
  // reply fails on its length because the record reader also takes a positional form, here of one
  // element. Keys it does not know, such as `put` and `extra`, are passed over.
  const std::vector<Case> cases = {
      {{404, R"({"detail":"Not found."})"}, R"(File upload failed: 404 Not Found - {"detail":"Not found."})"},
      {{429, R"({"detail":"slow down"})"}, R"(File upload failed: 429 Too Many Requests - {"detail":"slow down"})"},
      {{500, "oops"}, "File upload failed: 500 Internal Server Error - oops"},
      {{502, "upstream down"}, "File upload failed: 502 Bad Gateway - upstream down"},
      {{503, ""}, "File upload failed: 503 Service Unavailable - "},
      {{504, "gateway timeout"}, "File upload failed: 504 Gateway Timeout - gateway timeout"},
      {{502, "a body that breaks off", Fault::CutBody}, "File upload failed: 502 Bad Gateway - "},
      {{0, "", Fault::NoUrls}, "Invalid JSON: missing field `urls`"},
      {{0, "", Fault::NoUrlsGet}, "Invalid JSON: missing field `get`"},
      {{0, "", Fault::NotJson}, "Invalid JSON: parse error at line 1, column 1", true},
      {{0, "", Fault::CutBody}, "Invalid JSON: transfer closed with", true},
      {{200, R"({"urls":{"get":"https://files.example/a","put":"x"},"id":"f9","extra":[1]})"}, ""},
      {{200, R"({"urls":{"get":7}})"}, "Invalid JSON: invalid type: integer `7`, expected a string"},
      {{200, R"({"urls":{"get":"a"},"urls":{"get":"b"}})"}, "Invalid JSON: duplicate field `urls`"},
      {{200, R"(["not","an","object"])"}, "Invalid JSON: invalid length 3, expected struct UrlsResp with 1 elements"},
  };
  for (const auto& c : cases) {
    // The accepted reply has no error text to name it in a failure, so its body serves instead.
    SCOPED_TRACE(c.error.empty() ? c.reply.body : c.error);
    standin.script(Operation::Upload, c.reply);
    auto result = upload(path);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << testing::shown_secret(result.error());
      EXPECT_EQ(result->get<std::string>(), "https://files.example/a");
    } else if (c.prefix) {
      EXPECT_THAT(testing::shown_error(result, "no error"), StartsWith(c.error));
    } else {
      EXPECT_EQ(testing::shown_error(result, "no error"), c.error);
    }
  }
}

TEST_F(UploadTest, TheTokenIsTheStoredOneAndOnlyItsAbsenceStopsTheUpload) {
  const std::string file = write_file("hearing.wav", "bytes");
  const std::string missing = (home.root() / "not-there.wav").string();
  const std::string unauthenticated =
      R"(File upload failed: 401 Unauthorized - {"title":"Unauthenticated","detail":"You did not pass a valid authentication token","status":401})";
  struct Case {
    const char* what;
    bool row;  // a settings row exists
    std::optional<std::string> token;
    std::string path;
    std::string error;
    std::string sent;  // how the request's Authorization reads; "" for no request
  };
  // Only an absent token stops the upload; an empty one is sent and refused by the service. The 25
  // bytes of the last case are "Token " with 6 and the token with 19.
  const std::vector<Case> cases = {
      // The file is missing: the token is looked at before the file is.
      {"no settings row", false, std::nullopt, missing, "Replicate token not configured", ""},
      {"no token in the row", true, std::nullopt, missing, "Replicate token not configured", ""},
      {"an empty token", true, "", file, unauthenticated, "Token <empty>"},
      {"another token", true, "r8_some_other_token", file, unauthenticated, "another value of 25 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, since a row stored by an earlier one would otherwise hide the "no
    // settings row" case.
    ASSERT_TRUE(secrets->remove_all().ok());
    if (c.row) store_tokens(c.token);
    // The request list carries over between cases, so the count is compared with the one taken
    // here.
    const size_t before = standin.requests().size();
    EXPECT_EQ(upload_error(c.path), c.error);
    const auto seen = standin.requests();
    if (c.sent.empty()) {
      EXPECT_EQ(seen.size(), before);
    } else {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(testing::shown_authorization(seen.back()), c.sent);
    }
  }
}

TEST_F(UploadTest, AFailedSettingsReadIsTheError) {
  testing::FakeSecretStore failing;
  bind(failing, config());
  UserSettings settings;
  settings.replicate_token = kToken;
  // The row is written while the store still works. The fault is switched on afterwards and only
  // for Get, so it strikes when the upload reads the settings. Its text is expected without a
  // prefix.
  ASSERT_TRUE(update_user_settings(failing, settings).ok());
  failing.fail(testing::FakeSecretStore::Op::Get, "Secret Service: the keyring is locked");
  EXPECT_EQ(upload_error(write_file("a.wav", "a")), "Secret Service: the keyring is locked");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(UploadTest, LocalFaultsStopTheUploadBeforeAnyRequest) {
  store_tokens(kToken);
  std::filesystem::create_directories(home.root() / "folder");
  testing::Fifo fifo(home.root() / "pipe.wav");
  const std::string not_utf8 = write_file("take\xff.wav", "bytes");
  const std::string control = "r8_with_a_line_break\r\nX-Injected: yes";
  struct Case {
    std::string path;
    std::string error;
  };
  // The cases stop at different steps. The FIFO and the device are refused before they are opened.
  // A folder passes that first check and fails after opening, once fstat has told what it is;
  // "folder/.." is caught there too, before its missing file name matters. The file whose name is
  // not UTF-8 opens well and fails only when the name is taken for the part.
  const std::vector<Case> cases = {
      {(home.root() / "missing.wav").string(), "Failed to read file: No such file or directory (os error 2)"},
      {(home.root() / "missing" / "a.wav").string(), "Failed to read file: No such file or directory (os error 2)"},
      {(home.root() / "folder").string(), "Failed to read file: Is a directory (os error 21)"},
      {(home.root() / "folder" / "..").string(), "Failed to read file: Is a directory (os error 21)"},
      {(home.root() / "pipe.wav").string(),
       "Failed to read file: \"" + (home.root() / "pipe.wav").string() + "\" is a FIFO, not a regular file"},
      {testing::kEndlessDevice, "Failed to read file: \"/dev/zero\" is a character device, not a regular file"},
      {not_utf8, "Invalid file name"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_error(c.path), c.error) << c.path;

  // The token is made into a header only after the file has been opened and named, so this case
  // needs a file that exists and has a valid name.
  store_tokens(control);
  const std::string error = upload_error(write_file("ok.wav", "bytes"));
  EXPECT_EQ(error, "HTTP error: the token holds a control character, which an HTTP header cannot carry");
  // Checked once at the end, it covers the loop as well as the token case.
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(UploadTest, AServiceThatCannotBeReachedIsAnHttpError) {
  store_tokens(kToken);
  testing::RefusingPort refusing;
  // The port given out can differ from run to run, so the error is compared in two pieces around
  // it.
  bind(*secrets, {refusing.base_url(), HttpLimits{}});
  const std::string error = upload_error(write_file("a.wav", "a"));
  EXPECT_THAT(error, StartsWith("HTTP error: Failed to connect to 127.0.0.1 port "));
  EXPECT_THAT(error, HasSubstr("Couldn't connect to server"));
}

TEST_F(UploadTest, AStalledServiceEndsTheUploadAtTheLowSpeedLimit) {
  store_tokens(kToken);
  standin.script(Operation::Upload, {0, "", Fault::None, std::chrono::minutes(10)});
  HttpLimits limits;
  // One second replaces the standard 120 and is far below the scripted delay of ten minutes, so
  // the limit ends the call. The byte limit keeps its default of 1, which is where "Less than 1
  // bytes/sec" comes from.
  limits.low_speed_time = std::chrono::seconds(1);
  bind(*secrets, {standin.base_url(), limits});
  EXPECT_THAT(upload_error(write_file("a.wav", "a")),
              StartsWith("HTTP error: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"));
}

TEST_F(UploadTest, ALargeFileIsStreamedNotHeldInMemory) {
  store_tokens(kToken);
  // The file has 128 MiB and the allowed growth at the end is 48 MiB, so one full copy in memory
  // would fail the test while buffers of ordinary size fit.
  constexpr size_t kSize = size_t(128) << 20;
  const std::string path = (home.root() / "long-hearing.trm").string();
  {
    // Written from one 1 MiB block, 128 times over, so the test does not hold the file itself. The
    // inner scope closes the stream before the upload: bytes still in its buffer would be missing
    // from the file.
    std::ofstream out(path, std::ios::binary);
    const std::string block = awkward_bytes(1 << 20, 3);
    for (size_t written = 0; written < kSize; written += block.size()) out.write(block.data(), block.size());
  }
  // A Result needs a value or an error from the start; this one would show if the measured
  // function did not run.
  Result<Value> url = err("not run");
  const auto growth = testing::peak_resident_growth_kb([&] { url = upload(path); });
  ASSERT_TRUE(url.ok()) << testing::shown_secret(url.error());
  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].parts.size(), 1u);
  EXPECT_EQ(seen[0].parts[0].size, kSize);
  // The skip comes after the checks of the result and the size, so these still count where memory
  // cannot be measured.
  if (!growth) GTEST_SKIP() << "the peak resident size cannot be measured here";
  // The stand-in shares the process; it keeps 1 MiB of the part.
  EXPECT_LT(*growth, 48 * 1024) << "the upload raised the peak resident size by " << *growth << " kB";
}

TEST_F(UploadTest, AHostileServiceEndsTheUploadWithTheLimitItPassed) {
  store_tokens(kToken);
  testing::HostileReply trickle, silent;
  trickle.kind = testing::HostileReply::Kind::Trickle;
  silent.kind = testing::HostileReply::Kind::Silent;
  // The first reply is 1048577 bytes, one more than the 1 MB an upload reply may have. The other
  // two stay small and run into the time limit instead, whether bytes drip in or none come.
  const std::tuple<const char*, testing::HostileReply, std::string> cases[] = {
      {"a file record past 1 MB", testing::json_of_size((size_t(1) << 20) + 1, R"({"urls":{"get":"https://f/a"},)"),
       "HTTP error: the reply exceeded 1 MB"},
      {"a reply trickled a byte at a time", trickle, "HTTP error: the request timed out after 1 s"},
      {"no reply", silent, "HTTP error: the request timed out after 1 s"},
  };
  const std::string path = write_file("a.wav", "RIFF and a few bytes");
  for (const auto& [what, reply, error] : cases) {
    // Each case gets its own server and a new binding, so a connection left over from one cannot
    // affect the next.
    testing::HostileServer server(reply);
    bind(*secrets, {server.origin(), limits_for(reply)});
    // The expected texts are shorter than 200 characters, so the cut does not hide a difference;
    // it only keeps an unexpectedly long error from flooding the output.
    EXPECT_EQ(error_within("upload_file_to_replicate", {{"filePath", path}}, server).substr(0, 200), error) << what;
  }
}

TEST_F(UploadTest, TheTokenAndTheFileNeverGoOverPlainHttpToAHostOtherThanThisMachine) {
  store_tokens(kToken);
  testing::HostileServer named, other;
  const std::string o = std::to_string(other.port());
  const std::string path = write_file("a.wav", "RIFF and a few bytes");
  // Both bases name this machine before an "@" and another host after it. What stands before the
  // "@" in a URL's authority is user information, so a check that looked only at how the URL
  // begins would take these for local addresses.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(named.port()) + "\\@0.0.0.0:" + o,
                                  "http://[::1]@0.0.0.0:" + o}) {
    bind(*secrets, {base, HttpLimits{}});
    EXPECT_EQ(error_within("upload_file_to_replicate", {{"filePath", path}}, other),
              "HTTP error: the token is only sent over HTTPS or to this machine, not over plain HTTP")
        << base;
  }
  // The error text alone would not prove that nothing was sent, so both servers must have seen no
  // request: neither the one named first nor the one behind the "@".
  EXPECT_TRUE(other.requests().empty()) << "the upload reached the other host";
  EXPECT_TRUE(named.requests().empty());
}

}  // namespace
}  // namespace kiv
