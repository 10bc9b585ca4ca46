#pragma once
// The native side's way to tell the page something: a named event with a JSON
// payload. The window and the browser bridge each deliver events in the order
// they were emitted.

#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe to call from any thread. Ordered, so that a record keeps its
  // field order on the way to the page.
  virtual void emit(const std::string& name, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace kiv
