#pragma once
// The browser bridge: the page and the command set over loopback HTTP, for
// browser tests and page development. Listens on 127.0.0.1 only; every call
// and the event stream need the per-run token, and a request whose Host or
// Origin is not the bridge's own is refused.
//   POST /invoke/<command>  (header X-Kiv-Token, body: JSON arguments)
//        -> 200 {"ok":true,"value":V} | {"ok":false,"error":"TEXT"}
//   GET  /events?token=T    -> server-sent events (event: NAME / data: JSON)
//   GET  /test-pages/<path> -> a file of the test-pages folder, when one is given
//   GET  anything else      -> the embedded page assets

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/loopback_server.h"
#include "shell/assets.h"

namespace kiv {

using InvokeFn = std::function<void(const std::string& name, Payload args, Reply reply)>;

class EventStreamHub;
class WaitingCalls;

class BrowserBridge : public EventSink {
 public:
  BrowserBridge(std::span<const EmbeddedAsset> assets, std::string token, ConnectionLimits limits = {});
  ~BrowserBridge() override;

  // Must be set before start(); called on the server's threads.
  void set_invoke(InvokeFn invoke);
  // Serves the files of `folder` under /test-pages/, on the bridge's own
  // origin, for page pieces that have no route of their own; off unless
  // called before start(). Fails when `folder` is not a folder.
  Result<void> serve_test_pages(const std::filesystem::path& folder);
  // Binds 127.0.0.1:port (0 picks a free port) and serves on a thread of its own.
  Result<int> start(int port);
  // When the application starts to close: every call still waiting for its
  // answer, and every later one, is answered "the application is shutting
  // down", so no request holds up the exit. The page and the event stream
  // are still served until stop().
  void refuse_calls();
  // Refuses calls, closes the event streams and stops serving.
  void stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }

  void emit(const std::string& name, const nlohmann::ordered_json& payload) override;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  std::shared_ptr<EventStreamHub> hub_;
  std::shared_ptr<WaitingCalls> calls_;
  std::span<const EmbeddedAsset> assets_;
  std::string token_;
  InvokeFn invoke_;
  // Canonical; empty while test pages are off.
  std::filesystem::path test_pages_;
  int port_ = 0;
};

// 32 hexadecimal digits from the system's random source.
std::string random_token();

}  // namespace kiv
