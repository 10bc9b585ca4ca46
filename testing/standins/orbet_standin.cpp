/*
 * Answers the requests of a pretended web service from memory, so that a test can steer the
 * exchange and read it back. serve() logs a request and then sends it one of three ways: control
 * paths to control(), a queued scripted reply straight back, and other known routes past the key
 * check to answer(), which builds the ordinary reply. Server threads and the test's own calls
 * share the log, reply queues, pairings and keys under the base class's mutex_. That mutex is not
 * recursive, so a method that locks it must be called with it released, whereas control() is
 * entered with it held.
 */
#include "testing/standins/orbet_standin.h"

#include <time.h>

#include <algorithm>

namespace kiv::testing {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnauthorized = R"({"error":"unauthorized","message":"Invalid or revoked API key"})";
constexpr const char* kNotFound = R"({"error":"not_found"})";
constexpr const char* kStopped = R"({"error":"the stand-in has stopped"})";

// gmtime_r gives UTC, which the literal Z in the format promises, and fills a local struct, so
// server threads do not share a buffer. Time 0 gives "1970-01-01T00:00:00Z", 20 characters and
// well within the array.
std::string iso_time(std::chrono::system_clock::time_point at) {
  const time_t seconds = std::chrono::system_clock::to_time_t(at);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Throws for an unknown name: control() turns that into a 400, and a script file with such a name
// ends the program with its usage message.
OrbetRoute route_named(const std::string& name) {
  static const std::map<std::string, OrbetRoute> kRoutes = {{"link", OrbetRoute::Link},
                                                           {"poll", OrbetRoute::Poll},
                                                           {"status", OrbetRoute::Status},
                                                           {"manifest", OrbetRoute::Manifest},
                                                           {"batch", OrbetRoute::Batch}};
  auto it = kRoutes.find(name);
  if (it == kRoutes.end()) throw std::invalid_argument("unknown route " + name);
  return it->second;
}

// The log as the program hands it out: bearer keys are never shown.
json redacted(const OrbetLoggedRequest& request, const std::set<std::string>& keys) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    std::string shown = value;
    // Names were lower-cased when logged, so one spelling is enough here. With "k1" among the
    // keys, "Bearer k1" shows as "Bearer <accepted>" and other values as "<other>". The keys are
    // those held now, so a key approved after a request was logged still counts as accepted in it.
    if (name == "authorization")
      shown = value.rfind("Bearer ", 0) == 0 && keys.count(value.substr(7)) ? "Bearer <accepted>" : "<other>";
    headers[name] = shown;
  }
  return {{"method", request.method},
          {"target", request.target},
          {"headers", headers},
          {"body", request.body},
          {"bodySize", request.body_size}};
}

}  // namespace

std::optional<std::string> OrbetLoggedRequest::header(std::string_view name) const {
  return first_header(headers, name);
}

size_t OrbetLoggedRequest::header_count(std::string_view name) const { return testing::header_count(headers, name); }

// Brings the prefix to the form serve() compares with, a leading slash and no trailing one:
// "orbet/" becomes "/orbet", and "/" becomes empty. start() comes last because requests may arrive
// as soon as it runs, and the handlers and the script must be in place by then.
OrbetStandIn::OrbetStandIn(OrbetStandInScript script, OrbetStandInLimits limits)
    : StandInServer("the Orbet stand-in", {limits.max_requests, limits.lifetime, limits.idle}),
      limits_(limits),
      script_(std::move(script)) {
  while (!script_.prefix.empty() && script_.prefix.back() == '/') script_.prefix.pop_back();
  if (!script_.prefix.empty() && script_.prefix.front() != '/') script_.prefix.insert(0, "/");
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  start();
}

// Joins the threads here rather than leaving it to the base destructor: handlers use this class's
// members, which are gone by the time the base destructor runs.
OrbetStandIn::~OrbetStandIn() { shut_down(); }

std::string OrbetStandIn::base_url() const { return origin() + script_.prefix; }

void OrbetStandIn::script(OrbetRoute route, OrbetReply reply, size_t times) {
  std::lock_guard lock(mutex_);
  // Queues one copy per request to be answered, behind those already waiting for the route; zero
  // times queues nothing.
  for (size_t i = 0; i < times; ++i) replies_[route].push_back(reply);
}

