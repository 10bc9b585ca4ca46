// The stand-in itself, as the native and browser tests rely on it: it stops
// by itself at its limits, and the program names its address on its first
// line, takes its script from a file and over HTTP, keeps tokens out of the
// log it hands out, and ends on SIGTERM; the programs' one reading of their
// options.

#include "testing/standins/inference_standin.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "testing/fixtures/temp_home.h"
#include "testing/standins/standin_program.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because it names
// the C library's global variable.
extern char** environ;

namespace kiv {
namespace {

using json = nlohmann::json;
using ::testing::MatchesRegex;

// Waits for `done`, bounded so that a broken stand-in cannot hang the test.
template <typename Done>
bool eventually(Done done) {
  // 600 rounds of 50 ms make about 30 seconds; the condition is tried once more after the last
  // sleep.
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(InferenceStandIn, StopsByItselfAtItsLimits) {
  {
    testing::InferenceStandIn standin({}, {2, std::chrono::seconds(120)});
    httplib::Client client("127.0.0.1", standin.port());
    EXPECT_EQ(client.Get("/v1/predictions/p1")->status, 404);
    EXPECT_EQ(client.Get("/v1/predictions/p1")->status, 404);
    EXPECT_FALSE(standin.stopped());
    auto third = client.Get("/v1/predictions/p1");
    // The third request may find the connection closed or still get the 503, depending on how far
    // the stop has come.
    EXPECT_TRUE(!third || third->status == 503);
    EXPECT_TRUE(standin.stopped());
    // The refused request is not in the log.
    EXPECT_EQ(standin.requests().size(), 2u);
  }
  testing::InferenceStandIn standin({}, {500, std::chrono::seconds(1)});
  EXPECT_TRUE(eventually([&] { return standin.stopped(); }));
  // The port may stay open for a moment after stopped() turns true, so this is polled too. A new
  // client for each try avoids reusing a connection.
  EXPECT_TRUE(eventually([&] { return !httplib::Client("127.0.0.1", standin.port()).Get("/v1/predictions/p1"); }));
}

class StandInProgramTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), KIV_INFERENCE_STANDIN);
    std::vector<char*> argv;
    // These pointers lead into args, which must not change until the spawn is done. The list ends
    // with a null pointer, as posix_spawn requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or the read below would not see the end of the
    // output when the program exits without printing a line.
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
    close(out[0]);
  }
  // The exit status after SIGTERM.
  int terminate() {
    // A child that has already exited but was not waited for is unaffected by the signal, so its
    // own exit status is what comes back.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Follows the shell's way of showing a signal: a program killed by SIGTERM, number 15, gives
    // 143, which cannot be mistaken for a normal 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~StandInProgramTest() override {
    // The test matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) terminate();
  }

  testing::TempHome home;
  std::string first_line;

 private:
  pid_t pid_ = -1;
};

TEST_F(StandInProgramTest, NamesItsAddressFirstAndIsScriptedFromOutside) {
  const auto script = home.root() / "script.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it.
  std::ofstream(script) << R"({"statuses":["starting","failed"],"finalError":"CUDA out of memory"})";
  start({"--token", "t0ken", "--script", script.string(), "--lifetime", "60"});
  ASSERT_THAT(first_line, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  httplib::Client client(first_line);
  const httplib::Headers auth = {{"Authorization", "Token t0ken"}};
  const std::string body = R"({"version":"v","input":{"audio_file":"https://f/a.wav","huggingface_access_token":"hf_x"}})";

  auto scripted = client.Post("/_standin/script", R"({"replies":[{"operation":"createPrediction","status":503,"body":"busy"}]})",
                              "application/json");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200);
  // Uses up the one queued reply and makes no prediction, so the same request succeeds next.
  auto busy = client.Post("/v1/predictions", auth, body, "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "busy");
  auto made = client.Post("/v1/predictions", auth, body, "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 201);
  const json prediction = json::parse(made->body);
  EXPECT_EQ(prediction["status"], "starting");
  EXPECT_FALSE(prediction.contains("input"));
  // The first GET moves from "starting" to the second and last status of the script file.
  auto polled = client.Get("/v1/predictions/" + prediction["id"].get<std::string>(), auth);
  ASSERT_TRUE(polled);
  EXPECT_EQ(json::parse(polled->body)["status"], "failed");
  EXPECT_EQ(json::parse(polled->body)["error"], "CUDA out of memory");
  auto refused = client.Post("/v1/predictions", {{"Authorization", "Token wrong"}}, body, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  auto log = client.Get("/_standin/requests");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body.find("t0ken"), std::string::npos);
  EXPECT_EQ(log->body.find("hf_x"), std::string::npos);
  std::vector<std::string> shown;
  for (const auto& request : json::parse(log->body))
    if (request["headers"].contains("authorization")) shown.push_back(request["headers"]["authorization"]);
  // The busy, the successful and the polling request carried the right token, the last one a wrong
  // one. The control requests sent no Authorization and are left out.
  EXPECT_EQ(shown, (std::vector<std::string>{"Token <accepted>", "Token <accepted>", "Token <accepted>",
                                             "Token <other>"}));
  // Zero shows that the program handled the signal and ended normally.
  EXPECT_EQ(terminate(), 0);
}

TEST(StandInProgramOptions, AppliesThemInOrderAndNamesTheFirstItCannotTake) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> refused;
    std::string applied;  // what the options saw, in order
  };
  // Options before a refused one have already taken effect, as "quiet " and "name=a " show; those
  // after it have not. The text after "--count: " is the message of the exception std::stoul
  // throws in libstdc++.
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--name", "a", "--quiet", "--count", "3", "--name", "b"}, std::nullopt, "name=a quiet count=3 name=b "},
      {{"--quiet", "--quiet"}, std::nullopt, "quiet quiet "},
      // A value that begins like an option is still the value.
      {{"--name", "--quiet"}, std::nullopt, "name=--quiet "},
      {{"--name"}, "no value after --name", ""},
      {{"--quiet", "--colour"}, "no value after --colour", "quiet "},
      {{"--colour", "blue", "--name", "a"}, "unknown option --colour", ""},
      {{"--count", "many"}, "--count: stoul", ""},
      {{"--name", "a", "--veto", "x", "--name", "b"}, "vetoed x", "name=a "},
  };
  for (const auto& c : cases) {
    std::string applied;
    const std::vector<testing::ProgramOption> options = {
        testing::setting_option("--name", [&](const std::string& v) { applied += "name=" + v + ' '; }),
        testing::setting_option("--quiet", [&](const std::string&) { applied += "quiet "; }, true),
        testing::setting_option(
            "--count", [&](const std::string& v) { applied += "count=" + std::to_string(std::stoul(v)) + ' '; }),
        {"--veto", [](const std::string& v) -> std::optional<std::string> { return "vetoed " + v; }},
    };
    std::vector<std::string> args = c.args;
    // Stands for the program's name, so the options begin at index 1 as they do in main.
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Added to a failure message so that it tells which row went wrong.
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(testing::apply_program_options(static_cast<int>(args.size()), argv.data(), options), c.refused) << shown;
    EXPECT_EQ(applied, c.applied) << shown;
  }
}

TEST_F(StandInProgramTest, RefusesAnUnknownOption) {
  start({"--colour", "blue"});
  // Nothing came on standard output before it closed, so the refusal was not printed there as an
  // address would be.
  EXPECT_EQ(first_line, "");
  // The program's own exit status for bad usage, not the effect of the signal.
  EXPECT_EQ(terminate(), 2);
}

}  // namespace
}  // namespace kiv
