// Where the core sends events for the front end ("vault://locks-changed", ...). The desktop
// shell implements it; tests record what was sent.
#pragma once

#include <string_view>

#include "base/json.h"

namespace velloran::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event to every window; a failure to deliver is the sink's own business.
  virtual void emit(std::string_view event, const base::Json& payload) = 0;
};

}  // namespace velloran::core
