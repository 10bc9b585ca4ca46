/*
 * Runs the setup hook, the KIV_DEBUG switch, open requests and the thread with a chosen stack
 * through their public functions, with a recording sink listening for events. Each fixture test
 * gets a temporary folder of its own, a pending list that starts with /start/a.kiv, and services
 * in which setup has yet to put a job manager. The default logger and the environment belong to
 * the whole process, so the fixture swaps the logger out at the end and tests that touch variables
 * reset them.
 */
#include "core/startup.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/folders.h"
#include "core/jobs.h"
#include "core/pending_paths.h"
#include "testing/fixtures/recording_events.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and neighbouring tests out of each
    // other's folder.
    dir = fs::temp_directory_path() / ("kiv-startup-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override {
    // A logger without sinks replaces the default one, so later tests cannot write to the log file
    // in the folder removed next.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("off"));
    fs::remove_all(dir);
  }

  fs::path dir;
  PendingOpenKivPaths pending{{"/start/a.kiv"}};
  // Built from `pending`, which must stay declared above it: members are initialised in
  // declaration order.
  AppServices services{pending, nullptr};
  testing::RecordingEvents events;
};

TEST_F(StartupTest, SetupStartsTheServerRegistersFourJobSlotsAndLogsOnlyInDebug) {
  bool server_started = false;
  SetupOptions quiet{false, dir / "logs", [&] { server_started = true; }};
  ASSERT_TRUE(app_setup(services, events, quiet).ok());
  EXPECT_TRUE(server_started);
  ASSERT_TRUE(services.jobs);
  EXPECT_EQ(services.jobs->limit(), 4u);
  EXPECT_FALSE(fs::exists(dir / "logs")) << "no log file without KIV_DEBUG";

  // The empty function stands for having no server to start, which setup has to accept.
  SetupOptions debug{true, dir / "logs", nullptr};
  ASSERT_TRUE(app_setup(services, events, debug).ok());
  spdlog::info("[kiv:test] hello key=value");
  spdlog::debug("[kiv:test] too detailed");
  // The file is read while the logger is still in use, so this also depends on the info line
  // having been flushed.
  std::ifstream log(dir / "logs" / "kivaro.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[kiv:test] hello key=value"), std::string::npos);
  EXPECT_EQ(text.str().find("too detailed"), std::string::npos);
}

TEST_F(StartupTest, InterruptedRunsAreSettledBeforeSetupReturnsWithTheirLineLogged) {
  int settled = 0;
  SetupOptions debug{true, dir / "logs", nullptr};
  // The callback logs a line itself; finding it in the file shows that logging was already running
  // when the callback was called.
  debug.settle_interrupted_runs = [&] {
    ++settled;
    spdlog::info("[kiv:test] settled the runs");
  };
  ASSERT_TRUE(app_setup(services, events, debug).ok());
  EXPECT_EQ(settled, 1) << "the page may start runs as soon as setup returns";
  std::ifstream log(dir / "logs" / "kivaro.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("[kiv:test] settled the runs"), std::string::npos);
}

TEST_F(StartupTest, SetupFailsWhenTheLogFileCannotBeOpened) {
  fs::create_directories(dir);
  // A regular file takes the folder's name, so no log file can be opened beneath it.
  std::ofstream(dir / "logs") << "a file where the folder should be";
  SetupOptions debug{true, dir / "logs", nullptr};
  auto result = app_setup(services, events, debug);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(services.jobs) << "nothing after the failed step runs";
}

TEST_F(StartupTest, WithoutAHomeFolderDebugSetupFailsAndMakesNoLogFolder) {
  const char* old_home = std::getenv("HOME");
  // Copied because changing the environment may invalidate what getenv returned; the old pointers
  // serve afterwards only to tell unset from empty.
  const std::string saved = old_home ? old_home : "";
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  SetupOptions debug{true, app_log_dir(), nullptr};
  auto result = app_setup(services, events, debug);
  // Restored before the first ASSERT, which would leave the function on failure and keep HOME
  // unset for later tests.
  if (old_home) setenv("HOME", saved.c_str(), 1);
  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "failed to set up logging: No HOME env");
  EXPECT_FALSE(fs::exists("logs")) << "nothing under the working directory";
  EXPECT_FALSE(fs::exists(".local"));
}

TEST_F(StartupTest, DebugSwitchIsAnySetValueThatIsText) {
  struct Case { const char* value; bool on; };
  // Being set is what counts, so "0" switches debugging on, while the lone byte FF is not UTF-8
  // and leaves it off.
  for (auto [value, on] : {Case{nullptr, false}, Case{"", true}, Case{"1", true},
                           Case{"0", true}, Case{"\xFF", false}}) {
    if (value) setenv("KIV_DEBUG", value, 1); else unsetenv("KIV_DEBUG");
    EXPECT_EQ(kiv_debug_from_env(), on) << (value ? value : "(unset)");
  }
  unsetenv("KIV_DEBUG");
}

TEST_F(StartupTest, OpenRequestsJoinThePendingListAndAreAnnounced) {
  struct Case {
    const char* what;
    Paths urls;
    Paths event;  // empty: no event
    Paths pending_after;
  };
  const std::vector<Case> cases = {
      {"two URLs of one package", {"file:///b.kiv", "file:///b.kiv"}, {"/b.kiv"}, {"/start/a.kiv", "/b.kiv"}},
      {"a package already pending", {"file:///start/a.kiv"}, {"/start/a.kiv"}, {"/start/a.kiv"}},
      {"nothing to open", {"file:///x.mp3", "file://srv/y.kiv"}, {}, {"/start/a.kiv"}},
  };
  for (const auto& c : cases) {
    // A fresh list for each row keeps one row's paths out of the next row's expectation.
    PendingOpenKivPaths list({"/start/a.kiv"});
    AppServices s{list, nullptr};
    testing::RecordingEvents heard;
    handle_open_request(s, heard, c.urls);
    auto emitted = heard.events();
    if (c.event.empty()) {
      EXPECT_TRUE(emitted.empty()) << c.what;
    } else {
      ASSERT_EQ(emitted.size(), 1u) << c.what;
      EXPECT_EQ(emitted[0].first, "kiv-packages-opened");
      EXPECT_EQ(emitted[0].second, json(c.event)) << c.what;
    }
    EXPECT_EQ(*list.take(), c.pending_after) << c.what;
  }
}

TEST_F(StartupTest, AnUnusableListStillLetsThePageHearOfTheRequest) {
  // An exception thrown inside with_paths makes the list unusable for good, as the last
  // expectation confirms.
  EXPECT_THROW(pending.with_paths([](Paths&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  handle_open_request(services, events, {"file:///c.kiv"});
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].second, json({"/c.kiv"}));
  EXPECT_EQ(pending.take().error(), "Pending paths mutex poisoned");
}

TEST(RunOnThreadWithStack, GivesTheWorkTheStackItAskedFor) {
  size_t stack = 0;
  auto ran = run_on_thread_with_stack(8 * 1024 * 1024, "kiv-config", [&] {
    pthread_attr_t attr;
    // Asks for the running thread's real attributes, so the test sees the stack it got rather than
    // the one requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace kiv
