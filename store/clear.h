#pragma once
// Wiping every local record: the database file and its companions, the
// user's secret items, then a fresh database with its four tables.

#include <functional>

#include "core/result.h"
#include "core/secret_store.h"
#include "store/db.h"

namespace kiv {

// `ensure_peaks_table` creates the waveform peak cache's table (owned by the
// waveform side), third of the four.
Result<void> clear_local_database(SecretStore& secrets, const std::function<Result<void>(Db&)>& ensure_peaks_table);

}  // namespace kiv
