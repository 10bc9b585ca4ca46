// Account status, sync manifest and the sync diagnostics through the
// dispatcher, against the stand-in and a database each test builds.

#include "testing/fixtures/orbet_sync_fixture.h"

namespace kiv::testing {
namespace {

using json = nlohmann::json;

class OrbetStatusTest : public OrbetSyncFixture {
 protected:
  // A failed call is recorded and gives a null value, so the empty result is never dereferenced.
  // The conversion to plain json sorts the keys, so a test of their order has to use the result of
  // call() itself.
  json diagnostics() {
    auto result = call("orbet_get_sync_diagnostics");
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? json(*result) : json();
  }
  // Called only by tests that want usage rows, because the diagnostics do not create this table
  // and its absence is a case of its own.
  void usage_table() { exec("CREATE TABLE ai_usage_events (id TEXT, createdAt TEXT, provider TEXT, costUsd REAL)"); }
};

const std::vector<std::pair<const char*, OrbetRoute>> kRequests = {
    {"orbet_get_status", OrbetRoute::Status}, {"orbet_run_initial_sync", OrbetRoute::Manifest}};

// A missing key is an error for the two requests but an ordinary state for the diagnostics, which
// report it as values.
TEST_F(OrbetStatusTest, WithoutAKeyNothingIsAsked) {
  for (const auto& [command, route] : kRequests) EXPECT_EQ(error_of(command), "not_connected") << command;
  EXPECT_TRUE(service_requests().empty());
  const json d = diagnostics();
  EXPECT_EQ(d["connected"], false);
  EXPECT_EQ(d["apiKeyLength"], 0);
}

TEST_F(OrbetStatusTest, RepliesArePassedThroughWithTheBearerKey) {
  store_key();
  auto status = call("orbet_get_status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["memberCount"], 3);
  EXPECT_EQ((*status)["org"]["name"], "Stand-in Court Reporters");
  EXPECT_EQ((*status)["isPlatformSuperAdmin"], false);
  auto manifest = call("orbet_run_initial_sync");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ((*manifest)["recipes"][0]["templateId"], "standard-transcript");

  const auto sent = service_requests();
  // Fatal on a mismatch, because the lines below index both entries.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/status");
  EXPECT_EQ(sent[1].target, "/api/v1/sync/manifest");
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "GET");
    // Comparing inside EXPECT_TRUE keeps the header's value, and so the key, out of the failure
    // message; EXPECT_EQ would print both sides.
    EXPECT_TRUE(request.header("Authorization") == std::string("Bearer ") + kSyncApiKey);
    EXPECT_TRUE(request.body.empty());
  }
}

TEST_F(OrbetStatusTest, UnsuccessfulReplies) {
  store_key();
  struct Case {
    OrbetReply reply;
    std::string error;  // a prefix for "Parse error: "
  };
  // The last case has a successful status but a body that is not JSON, so it gets past the status
  // checks and fails in parsing.
  const std::vector<Case> cases = {
      {{401, R"({"error":"unauthorized"})"}, "unauthorized"},
      {{404, R"({"error":"not_found"})"}, "Server error 404: not_found"},
      {{500, ""}, "Server error 500: (empty response body \u2014 deploy the latest service or inspect server/proxy logs)"},
      {{200, "<!doctype html><html><body>Sign in</body></html>", "text/html"}, "Parse error: "},
  };
  for (const auto& [command, route] : kRequests) {
    for (const auto& c : cases) {
      // Scripted just before each call and for that command's own route, so all eight pairs of
      // command and reply are tried.
      standin.script(route, c.reply);
      const std::string error = error_of(command);
      // The text after the prefix comes from the parser, so only the start is compared: rfind from
      // position 0 returns 0 only when the string begins with the prefix.
      if (c.error == "Parse error: ")
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << command << ": " << error;
      else
        EXPECT_EQ(error, c.error) << command;
    }
  }
  store_key("orb_revoked");
  for (const auto& [command, route] : kRequests) EXPECT_EQ(error_of(command), "unauthorized") << command;
}

TEST_F(OrbetStatusTest, AManifestRouteMissingIsAnError) {
  store_key();
  setenv(kOrbetBaseUrlVariable, (standin.base_url() + "/older-service").c_str(), 1);
  EXPECT_EQ(error_of("orbet_run_initial_sync"), "Server error 404: not_found");
}

TEST_F(OrbetStatusTest, DiagnosticsWithTheUsageTable) {
  // The blanks around the key check the trimming: six characters are stored and a length of 3 is
  // expected.
  store_key("  abc ");
  // Of the four transcripts only t1 counts as having usage events; the others hold blanks, an
  // empty string and no value.
  record("t1", "2026-01-01", {{"usage_events", std::string(R"([{"id":"u1"}])")}});
  record("t2", "2026-01-02", {{"usage_events", std::string("   ")}});
  record("t3", "2026-01-03", {{"usage_events", std::string("")}});
  record("t4", "2026-01-04");
  usage_table();
  // The three events tell the counts apart: e1 and e3 have a cost, e1 and e2 are from replicate,
  // and only e1 is both, which gives 3, 2, 2 and 1.
  insert("ai_usage_events", {{"id", std::string("e1")}, {"createdAt", std::string("2026-01-02 10:00:00")},
                             {"provider", std::string("replicate")}, {"costUsd", 0.5}});
  // The newest event is neither first nor last in insertion order, and its time is written in the
  // other form, so it has to be found by time and returned as stored.
  insert("ai_usage_events", {{"id", std::string("e2")}, {"createdAt", std::string("2026-01-05T08:00:00Z")},
                             {"provider", std::string("replicate")}, {"costUsd", nullptr}});
  insert("ai_usage_events", {{"id", std::string("e3")}, {"createdAt", std::string("2026-01-03 00:00:00")},
                             {"provider", std::string("openai")}, {"costUsd", 0.25}});
  // Created by hand so that the marker is there before the command runs, which must then leave the
  // existing table and its row alone.
  exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, created_at TEXT, updated_at TEXT)");
  insert("settings", {{"key", std::string("orbet.initialSyncAt")}, {"value", std::string("2026-01-06T00:00:00.000Z")}});

