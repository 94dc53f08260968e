// The text the client OXP tests compare posted connection events by:
// "code/id", and "1/id/reason" for a disconnection; empty for other events.
#pragma once

#include <string>

#include "core/hostlink/connectionevents.h"

namespace coretest {

inline std::string ConnectionEventText(const fcEvent& e) {
  if (const auto* d = dynamic_cast<const CDisconnectedConnectionEvent*>(&e)) {
    return "1/" + std::to_string(d->GetConnectionId()) + "/" + std::to_string(d->GetReason());
  }
  if (const auto* c = dynamic_cast<const fcEventConnectionOXP*>(&e)) {
    return std::to_string(c->GetCode()) + "/" + std::to_string(c->GetConnectionId());
  }
  return "";
}

}  // namespace coretest
