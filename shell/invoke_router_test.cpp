/*
 * Runs the router against a small command table, recorded events and scripted dialogs, and checks
 * the exact answers a page would get. The fixture's call() collects replies that come before
 * invoke returns; confirm and the calls read from text use their own callbacks. The CallTexts
 * tests need no router and exercise the framing functions directly.
 */
#include "shell/invoke_router.h"

#include <gtest/gtest.h>

#include <optional>

#include "testing/fixtures/recording_events.h"

namespace kiv {
namespace {

// Records each dialog as "title|text" and holds back the answer to a confirm, so that the test
// decides when and how it is settled.
class ScriptedDialogs : public ShellDialogs {
 public:
  void message(const std::string& title, const std::string& text) override {
    shown.push_back(title + "|" + text);
  }
  void confirm(const std::string& title, const std::string& text,
               std::function<void(bool)> answer) override {
    shown.push_back(title + "|" + text);
    // Each confirm replaces the callback of the one before.
    pending = std::move(answer);
  }
  std::vector<std::string> shown;
  std::function<void(bool)> pending;
};

class InvokeRouterTest : public ::testing::Test {
 protected:
  InvokeRouterTest()
      : context(*build_app_context()),
        dispatcher(make_table(), workers),
        router(context, dispatcher, events, &dialogs) {}

  static std::vector<Command> make_table() {
    std::vector<Command> table;
    table.push_back({"get_answer", CommandKind::Sync, {{"x", ArgType::OptInteger}},
                     [](const Args& args) -> CommandResult {
                       return json{{"got", {{"x", *args.opt_integer("x")}}}};
                     }});
    // Rejects keys repeated in the record itself and names the first one; repeats inside nested
    // objects are let through.
    RecordReader no_repeats = [](const RecordArg& record) -> Result<void> {
      if (!record.repeated_keys.empty()) return err("duplicate field `" + record.repeated_keys.front() + "`");
      return {};
    };
    table.push_back({"check_record", CommandKind::Sync, {{"record", ArgType::Record, no_repeats}},
                     [](const Args&) -> CommandResult { return json(true); }});
    return table;
  }

  // Invokes and returns the answer if it settled synchronously.
  std::optional<CommandResult> call(const std::string& name, json args = json::object()) {
    std::optional<CommandResult> answer;
    // The callback refers to a local variable, so this helper suits only calls that are answered
    // before invoke returns.
    router.invoke(name, std::move(args), [&](CommandResult r) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = std::move(r);
    });
    return answer;
  }

  // Members are built in this order, so the pool, context, events and dialogs exist before the
  // dispatcher and router that use them, and are destroyed after them.
  boost::asio::thread_pool workers{1};
  AppContext context;
  testing::RecordingEvents events;
  ScriptedDialogs dialogs;
  Dispatcher dispatcher;
  InvokeRouter router;
};

TEST_F(InvokeRouterTest, ProgramCommandsPassWithoutAPermissionCheck) {
  auto answer = call("get_answer", json{{"x", 1}});
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), (json{{"got", {{"x", 1}}}}));
}

