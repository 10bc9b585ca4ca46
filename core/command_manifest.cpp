/*
 * Turns the command table into JSON that describes each command and its arguments, and adds the
 * event names. command_manifest walks the table once and asks arg_type_name and arg_required about
 * each argument. Handlers play no part, so a bound and an unbound table give the same result.
 */
#include "core/command_manifest.h"

#include "core/events.h"

namespace kiv {

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
    case ArgType::OptString:
    case ArgType::FieldString:
      return "string";
    case ArgType::Integer:
    case ArgType::OptInteger:
      return "integer";
    case ArgType::Int32:
    case ArgType::OptInt32:
      return "int32";
    case ArgType::OptUint32:
      return "uint32";
    case ArgType::Number:
    case ArgType::OptNumber:
    case ArgType::FieldNumber:
      return "number";
    case ArgType::Strings:
      return "string[]";
    case ArgType::Numbers:
      return "number[]";
    case ArgType::Record:
      return "record";
    case ArgType::Records:
      return "record[]";
  }
  // Reached only by a value with no case above, so a new ArgType needs its own case.
  return "unknown";
}

bool arg_required(ArgType type) {
  switch (type) {
    case ArgType::OptString:
    case ArgType::OptInteger:
    case ArgType::OptInt32:
    case ArgType::OptUint32:
    case ArgType::OptNumber:
    case ArgType::FieldString:
    case ArgType::FieldNumber:
      return false;
    // Types not listed count as required, so a new optional type must be added above.
    default:
      return true;
  }
}

nlohmann::ordered_json command_manifest(const std::vector<Command>& table) {
  auto commands = nlohmann::ordered_json::array();
  for (const auto& command : table) {
    // An explicit array keeps a command without arguments at [] instead of null.
    auto args = nlohmann::ordered_json::array();
    for (const auto& arg : command.args) {
      args.push_back({{"key", arg.key},
                      {"type", std::string(arg_type_name(arg.type))},
                      {"required", arg_required(arg.type)}});
    }
    commands.push_back({{"name", command.name},
                        {"kind", command.kind == CommandKind::Sync ? "sync" : "async"},
                        {"args", std::move(args)}});
  }
  auto events = nlohmann::ordered_json::array();
  for (const char* name : kNativeEvents) events.push_back(name);
  return {{"commands", std::move(commands)}, {"events", std::move(events)}};
}

}  // namespace kiv
