// The wait for a dialog's answer: the answer comes from whichever thread the
// dialog closes on, only the first one counts, and a dialog that drops its
// callback unanswered ends the wait instead of hanging it.

#include "core/dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kiv {
namespace {

using Answer = std::optional<std::string>;
using Done = std::function<void(Answer)>;

TEST(WaitForDialogAnswer, TakesTheFirstAnswerFromAnyThreadAndEndsWhenTheCallbackIsDropped) {
  std::thread closer;
  const Answer chosen = wait_for_dialog_answer<Answer>([&](Done done) {
    closer = std::thread([done] {
      done(std::string("/home/user/first.docx"));
      done(std::string("/home/user/second.docx"));
    });
  });
  closer.join();
  EXPECT_EQ(chosen, "/home/user/first.docx");

  EXPECT_EQ(wait_for_dialog_answer<Answer>([](Done done) { done(std::nullopt); }), std::nullopt);

  // On a thread of its own, so that a wait that outlives the dropped
  // callback fails the test instead of hanging it.
  auto ended = std::make_shared<std::promise<bool>>();
  auto result = ended->get_future();
  std::thread([ended] {
    try {
      wait_for_dialog_answer<Answer>([](Done done) { Done dropped = std::move(done); });
      ended->set_value(false);
    } catch (const std::future_error&) {
      ended->set_value(true);
    }
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the wait outlived the dialog that dropped its callback";
  EXPECT_TRUE(result.get()) << "the dropped callback gave an answer";
}

}  // namespace
}  // namespace kiv
