/*
 * Routes a call by name to its handler: `dispatch` looks the name up, refuses the call once the
 * dispatcher is closed, and otherwise runs or queues a task that reads the arguments, runs the
 * handler and passes the outcome to the reply. The command's kind and the presence of a deferred
 * handler decide which thread runs that task. Tasks point into the command table, which stays
 * unchanged once the constructor has sorted it.
 */
#include "core/dispatcher.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace kiv {

Dispatcher::Dispatcher(std::vector<Command> table, boost::asio::thread_pool& workers, SyncCommands sync,
                       BlockingPool* blocking)
    : table_(std::move(table)),
      workers_(workers),
      own_blocking_(blocking ? nullptr : std::make_unique<BlockingPool>()),
      blocking_(blocking ? blocking : own_blocking_.get()),
      serial_(sync == SyncCommands::OnSerialLane ? std::make_unique<BlockingPool>(1) : nullptr),
      closed_(std::make_unique<std::atomic<bool>>(false)) {
  // `find` searches by bisection and needs this order; of two equal names, which one it finds is
  // unspecified.
  std::sort(table_.begin(), table_.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  return it != table_.end() && it->name == name ? &*it : nullptr;
}

CommandResult run_command(const Command& command, Payload payload) {
  try {
    auto args = read_args(command.name, command.args, std::move(payload));
    if (!args) return Error{args.error()};
    return command.handler(*args);
  } catch (const std::exception& e) {
    return err(command.name + " failed: " + e.what());
  } catch (...) {
    return err(command.name + " failed");
  }
}

namespace {

// Reads the arguments and hands them with the reply to a deferred handler;
// a failure of either answers at once.
void run_deferred(const Command& command, Payload payload, const Reply& reply) {
  try {
    auto args = read_args(command.name, command.args, std::move(payload));
    if (!args) return reply(Error{args.error()});
    command.deferred(*args, reply);
  } catch (const std::exception& e) {
    reply(err(command.name + " failed: " + e.what()));
  }
}

void run(const Command& command, Payload payload, const Reply& reply) {
  if (command.deferred) run_deferred(command, std::move(payload), reply);
  else reply(run_command(command, std::move(payload)));
}

}  // namespace

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::shutdown() {
  // Set first, so that new calls are refused while the pools below finish their work.
  closed_->store(true);
  if (serial_) serial_->shutdown();
  blocking_->shutdown();
}

bool Dispatcher::dispatch(std::string_view name, Payload args, Reply reply) const {
  const Command* command = find(name);
  if (!command) return false;
  if (closed_->load()) {
    reply(err(kShuttingDownError));
    return true;
  }
  // The reply is copied, not moved, because it is needed again below when a pool refuses the task.
  auto task = [command, args = std::move(args), reply]() mutable { run(*command, std::move(args), reply); };
  bool posted = true;
  if (command->kind == CommandKind::Sync) {
    if (serial_) posted = serial_->post(std::move(task));
    else task();
  } else if (command->deferred) {
    // Deferred handlers only start their work and hand the reply on.
    boost::asio::post(workers_, std::move(task));
  } else {
    posted = blocking_->post(std::move(task));
  }
  // Covers a shutdown that begins after the check of `closed_` above: the refused call still gets
  // an answer.
  if (!posted) reply(err(kShuttingDownError));
  return true;
}

}  // namespace kiv
