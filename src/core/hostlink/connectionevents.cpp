/*
 * Posts events about completed presence links and translates host connection events into client
 * events. ConnectionEventPoster wraps a link in a heap event and gives it to its post function. On
 * the receiving side InvokeForwarder passes each subscribed event to OxpCommandForwarder::Forward,
 * which picks the client event by code and dispatches it to the target. One process-wide forwarder
 * sits in g_forwarder behind a mutex; Install subscribes and stores it, Uninstall takes it out and
 * unsubscribes it.
 */
#include "core/hostlink/connectionevents.h"

#include <boost/assert.hpp>
#include <mutex>

#include "runtime/threadannotations.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {
const char* const kConnectionEventsCategory = "ICL-MGR";

ZelMutex g_forwarderMutex;
std::shared_ptr<OxpCommandForwarder> g_forwarder ZEL_GUARDED_BY(g_forwarderMutex);

// Install and Uninstall must both name this same function. The cast holds because Install
// registers it with an OxpCommandForwarder as the subscriber.
void InvokeForwarder(void* subscriber, const fcEvent& event) {
  static_cast<OxpCommandForwarder*>(subscriber)->Forward(event);
}
}  // namespace

// Inverse of the status choice in PostConferenceConnectionEvent: permission 2 gives code 9 here,
// and code 9 gives status 2 there. Permission 0 and values above 3 become a leave.
uint32_t CConferenceCommandEvent::CodeOfPermission(uint32_t permission) {
  switch (permission) {
    case 1:
      return kConferenceListen;
    case 2:
      return kConferenceTalkListen;
    case 3:
      return kConferenceTalk;
    default:
      return kConferenceLeave;
  }
}

// Each constructor fills one key and leaves the other default-built, so the kind is checked before
// a key is handed out.
const Presence::ParticipantConfLinkKey& CConferenceConnectionEvent::GetPartConfKey() const {
  BOOST_ASSERT_MSG(!m_isConfLink, "CConferenceConnectionEvent::GetPartConfKey on a conference link event");
  return m_partConfKey;
}

const Presence::ConferenceConfLinkKey& CConferenceConnectionEvent::GetConfConfKey() const {
  BOOST_ASSERT_MSG(m_isConfLink, "CConferenceConnectionEvent::GetConfConfKey on a participant link event");
  return m_confConfKey;
}

uint32_t CConferenceConnectionEvent::GetConferenceKey() const {
  return m_isConfLink ? m_confConfKey.GetConferenceKey().GetId() : m_partConfKey.GetConferenceKey().GetId();
}

void CheckWrappedPayload(const void* payload) {
  BOOST_ASSERT_MSG(payload != nullptr, "CIClientEventWrapperEvent without payload");
}

ConnectionEventPoster::ConnectionEventPoster(Poster poster) : m_post(std::move(poster)) {
  // Calling an empty std::function throws, so the default is set here and both post methods can
  // call m_post unchecked.
  if (!m_post) m_post = [](fcEvent* event) { fcPostEvent(event); };
}

void ConnectionEventPoster::PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                                          const Presence::ParticipantConfLinkKey& key) {
  // The status a completed link reports is the one its code names, so that
  // a listener of the forwarded status sees it too.
  uint32_t status = 0;
  switch (eventCode) {
    case fcEventConnectionOXP::kStatusTalk:
      status = 3;
      break;
    case fcEventConnectionOXP::kStatusListen:
      status = 1;
      break;
    case fcEventConnectionOXP::kStatusTalkListen:
      status = 2;
      break;
    // kStatusLeft lands here and keeps status 0.
    default:
      break;
  }
  m_post(new CConferenceConnectionEvent(connectionId, eventCode, key, status));
}

void ConnectionEventPoster::PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                                          const Presence::ConferenceConfLinkKey& key) {
  // This constructor leaves the status-forward flag false, so Forward drops the event for codes 7
  // to 10 and the value 0 is not dispatched as a status.
  m_post(new CConferenceConnectionEvent(connectionId, eventCode, key, 0));
}

OxpCommandForwarder::~OxpCommandForwarder() = default;

