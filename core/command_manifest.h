#pragma once
// The native contract as data for the page: each command's name, kind and
// arguments (key, type in the table's notation, required or not), and the
// names of the events the page may hear, so the page's wrappers and event
// list can be checked against what the native side runs.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"

namespace kiv {

// The type of an argument as the table writes it: "string", "int32",
// "string[]", "record", ...
std::string_view arg_type_name(ArgType type);

// Whether a call must carry the key with a value of the type.
bool arg_required(ArgType type);

// {"commands": [{"name", "kind": "sync"|"async", "args": [{"key", "type",
// "required"}]}], "events": [name]}, commands and arguments in table order.
nlohmann::ordered_json command_manifest(const std::vector<Command>& table);

}  // namespace kiv
