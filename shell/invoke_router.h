#pragma once
// Every page call enters here: shell service calls ("plugin:MODULE|COMMAND")
// pass the capability check and run in the shell; all other names go to the
// command dispatcher.

#include <functional>
#include <string>
#include <string_view>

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
