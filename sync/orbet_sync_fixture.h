#pragma once
// The sync commands through the dispatcher the page uses: a database in a
// temporary home with the real transcripts table, rows the test inserts with
// bound values, the API key in the real Secret Service under an account of
// the test's own, and the Orbet stand-in named by ORBET_BASE_URL.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <variant>

#include "core/command_table.h"
#include "core/pending_paths.h"
#include "core/secret_store.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "sync/orbet_client.h"
#include "sync/orbet_commands.h"
#include "testing/hostile_server.h"
#include "testing/orbet_standin.h"
#include "testing/temp_home.h"

namespace kiv::testing {

inline constexpr const char* kSyncApiKey = "orb_live_SyncKey_4b7d21";

// A value bound into an inserted row.
using Cell = std::variant<std::nullptr_t, std::string, int64_t, double>;
using Cells = std::vector<std::pair<std::string, Cell>>;

class OrbetSyncFixture : public ::testing::Test {
 protected:
  explicit OrbetSyncFixture(OrbetStandInScript script = with_key())
      : standin(std::move(script)), secrets(make_system_secret_store({account_of_this_test()})) {
    setenv(kOrbetBaseUrlVariable, standin.base_url().c_str(), 1);
    rebind({});
    auto db = raw();
    EXPECT_TRUE(ensure_transcripts_table(db).ok());
    EXPECT_TRUE(ensure_user_settings_table(db).ok());
  }
  ~OrbetSyncFixture() override {
    unsetenv(kOrbetBaseUrlVariable);
    EXPECT_TRUE(secrets->remove_all().ok());
  }

  // The commands again, under other limits.
  void rebind(HttpLimits limits) {
    dispatcher_.reset();
    auto table = command_table();
    CommandBinder binder(table);
    bind_orbet_sync_commands(binder, services, *secrets, limits);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), workers_);
  }
  // Limits under which a call's deadline passes within a second.
  static HttpLimits with_a_short_deadline() {
    HttpLimits limits;
    limits.longest_call = std::chrono::seconds(1);
    return limits;
  }
  // The short deadline for a reply that stalls; the normal one for a body,
  // which must meet its size cap however slowly a loaded machine sends it.
  static HttpLimits limits_for(const HostileReply& reply) {
    return reply.kind == HostileReply::Kind::Body ? HttpLimits{} : with_a_short_deadline();
  }

  static OrbetStandInScript with_key() {
    OrbetStandInScript script;
    script.keys = {kSyncApiKey};
    return script;
  }
  static std::string account_of_this_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("sync-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(getpid());
  }

  void store_key(const std::string& key = kSyncApiKey) {
    ASSERT_TRUE(secrets->set(kOrbetApiKeyField, key).ok());
  }

  Db raw() { return Db::open(database_path().value()).value(); }
  void exec(const std::string& sql) {
    auto db = raw();
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error() << " in " << sql;
  }
  // INSERT INTO table (names) VALUES (?1, ...), every value bound.
  void insert(const std::string& table, const Cells& cells) {
    std::string names, marks;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string quoted;
      for (char c : cells[i].first) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      names += (i ? ", \"" : "\"") + quoted + "\"";
      marks += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    auto db = raw();
    auto stmt = db.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    for (size_t i = 0; i < cells.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) stmt->bind_null(at);
            else if constexpr (std::is_same_v<V, std::string>) stmt->bind(at, std::string_view(v));
            else stmt->bind(at, v);
          },
          cells[i].second);
    }
    auto done = stmt->run();
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // A record with the required columns, which `more` may replace.
  void record(const std::string& id, const std::string& created_at, const Cells& more = {}) {
    Cells cells;
    for (auto& [name, value] : Cells{{"id", id}, {"filename", id + ".wav"}, {"status", std::string("COMPLETED")},
                                     {"created_at", created_at}}) {
      const bool replaced =
          std::any_of(more.begin(), more.end(), [&, &name = name](const auto& cell) { return cell.first == name; });
      if (!replaced) cells.emplace_back(name, value);
    }
    cells.insert(cells.end(), more.begin(), more.end());
    insert("simple_transcripts", cells);
  }
  void local_user(const Cells& more = {}) {
    Cells cells = {{"id", std::string("row-1")}, {"userId", std::string("local_user")}};
    cells.insert(cells.end(), more.begin(), more.end());
    insert("user_settings", cells);
  }

  CommandResult call(const std::string& name) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, json::object(), [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }
  // The command's error, or a line saying that it succeeded; never the key.
  std::string error_of(const std::string& name) {
    auto result = call(name);
    std::string text = result.ok() ? "no error: " + result->dump() : result.error();
    return text.find(kSyncApiKey) == std::string::npos ? text : "<a text holding the key>";
  }
  // The error of a command sent to a server that may hold it, cut to its
  // start: waited for generously, and past that the server is stopped so
  // that the test ends.
  std::string error_within(const std::string& name, HostileServer& server) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, json::object(), [&](CommandResult r) { answer.set_value(std::move(r)); }));
    if (settled.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      server.stop();
      settled.wait();
      return "still waiting after 60 s";
    }
    auto result = settled.get();
    std::string text = result.ok() ? "no error: " + result->dump() : result.error();
    text = text.substr(0, 200);
    return text.find(kSyncApiKey) == std::string::npos ? text : "<a text holding the key>";
  }
  std::vector<OrbetLoggedRequest> service_requests() const {
    std::vector<OrbetLoggedRequest> sent;
    for (auto& request : standin.requests())
      if (request.target.rfind("/_standin/", 0) != 0) sent.push_back(request);
    return sent;
  }

  TempHome home;
  OrbetStandIn standin;
  std::unique_ptr<SecretStore> secrets;
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr, nullptr, nullptr, {}, {}, {}};

 private:
  boost::asio::thread_pool workers_{4};
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace kiv::testing
