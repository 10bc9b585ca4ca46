#pragma once
// The command dispatcher: routes a named page call to its handler. A
// synchronous command runs on the calling thread (the shell calls from its
// main thread, in arrival order); an asynchronous one runs on the worker pool
// and answers from there.

#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/result.h"

namespace kiv {

using json = nlohmann::json;
// Answers keep the key order they were built in: records in field order,
// run-time objects (built as `json`) in ascending key order.
using Value = nlohmann::ordered_json;
using CommandResult = Result<Value>;
// Settles the page's pending call exactly once; may be called from any thread.
using Reply = std::function<void(CommandResult)>;

enum class CommandKind { Sync, Async };

// A handler that answers later, through `reply`, so that waiting (for a
// lock, say) holds no thread.
using DeferredHandler = std::function<void(const Args& args, Reply reply)>;

struct Command {
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // read in this order before the handler runs
  std::function<CommandResult(const Args& args)> handler;
  DeferredHandler deferred = {};  // when set, used instead of `handler`
};

class Dispatcher {
 public:
  Dispatcher(std::vector<Command> table, boost::asio::thread_pool& workers);

  // Returns false, leaving `reply` uncalled, when no command has this name.
  bool dispatch(std::string_view name, Payload args, Reply reply) const;
  const Command* find(std::string_view name) const;
  const std::vector<Command>& table() const { return table_; }

 private:
  std::vector<Command> table_;
  boost::asio::thread_pool& workers_;
};

// Reads the arguments and runs the handler, turning any escaping exception
// into an error text.
CommandResult run_command(const Command& command, Payload payload);

}  // namespace kiv
