/*
 * Serves the page to a browser on the loopback address and carries its calls and events over HTTP.
 * A POST to /invoke hands the command to invoke_ and holds its request thread in WaitingCalls
 * until an answer arrives; emit goes the other way, queuing a frame on each open /events stream
 * through EventStreamHub. set_invoke and serve_test_pages belong before start, which registers the
 * routes, binds the port and only then begins serving. stop first releases waiting calls and
 * streams, so that the server's threads can finish.
 */
#include "shell/bridge/bridge.h"

#include "core/json_reader.h"
#include "core/json_text.h"
#include "shell/invoke_router.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace kiv {

// Fans events out to every open event stream; each stream has its own queue
// so a slow reader holds up nobody else.
class EventStreamHub {
 public:
  // The mutex guards both frames and closed; ready is signalled after either changes.
  struct Stream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool closed = false;
  };

  std::shared_ptr<Stream> open() {
    auto stream = std::make_shared<Stream>();
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    return stream;
  }

  // The stream's lock is released before the hub's is taken. publish takes them in the order hub,
  // then stream, so holding them here the other way round could deadlock.
  void close(const std::shared_ptr<Stream>& stream) {
    {
      std::lock_guard lock(stream->mutex);
      stream->closed = true;
    }
    stream->ready.notify_all();
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }

  void close_all() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
      std::lock_guard lock(mutex_);
      // Taking the list out empties the hub in one step. The close() that each stream's provider
      // makes later then finds nothing to erase, which does no harm.
      streams.swap(streams_);
    }
    for (auto& stream : streams) {
      std::lock_guard lock(stream->mutex);
      stream->closed = true;
      stream->ready.notify_all();
    }
  }

  // Only queues the frame; the network write happens on each stream's own thread. Holding the hub
  // lock throughout gives all streams the same event order.
  void publish(const std::string& frame) {
    std::lock_guard lock(mutex_);
    for (auto& stream : streams_) {
      std::lock_guard stream_lock(stream->mutex);
      stream->frames.push_back(frame);
      stream->ready.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

// The calls waiting for their answers. Each is answered once: by its command,
// or with the shutting-down text when the application closes first.
class WaitingCalls {
 public:
  struct Call {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<CommandResult> result;
  };

  // Null once calls are refused.
  std::shared_ptr<Call> open() {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that adds the call, so a call is either turned away here or is
    // in the list that refuse() copies. None can slip between the two and wait forever.
    if (refusing_) return nullptr;
    auto call = std::make_shared<Call>();
    calls_.push_back(call);
    return call;
  }

  // The first answer wins; a later one is dropped.
  static void settle(Call& call, CommandResult result) {
    {
      std::lock_guard lock(call.mutex);
      if (call.result) return;
      call.result = std::move(result);
    }
    call.settled.notify_all();
  }

  CommandResult wait(const std::shared_ptr<Call>& call) {
    CommandResult result = [&] {
      std::unique_lock lock(call->mutex);
      // The condition is tested before sleeping, so a command that answered before the wait began
      // is not missed.
      call->settled.wait(lock, [&] { return call->result.has_value(); });
      // Moving the value out leaves the optional engaged, so a late settle() still sees an answer
      // and drops its own.
      return std::move(*call->result);
    }();
    std::lock_guard lock(mutex_);
    std::erase(calls_, call);
    return result;
  }

  void refuse() {
    std::vector<std::shared_ptr<Call>> waiting;
    {
      std::lock_guard lock(mutex_);
      refusing_ = true;
      // Copied, not swapped out, because each waiter removes its own entry in wait(). The calls
      // are then settled without holding the list's lock.
      waiting = calls_;
    }
    for (auto& call : waiting) settle(*call, err(kShuttingDownError));
  }

 private:
  std::mutex mutex_;
  bool refusing_ = false;
  std::vector<std::shared_ptr<Call>> calls_;
};

struct BrowserBridge::Server {
  explicit Server(ConnectionLimits limits) : http(limits) {}
  LoopbackServer http;
};

namespace {

// A browser puts the name it was given in Host, so a foreign name that merely resolves to this
// machine does not match. The port must match as well.
bool host_is_own(const httplib::Request& req, int port) {
  const std::string host = req.get_header_value("Host");
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_is_own(const httplib::Request& req, int port) {
  // Browsers leave Origin out of ordinary navigations and same-origin GETs, so its absence must
  // not block loading the page.
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("Forbidden", "text/plain");
}

std::string sse_frame(const std::string& name, const nlohmann::ordered_json& payload) {
  // JSON text never holds a raw line break, so one data line carries it whole.
  std::string event_name = name;
  // A line break in the name would end the event line early and turn the rest into another field.
  std::erase_if(event_name, [](char c) { return c == '\n' || c == '\r'; });
  // The replace handler substitutes invalid UTF-8, where the default would throw. The blank line
  // at the end is what makes the browser dispatch the event.
  return "event: " + event_name + "\ndata: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

constexpr std::string_view kTestPagesPrefix = "/test-pages";

// The file a request names inside `folder` (canonical), after decoding and
// following links; nullopt for "..", a malformed escape, or anything that
// resolves outside the folder or is not a regular file.
std::optional<std::filesystem::path> test_page_file(const std::filesystem::path& folder, const std::string& raw_path) {
  auto key = asset_key_from_request_path(raw_path);
  // The slash is part of the test, so "/test-pages-old/x" is not taken for a path in the folder.
  if (!key || !key->starts_with(std::string(kTestPagesPrefix) + "/")) return std::nullopt;
  std::string relative = key->substr(kTestPagesPrefix.size() + 1);
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  std::error_code ec;
  // Resolves links and fails for a path that does not exist, which leaves a real location to
  // compare with the folder.
  auto file = std::filesystem::canonical(folder / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // A link may point anywhere: what counts is where it resolves.
  auto [inside, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  // The comparison goes by path components, not characters: for the folder "/t/pages", the file
  // "/t/pages-old/x" differs at the second name and is refused.
  if (inside != folder.end()) return std::nullopt;
  return file;
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

// Four 32-bit words give eight hex digits each, 32 in all. Digits come out lowest first, so a word
// of 0x1A adds "a1000000"; the order does not matter for a random value.
std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 0xF];
  }
  return token;
}

BrowserBridge::BrowserBridge(std::span<const EmbeddedAsset> assets, std::string token, ConnectionLimits limits)
    : server_(std::make_unique<Server>(limits)),
      hub_(std::make_shared<EventStreamHub>()),
      calls_(std::make_shared<WaitingCalls>()),
      assets_(assets),
      token_(std::move(token)) {}

BrowserBridge::~BrowserBridge() { stop(); }

// Needed before the first call arrives, since the /invoke handler uses invoke_ without checking
// that it is set.
void BrowserBridge::set_invoke(InvokeFn invoke) { invoke_ = std::move(invoke); }

Result<void> BrowserBridge::serve_test_pages(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec))
    return err("The test pages folder \"" + folder.string() + "\" is not a folder");
  // Kept in canonical form because test_page_file compares it with fully resolved file paths.
  // start adds the route only if this is set by then.
  test_pages_ = std::move(canonical);
  return {};
}

void BrowserBridge::emit(const std::string& name, const nlohmann::ordered_json& payload) {
  hub_->publish(sse_frame(name, payload));
}

Result<int> BrowserBridge::start(int port) {
  auto& http = server_->http;

  // Runs ahead of every route, so the page's files are covered as well as calls and events. port_
  // is read at request time, when the bound port is known.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_is_own(req, port_) || !origin_is_own(req, port_)) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Post(R"(/invoke/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_header_value("X-Kiv-Token"), token_)) return refuse(res);
    auto refuse_args = [&res](const std::string& error) {
      res.set_content(json{{"ok", false}, {"error", error}}.dump(-1, ' ', false, json::error_handler_t::replace),
                      "application/json");
    };
    Payload args;
    std::string_view call_json = req.body;
    std::string framed;
    std::vector<CallText> texts;
    // With this header the body carries separate texts besides the JSON. The split works on a
    // copy, as the request is const, and what framed holds afterwards is parsed as the arguments.
    if (req.has_header("X-Kiv-Texts")) {
      framed = req.body;
      auto split = split_call_texts(req.get_header_value("X-Kiv-Texts"), framed);
      if (!split) return refuse_args(split.error());
      texts = std::move(*split);
      call_json = framed;
    }
    // An empty body is allowed and leaves args at its default.
    if (!call_json.empty()) {
      // Too deep a body is refused before anything is built from it.
      if (auto deep = json_nesting_fault(call_json)) return refuse_args(*deep);
      auto read = read_json(call_json);
      if (!read) return refuse_args("Arguments are not valid JSON");
      args = Payload(std::move(read->value), std::move(read->repeated_keys));
    }
    if (auto added = add_call_texts(args, std::move(texts)); !added) return refuse_args(added.error());
    // Opened before the command starts, so that during shutdown a refused call never runs its
    // command.
    auto call = calls_->open();
    if (call) {
      // The callback shares ownership of the call, so an answer that comes after this request has
      // returned still has a valid object to settle.
      invoke_(req.matches[1], std::move(args),
              [call](CommandResult result) { WaitingCalls::settle(*call, std::move(result)); });
    }
    CommandResult result = call ? calls_->wait(call) : CommandResult(err(kShuttingDownError));
    std::string body;
    // A failed command is still a normal response; the page tells the cases apart by "ok". An
    // error text of x gives {"ok":false,"error":"x"}.
    if (result.ok()) {
      body = "{\"ok\":true,\"value\":";
      append_json_text(body, result.value());
    } else {
      body = "{\"ok\":false,\"error\":";
      append_json_text(body, Value(result.error()));
    }
    body += '}';
    res.set_content(std::move(body), "application/json");
  });

  http.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    // The token comes in the query because a browser's EventSource cannot send custom headers.
    if (!same_secret(req.get_param_value("token"), token_)) return refuse(res);
    auto hub = hub_;
    // Opened before the first byte is sent, so events published while the connection is being set
    // up are queued and not lost.
    auto stream = hub->open();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, first = true](size_t, httplib::DataSink& sink) mutable {
          // Sends a line starting with a colon, which event stream readers ignore, so the client
          // gets data at once instead of at the first event.
          if (first) {
            first = false;
            static const std::string kHello = ": connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          std::unique_lock lock(stream->mutex);
          // Wakes for a frame or for closing, and otherwise after 15 seconds to send a keep-alive,
          // whose write also gives a vanished client a chance to be noticed.
          stream->ready.wait_for(lock, std::chrono::seconds(15),
                                 [&] { return stream->closed || !stream->frames.empty(); });
          // Closing takes precedence over frames still queued, which are dropped. Returning false
          // ends the response.
          if (stream->closed) return false;
          std::string out;
          if (stream->frames.empty()) out = ": keep-alive\n\n";
          while (!stream->frames.empty()) {
            out += stream->frames.front();
            stream->frames.pop_front();
          }
          // Released before the write, because publish needs this lock while it holds the hub's: a
          // slow client would otherwise stall every stream.
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [hub, stream](bool) { hub->close(stream); });
  });

  // Registered before the catch-all route below, which matches these paths too and would otherwise
  // answer them, since handlers are tried in order.
  if (!test_pages_.empty()) {
    http.Get(R"(/test-pages/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto file = test_page_file(test_pages_, req.path);
      std::optional<std::string> bytes = file ? read_whole(*file) : std::nullopt;
      if (!bytes) {
        res.status = 404;
        res.set_content("Not found", "text/plain");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(*bytes), std::string(mime_type_for(file->filename().string())));
    });
  }

  // An unknown path normally gets the page document through find_asset. A 404 is left for a
  // refused path, a table without that document, or data that does not decompress.
  http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto key = asset_key_from_request_path(req.path);
    const EmbeddedAsset* asset = key ? find_asset(assets_, *key) : nullptr;
    std::optional<std::string> bytes = asset ? decompress_asset(*asset) : std::nullopt;
    if (!bytes) {
      res.status = 404;
      res.set_content("Not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*bytes), std::string(mime_type_for(asset->key)));
  });

  // Port 0 lets the system choose a free port, which is then returned to the caller. A fixed port
  // yields itself or -1, so one test covers both kinds of failure.
  int bound = port == 0 ? http.bind_to_any_port("127.0.0.1") : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return err("Failed to listen on 127.0.0.1:" + std::to_string(port));
  // Set before serving begins, because the Host and Origin checks compare against it from the
  // first request on.
  port_ = bound;
  server_->http.serve_in_background();
  return port_;
}

void BrowserBridge::refuse_calls() { calls_->refuse(); }

void BrowserBridge::stop() {
  if (!server_) return;
  // Before the server joins its threads, which may be waiting for answers.
  refuse_calls();
  // Wakes the stream threads at once; otherwise one could sleep out its 15-second wait while the
  // server is shutting down.
  hub_->close_all();
  server_->http.shut_down();
}

}  // namespace kiv
