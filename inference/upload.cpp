#include "inference/upload.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "inference/reply.h"
#include "store/user_settings.h"

namespace kiv {

namespace {

// The upload reply is one small file record (id, size, checksums, urls);
// 1 MB is hundreds of times that. Its deadline comes on top of the time the
// file takes to go out, for the service to store the file and answer.
constexpr ReplyLimits kUploadReply{size_t(1) << 20, std::chrono::seconds(120)};

// The last component of a path, as a file name: trailing "/" and "."
// components do not count, and a path ending in ".." (or naming the root)
// has none.
std::optional<std::string> last_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return std::string(last);
  }
}

// `urls.get` of a successful reply.
Result<std::string> read_file_url(std::string_view body) {
  auto read = read_json(body);
  if (!read) return Error{read.error()};
  auto reply = RecordFields::read(read->value, "UrlsResp", {{"urls", true}}, repeated_keys_at(read->repeated_keys));
  if (!reply) return Error{reply.error()};
  auto urls = RecordFields::read(*reply->value(0), "Urls", {{"get", true}},
                                 repeated_keys_at(read->repeated_keys, {"urls"}));
  if (!urls) return Error{urls.error()};
  return urls->text(0);
}

// The upload itself; `secrets` are masked in error texts.
Result<std::string> send_upload(const InferenceConfig& config, std::string_view token, const std::string& file_path,
                                const CancelToken& cancel, const std::vector<std::string_view>& secrets) {
  // A FIFO or a device has no end to stream; a folder fails in the system's words below.
  if (auto file_or_folder = require_file_or_folder("Failed to read file", file_path); !file_or_folder)
    return Error{file_or_folder.error()};
  Descriptor file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return err("Failed to read file: " + os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return err("Failed to read file: " + os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return err("Failed to read file: " + os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return err("Failed to read file: \"" + file_path + "\" is not a regular file");

  const auto name = last_component(file_path);
  if (!name || !is_valid_utf8(*name)) return err("Invalid file name");
  const FilePart part{"content", *name, "application/octet-stream", file.get(), static_cast<uint64_t>(info.st_size)};

  auto authorization = token_authorization_header(token);
  if (!authorization) return err("HTTP error: " + authorization.error());
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = config.base_url + "/v1/files";
  request.headers = {*authorization};
  request.part = &part;
  request.reply = kUploadReply;
  request.carries_secret = true;

  auto outcome = send_http_request(request, config.limits, cancel);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    switch (failure->stage) {
      case HttpFailure::Stage::Multipart: return err("Multipart error: " + failure->text);
      case HttpFailure::Stage::FileRead: return err("Failed to read file: " + failure->text);
      case HttpFailure::Stage::Transfer:
      case HttpFailure::Stage::Refused: return err("HTTP error: " + failure->text);
    }
  }
  const auto& response = std::get<HttpResponse>(outcome);
  if (response.status < 200 || response.status > 299) return err(status_error("File upload failed", response, secrets));
  if (response.body_error) return err("Invalid JSON: " + *response.body_error);
  auto url = read_file_url(response.body);
  if (!url) return err("Invalid JSON: " + url.error());
  return url;
}

}  // namespace

Result<std::string> upload_file_to_replicate(const InferenceConfig& config, SecretStore& secrets,
                                             const std::string& file_path, const CancelToken& cancel) {
  spdlog::info("Uploading file to Replicate: {}", file_path);
  auto settings = get_user_settings(secrets);
  if (!settings) return Error{settings.error()};
  if (!*settings || !(*settings)->replicate_token) return err("Replicate token not configured");
  const auto& stored = **settings;
  return send_upload(config, *stored.replicate_token, file_path, cancel,
                     {*stored.replicate_token, stored.hf_token.value_or("")});
}

Result<std::string> upload_file_with_token(const InferenceConfig& config, std::string_view token,
                                           const std::string& file_path, const CancelToken& cancel) {
  return send_upload(config, token, file_path, cancel, {token});
}

}  // namespace kiv
