#pragma once
// The sync batch push: the whole library (records, their source files, every
// usage event, two user settings) read on one connection that is closed
// before the one POST to "/api/v1/sync/batch" goes out with the API key as a
// bearer credential. Nothing is written and nothing is remembered.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/packed_text.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "store/db.h"
#include "sync/orbet_client.h"

namespace kiv {

// What the database gives of a batch, each list in the order it is sent.
struct SyncBatchRows {
  std::vector<nlohmann::json> source_files;  // one per source-file identifier
  // The transcript objects as JSON text, joined by ",", packed: the list is
  // nearly all of a large body, and packed it is held in a fraction of its
  // size, never copied to grow nor joined to be sent.
  PackedText transcripts;
  std::string usage_events;  // the usage events as JSON text, joined by ","
  nlohmann::json user_settings = nlohmann::json::array();
};

// Reads the batch from a database whose user_settings and simple_transcripts
// tables exist, in one read transaction. One unreadable record fails it
// all, naming the column.
Result<SyncBatchRows> read_sync_batch(Db& db);

// The `SyncBatchPayload` as compact JSON, every object's keys in ascending
// byte order, with `pushedAt` and the synthetic project stamped now: as the
// packed text that is sent piece by piece (the transcript pieces moved in),
// or joined.
PackedText sync_batch_body_pieces(SyncBatchRows&& rows);
std::string sync_batch_body(const SyncBatchRows& rows);

// The command: "not_connected" without a stored key, the service's reply,
// {ok: false, skipped: true, reason: "push_endpoint_not_found", status: 404}
// for a service without the endpoint, "unauthorized" for 401, else the
// client's error texts.
Result<nlohmann::json> orbet_push_local_transcripts(const OrbetClient& client, SecretStore& secrets);

}  // namespace kiv