bool OrbetStandIn::approve(const std::string& code, const std::string& api_key) {
  std::lock_guard lock(mutex_);
  auto it = pairings_.find(code);
  if (it == pairings_.end()) return false;
  it->second.state = "approved";
  it->second.api_key = api_key;
  // The key works on the bearer routes from now on, even before a poll has handed it out.
  script_.keys.insert(api_key);
  return true;
}

bool OrbetStandIn::expire(const std::string& code) {
  std::lock_guard lock(mutex_);
  auto it = pairings_.find(code);
  if (it == pairings_.end()) return false;
  // The state is left alone; the next poll finds the time reached and turns a pending code into an
  // expired one.
  it->second.expires = Clock::now();
  return true;
}

std::vector<std::string> OrbetStandIn::codes() const {
  std::lock_guard lock(mutex_);
  return order_;
}

// A field that is absent keeps its present setting. A value of the wrong type throws, and the
// callers report the message.
void OrbetStandIn::apply_script_json(const json& in) {
  std::lock_guard lock(mutex_);
  // Replaces the whole set, so keys added earlier by approve() are dropped unless they are listed
  // again.
  if (in.contains("keys")) script_.keys = in["keys"].get<std::set<std::string>>();
  if (in.contains("batchEndpoint")) script_.batch_endpoint = in["batchEndpoint"].get<bool>();
  if (in.contains("codeLifetimeSeconds"))
    script_.code_lifetime = std::chrono::seconds(in["codeLifetimeSeconds"].get<int64_t>());
  if (in.contains("pollOrigin"))
    script_.poll_origin =
        in["pollOrigin"].is_null() ? std::nullopt : std::optional(in["pollOrigin"].get<std::string>());
  for (const auto& entry : in.value("replies", json::array())) {
    OrbetReply reply;
    reply.status = entry.value("status", 200);
    // The body must be a JSON string holding the text to send; an object here throws a type error.
    reply.body = entry.value("body", "");
    reply.content_type = entry.value("contentType", "application/json");
    reply.delay = std::chrono::milliseconds(entry.value("delayMs", 0));
    const size_t times = entry.value("times", size_t(1));
    const OrbetRoute route = route_named(entry.at("route").get<std::string>());
    // Pushes directly instead of calling script(), which would lock the mutex already held here.
    for (size_t i = 0; i < times; ++i) replies_[route].push_back(reply);
  }
}

std::vector<OrbetLoggedRequest> OrbetStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<json> OrbetStandIn::batches() const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  for (const auto& request : log_) {
    // Pushes count whatever their reply was, also those refused with 401 or given a scripted
    // reply, since the log is written before the reply is chosen.
    if (request.method != "POST" || request.target != script_.prefix + "/api/v1/sync/batch") continue;
    // Sizes differ when the log cut the body, so no parse is tried. Text that fails to parse comes
    // back as a discarded value, which the next line turns into null, so each push still has its
    // own entry.
    json body = request.body.size() == request.body_size ? json::parse(request.body, nullptr, false) : json();
    out.push_back(body.is_discarded() ? json() : std::move(body));
  }
  return out;
}

