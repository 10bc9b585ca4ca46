#pragma once
// A loopback stand-in for the Orbet web service, written from its interface:
// device linking (link, poll), account status, sync manifest and batch push,
// on 127.0.0.1 at a port of the system's choosing, optionally under a path
// prefix. Pairing codes stay pending until the test approves them, answer
// "approved" with the key once and "consumed" after that, and expire when
// told or when their lifetime is over. Tests script replies per route and
// read back the requests it saw. It answers a bounded number of requests for
// a bounded time, and stops by itself once idle, so a forgotten one never
// lingers.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/standins/standin_server.h"

namespace kiv::testing {

enum class OrbetRoute { Link, Poll, Status, Manifest, Batch };

// A reply given once in place of the route's normal one.
struct OrbetReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before anything of the reply is sent; cut short when the
  // stand-in stops.
  std::chrono::milliseconds delay{0};
};

struct OrbetStandInScript {
  // The API keys the bearer routes accept; any other gets 401.
  std::set<std::string> keys;
  // Put before every service path, e.g. "/orbet"; empty for none.
  std::string prefix;
  // Without it the batch route answers 404, as an older service does.
  bool batch_endpoint = true;
  // How long a pairing code stays valid.
  std::chrono::seconds code_lifetime{600};
  // The scheme, host and port the link reply's `pollUrl` names; unset uses
  // the stand-in's own address. A service behind a proxy names a local one.
  std::optional<std::string> poll_origin;
};

struct OrbetStandInLimits {
  size_t max_requests = 500;  // beyond them: 503, and the stand-in stops
  std::chrono::seconds lifetime{120};
  std::chrono::seconds idle{30};  // no request for this long stops it
  // Bodies longer than this are logged cut to it (their size is kept), so
  // that a benchmark's large batches do not pile up in the log.
  size_t logged_body_bytes = SIZE_MAX;
};

struct OrbetLoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  LoggedHeaders headers;
  std::string body;
  size_t body_size = 0;  // as received, also when `body` was cut

  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

class OrbetStandIn : public StandInServer {
 public:
  explicit OrbetStandIn(OrbetStandInScript script = {}, OrbetStandInLimits limits = {});
  ~OrbetStandIn();
  OrbetStandIn(const OrbetStandIn&) = delete;
  OrbetStandIn& operator=(const OrbetStandIn&) = delete;

  // "http://127.0.0.1:PORT" + the prefix, the value for ORBET_BASE_URL.
  std::string base_url() const;

  // The next `times` requests of `route` get `reply`.
  void script(OrbetRoute route, OrbetReply reply, size_t times = 1);
  // Approves a pending code with the key the poll hands out (which also
  // becomes an accepted key); false for an unknown code.
  bool approve(const std::string& code, const std::string& api_key);
  // Lets a code expire now; false for an unknown code.
  bool expire(const std::string& code);
  // The codes handed out, oldest first.
  std::vector<std::string> codes() const;
  // Reads a script from JSON (the program's file and the control path
  // "/_standin/script"): "keys", "prefix" is not changed at run time,
  // "batchEndpoint", "codeLifetimeSeconds", "pollOrigin", and "replies":
  // [{"route", "status", "body", "contentType", "delayMs", "times"}].
  void apply_script_json(const nlohmann::json& script);

  std::vector<OrbetLoggedRequest> requests() const;
  // The bodies of the batch pushes received, parsed, oldest first (null for
  // a body that was not JSON or was cut in the log).
  std::vector<nlohmann::json> batches() const;
  // Waits until `count` requests were logged; false when `limit` passed
  // first (the limit only keeps a broken test from hanging).
  bool wait_for_requests(size_t count, std::chrono::seconds limit) const;

 private:
  struct Pairing {
    std::string state = "pending";  // "pending", "approved", "consumed", "expired"
    std::string api_key;
    std::chrono::steady_clock::time_point expires;
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  void control(const std::string& path, const OrbetLoggedRequest& logged, httplib::Response& response,
               std::unique_lock<std::mutex>& lock);
  void answer(OrbetRoute route, const httplib::Request& request, const OrbetLoggedRequest& logged,
              httplib::Response& response);

  OrbetStandInLimits limits_;
  OrbetStandInScript script_;
  std::map<OrbetRoute, std::deque<OrbetReply>> replies_;
  std::vector<OrbetLoggedRequest> log_;
  std::vector<std::string> order_;
  std::map<std::string, Pairing> pairings_;
};

}  // namespace kiv::testing
