/*
 * Connects the page's command names to the inference calls. A handler bound here picks its
 * arguments out of `args`, runs one blocking call with the shared configuration, and turns the
 * outcome into an Error or a JSON value. The handlers keep references to `services` and `secrets`,
 * so both must outlive the command table.
 */
#include "inference/commands.h"

#include <memory>

#include "inference/llm.h"
#include "inference/predictions.h"
#include "inference/recipes.h"
#include "inference/upload.h"

namespace kiv {

namespace {

// Keeps create and get answering in one shape: the error text passes through unchanged, a
// prediction goes through `to_json`.
CommandResult answer(Result<ReplicatePrediction> prediction) {
  if (!prediction) return Error{prediction.error()};
  return to_json(*prediction);
}

}  // namespace

void bind_inference_commands(CommandBinder& binder, AppServices& services, SecretStore& secrets,
                             InferenceConfig config) {
  // The handlers run after this function has returned, so they share ownership of one const copy;
  // a reference to the parameter would dangle.
  auto shared = std::make_shared<const InferenceConfig>(std::move(config));
  bind_recipe_catalogue_commands(binder);
  binder.bind("upload_file_to_replicate", [shared, &services, &secrets](const Args& args) -> CommandResult {
    auto url = upload_file_to_replicate(*shared, secrets, args.str("filePath"), services.stopping);
    if (!url) return Error{url.error()};
    return Value(*url);
  });
  // `caseMetadata` is read with the other arguments and has no effect.
  binder.bind("create_replicate_prediction", [shared, &services, &secrets](const Args& args) -> CommandResult {
    // Filled by position: swapping two of the string arguments would still compile.
    TranscriptionRequest request{args.str("audioUrl"),  args.opt_str("webhookUrl"), args.str("modelVersion"),
                                 args.str("apiToken"),  args.str("hfToken"),       args.str("prompt")};
    return answer(create_replicate_prediction(*shared, secrets, request, services.stopping));
  });
  binder.bind("get_replicate_prediction", [shared, &services, &secrets](const Args& args) -> CommandResult {
    return answer(get_replicate_prediction(*shared, secrets, args.str("predictionId"), services.stopping));
  });
  binder.bind("run_replicate_llm", [shared, &services, &secrets](const Args& args) -> CommandResult {
    // Without `modelVersion`, `run_replicate_llm` falls back to `kDefaultLlmModel`.
    LlmRequest request{args.str("systemPrompt"), args.str("userText"), args.opt_str("modelVersion")};
    auto result = run_replicate_llm(*shared, secrets, request, services.stopping);
    if (!result) return Error{result.error()};
    return to_json(*result);
  });
}

}  // namespace kiv
