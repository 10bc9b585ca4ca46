// The Orbet client's own rules: where the service is (with a real database
// in a temporary home), the poll-URL normalisation, the error texts, which
// URLs may carry the key, and the link and poll records.

#include "sync/orbet_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/json_reader.h"
#include "store/db.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// ORBET_BASE_URL for one test, restored afterwards.
class BaseUrlVariable {
 public:
  BaseUrlVariable() {
    if (const char* old = getenv(kOrbetBaseUrlVariable)) old_ = old;
    unsetenv(kOrbetBaseUrlVariable);
  }
  ~BaseUrlVariable() {
    if (old_)
      setenv(kOrbetBaseUrlVariable, old_->c_str(), 1);
    else
      unsetenv(kOrbetBaseUrlVariable);
  }
  void set(const std::string& value) { setenv(kOrbetBaseUrlVariable, value.c_str(), 1); }
  void unset() { unsetenv(kOrbetBaseUrlVariable); }

 private:
  std::optional<std::string> old_;
};

class OrbetBaseUrlTest : public ::testing::Test {
 protected:
  // The stored override and the number of local-user rows.
  std::pair<std::optional<std::string>, int64_t> stored() {
    auto db = Db::open(home.data_db());
    EXPECT_TRUE(db.ok());
    auto select = db->prepare("SELECT orbetBaseUrl FROM user_settings WHERE userId = 'local_user'");
    EXPECT_TRUE(select.ok());
    std::optional<std::string> value;
    int64_t rows = 0;
    while (select->step().value()) {
      ++rows;
      if (select->column_type(0) == SQLITE_TEXT) value.emplace(select->column_text(0));
    }
    return {value, rows};
  }

  kiv::testing::TempHome home;
  BaseUrlVariable variable;
};

TEST_F(OrbetBaseUrlTest, EnvironmentValuesWithoutTheirTrailingSlashesOrIgnored) {
  const std::string fallback(default_orbet_base_url());
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1:4000///", "http://127.0.0.1:4000"},
      {"https://orbet.test/base/", "https://orbet.test/base"},
      {" https://orbet.test ", " https://orbet.test "},  // surrounding blanks are kept
      {"/", fallback},
      {"///", fallback},
      {"", fallback},
      {"\xff\xfe", fallback},  // not UTF-8
  };
  for (const auto& [value, expected] : cases) {
    variable.set(value);
    EXPECT_EQ(orbet_base(), expected) << "ORBET_BASE_URL=" << value;
  }
}

TEST_F(OrbetBaseUrlTest, TheStoredValueServesWithoutTheEnvironmentAndEmptyOrSlashClearsIt) {
  EXPECT_EQ(orbet_base(), default_orbet_base_url()) << "a fresh home";
  ASSERT_TRUE(orbet_set_base_url("https://dev.orbet.test//").ok());
  EXPECT_EQ(stored(), std::make_pair(std::optional<std::string>("https://dev.orbet.test"), int64_t(1)))
      << "the row is inserted when missing";
  EXPECT_EQ(orbet_base(), "https://dev.orbet.test");

  for (const char* clearing : {"", "/"}) {
    ASSERT_TRUE(orbet_set_base_url("https://again.orbet.test").ok());
    ASSERT_TRUE(orbet_set_base_url(clearing).ok());
    EXPECT_EQ(stored(), std::make_pair(std::optional<std::string>(), int64_t(1))) << "cleared by '" << clearing << "'";
    EXPECT_EQ(orbet_base(), default_orbet_base_url());
  }
}

TEST_F(OrbetBaseUrlTest, TheEnvironmentWinsAlsoOverAValueStoredWhileItIsSet) {
  variable.set("http://127.0.0.1:4000/");
  ASSERT_TRUE(orbet_set_base_url("https://stored.orbet.test").ok());
  EXPECT_EQ(stored().first, "https://stored.orbet.test") << "stored all the same";
  EXPECT_EQ(orbet_base(), "http://127.0.0.1:4000");
  variable.unset();
  EXPECT_EQ(orbet_base(), "https://stored.orbet.test");
}

