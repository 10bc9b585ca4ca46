// The real Secret Service: these tests run inside the private D-Bus session
// with an unlocked gnome-keyring that `make test` provides.

#include "core/secret_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

namespace kiv {
namespace {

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
      EXPECT_TRUE(store_for(account)->remove_all().ok());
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
    ASSERT_TRUE(store->set("replicateToken", text).ok()) << label;
    auto back = store->get("replicateToken");
    ASSERT_TRUE(back.ok()) << label << ": " << back.error();
    EXPECT_EQ(*back, std::optional<std::string>(text)) << label;
  }
}

TEST_F(SecretServiceStore, AbsentAndRemovedItemsReadAsNothing) {
  auto missing = store->get("hfToken");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(store->remove("hfToken").ok()) << "removing an absent item is no failure";

  ASSERT_TRUE(store->set("hfToken", "first").ok());
  ASSERT_TRUE(store->set("hfToken", "second").ok());
  EXPECT_EQ(store->get("hfToken").value(), "second") << "a second write replaces the item";
  ASSERT_TRUE(store->remove("hfToken").ok());
  EXPECT_EQ(store->get("hfToken").value(), std::nullopt);
}

TEST_F(SecretServiceStore, FieldsAndAccountsKeepApartAndRemoveAllTakesOnlyTheAccount) {
  auto other = store_for(account + "-other");
  ASSERT_TRUE(store->set("replicateToken", "mine-r").ok());
  ASSERT_TRUE(store->set("orbetApiKey", "mine-o").ok());
  ASSERT_TRUE(other->set("replicateToken", "theirs").ok());

  EXPECT_EQ(store->get("replicateToken").value(), "mine-r");
  EXPECT_EQ(store->get("orbetApiKey").value(), "mine-o");
  EXPECT_EQ(other->get("replicateToken").value(), "theirs");

  ASSERT_TRUE(store->remove_all().ok());
  EXPECT_EQ(store->get("replicateToken").value(), std::nullopt);
  EXPECT_EQ(store->get("orbetApiKey").value(), std::nullopt);
  EXPECT_EQ(other->get("replicateToken").value(), "theirs");
  EXPECT_TRUE(store->remove_all().ok()) << "nothing left to remove is no failure";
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
