#pragma once
// The file upload of the inference service: one local file goes to the
// service's file store, which answers the URL a prediction fetches it from.
// The file is streamed from disk, so a recording of any length costs no
// more memory than a small one.

#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/result.h"
#include "core/secret_store.h"
#include "inference/service.h"

namespace kiv {

// Logs the upload, reads the user's token from the settings ("Replicate
// token not configured" when it is absent, before the file is opened; an
// empty token is sent) and sends the file; answers the reply's `urls.get`.
Result<std::string> upload_file_to_replicate(const InferenceConfig& config, SecretStore& secrets,
                                             const std::string& file_path, const CancelToken& cancel);

// The upload with a token at hand: POST "/v1/files" with the one part
// "content" (the file's last path component as its name, typed
// "application/octet-stream"). Fails with "Failed to read file: {}",
// "Invalid file name", "Multipart error: {}", "HTTP error: {}", "File upload
// failed: {status} - {body}" or "Invalid JSON: {}".
Result<std::string> upload_file_with_token(const InferenceConfig& config, std::string_view token,
                                           const std::string& file_path, const CancelToken& cancel);

}  // namespace kiv
