// The station's one presence model for the tests of this program: its
// collections are made once per process, by whichever test needs them first
// (making them twice is a fatal assertion).
#pragma once

#include "base/clientpresencemanager.h"

namespace coretest {

inline IClient::Manager& StationPresence() {
  static const bool made = (IClient::Manager::Instance().CreateCollections(), true);
  (void)made;
  return IClient::Manager::Instance();
}

}  // namespace coretest
