#pragma once
// The native side's way to tell the page something: a named event with a JSON
// payload. The window and the browser bridge each deliver events in the order
// they were emitted.

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv {

// The events the page listens to. The page's own list of them is checked
// against this one (through the command manifest).
// A job changed; the payload is its whole snapshot.
inline constexpr const char* kJobProgressEvent = "kiv:job:progress";
// The desktop asked to open `.kiv` packages; the payload is their paths.
inline constexpr const char* kPackagesOpenedEvent = "kiv-packages-opened";
// Files were dropped on the window; the payload is {paths}.
inline constexpr const char* kNativeDropEvent = "kiv:native-drop";
// A drag of files entered the window ({over: true}) or left it ({over: false}).
inline constexpr const char* kNativeDragEvent = "kiv:native-drag";
inline constexpr std::array kNativeEvents = {kJobProgressEvent, kPackagesOpenedEvent, kNativeDropEvent,
                                             kNativeDragEvent};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe to call from any thread. Ordered, so that a record keeps its
  // field order on the way to the page.
  virtual void emit(const std::string& name, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace kiv