TEST_F(InvokeRouterTest, UnknownProgramCommandsAreRejectedByName) {
  // Names must match exactly: a change of case or a trailing space makes an unknown command.
  for (const char* name : {"GET_ANSWER", "get_answer ", "get_adhoc_steps"}) {
    auto answer = call(name);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(InvokeRouterTest, ShellCommandsOutsideTheGrantAreRefusedWithoutEffect) {
  // The fs names here get the ACL answer and not "forbidden path", which shows that the capability
  // is checked before any module runs.
  for (const char* name : {"plugin:log|log", "plugin:window|set_title", "plugin:fs|write_file",
                           "plugin:fs|remove", "plugin:shell|open"}) {
    auto answer = call(name, json{{"title", "x"}, {"message", "y"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(InvokeRouterTest, EveryFileReadIsAForbiddenPath) {
  // The empty path is refused like the others, with nothing after the colon.
  for (const char* path : {"/etc/passwd", "/root/notes.txt", "relative/file.mp3", ""}) {
    for (const char* name : {"plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|exists"}) {
      auto answer = call(name, json{{"path", path}});
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->error(), std::string("forbidden path: ") + path) << name;
    }
  }
}

TEST_F(InvokeRouterTest, AlertReturnsAtOnceAndConfirmSettlesWithTheAnswer) {
  auto alert = call("plugin:dialog|message", json{{"title", "Kivaro"}, {"message", "Saved"}});
  ASSERT_TRUE(alert && alert->ok());
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Kivaro|Saved"}));

  for (bool yes : {true, false}) {
    std::optional<CommandResult> later;
    // No title is given, so the dialog receives an empty one.
    router.invoke("plugin:dialog|confirm", json{{"message", "Open it?"}},
                  [&](CommandResult r) { later = std::move(r); });
    EXPECT_FALSE(later) << "confirm must wait for the user";
    ASSERT_TRUE(dialogs.pending);
    dialogs.pending(yes);
    ASSERT_TRUE(later && later->ok());
    EXPECT_EQ(later->value(), json(yes));
  }
}

TEST_F(InvokeRouterTest, AppIdentityAndEventEmitsGoThroughTheShell) {
  // These values come from the built context, so a change of version or product name must be
  // repeated here.
  EXPECT_EQ(call("plugin:app|version")->value(), "2.2.0");
  EXPECT_EQ(call("plugin:app|name")->value(), "Kivaro");
  EXPECT_TRUE(call("plugin:event|listen", json{{"event", "kiv:job:progress"}})->ok());
  EXPECT_TRUE(call("plugin:event|emit", json{{"event", "ping"}, {"payload", {{"n", 1}}}})->ok());
  auto emitted = events.events();
  // Only the emit is recorded; listen succeeds without sending anything.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "ping");
  EXPECT_EQ(emitted[0].second, (json{{"n", 1}}));
}

TEST_F(InvokeRouterTest, PageCallsAreReadFromTheirTextWithTheNestingLimitAndRepeatedKeys) {
  // In turn: empty text, no JSON, no object, no name, a name that is no string, and text left over
  // after the call.
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x"} {})"}) {
    auto read = read_page_call(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), "Malformed command call") << text;
  }

  const size_t depth = 200000;
  const std::string prefix = R"({"cmd":"check_record","args":{"record":)";
  auto deep = read_page_call(prefix + std::string(depth, '[') + std::string(depth, ']') + "}}");
  ASSERT_FALSE(deep.ok());
  // The call and its arguments are levels 1 and 2, so the first bracket after the prefix is level
  // 3. The 511th bracket is level 513, the first one past the limit, and columns count from 1.
  EXPECT_EQ(deep.error(), "JSON nesting deeper than 512 levels at line 1, column " +
                              std::to_string(prefix.size() + 511));

  auto bare = read_page_call(R"({"cmd":"check_record"})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->args.value, json::object());

  auto repeated = read_page_call(R"({"cmd":"check_record","args":{"record":{"k":1,"j":{"k":1,"k":2},"k":2}},"cmd":"check_record"})");
  ASSERT_TRUE(repeated.ok()) << repeated.error();
  EXPECT_EQ(repeated->name, "check_record");
  // The nested repeat comes first because its object closes before the record's second "k" is
  // read.
  EXPECT_EQ(repeated->args.repeated_keys, (std::vector<JsonPath>{{"record", "j", "k"}, {"record", "k"}}))
      << "seen from the arguments; the call's own repeated key is not one of them";
  std::optional<CommandResult> answer;
  router.invoke(repeated->name, std::move(repeated->args), [&](CommandResult r) { answer = std::move(r); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ok() ? "" : answer->error(), "invalid args `record` for command `check_record`: duplicate field `k`");

  // Only the nested object repeats a key here, so the record's own check passes. The answer still
  // holds the earlier error, so a call that never replied would fail as well.
  auto once = read_page_call(R"({"cmd":"check_record","args":{"record":{"k":1,"j":{"k":1,"k":2}}}})");
  ASSERT_TRUE(once.ok());
  router.invoke(once->name, std::move(once->args), [&](CommandResult r) { answer = std::move(r); });
  EXPECT_TRUE(answer->ok()) << answer->error();
}

TEST(CallTexts, FramedTextsComeOffTheEndOfTheBodyAndJoinTheArgumentsAsStrings) {
  // The quotes and backslashes must arrive unchanged, as framed text is not decoded. The last
  // character takes two bytes, so the size has to count bytes, not characters.
  const std::string words = R"([{"word":"\u00fc \"quoted\"","start":0.5}])" "\xc3\xa9";
  std::string body = R"({"id":"t1"})" + words + "ab";
  auto texts = split_call_texts("rawJson=" + std::to_string(words.size()) + ",note=2", body);
  ASSERT_TRUE(texts.ok()) << texts.error();
  EXPECT_EQ(body, R"({"id":"t1"})");
  Payload args(json{{"id", "t1"}});
  ASSERT_TRUE(add_call_texts(args, std::move(*texts)).ok());
  EXPECT_EQ(args.value, (json{{"id", "t1"}, {"rawJson", words}, {"note", "ab"}}));

  // An empty header takes nothing off the body.
  std::string empty = "{}";
  auto none = split_call_texts("", empty);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(empty, "{}");
}

TEST(CallTexts, AHeaderThatDoesNotFitTheBodyOrATextThatCannotJoinIsRefused) {
  // These fail for a missing '=', an empty key, absent or wrong digits, a sign, or a number too
  // large for the type. In "rawJson=5,more=5" the first text uses up all five bytes of the body,
  // which leaves none for the second.
  for (const char* header : {"rawJson", "=3", "rawJson=", "rawJson=x", "rawJson=3x", "rawJson=-1", "rawJson=5,more=5",
                             "rawJson=99999999999999999999999"}) {
    std::string body = "{}abc";
    auto split = split_call_texts(header, body);
    ASSERT_FALSE(split.ok()) << header;
    EXPECT_EQ(split.error(), "Malformed command call") << header;
  }
  struct Case {
    const char* label;
    json args;
    std::vector<CallText> texts;
  };
  // Each case trips a different condition, though all share one message. In the second, the first
  // text joins and the next one then finds its key taken.
  const Case cases[] = {
      {"a key already among the arguments", json{{"rawJson", "[]"}}, {{"rawJson", "[1]"}}},
      {"a key given twice", json::object(), {{"rawJson", "[]"}, {"rawJson", "[1]"}}},
      {"an empty key", json::object(), {{"", "[]"}}},
      {"invalid UTF-8", json::object(), {{"rawJson", "[\"\xff\"]"}}},
      {"arguments that are no object", json::array(), {{"rawJson", "[]"}}},
  };
  for (const auto& c : cases) {
    Payload args(c.args);
    auto added = add_call_texts(args, c.texts);
    ASSERT_FALSE(added.ok()) << c.label;
    EXPECT_EQ(added.error(), "Malformed command call") << c.label;
  }
}

}  // namespace
}  // namespace kiv
