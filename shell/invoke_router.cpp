/*
 * Turns a posted page call into one answer. read_page_call parses the text, split_call_texts and
 * add_call_texts attach strings framed outside the JSON, and InvokeRouter::invoke picks a route by
 * the name. The router keeps references to its context, dispatcher and events and a plain pointer
 * to the dialogs, so these must outlive it.
 */
#include "shell/invoke_router.h"

#include <charconv>
#include <iterator>

#include "core/json_reader.h"
#include "core/text.h"

namespace kiv {

namespace {

constexpr std::string_view kShellPrefix = "plugin:";

// A missing key, a value that is no string and arguments that are no object all give an empty
// string.
std::string string_arg(const json& args, const char* key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

Result<PageCall> read_page_call(std::string_view text) {
  if (auto deep = json_nesting_fault(text)) return err(*deep);
  auto read = read_json(text);
  if (!read || !read->value.is_object()) return err("Malformed command call");
  json& call = read->value;
  auto name = call.find("cmd");
  if (name == call.end() || !name->is_string()) return err("Malformed command call");
  PageCall out{name->get<std::string>(), Payload()};
  // Arguments of any JSON type are accepted here. Moving them out leaves the repeated keys intact,
  // since those are kept beside the value.
  if (auto args = call.find("args"); args != call.end()) out.args.value = std::move(*args);
  // The arguments' repeated keys, as seen from the arguments themselves.
  for (auto& path : read->repeated_keys) {
    // A path {"args", "record", "k"} becomes {"record", "k"}. A path of one part, such as {"cmd"},
    // names a key of the call itself and is dropped.
    if (path.size() > 1 && path.front() == "args")
      out.args.repeated_keys.emplace_back(std::make_move_iterator(path.begin() + 1),
                                          std::make_move_iterator(path.end()));
  }
  return out;
}

Result<void> add_call_texts(Payload& args, std::vector<CallText> texts) {
  if (texts.empty()) return {};
  if (!args.value.is_object()) return err("Malformed command call");
  for (auto& [key, text] : texts) {
    // The object grows with each text, so this lookup also catches a key given twice in the list.
    // After a failure the texts added before it remain in the arguments.
    if (key.empty() || args.value.contains(key) || !is_valid_utf8(text)) return err("Malformed command call");
    args.value[key] = std::move(text);
  }
  return {};
}

Result<std::vector<CallText>> split_call_texts(std::string_view header, std::string& body) {
  std::vector<CallText> texts;
  std::vector<size_t> sizes;
  size_t total = 0;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    const std::string_view entry = header.substr(0, comma);
    // A comma at the very end is accepted, because the loop stops on the empty rest; an empty
    // entry anywhere else fails for want of '='.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) return err("Malformed command call");
    const std::string_view digits = entry.substr(equals + 1);
    size_t size = 0;
    auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // The total never exceeds the body's size, so the subtraction cannot wrap and the sum cannot
    // overflow.
    if (digits.empty() || fault != std::errc() || end != digits.data() + digits.size() || size > body.size() - total)
      return err("Malformed command call");
    total += size;
    texts.push_back({std::string(entry.substr(0, equals)), {}});
    sizes.push_back(size);
  }
  // Texts can be located only once every size is known. With the body "{}abcde" and the header
  // "a=3,b=2", the total is 5, so a starts at 7 - 5 = 2 and reads "abc", b reads "de", and "{}"
  // remains. The body changes only after the whole header has passed.
  size_t at = body.size() - total;
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i].text.assign(body, at, sizes[i]);
    at += sizes[i];
  }
  body.resize(body.size() - total);
  return texts;
}

InvokeRouter::InvokeRouter(const AppContext& context, const Dispatcher& dispatcher,
                           EventSink& events, ShellDialogs* dialogs)
    : context_(context), dispatcher_(dispatcher), events_(events), dialogs_(dialogs) {}

void InvokeRouter::invoke(const std::string& name, Payload args, Reply reply) const {
  if (name.starts_with(kShellPrefix)) {
    if (!context_.capability.allows(name)) {
      reply(err("Command " + name + " not allowed by ACL"));
      return;
    }
    run_shell_command(name, args.value, std::move(reply));
    return;
  }
  // The reply is not moved, so it can still be used when no command has this name.
  if (!dispatcher_.dispatch(name, std::move(args), reply))
    reply(err("Command " + name + " not found"));
}

void InvokeRouter::run_shell_command(const std::string& name, const json& args,
                                     Reply reply) const {
  // "plugin:app|name" gives "app" and "name". Without a '|' the module is everything after the
  // prefix and the command is the whole name, which matches no command below.
  const std::string module = name.substr(kShellPrefix.size(), name.find('|') - kShellPrefix.size());
  const std::string command = name.substr(name.find('|') + 1);

  if (module == "fs") {
    // The file-read scope is empty: every path is refused, and the page falls
    // back to the local file server for audio.
    reply(err("forbidden path: " + string_arg(args, "path")));
    return;
  }
  if (module == "app") {
    if (command == "name") return reply(json(context_.product_name));
    if (command == "version") return reply(json(context_.version.text()));
    if (command == "identifier") return reply(json(context_.identifier));
  }
  if (module == "event") {
    // Events always reach the page, which keeps its own listener lists.
    if (command == "listen" || command == "unlisten") return reply(json(nullptr));
    if (command == "emit" || command == "emit_to") {
      // A missing payload is emitted as null, and emit_to is treated just like emit.
      events_.emit(string_arg(args, "event"), args.is_object() ? args.value("payload", json()) : json());
      return reply(json(nullptr));
    }
  }
  // Without dialogs these calls fall through to the last reply.
  if (module == "dialog" && dialogs_) {
    const std::string title = string_arg(args, "title");
    const std::string text = string_arg(args, "message");
    if (command == "message") {
      dialogs_->message(title, text);
      return reply(json(nullptr));
    }
    if (command == "ask" || command == "confirm") {
      // The callback holds its own copy of the reply, which stays unsettled until the user
      // answers.
      dialogs_->confirm(title, text, [reply](bool yes) { reply(json(yes)); });
      return;
    }
  }
  reply(err("Command " + name + " is not available in this window"));
}

}  // namespace kiv
