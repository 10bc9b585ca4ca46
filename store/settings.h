#pragma once
// Named text values that outlast a restart (table `settings`).

#include <optional>
#include <string>

#include "core/result.h"
#include "store/db.h"

namespace kiv {

Result<void> ensure_settings_table(Db& db);
Result<std::optional<std::string>> get_setting(const std::string& key);
Result<void> save_setting(const std::string& key, const std::string& value);

}  // namespace kiv
