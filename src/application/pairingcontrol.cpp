/*
 * Passes station switches by name or address to the pairing monitor and logs the outcome, since
 * the callers get no return value: a refusal as an error, the other results as normal life-cycle
 * traces.
 */
#include "application/pairingcontrol.h"

#include "twfc/fctrace.h"

namespace {
constexpr const char* kCategory = "ZELBPApp";

const char* ResultText(PairingMonitor::SwitchResult result) {
  switch (result) {
    case PairingMonitor::SwitchResult::kSwitched:
      return "switched";
    case PairingMonitor::SwitchResult::kUnchanged:
      return "already paired so";
    case PairingMonitor::SwitchResult::kRefused:
      return "refused";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new result is left out.
  return "?";
}
}  // namespace

void CPairingControl::SwitchToMasterStationById(const std::string& name, uint32_t id) {
  const PairingMonitor::SwitchResult result = m_monitor.PairWithName(name, id, &m_client);
  FC_TRACE(result == PairingMonitor::SwitchResult::kRefused ? FC_TRACE_ERROR : FC_TRACE_LIFE, kCategory,
           "CPairingControl::SwitchToMasterStationById - '" << name << "' id " << id << ": " << ResultText(result));
}

void CPairingControl::SwitchToMasterStation(const std::string& address) {
  const PairingMonitor::SwitchResult result = m_monitor.PairWithAddress(address, &m_client);
  FC_TRACE(result == PairingMonitor::SwitchResult::kRefused ? FC_TRACE_ERROR : FC_TRACE_LIFE, kCategory,
           "CPairingControl::SwitchToMasterStation - '" << address << "': " << ResultText(result));
}
