#include "core/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/dispatcher.h"
#include "core/files.h"

namespace kiv {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlDeleter>;

// The flags libcurl parses CURLOPT_URL with, so that handing it the parsed
// URL instead reads every address as before.
constexpr unsigned kUrlFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

constexpr const char* kSecretRefused = "the token is only sent over HTTPS or to this machine, not over plain HTTP";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

CurlUrl parse_url(const std::string& text, CURLUcode* code) {
  CurlUrl url(curl_url());
  *code = url ? curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kUrlFlags) : CURLUE_OUT_OF_MEMORY;
  if (*code != CURLUE_OK) url.reset();
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// localhost, 127.0.0.0/8 or ::1, as libcurl gives the host: IPv4 in dotted
// decimal whatever form the URL used, IPv6 in brackets without its zone.
bool is_loopback_host(const std::string& host) {
  if (ascii_iequal(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

enum class SecretRoute { Encrypted, PlainToLoopback, Refused };

// Judged on the parsed URL libcurl itself connects by, so that no other
// reading of the text (a backslash, userinfo, a numeric host) can differ.
SecretRoute secret_route(CURLU* url) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  if (!scheme) return SecretRoute::Refused;
  if (ascii_iequal(*scheme, "https")) return SecretRoute::Encrypted;
  if (!ascii_iequal(*scheme, "http")) return SecretRoute::Refused;
  const auto host = url_part(url, CURLUPART_HOST);
  return host && is_loopback_host(*host) ? SecretRoute::PlainToLoopback : SecretRoute::Refused;
}

// "64 MB" for a whole number of mebibytes, else the bytes.
std::string size_text(size_t bytes) {
  constexpr size_t kMebibyte = size_t(1) << 20;
  if (bytes >= kMebibyte && bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MB";
  return std::to_string(bytes) + " bytes";
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the header callback learns of the reply. A 1xx head is followed by
// another head, so each status line starts over.
struct ReplyHead {
  long status = 0;
  bool complete = false;
  std::optional<std::string> raw_request_id;

  void line(std::string_view text) {
    if (text.rfind("HTTP/", 0) == 0) {
      status = 0;
      complete = false;
      raw_request_id.reset();
      const auto space = text.find(' ');
      if (space != std::string_view::npos && text.size() >= space + 4) {
        long code = 0;
        for (char c : text.substr(space + 1, 3)) code = code * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        status = code;
      }
      return;
    }
    if (text == "\r\n" || text == "\n") {
      complete = status >= 200;
      return;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || raw_request_id) return;
    if (ascii_iequal(text.substr(0, colon), "x-request-id"))
      raw_request_id = std::string(trim_ows(text.substr(colon + 1)));
  }
};

size_t on_header(char* data, size_t size, size_t count, void* head) {
  static_cast<ReplyHead*>(head)->line(std::string_view(data, size * count));
  return size * count;
}

// The reply body, refused past its cap: taking less than offered aborts the
// transfer, so a huge reply costs no more than the cap.
struct ReplyBody {
  std::string text;
  size_t max_bytes = 0;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto& body = *static_cast<ReplyBody*>(arg);
  const size_t bytes = size * count;
  if (bytes > body.max_bytes - body.text.size()) {
    body.over = true;
    return 0;
  }
  body.text.append(data, bytes);
  return bytes;
}

int on_progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelToken*>(cancel)->cancelled() ? 1 : 0;
}

// Feeds the part from its file; a failed read is kept for the caller's
// "Failed to read file" rather than the client's abort text.
struct PartReader {
  const FilePart& part;
  uint64_t offset = 0;
  std::optional<std::string> error;
};

size_t read_part(char* buffer, size_t size, size_t count, void* arg) {
  auto& reader = *static_cast<PartReader*>(arg);
  const uint64_t left = reader.part.size - std::min(reader.offset, reader.part.size);
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, size * count));
  if (wanted == 0) return 0;
  ssize_t got;
  do {
    got = ::pread(reader.part.fd, buffer, wanted, static_cast<off_t>(reader.offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    reader.error = os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    reader.error = "the file ended before its " + std::to_string(reader.part.size) + " bytes were read";
    return CURL_READFUNC_ABORT;
  }
  reader.offset += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto& reader = *static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  reader.offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Feeds a body held in pieces straight from them, asking for each piece
// when its turn comes; libcurl rewinds it when it has to send the body
// again. A piece that cannot be had is kept for the caller, as a part's
// failed read is.
struct PiecesReader {
  BodyPieces& pieces;
  size_t piece = 0;
  size_t offset = 0;  // within `pieces.bytes(piece)`
  std::optional<std::string_view> current;  // the piece's bytes once asked for
  std::optional<std::string> error;
};

size_t read_pieces(char* buffer, size_t size, size_t count, void* arg) {
  auto& reader = *static_cast<PiecesReader*>(arg);
  const size_t room = size * count;
  size_t written = 0;
  while (written < room && reader.piece < reader.pieces.count()) {
    if (!reader.current) {
      auto bytes = reader.pieces.bytes(reader.piece);
      if (!bytes) {
        reader.error = bytes.error();
        return CURL_READFUNC_ABORT;
      }
      reader.current = *bytes;
    }
    const std::string_view piece = *reader.current;
    const size_t n = std::min(room - written, piece.size() - reader.offset);
    std::memcpy(buffer + written, piece.data() + reader.offset, n);
    written += n;
    reader.offset += n;
    if (reader.offset == piece.size()) {
      ++reader.piece;
      reader.offset = 0;
      reader.current.reset();
    }
  }
  return written;
}

int seek_pieces(void* arg, curl_off_t offset, int origin) {
  auto& reader = *static_cast<PiecesReader*>(arg);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<uint64_t>(offset);
  reader.piece = 0;
  reader.current.reset();
  while (reader.piece < reader.pieces.count() && left >= reader.pieces.size_of(reader.piece)) {
    left -= reader.pieces.size_of(reader.piece);
    ++reader.piece;
  }
  if (reader.piece == reader.pieces.count() && left > 0) return CURL_SEEKFUNC_FAIL;
  reader.offset = static_cast<size_t>(left);
  return CURL_SEEKFUNC_OK;
}

uint64_t total_size(const BodyPieces& pieces) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < pieces.count(); ++i) bytes += pieces.size_of(i);
  return bytes;
}

HttpFailure multipart_failure(CURLcode code) {
  return {HttpFailure::Stage::Multipart, curl_easy_strerror(code)};
}

}  // namespace

std::chrono::seconds exchange_deadline(const ReplyLimits& reply, uint64_t body_bytes, const HttpLimits& limits) {
  const uint64_t sending = (body_bytes + kSlowestSendBytesPerSecond - 1) / kSlowestSendBytesPerSecond;
  auto deadline = reply.deadline + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(sending));
  if (limits.longest_call) deadline = std::min(deadline, *limits.longest_call);
  // libcurl reads a time-out of 0 as none at all.
  return std::max(deadline, std::chrono::seconds(1));
}

bool secret_may_travel(std::string_view text) {
  init_curl_once();
  CURLUcode code;
  const CurlUrl url = parse_url(std::string(text), &code);
  return url && secret_route(url.get()) != SecretRoute::Refused;
}

HttpOutcome send_http_request(const HttpRequest& request, const HttpLimits& limits, const CancelToken& cancel) {
  init_curl_once();
  // Parsed once: the guard below and the connection read the same handle,
  // which outlives the easy handle that uses it.
  CURLUcode parsed;
  const CurlUrl url = parse_url(request.url, &parsed);
  if (!url) return HttpFailure{HttpFailure::Stage::Transfer, curl_url_strerror(parsed)};
  const SecretRoute route = request.carries_secret ? secret_route(url.get()) : SecretRoute::Encrypted;
  if (route == SecretRoute::Refused) return HttpFailure{HttpFailure::Stage::Refused, kSecretRefused};

  CurlHandle handle(curl_easy_init());
  if (!handle) return HttpFailure{HttpFailure::Stage::Transfer, "could not create an HTTP client"};
  CURL* h = handle.get();

  const uint64_t body_bytes = request.part          ? request.part->size
                              : request.body_pieces ? total_size(*request.body_pieces)
                              : request.body        ? request.body->size()
                                                    : 0;
  const auto deadline = exchange_deadline(request.reply, body_bytes, limits);
  char error_text[CURL_ERROR_SIZE] = "";
  ReplyHead head;
  ReplyBody body{{}, request.reply.max_bytes, false};
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  // A proxy from the environment would receive the secret in clear.
  if (route == SecretRoute::PlainToLoopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(deadline).count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancel);

  curl_slist* list = nullptr;
  auto append = [&list](const std::string& header) {
    curl_slist* longer = curl_slist_append(list, header.c_str());
    if (longer) list = longer;
    return longer != nullptr;
  };
  bool listed = true;
  for (const auto& header : request.headers) listed = listed && append(header);
  // An empty value removes the header the client would add for large bodies.
  listed = listed && append("Expect:");
  CurlList headers(list);
  if (!listed) return HttpFailure{HttpFailure::Stage::Transfer, curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CurlMime mime;
  std::optional<PartReader> reader;
  std::optional<PiecesReader> pieces;
  if (request.method == HttpRequest::Method::Get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.part) {
    const FilePart& part = *request.part;
    mime.reset(curl_mime_init(h));
    if (!mime) return multipart_failure(CURLE_OUT_OF_MEMORY);
    curl_mimepart* field = curl_mime_addpart(mime.get());
    if (!field) return multipart_failure(CURLE_OUT_OF_MEMORY);
    reader.emplace(PartReader{part, 0, std::nullopt});
    for (CURLcode code : {curl_mime_name(field, part.name.c_str()), curl_mime_filename(field, part.file_name.c_str()),
                          curl_mime_type(field, part.content_type.c_str()),
                          curl_mime_data_cb(field, static_cast<curl_off_t>(part.size), read_part, seek_part,
                                            nullptr, &*reader)})
      if (code != CURLE_OK) return multipart_failure(code);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (request.body_pieces) {
    pieces.emplace(PiecesReader{*request.body_pieces, 0, 0, std::nullopt, std::nullopt});
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_bytes));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_pieces);
    curl_easy_setopt(h, CURLOPT_READDATA, &*pieces);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_pieces);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &*pieces);
  } else {
    static const std::string kNoBody;
    const std::string& text = request.body ? *request.body : kNoBody;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (reader && reader->error) return HttpFailure{HttpFailure::Stage::FileRead, *reader->error};
    if (pieces && pieces->error) return HttpFailure{HttpFailure::Stage::FileRead, *pieces->error};
    if (cancel.cancelled()) return HttpFailure{HttpFailure::Stage::Transfer, kShuttingDownError};
    if (body.over)
      return HttpFailure{HttpFailure::Stage::Transfer, "the reply exceeded " + size_text(body.max_bytes)};
    // The low-speed limit gives the same code earlier; only the deadline
    // comes this late (the margin covers the two clocks' rounding).
    if (code == CURLE_OPERATION_TIMEDOUT &&
        std::chrono::steady_clock::now() - started + std::chrono::milliseconds(100) >= deadline)
      return HttpFailure{HttpFailure::Stage::Transfer,
                         "the request timed out after " + std::to_string(deadline.count()) + " s"};
    std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    if (!head.complete) return HttpFailure{HttpFailure::Stage::Transfer, std::move(text)};
    HttpResponse broken{head.status, std::move(body.text), std::move(text), std::nullopt};
    if (head.raw_request_id) broken.request_id = header_text(*head.raw_request_id);
    return broken;
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  if (head.raw_request_id) response.request_id = header_text(*head.raw_request_id);
  return response;
}

Result<std::string> token_authorization_header(std::string_view token) {
  for (unsigned char c : token)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return err("the token holds a control character, which an HTTP header cannot carry");
  return "Authorization: Token " + std::string(token);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status);
}

std::optional<std::string> header_text(std::string_view raw) {
  for (unsigned char c : raw)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return std::string(raw);
}

std::string without_secrets(std::string text, const std::vector<std::string_view>& secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace kiv
