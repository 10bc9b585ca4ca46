/*
 * Turns outside values into the service's base URL and request paths. The path makers check the
 * characters first and join afterwards, and a refused value is shown as a JSON string in the
 * error. The base URL never fails: a value it cannot use gives way to the default.
 */
#include "inference/service.h"

#include <cstdlib>

#include "core/json_text.h"
#include "core/text.h"

namespace kiv {

namespace {

bool identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool model_name(std::string_view name) {
  // The first character may not be a dot, which rules out ".." and ".x" while "llama-3.1" passes.
  if (name.empty() || !identifier_char(name.front())) return false;
  for (char c : name)
    if (!identifier_char(c) && c != '.') return false;
  return true;
}

std::string quoted(std::string_view text) {
  std::string out;
  // Escaping keeps a line break in the value from splitting the error message.
  append_json_string(out, utf8_lossy(text));
  return out;
}

}  // namespace

std::string inference_base_url(const char* variable_value) {
  if (!variable_value || !is_valid_utf8(variable_value)) return std::string(kDefaultInferenceBaseUrl);
  std::string_view value(variable_value);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  // Checked again after trimming, since "///" ends up empty.
  if (value.empty()) return std::string(kDefaultInferenceBaseUrl);
  return std::string(value);
}

InferenceConfig inference_config_from_environment() {
  InferenceConfig config;
  config.base_url = inference_base_url(std::getenv(kInferenceBaseUrlVariable));
  return config;
}

bool is_service_identifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!identifier_char(c)) return false;
  return true;
}

Result<std::string> prediction_path(std::string_view id) {
  if (!is_service_identifier(id))
    return err("Invalid prediction id " + quoted(id) + ": only letters, digits, \"_\" and \"-\" are allowed");
  return "/v1/predictions/" + std::string(id);
}

Result<std::string> model_predictions_path(std::string_view model) {
  // The first slash splits, so "a/b/c" leaves "b/c" as the name, which model_name refuses.
  const auto slash = model.find('/');
  if (slash == std::string_view::npos || !is_service_identifier(model.substr(0, slash)) ||
      !model_name(model.substr(slash + 1)))
    return err("Invalid model " + quoted(model) +
               ": expected owner/name of letters, digits, \"_\" and \"-\" (and \".\" within the name)");
  return "/v1/models/" + std::string(model) + "/predictions";
}

}  // namespace kiv