  auto result = call("orbet_get_sync_diagnostics");
  ASSERT_TRUE(result.ok()) << result.error();
  // Comparing the whole text also fixes the order of the keys, which a comparison of parsed
  // objects would miss.
  EXPECT_EQ(result->dump(),
            "{\"connected\":true,\"apiKeyLength\":3,\"baseUrl\":\"" + standin.base_url() +
                "\",\"initialSyncMarker\":\"2026-01-06T00:00:00.000Z\",\"localTranscriptCount\":4,"
                "\"transcriptsWithUsageEvents\":1,\"usageEventRows\":3,\"usageEventRowsWithCost\":2,"
                "\"replicateUsageRows\":2,\"replicateUsageRowsWithCost\":1,"
                "\"latestUsageEventAt\":\"2026-01-05T08:00:00Z\"}");
}

TEST_F(OrbetStatusTest, DiagnosticsWithoutTheUsageTableOrTheSettingsTable) {
  // A key is stored here but trims to nothing, so it must read as not connected.
  store_key("   ");
  record("t1", "2026-01-01", {{"usage_events", std::string(R"([{"id":"u1"}])")}});
  const json d = diagnostics();
  EXPECT_EQ(d["connected"], false) << "a key of blanks";
  EXPECT_EQ(d["apiKeyLength"], 0);
  // Null rather than an error, because the settings table is created before the marker is read.
  EXPECT_EQ(d["initialSyncMarker"], nullptr);
  EXPECT_EQ(d["localTranscriptCount"], 1);
  EXPECT_EQ(d["transcriptsWithUsageEvents"], 1);
  for (const char* count : {"usageEventRows", "usageEventRowsWithCost", "replicateUsageRows", "replicateUsageRowsWithCost"})
    EXPECT_EQ(d[count], 0) << count;
  EXPECT_EQ(d["latestUsageEventAt"], nullptr);
  // Looks at the database directly after the command, since the diagnostics themselves do not say
  // whether the table was created.
  auto db = raw();
  auto settings = db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", "settings");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(*settings, 1) << "the settings table is created when missing";
}

TEST_F(OrbetStatusTest, AHostileServiceEndsEachRequestWithTheLimitItPassed) {
  store_key();
  HostileReply trickle, silent;
  trickle.kind = HostileReply::Kind::Trickle;
  silent.kind = HostileReply::Kind::Silent;
  // The oversized bodies are one byte past each command's limit, 1,048,577 and 16,777,217 bytes,
  // so swapped or altered limits would show up in the error text.
  const std::tuple<const char*, HostileReply, std::string> cases[] = {
      {"orbet_get_status", json_of_size((size_t(1) << 20) + 1), "Network error: the reply exceeded 1 MB"},
      {"orbet_run_initial_sync", json_of_size((size_t(16) << 20) + 1), "Network error: the reply exceeded 16 MB"},
      {"orbet_get_status", trickle, "Network error: the request timed out after 1 s"},
      {"orbet_run_initial_sync", trickle, "Network error: the request timed out after 1 s"},
      {"orbet_get_status", silent, "Network error: the request timed out after 1 s"},
      {"orbet_run_initial_sync", silent, "Network error: the request timed out after 1 s"},
  };
  for (const auto& [command, reply, error] : cases) {
    // Has to come before the call: the time-out cases expect 1 s, where the commands themselves
    // pass 60 s and 300 s.
    rebind(limits_for(reply));
    HostileServer server(reply);
    setenv(kOrbetBaseUrlVariable, server.origin().c_str(), 1);
    EXPECT_EQ(error_within(command, server), error) << command;
  }
}

TEST_F(OrbetStatusTest, TheKeyNeverGoesOverPlainHttpToAHostOtherThanThisMachine) {
  store_key();
  // The stand-in is where the address seems to go; `other` stands for the
  // host elsewhere that libcurl would connect to.
  HostileServer other;
  const std::string o = std::to_string(other.port());
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(standin.port()) + "\\@0.0.0.0:" + o,
                                  "http://[::1]@0.0.0.0:" + o}) {
    setenv(kOrbetBaseUrlVariable, base.c_str(), 1);
    for (const auto& [command, route] : kRequests)
      EXPECT_EQ(error_within(command, other),
                "Network error: the API key is only sent over HTTPS or to this machine, not over plain HTTP")
          << command << " to " << base;
  }
  // The error text alone would not prove that nothing was sent, so both servers are asked: neither
  // may have received a request, with or without the key.
  EXPECT_EQ(other.requests_holding(kSyncApiKey), 0u) << "the key reached the other host";
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(service_requests().empty());
}

}  // namespace
}  // namespace kiv::testing
