#include "sync/orbet_commands.h"

#include "sync/orbet_client.h"
#include "sync/orbet_push.h"
#include "sync/orbet_status.h"

namespace kiv {

void bind_orbet_commands(CommandBinder& binder, AppServices& services, HttpLimits limits) {
  binder.bind("orbet_get_base_url", [](const Args&) -> CommandResult { return Value(orbet_base()); });
  binder.bind("orbet_set_base_url", [](const Args& args) -> CommandResult {
    if (auto done = orbet_set_base_url(args.str("url")); !done) return Error{done.error()};
    return Value(nullptr);
  });
  binder.bind("orbet_open_browser", [&services](const Args& args) -> CommandResult {
    if (auto opened = orbet_open_browser(services.opener.get(), args.str("url")); !opened)
      return Error{opened.error()};
    return Value(nullptr);
  });
  binder.bind("orbet_link_device", [&services, limits](const Args& args) -> CommandResult {
    auto link = orbet_link_device({limits, services.stopping}, services.opener.get(), args.opt_str("deviceName"));
    if (!link) return Error{link.error()};
    return to_json(*link);
  });
  binder.bind("orbet_poll_link", [&services, limits](const Args& args) -> CommandResult {
    auto poll = orbet_poll_link({limits, services.stopping}, args.str("pollUrl"));
    if (!poll) return Error{poll.error()};
    return to_json(*poll);
  });
}

void bind_orbet_sync_commands(CommandBinder& binder, AppServices& services, SecretStore& secrets, HttpLimits limits) {
  const auto passed_on = [](Result<nlohmann::json> reply) -> CommandResult {
    if (!reply) return Error{reply.error()};
    return Value(std::move(*reply));
  };
  binder.bind("orbet_get_status", [&services, &secrets, limits, passed_on](const Args&) {
    return passed_on(orbet_get_status({limits, services.stopping}, secrets));
  });
  binder.bind("orbet_run_initial_sync", [&services, &secrets, limits, passed_on](const Args&) {
    return passed_on(orbet_run_initial_sync({limits, services.stopping}, secrets));
  });
  binder.bind("orbet_push_local_transcripts", [&services, &secrets, limits, passed_on](const Args&) {
    return passed_on(orbet_push_local_transcripts({limits, services.stopping}, secrets));
  });
  binder.bind("orbet_get_sync_diagnostics", [&secrets](const Args&) -> CommandResult {
    auto diagnostics = orbet_get_sync_diagnostics(secrets);
    if (!diagnostics) return Error{diagnostics.error()};
    return to_json(*diagnostics);
  });
}

}  // namespace kiv
