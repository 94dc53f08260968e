/*
 * Supplies the text of read-only menu lines. Constructors bind menu slots to static callbacks,
 * which write their answer to params.text and return true, or return false for an operation they
 * do not handle. Version and board lines answer kQuery only, while the voice client lines also
 * answer kRefresh because their figures change while shown. The counters take a path of their own:
 * an event raises one cell of a table through Count, and a later callback reads that cell through
 * Get. The functions at the end create the pages and pass them to the factory.
 */
#include "ui/pages/infopages.h"

#include <boost/assert.hpp>

#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

// ---- Software versions ----

VersionMenuBase::VersionMenuBase(const ISoftwareVersionSource& version, std::string boardTag)
    : MenuHandler(kQuery | kApply | kCreated), m_version(version), m_boardTag(std::move(boardTag)) {
  BindCallback(menucb::VersionMenuBase::ProductVersionCb, &VersionMenuBase::ProductVersionCb);
  BindCallback(menucb::VersionMenuBase::BoardVersionCb, &VersionMenuBase::BoardVersionCb);
  BindCallback(menucb::VersionMenuBase::BootVersionCb, &VersionMenuBase::BootVersionCb);
}

std::string VersionMenuBase::VersionNumbers(const std::array<uint32_t, 4>& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

std::string VersionMenuBase::VersionText(const std::array<uint32_t, 4>& version) {
  return "zel-" + VersionNumbers(version);
}

// The caller has already built the text when the operation is tested here, so the version source
// is asked even for an operation that is then turned down. On false, params stays untouched.
bool VersionMenuBase::Text(TCallbackParams& params, const std::string& text) {
  if (params.op != kQuery) return false;
  params.text = text;
  return true;
}

bool VersionMenuBase::ProductVersionCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<VersionMenuBase&>(handler);
  return Text(params, "Kestrova " + VersionNumbers(self.m_version.GetRunningVersion()));
}

bool VersionMenuBase::BoardVersionCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<VersionMenuBase&>(handler);
  return Text(params, self.m_boardTag + ": " + VersionText(self.m_version.GetRunningVersion()));
}

bool VersionMenuBase::BootVersionCb(MenuHandler&, TCallbackParams& params) {
  return Text(params, "       " + BoardIdentity::GetBootVersion());
}

// ---- Main board ----

PartInfoMenu::PartInfoMenu() : MenuHandler(kQuery | kApply | kCreated) {
  BindCallback(menucb::PartInfoMenu::RevisionCb, &PartInfoMenu::RevisionCb);
  BindCallback(menucb::PartInfoMenu::SerialCb, &PartInfoMenu::SerialCb);
}

bool PartInfoMenu::RevisionCb(MenuHandler&, TCallbackParams& params) {
  if (params.op != kQuery) return false;
  params.text = "Revision: " + std::to_string(BoardIdentity::GetBoardVersion());
  return true;
}

bool PartInfoMenu::SerialCb(MenuHandler&, TCallbackParams& params) {
  if (params.op != kQuery) return false;
  params.text = "Serial: " + BoardIdentity::GetSerialNumber();
  return true;
}

// ---- Voice clients ----

VoiceClientsInfoMenu::VoiceClientsInfoMenu() : MenuHandler(kQuery | kApply | kRefresh | kCreated) {
  // This page passes kRefresh to the base constructor, which the two pages above do not; it
  // matches the second operation that Text accepts.
  BindCallback(menucb::VoiceClientsInfoMenu::GetNbConnectionsCb, &VoiceClientsInfoMenu::GetNbConnectionsCb);
  BindCallback(menucb::VoiceClientsInfoMenu::GetNbDisconnectionsCb, &VoiceClientsInfoMenu::GetNbDisconnectionsCb);
  BindCallback(menucb::VoiceClientsInfoMenu::GetNbKeepAliveMissedCb, &VoiceClientsInfoMenu::GetNbKeepAliveMissedCb);
  BindCallback(menucb::VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb,
               &VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb);
}

void VoiceClientsInfoMenu::Count(Counter counter, unsigned clientType) {
  // The type is the column index of the counter table, so 3 would already lie past the row. The
  // counter needs no such test, since the event methods pass fixed enum values.
  if (clientType >= MAX_NB_VOICE_CLIENTS) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "VoiceClientsInfoMenu: no voice client type " << clientType);
    return;
  }
  // Relaxed order is enough because each cell stands alone: no other data is published through it,
  // and the addition itself is still atomic.
  m_counters[counter][clientType].fetch_add(1, std::memory_order_relaxed);
}

// An unknown type reads as 0 without a log entry, so it looks the same as a client that has had no
// events.
uint64_t VoiceClientsInfoMenu::Get(Counter counter, unsigned clientType) const {
  return clientType < MAX_NB_VOICE_CLIENTS ? m_counters[counter][clientType].load(std::memory_order_relaxed) : 0;
}

bool VoiceClientsInfoMenu::Text(MenuHandler& handler, TCallbackParams& params, Counter counter) {
  if (params.op != kQuery && params.op != kRefresh) return false;
  // Indexed by Counter, so the labels must keep the order of that enum, and a new counter needs
  // its label at the same place.
  static const char* const kLabels[] = {"CONNECTS: ", "DISCNCTS: ", "K_A_MISSED: ", "K_A_RCVRD: "};
  // The parent's value counts clients from 1 while the table counts from 0: value 2 reads column
  // 1.
  const int voiceClientIndex = params.GetValueOfParent(1);
  BOOST_ASSERT_MSG(voiceClientIndex >= 1 && voiceClientIndex <= static_cast<int>(MAX_NB_VOICE_CLIENTS),
                   "voiceClientIndex >= 1 && voiceClientIndex <= MAX_NB_VOICE_CLIENTS");
  const auto& self = static_cast<VoiceClientsInfoMenu&>(handler);
  params.text = kLabels[counter] + std::to_string(self.Get(counter, static_cast<unsigned>(voiceClientIndex - 1)));
  return true;
}

bool VoiceClientsInfoMenu::GetNbConnectionsCb(MenuHandler& h, TCallbackParams& p) { return Text(h, p, kConnections); }
bool VoiceClientsInfoMenu::GetNbDisconnectionsCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, kDisconnections);
}
bool VoiceClientsInfoMenu::GetNbKeepAliveMissedCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, kKeepAlivesMissed);
}
bool VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, kKeepAlivesRecovered);
}

// ---- Registration ----

VersionMenuBase* RegisterVersionMenus(MenuFactory& factory, const ISoftwareVersionSource& version) {
  // The page keeps a reference to the version source, which must therefore outlive it. The board
  // tag is left at its default.
  return RegisterNewPage(factory, new VersionMenuBase(version));
}

VoiceClientsInfoMenu* RegisterBeltpackInfoMenus(MenuFactory& factory) {
  RegisterNewPage(factory, new PartInfoMenu());
  return RegisterNewPage(factory, new VoiceClientsInfoMenu());
}
