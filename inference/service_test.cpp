// The inference service's address: the base URL from the environment and
// the identifiers a path on it may hold.

#include "inference/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace kiv {
namespace {

using ::testing::StartsWith;

TEST(InferenceBaseUrl, ComesFromTheVariableWithoutTrailingSlashes) {
  const std::string fallback(kDefaultInferenceBaseUrl);
  EXPECT_EQ(fallback, "https://api.replicate.com");
  // Trimming stops at the last character that is not a slash, so the path "/api" survives. Blanks
  // are kept as given, and the byte 0xff makes a value invalid UTF-8, which falls back to the
  // default.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {nullptr, fallback},
      {"", fallback},
      {"/", fallback},
      {"///", fallback},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/api///", "http://127.0.0.1:8123/api"},
      {" http://h ", " http://h "},
      {"http://h/\xff", fallback},
  };
  for (const auto& [value, url] : cases) EXPECT_EQ(inference_base_url(value), url) << (value ? value : "(unset)");

  // The environment belongs to the whole process, so the variable is removed again; the second
  // read then covers the unset case.
  setenv(kInferenceBaseUrlVariable, "http://127.0.0.1:9/", 1);
  EXPECT_EQ(inference_config_from_environment().base_url, "http://127.0.0.1:9");
  unsetenv(kInferenceBaseUrlVariable);
  EXPECT_EQ(inference_config_from_environment().base_url, fallback);
  const HttpLimits limits = inference_config_from_environment().limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(30));
  EXPECT_EQ(limits.low_speed_bytes, 1);
  EXPECT_EQ(limits.low_speed_time, std::chrono::seconds(120));
}

TEST(ServicePaths, TakeOnlyIdentifiersOfLettersDigitsUnderscoresAndHyphens) {
  for (const char* id : {"p1", "ufawqhfynnddngldkgtslldrkq", "A-b_9", "-", "_"})
    EXPECT_EQ(prediction_path(id).value(), std::string("/v1/predictions/") + id);
  // Each pair holds an id and its quoted form in the error. The line break must appear as the two
  // characters \n, while valid UTF-8 beyond ASCII stays as it is.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "\"\""},
      {"..", "\"..\""},
      {"../files", "\"../files\""},
      {"p1/cancel", "\"p1/cancel\""},
      {"p1?x=1", "\"p1?x=1\""},
      {"p1#x", "\"p1#x\""},
      {"p%2F1", "\"p%2F1\""},
      {"p 1", "\"p 1\""},
      {"p.1", "\"p.1\""},
      {"p\n1", "\"p\\n1\""},
      {"\xc3\xbc", "\"\xc3\xbc\""},
      {"@evil.example", "\"@evil.example\""},
  };
  for (const auto& [id, quoted] : refused) {
    auto path = prediction_path(id);
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_EQ(path.error(), "Invalid prediction id " + quoted + ": only letters, digits, \"_\" and \"-\" are allowed");
  }

  EXPECT_EQ(model_predictions_path("meta/meta-llama-3-70b-instruct").value(),
            "/v1/models/meta/meta-llama-3-70b-instruct/predictions");
  EXPECT_EQ(model_predictions_path("meta/meta-llama-3.1-405b-instruct").value(),
            "/v1/models/meta/meta-llama-3.1-405b-instruct/predictions");
  // "meta" has no slash, "/name" an empty owner and "a/b/c" a slash within the name. "me.ta/name"
  // fails because only the name may hold a dot, as the 3.1 model above does.
  for (const char* model : {"", "meta", "meta/", "/name", "meta/..", "meta/.x", "../name", "a/b/c", "me.ta/name",
                            "meta/na me", "meta/name?x", "meta/name#x", "meta/n%2e"}) {
    auto path = model_predictions_path(model);
    ASSERT_FALSE(path.ok()) << model;
    EXPECT_THAT(path.error(), StartsWith("Invalid model \"")) << model;
  }
}

}  // namespace
}  // namespace kiv
