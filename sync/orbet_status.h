#pragma once
// How the device stands with the Orbet service: the account status and the
// sync manifest, passed through as the service sent them, and the local
// counts a push would carry.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/secret_store.h"
#include "sync/orbet_client.h"

namespace kiv {

// GET "/api/v1/status" with the stored key: "not_connected" before any
// request without one, "unauthorized" for 401, every other failure as the
// client's error text (404 included).
Result<nlohmann::json> orbet_get_status(const OrbetClient& client, SecretStore& secrets);
// GET "/api/v1/sync/manifest", likewise; nothing is stored.
Result<nlohmann::json> orbet_run_initial_sync(const OrbetClient& client, SecretStore& secrets);

struct OrbetSyncDiagnostics {
  bool connected = false;
  uint64_t api_key_length = 0;  // UTF-8 bytes of the trimmed key
  std::string base_url;
  std::optional<std::string> initial_sync_marker;
  int64_t local_transcript_count = 0;
  int64_t transcripts_with_usage_events = 0;
  int64_t usage_event_rows = 0;
  int64_t usage_event_rows_with_cost = 0;
  int64_t replicate_usage_rows = 0;
  int64_t replicate_usage_rows_with_cost = 0;
  std::optional<std::string> latest_usage_event_at;
};

// The counts and link settings; a count whose statement fails (no
// ai_usage_events table) is 0. Creates the settings table when missing.
Result<OrbetSyncDiagnostics> orbet_get_sync_diagnostics(SecretStore& secrets);
// The record's keys in declaration order.
nlohmann::ordered_json to_json(const OrbetSyncDiagnostics& diagnostics);

}  // namespace kiv
