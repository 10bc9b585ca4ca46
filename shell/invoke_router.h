#pragma once
// Every page call enters here: shell service calls ("plugin:MODULE|COMMAND")
// pass the capability check and run in the shell; all other names go to the
// command dispatcher.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/events.h"
#include "shell/app_context.h"

namespace kiv {

// The page's alert and confirm, shown natively by the window shell.
class ShellDialogs {
 public:
  virtual ~ShellDialogs() = default;
  // Shows a message and returns at once.
  virtual void message(const std::string& title, const std::string& text) = 0;
  // Asks a yes/no question; `answer` is called once, later, on the main thread.
  virtual void confirm(const std::string& title, const std::string& text,
                       std::function<void(bool)> answer) = 0;
};

// A call as the window's page posts it: {"cmd": NAME, "args": {...}}.
struct PageCall {
  std::string name;
  Payload args;
};

// Reads a posted call from its JSON text, which is scanned for its nesting
// before it is parsed. Fails with "JSON nesting deeper than 512 levels at
// line L, column C", or "Malformed command call" for any other fault.
Result<PageCall> read_page_call(std::string_view text);

// A long text argument that crosses beside the call's JSON instead of escaped
// inside it (a transcript's word list): the page writes it once, the shell
// reads it as it is, and the command sees a string argument as ever.
struct CallText {
  std::string key;
  std::string text;
};

// Adds the texts to the call's arguments as strings. Fails with "Malformed
// command call" when the arguments are no object, a text is not valid UTF-8,
// or a key is given twice or already among the arguments.
Result<void> add_call_texts(Payload& args, std::vector<CallText> texts);

// The bridge's framing of texts: the body is the arguments' JSON followed by
// each text, and the header lists them in order as KEY=BYTES, separated by
// commas. Takes the texts off the end of `body`, leaving the JSON; fails with
// "Malformed command call" when the header does not fit the body.
Result<std::vector<CallText>> split_call_texts(std::string_view header, std::string& body);

class InvokeRouter {
 public:
  InvokeRouter(const AppContext& context, const Dispatcher& dispatcher, EventSink& events,
               ShellDialogs* dialogs);

  // Settles `reply` exactly once, now or later.
  void invoke(const std::string& name, Payload args, Reply reply) const;

 private:
  void run_shell_command(const std::string& name, const json& args, Reply reply) const;

  const AppContext& context_;
  const Dispatcher& dispatcher_;
  EventSink& events_;
  ShellDialogs* dialogs_;
};

}  // namespace kiv
