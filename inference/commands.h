#pragma once
// The inference-service commands of the command table.

#include "core/command_table.h"
#include "core/secret_store.h"
#include "inference/service.h"

namespace kiv {

// Binds upload_file_to_replicate, create_replicate_prediction,
// get_replicate_prediction, run_replicate_llm and the recipe commands. Each
// call to the service reads the user's tokens through `secrets` and is
// aborted when `services.stopping` is cancelled.
void bind_inference_commands(CommandBinder& binder, AppServices& services, SecretStore& secrets,
                             InferenceConfig config);

}  // namespace kiv
