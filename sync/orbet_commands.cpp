#include "sync/orbet_commands.h"

#include "sync/orbet_client.h"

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

}  // namespace kiv