TEST_F(OrbetBaseUrlTest, AnUnusableDatabaseGivesTheDefault) {
  std::filesystem::create_directories(home.data_db().parent_path());
  std::ofstream(home.data_db()) << "this is no SQLite file, only text long enough to be read as a header";
  EXPECT_EQ(orbet_base(), default_orbet_base_url());
  EXPECT_FALSE(orbet_set_base_url("https://x.orbet.test").ok());
}

TEST(OrbetDefaultBaseUrl, IsThePagesDefaultOnAReservedDomain) {
  const char* source = getenv("KIV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/ui/sync/orbetAddresses.ts");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch match;
  const std::string all = text.str();
  ASSERT_TRUE(std::regex_search(all, match, std::regex("ORBET_DEFAULT_BASE_URL = '([^']+)'")));
  EXPECT_EQ(default_orbet_base_url(), match[1].str());
  EXPECT_TRUE(std::regex_match(std::string(default_orbet_base_url()), std::regex("https://[a-z.-]+\\.invalid")))
      << "no real service is named";
}

struct PollCase {
  const char* what;
  const char* base;
  const char* poll_url;
  const char* code;
  const char* expected;
};

TEST(NormalizeOrbetPollUrl, Table) {
  const PollCase cases[] = {
      {"a local plain-HTTP poll URL moves to the https base without a port", "https://orbet.example.invalid",
       "http://localhost:3000/api/auth/desktop/poll?code=AB-12", "AB-12",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=AB-12"},
      {"[::1] likewise", "https://orbet.example.invalid", "http://[::1]:3000/api/auth/desktop/poll?code=AB-12",
       "AB-12", "https://orbet.example.invalid/api/auth/desktop/poll?code=AB-12"},
      {"the host name in any case", "https://orbet.example.invalid", "HTTP://LocalHost:3000/p?code=1#top", "1",
       "https://orbet.example.invalid/p?code=1#top"},
      {"127.0.0.1 takes the base's explicit port", "https://orbet.example.invalid:8443/prefix",
       "http://127.0.0.1:3000/p?code=1", "1", "https://orbet.example.invalid:8443/p?code=1"},
      {"0.0.0.0 onto a loopback base", "http://127.0.0.1:4567", "http://0.0.0.0:3000/p?code=1", "1",
       "http://127.0.0.1:4567/p?code=1"},
      {"a base port that is the default is none", "https://orbet.example.invalid:443",
       "http://localhost:3000/p", "1", "https://orbet.example.invalid/p"},
      {"another host unchanged", "https://orbet.example.invalid",
       "https://poll.example.org/api/auth/desktop/poll?code=AB", "AB",
       "https://poll.example.org/api/auth/desktop/poll?code=AB"},
      {"another host in its normalised form", "https://orbet.example.invalid", "HTTPS://Poll.Example.ORG:443/a/../p",
       "AB", "https://poll.example.org/p"},
      {"127.0.0.2 is another host here", "https://orbet.example.invalid", "http://127.0.0.2:3000/p", "AB",
       "http://127.0.0.2:3000/p"},
      {"a relative path replaces the base's path and query", "https://orbet.example.invalid:8443/prefix?x=1",
       "/api/auth/desktop/poll?code=AB", "AB", "https://orbet.example.invalid:8443/api/auth/desktop/poll?code=AB"},
      {"a non-absolute value without a leading slash", "https://orbet.example.invalid",
       "api/auth/desktop/poll?code=AB", "AB", "https://orbet.example.invalid/api/auth/desktop/poll?code=AB"},
      {"an empty value", "https://orbet.example.invalid", "", "AB",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=AB"},
      {"the fallback encodes the code", "https://orbet.example.invalid", "", "A&B C",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=A%26B%20C"},
      {"an invalid base", "not a url", "http://localhost:3000/p", "AB", "not a url/api/auth/desktop/poll?code=AB"},
      {"a base without a scheme", "orbet.example.invalid", "/p", "AB",
       "orbet.example.invalid/api/auth/desktop/poll?code=AB"},
      {"a local poll URL without a path onto a base without one", "http://127.0.0.1:4567", "http://localhost:3000",
       "AB", "http://127.0.0.1:4567/"},
      {"another host without a path", "https://orbet.example.invalid", "https://poll.example.org", "AB",
       "https://poll.example.org/"},
      {"127.0.0.1 as one decimal number", "https://orbet.example.invalid", "http://2130706433:5/p", "AB",
       "https://orbet.example.invalid/p"},
      {"127.0.0.1 with a hexadecimal part", "http://127.0.0.1:4567", "http://0x7f.0.0.1/p", "AB",
       "http://127.0.0.1:4567/p"},
      {"127.0.0.1 with octal and short forms", "https://orbet.example.invalid", "http://0177.1:3000/p?code=1", "1",
       "https://orbet.example.invalid/p?code=1"},
      {"another numeric host in its dotted form", "https://orbet.example.invalid", "http://0x7f.0.0.2:3000/p", "AB",
       "http://127.0.0.2:3000/p"},
      {"a space in the host is no URL", "https://orbet.example.invalid", "https://exa mple.com/p", "AB",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=AB"},
      {"an escaped space likewise", "https://orbet.example.invalid", "https://exa%20mple.com/p", "AB",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=AB"},
      {"an IPv4 part past 255 is no URL", "https://orbet.example.invalid", "http://127.0.0.256/p", "AB",
       "https://orbet.example.invalid/api/auth/desktop/poll?code=AB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_orbet_poll_url(c.base, c.poll_url, c.code), c.expected) << c.what;
}

TEST(OrbetHttpErrorText, Table) {
  std::string page = "<!DOCTYPE html>\n<html>\n<body>\n";
  while (page.size() < 5000) page += "<p>Bad gateway, the upstream is down.</p>\n";
  std::string page_start = page;
  for (char& c : page_start)
    if (c == '\n') c = ' ';
  page_start.resize(220);
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  const std::string empty = "(empty response body \u2014 deploy the latest service or inspect server/proxy logs)";

  const std::tuple<const char*, uint16_t, std::string, std::string> cases[] = {
      {"error and message", 400, R"({"error":"bad_request","message":"Device name too long"})",
       "Server error 400: bad_request \u2014 Device name too long"},
      {"error alone", 401, R"({"error":"unauthorized"})", "Server error 401: unauthorized"},
      {"a numeric error with a message", 422, R"({"error":42,"message":"Code expired"})",
       "Server error 422: Code expired"},
      {"white space around the JSON", 409, " \n {\"message\":\"busy\"}\n", "Server error 409: busy"},
      {"an object with neither", 500, R"({"detail":"x"})", R"(Server error 500: {"detail":"x"})"},
      {"a JSON list is text", 500, "[1,2]", "Server error 500: [1,2]"},
      {"broken JSON is text", 500, "{not json", "Server error 500: {not json"},
      {"an empty body", 503, "", "Server error 503: " + empty},
      {"only white space", 502, " \r\n\t ", "Server error 502: " + empty},
      {"an HTML page cut to 220 characters, line feeds as spaces", 502, page, "Server error 502: " + page_start},
      {"characters, not bytes", 500, accents, "Server error 500: " + accents.substr(0, 440)},
      {"Unicode white space around the JSON", 409, "\u3000{\"message\":\"busy\"}\u00a0\u2003",
       "Server error 409: busy"},
      {"Unicode white space around text", 500, "\u00a0\u3000upstream down\u2028\u3000",
       "Server error 500: upstream down"},
      {"white space inside is kept", 500, "\u3000a\u3000b\u3000", "Server error 500: a\u3000b"},
      {"only Unicode white space", 502, "\u3000\u00a0\u2029\u0085", "Server error 502: " + empty},
  };
  for (const auto& [what, status, body, expected] : cases)
    EXPECT_EQ(orbet_format_http_error_status_body(status, body), expected) << what;
}

TEST(OrbetKeyMayTravel, HttpsOrThisMachineOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://orbet.example.invalid/api/v1/status", true},
      {"HTTPS://orbet.example.invalid", true},
      {"http://localhost:3000/api/v1/status", true},
      {"http://LOCALHOST/api", true},
      {"http://127.0.0.1:4000/api", true},
      {"http://127.45.3.9/api", true},
      {"http://[::1]:4000/api", true},
      {"http://2130706433:4000/api", true},
      {"http://127.0.0.1:4000\\@10.9.9.9:4001/api/v1/status", false},
      {"http://[::1]@192.0.2.10:8080/api/v1/status", false},
      {"http://localhost@orbet.example.invalid/api", false},
      {"http://orbet.example.invalid#@127.0.0.1/api", false},
      {"HTTP://orbet.example.invalid/api", false},
      {"http://orbet.example.invalid\\@127.0.0.1:4000/api", true},
      {"http://orbet.example.invalid/api", false},
      {"http://localhost.example.org/api", false},
      {"http://0.0.0.0:3000/api", false},
      {"http://192.168.1.20:3000/api", false},
      {"http://[::2]/api", false},
      {"ftp://localhost/api", false},
      {"not a url", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(orbet_key_may_travel(url), expected) << url;
}

// A reply's text through the JSON reader, as the client reads it.
template <typename Reader>
auto read_text(Reader reader, const std::string& text) {
  auto read = read_json(text);
  EXPECT_TRUE(read.ok()) << text;
  std::vector<std::string> repeated;
  for (const auto& path : read->repeated_keys) repeated.push_back(path.front());
  return reader(read->value, repeated);
}

TEST(OrbetLinkResponseRecord, ReadsObjectsAndListsAndRefusesBrokenOnes) {
  const auto link = read_text(read_orbet_link_response,
                              R"({"expiresAt":"2026-01-01T00:10:00Z","extra":1,"pollUrl":"/p","code":"AB"})");
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(to_json(*link).dump(), R"({"code":"AB","pollUrl":"/p","expiresAt":"2026-01-01T00:10:00Z"})");
  const auto listed = read_text(read_orbet_link_response, R"(["AB","/p","2026-01-01T00:10:00Z"])");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->poll_url, "/p");

  const std::pair<const char*, const char*> broken[] = {
      {R"({"code":"AB","pollUrl":"/p"})", "missing field `expiresAt`"},
      {R"({"code":"AB","code":"AC","pollUrl":"/p","expiresAt":"t"})", "duplicate field `code`"},
      {R"({"code":7,"pollUrl":"/p","expiresAt":"t"})", "invalid type"},
      {R"({"code":"AB","pollUrl":null,"expiresAt":"t"})", "invalid type"},
      {R"("AB")", "invalid type"},
  };
  for (const auto& [text, fault] : broken) {
    const auto read = read_text(read_orbet_link_response, text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().find(fault), std::string::npos) << text << " gave " << read.error();
  }
}

TEST(OrbetPollResponseRecord, ReadsTheKeyAsOptionalAndWritesItAsNull) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"status":"pending"})", R"({"status":"pending","apiKey":null})"},
      {R"({"status":"expired","apiKey":null})", R"({"status":"expired","apiKey":null})"},
      {R"({"apiKey":"k-1","status":"approved"})", R"({"status":"approved","apiKey":"k-1"})"},
      {R"(["consumed",null])", R"({"status":"consumed","apiKey":null})"},
  };
  for (const auto& [text, written] : cases) {
    const auto poll = read_text(read_orbet_poll_response, text);
    ASSERT_TRUE(poll.ok()) << text << ": " << poll.error();
    EXPECT_EQ(to_json(*poll).dump(), written);
  }
  for (const char* broken : {R"({"apiKey":"k"})", R"({"status":"approved","apiKey":5})", R"({"status":1})",
                             R"({"status":"a","status":"b"})"})
    EXPECT_FALSE(read_text(read_orbet_poll_response, broken).ok()) << broken;
}

}  // namespace
}  // namespace kiv