void OxpCommandForwarder::Forward(const fcEvent& event) {
  const auto* e = dynamic_cast<const fcEventConnectionOXP*>(&event);
  if (e == nullptr || m_target == nullptr) return;
  const uint32_t id = e->GetConnectionId();
  switch (e->GetCode()) {
    case fcEventConnectionOXP::kDisconnected: {
      // The code alone does not prove the derived type. A plain event with this code still reports
      // the disconnect, with reason 0.
      const auto* d = dynamic_cast<const CDisconnectedConnectionEvent*>(e);
      m_target->DispatchEvent(ICDataConnectionStatus(id, false, d != nullptr ? d->GetReason() : 0));
      break;
    }
    case fcEventConnectionOXP::kAuthenticated: {
      const auto* a = dynamic_cast<const CAuthenticateConnectionEvent*>(e);
      m_target->DispatchEvent(ICPresenceServerOnLine(id, a != nullptr ? a->GetServerKey().GetId() : 0));
      // Sent second, so the target gets the server key before it hears that the connection is up.
      m_target->DispatchEvent(ICDataConnectionStatus(id, true, 0));
      break;
    }
    case fcEventConnectionOXP::kConferenceConfigUpdated:
    case fcEventConnectionOXP::kConferenceConfigRemoved: {
      const auto* c = dynamic_cast<const CConferenceConfigEvent*>(e);
      if (c == nullptr) break;
      if (c->GetCode() == fcEventConnectionOXP::kConferenceConfigUpdated) {
        m_target->DispatchEvent(ICNewConferenceItem(id, c->GetConferenceKey(), c->GetValue(), c->GetName(),
                                                    c->GetText2(), c->GetListIndex(), c->GetListLength()));
      } else {
        m_target->DispatchEvent(ICRemoveConferenceItem(id, c->GetConferenceKey()));
      }
      break;
    }
    case fcEventConnectionOXP::kStatusTalk:
    case fcEventConnectionOXP::kStatusListen:
    case fcEventConnectionOXP::kStatusTalkListen:
    case fcEventConnectionOXP::kStatusLeft: {
      const auto* c = dynamic_cast<const CConferenceConnectionEvent*>(e);
      if (c == nullptr || !c->IsStatusForward()) break;
      m_target->DispatchEvent(ICConfStatusUpdate(id, c->GetConferenceKey(), c->GetValue()));
      break;
    }
    case fcEventConnectionOXP::kParticipantStatus: {
      const auto* p = dynamic_cast<const CParticipantEvent*>(e);
      if (p == nullptr) break;
      m_target->DispatchEvent(ICContactStatusUpdate(id, p->GetParticipantKey(), p->GetStatus(),
                                                    p->IsPotentiallyOffline() ? 1 : 0, p->GetContactAddress()));
      break;
    }
    case fcEventConnectionOXP::kAuthenticate:
      m_target->DispatchEvent(ICOnAuthenticate(id));
      break;
    case fcEventConnectionOXP::kClientEvent: {
      const auto* w = dynamic_cast<const CIClientEventWrapperBase*>(e);
      if (w != nullptr) m_target->DispatchEvent(w->GetPayload());
      break;
    }
    default:
      break;
  }
}

void OxpCommandForwarder::Install(IClientEventDispatcher* target) {
  // Takes the old subscription down first; otherwise the old and new forwarders could both
  // dispatch the same event.
  Uninstall();
  auto forwarder = std::make_shared<OxpCommandForwarder>(target);
  forwarder->m_registered = fcEventManager::SubscribeIPEvent(fcEventIP::connectionCommand, &InvokeForwarder, forwarder);
  // A refused forwarder is still stored, and its false flag makes Uninstall skip the unsubscribe
  // call.
  if (!forwarder->m_registered) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionEventsCategory, "OxpCommandForwarder::Install() registration refused");
  }
  ZelLockGuard lock(g_forwarderMutex);
  g_forwarder = forwarder;
}

void OxpCommandForwarder::Uninstall() {
  // Declared outside the locked block so that the unsubscribe call, and the destructor if this is
  // the last reference, run after the mutex is released.
  std::shared_ptr<OxpCommandForwarder> old;
  {
    ZelLockGuard lock(g_forwarderMutex);
    old.swap(g_forwarder);
  }
  if (old && old->m_registered) {
    fcEventManager::UnsubscribeIPEvent(fcEventIP::connectionCommand, &InvokeForwarder, old.get());
  }
}

// Copies the pointer under the lock, so the caller's forwarder outlives a concurrent Uninstall.
// Null when none is installed.
std::shared_ptr<OxpCommandForwarder> OxpCommandForwarder::Installed() {
  ZelLockGuard lock(g_forwarderMutex);
  return g_forwarder;
}
