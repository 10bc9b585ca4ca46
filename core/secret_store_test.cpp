// The real Secret Service: these tests run inside the private D-Bus session
// with an unlocked gnome-keyring that `make test` provides.

#include "core/secret_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace kiv {
namespace {

// A failed call names the service's reason, not only that it failed.
#define KIV_CHECK_OK(call, fail)                  \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                   \
  if (const auto& result_ = (call); result_.ok()) \
    ;                                             \
  else                                            \
    fail() << #call << ": " << result_.error() << " "
#define EXPECT_OK(call) KIV_CHECK_OK(call, ADD_FAILURE)
#define ASSERT_OK(call) KIV_CHECK_OK(call, FAIL)

// An account of the test's own, so that tests running side by side on one
// keyring never see each other's items; its items go with the test.
class SecretServiceStore : public ::testing::Test {
 protected:
  static std::string account_of_this_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("test-") + info->name() + "-" + std::to_string(getpid());
  }
  std::unique_ptr<SecretStore> store_for(const std::string& account) {
    return make_system_secret_store({account});
  }
  void TearDown() override {
    for (const auto& account : {account, account + "-other"})
      EXPECT_OK(store_for(account)->remove_all());
  }

  const std::string account = account_of_this_test();
  std::unique_ptr<SecretStore> store = store_for(account);
};

TEST_F(SecretServiceStore, GivesBackExactlyTheTextStored) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain token", "r8_abc123"},
      {"empty text", ""},
      {"non-ASCII", "pässwörd ✓"},
      {"line breaks and blanks", " a\nb\tc "},
      {"long", std::string(4096, 'k')},
  };
  for (const auto& [label, text] : cases) {
    ASSERT_OK(store->set("replicateToken", text)) << label;
    auto back = store->get("replicateToken");
    ASSERT_TRUE(back.ok()) << label << ": " << back.error();
    EXPECT_EQ(*back, std::optional<std::string>(text)) << label;
  }
}

TEST_F(SecretServiceStore, AbsentAndRemovedItemsReadAsNothing) {
  auto missing = store->get("hfToken");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_OK(store->remove("hfToken")) << "removing an absent item is no failure";

  ASSERT_OK(store->set("hfToken", "first"));
  ASSERT_OK(store->set("hfToken", "second"));
  EXPECT_EQ(store->get("hfToken").value(), "second") << "a second write replaces the item";
  ASSERT_OK(store->remove("hfToken"));
  EXPECT_EQ(store->get("hfToken").value(), std::nullopt);
}

TEST_F(SecretServiceStore, FieldsAndAccountsKeepApartAndRemoveAllTakesOnlyTheAccount) {
  auto other = store_for(account + "-other");
  ASSERT_OK(store->set("replicateToken", "mine-r"));
  ASSERT_OK(store->set("orbetApiKey", "mine-o"));
  ASSERT_OK(other->set("replicateToken", "theirs"));

  EXPECT_EQ(store->get("replicateToken").value(), "mine-r");
  EXPECT_EQ(store->get("orbetApiKey").value(), "mine-o");
  EXPECT_EQ(other->get("replicateToken").value(), "theirs");

  ASSERT_OK(store->remove_all());
  EXPECT_EQ(store->get("replicateToken").value(), std::nullopt);
  EXPECT_EQ(store->get("orbetApiKey").value(), std::nullopt);
  EXPECT_EQ(other->get("replicateToken").value(), "theirs");
  EXPECT_OK(store->remove_all()) << "nothing left to remove is no failure";
}

// Started with KIV_SECRET_WRITER_ACCOUNT in its environment, this program
// is one writer of the test below and nothing else: it writes and reads back
// items of that account, and its exit code says whether all went well.
int write_and_read_back(const std::string& account) {
  auto store = make_system_secret_store({account});
  for (int i = 0; i < 30; ++i) {
    const std::string text = "token-" + std::to_string(i);
    if (auto stored = store->set("replicateToken", text); !stored.ok()) {
      std::cerr << account << " write " << i << ": " << stored.error() << std::endl;
      return 1;
    }
    auto back = store->get("replicateToken");
    if (!back.ok() || *back != text) {
      std::cerr << account << " read " << i << ": " << (back.ok() ? back->value_or("nothing") : back.error())
                << std::endl;
      return 1;
    }
  }
  return 0;
}
[[maybe_unused]] const int kWriterMode = [] {
  if (const char* account = std::getenv("KIV_SECRET_WRITER_ACCOUNT")) _exit(write_and_read_back(account));
  return 0;
}();

// Several programs writing at once, as when two of them save their keys
// together: every write lands in the unlocked default collection and none
// asks for a password prompt. (gnome-keyring garbles an alias it resolves
// while it answers other clients, so writing through the "default" alias
// failed here now and then.)
TEST_F(SecretServiceStore, WritersInSeveralProgramsAtOnceAllStoreWithoutAPrompt) {
  constexpr int kWriters = 8;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const std::string mine = "KIV_SECRET_WRITER_ACCOUNT=" + account + "-w" + std::to_string(w);
    std::vector<std::string> env_texts = {mine};
    for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
    std::vector<char*> env;
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
    writers.push_back(pid);
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " failed; its reason is above";
    EXPECT_OK(store_for(account + "-w" + std::to_string(w))->remove_all());
  }
}

// The session bus connection is made once per process, so a store on
// another bus is tried in a child process of its own.
class SecretServiceStoreDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void exit_with(const Result<void>& result) {
  std::cerr << (result.ok() ? std::string("succeeded") : result.error()) << std::endl;
  std::exit(result.ok() ? 1 : 0);
}

TEST_F(SecretServiceStoreDeathTest, UnreachableBusFailsWithAClearText) {
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus", 1);
        exit_with(make_system_secret_store({"test-unreachable"})->set("hfToken", "x"));
      },
      ::testing::ExitedWithCode(0), "Failed to store the secret hfToken: Secret store unavailable: .+");
}

// A bus whose keyring was never unlocked: the service would need a password
// prompt to create or open the collection. The store refuses it at once.
TEST_F(SecretServiceStoreDeathTest, ALockedOrMissingKeyringFailsWithoutAPrompt) {
  EXPECT_EXIT(
      {
        char home[] = "/tmp/kiv-bus-XXXXXX";
        if (!mkdtemp(home)) std::exit(2);
        setenv("HOME", home, 1);
        setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        char address[512] = {0};
        long pid = 0;
        if (!bus || !fgets(address, sizeof address, bus) || fscanf(bus, "%ld", &pid) != 1) std::exit(2);
        pclose(bus);
        address[strcspn(address, "\n")] = 0;
        setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        auto result = make_system_secret_store({"test-locked"})->set("hfToken", "x");
        kill(static_cast<pid_t>(pid), SIGTERM);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        exit_with(result);
      },
      ::testing::ExitedWithCode(0), "Failed to store the secret hfToken: .*password prompt");
}

}  // namespace
}  // namespace kiv