bool OrbetStandIn::wait_for_requests(size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // Control requests count too, as they are logged like the others. A stop also wakes this wait,
  // but the condition is then checked again and the wait goes on until the count or the limit is
  // reached.
  return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

void OrbetStandIn::serve(const httplib::Request& request, httplib::Response& response) {
  OrbetLoggedRequest logged;
  logged.method = request.method;
  logged.target = request.target;
  logged.headers = logged_headers(request.headers);
  logged.body_size = request.body.size();
  logged.body = request.body.substr(0, limits_.logged_body_bytes);

  std::unique_lock lock(mutex_);
  // admit() needs the mutex held. A request it turns away is not logged, so it does not show in
  // requests() or move wait_for_requests().
  if (!admit()) {
    response.status = 503;
    response.set_content(kStopped, "application/json");
    return;
  }
  log_.push_back(logged);
  changed_.notify_all();

  const std::string& path = request.path;
  // Checked before the prefix, so control paths are the same whatever the prefix is. They also
  // pass without a key. The lock goes along still held.
  if (path.rfind("/_standin/", 0) == 0) return control(path, logged, response, lock);

  std::optional<OrbetRoute> route;
  const std::string& prefix = script_.prefix;
  // With the prefix "/orbet", "/orbet/api/v1/status" leaves "/api/v1/status"; an empty prefix
  // matches at once and leaves the path whole. A known path with the wrong method sets no route
  // and ends in the 404 below.
  if (path.rfind(prefix, 0) == 0) {
    const std::string rest = path.substr(prefix.size());
    if (request.method == "POST" && rest == "/api/auth/desktop/link") route = OrbetRoute::Link;
    if (request.method == "GET" && rest == "/api/auth/desktop/poll") route = OrbetRoute::Poll;
    if (request.method == "GET" && rest == "/api/v1/status") route = OrbetRoute::Status;
    if (request.method == "GET" && rest == "/api/v1/sync/manifest") route = OrbetRoute::Manifest;
    if (request.method == "POST" && rest == "/api/v1/sync/batch" && script_.batch_endpoint)
      route = OrbetRoute::Batch;
  }
  if (!route) {
    response.status = 404;
    response.set_content(kNotFound, "application/json");
    return;
  }

  std::optional<OrbetReply> scripted;
  // The reply leaves the queue before its delay begins, so a second request arriving meanwhile
  // takes the next one instead of the same.
  if (auto& queue = replies_[*route]; !queue.empty()) {
    scripted = queue.front();
    queue.pop_front();
  }
  if (scripted && scripted->delay.count() > 0) {
    // pause() locks the mutex itself, and other requests must be able to run during the delay, as
    // must a stop that cuts it short.
    lock.unlock();
    const bool waited = pause(scripted->delay);
    lock.lock();
    if (!waited) {
      response.status = 503;
      response.set_content(kStopped, "application/json");
      return;
    }
  }
  // Comes before the key check, so a scripted reply is given on a bearer route even to a request
  // without a valid key.
  if (scripted) {
    response.status = scripted->status;
    response.set_content(scripted->body, scripted->content_type);
    return;
  }

  const bool bearer = *route == OrbetRoute::Status || *route == OrbetRoute::Manifest || *route == OrbetRoute::Batch;
  if (bearer) {
    const auto given = logged.header("Authorization");
    // Exactly one Authorization header must be present. "Bearer " is seven characters long, so
    // substr(7) is the bare key: "Bearer abc" is looked up as "abc".
    if (!given || logged.header_count("Authorization") != 1 || given->rfind("Bearer ", 0) != 0 ||
        !script_.keys.count(given->substr(7))) {
      response.status = 401;
      response.set_content(kUnauthorized, "application/json");
      return;
    }
  }
  // answer() takes the mutex again, so holding it across the call would deadlock.
  lock.unlock();
  answer(*route, request, logged, response);
}

// Entered with the mutex held through `lock`. Branches that read members directly keep it; those
// that call a public, locking method must release it first.
void OrbetStandIn::control(const std::string& path, const OrbetLoggedRequest& logged, httplib::Response& response,
                           std::unique_lock<std::mutex>& lock) {
  // Parsing without exceptions gives a discarded value for text that is not JSON. That is no
  // object, so a POST that needs a body then falls through to the 404.
  const json body = json::parse(logged.body, nullptr, false);
  if (path == "/_standin/requests" && logged.method == "GET") {
    json out = json::array();
    // The request being answered was logged already, so it is the last entry of its own reply.
    for (const auto& entry : log_) out.push_back(redacted(entry, script_.keys));
    response.set_content(out.dump(), "application/json");
  } else if (path == "/_standin/batches" && logged.method == "GET") {
    lock.unlock();
    response.set_content(json(batches()).dump(), "application/json");
  } else if (path == "/_standin/codes" && logged.method == "GET") {
    response.set_content(json(order_).dump(), "application/json");
  } else if (path == "/_standin/stop" && logged.method == "POST") {
    // The variant for a caller that holds the mutex; stop() would lock it a second time.
    stop_locked();
    response.set_content("{}", "application/json");
  } else if (logged.method == "POST" && body.is_object() &&
             (path == "/_standin/script" || path == "/_standin/approve" || path == "/_standin/expire")) {
    lock.unlock();
    try {
      bool known = true;
      if (path == "/_standin/script") apply_script_json(body);
      // at() throws when a field is missing, and the conversion to a string throws when it has
      // another type; both end as the 400 below, while an unknown code gives 404.
      if (path == "/_standin/approve") known = approve(body.at("code"), body.at("apiKey"));
      if (path == "/_standin/expire") known = expire(body.at("code"));
      response.status = known ? 200 : 404;
      response.set_content(known ? "{}" : kNotFound, "application/json");
    } catch (const std::exception& e) {
      response.status = 400;
      response.set_content(json{{"error", e.what()}}.dump(), "application/json");
    }
  } else {
    response.status = 404;
    response.set_content(kNotFound, "application/json");
  }
}

void OrbetStandIn::answer(OrbetRoute route, const httplib::Request& request, const OrbetLoggedRequest& logged,
                          httplib::Response& response) {
  std::lock_guard lock(mutex_);
  const auto reply = [&](int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
  };
  // Parses the body as received, not the logged one, which may have been cut.
  const json body = json::parse(request.body, nullptr, false);
  switch (route) {
    case OrbetRoute::Link: {
      // The device name may be left out, but the body must be an object: an empty one fails to
      // parse and gets 400.
      if (!body.is_object() || (body.contains("deviceName") && !body["deviceName"].is_string()))
        return reply(400, {{"error", "bad_request"}, {"message", "expected {deviceName?: string}"}});
      // Codes the way people type them: letters, a dash and a counter.
      const std::string code = "KIVA-" + std::to_string(1000 + order_.size());
      order_.push_back(code);
      // The steady clock decides the expiry, so a change of the system time does not move it; the
      // reply's expiresAt needs calendar time and uses the system clock.
      pairings_[code] = Pairing{"pending", "", Clock::now() + script_.code_lifetime};
      const std::string origin = script_.poll_origin.value_or(this->origin());
      return reply(200, {{"code", code},
                         {"pollUrl", origin + script_.prefix + "/api/auth/desktop/poll?code=" + code},
                         {"expiresAt", iso_time(std::chrono::system_clock::now() + script_.code_lifetime)}});
    }
    case OrbetRoute::Poll: {
      auto it = pairings_.find(request.get_param_value("code"));
      if (it == pairings_.end()) return reply(404, {{"error", "not_found"}, {"message", "Unknown pairing code"}});
      Pairing& pairing = it->second;
      // Expiry is settled only when a poll asks, and only for a pending code: one already approved
      // still hands out its key after its lifetime.
      if (pairing.state == "pending" && Clock::now() >= pairing.expires) pairing.state = "expired";
      if (pairing.state == "approved") {
        // Set before replying, so the key goes out once; the next poll gets "consumed" without it.
        pairing.state = "consumed";
        return reply(200, {{"status", "approved"}, {"apiKey", pairing.api_key}});
      }
      return reply(200, {{"status", pairing.state}});
    }
    case OrbetRoute::Status:
      return reply(200, {{"ok", true},
                         {"isPlatformSuperAdmin", false},
                         {"memberCount", 3},
                         {"org", {{"id", "org_standin"}, {"name", "Stand-in Court Reporters"}}}});
    case OrbetRoute::Manifest:
      return reply(200, {{"version", 1},
                         {"recipes", json::array({{{"templateId", "standard-transcript"}}, {{"name", "no template"}}})},
                         {"generatedAt", iso_time(std::chrono::system_clock::now())}});
    case OrbetRoute::Batch: {
      if (!body.is_object()) return reply(400, {{"error", "bad_request"}, {"message", "expected a JSON object"}});
      // Every list in the batch counts as a table of that many rows.
      json accepted = json::object();
      // For {"jobs": [1, 2], "note": "x"} the accepted counts are {"jobs": 2}; members that are
      // not lists are passed over.
      for (const auto& [key, value] : body.items())
        if (value.is_array()) accepted[key] = value.size();
      return reply(200, {{"ok", true},
                         {"accepted", accepted},
                         {"errors", json::array()},
                         {"billing",
                          {{"plan", "standin"},
                           {"fxUsdToAud", 1.5},
                           {"debitedAudCents", 0},
                           {"balanceAudCents", 10000},
                           {"walletExhausted", false},
                           {"freeCapReached", false},
                           {"freeMinutesUsed", 0}}}});
    }
  }
}

}  // namespace kiv::testing
