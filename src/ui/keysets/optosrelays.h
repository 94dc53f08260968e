// The role's general-purpose inputs and outputs on the front panel:
// - OptosRelaysIO keeps the last value of each opto input (for the REST GPI
//   route) and turns an opto change into the key events the role assigns to
//   that input, so an opto presses a talk or call key like the key itself.
// - CRelays announces changed relay settings ("gpioConfigEvent"), with a
//   postpone block so that a whole role update announces once.
// Thread rules: opto events and CRelays run on the UI dispatcher thread; the
// opto cache is also read by the web server thread (under its mutex).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/roles/roleenums.h"
#include "core/roles/rolemenus.h"
#include "runtime/threadannotations.h"

class fcEventUI;

// The UI event an opto action code presses (60 "dplInvalidType" for codes
// that press nothing).
int OptoActionEventId(int actionCode);

class OptosRelaysIO {
 public:
  static constexpr int kMaxOptos = 4;
  // The role's action codes of opto n (configuration).
  typedef std::function<std::vector<ZEL::gpio_state>(int opto)> ActionSource;
  // Posts a UI event (id, value word, kind) with normal priority.
  typedef std::function<void(int id, int value, int kind)> EventPoster;

  class OptoHandler : public std::enable_shared_from_this<OptoHandler> {
   public:
    OptoHandler(int optoCount, ActionSource actions, EventPoster post);
    // REQUIRES: index below the opto count (fatal otherwise).
    void CacheWrite(int index, int value);
    // A copy; empty without optos. Any thread.
    std::vector<int> CacheRead() const;
    // An opto event (ids "dplOpto1" to "dplOpto4"; any other id is fatal).
    void OnOptoEvent(const fcEventUI& event);
    int OptoCount() const { return m_optoCount; }

   private:
    const int m_optoCount;
    ActionSource m_actions;
    EventPoster m_post;
    mutable ZelMutex m_mutex;
    std::vector<int> m_values ZEL_GUARDED_BY(m_mutex);  // 1: inactive
  };

  explicit OptosRelaysIO(int optoCount) : m_optoCount(optoCount) {}
  ~OptosRelaysIO();
  OptosRelaysIO(const OptosRelaysIO&) = delete;
  OptosRelaysIO& operator=(const OptosRelaysIO&) = delete;

  // Creates the handler, subscribes it to the events of the existing
  // inputs (at most four) and announces the relay settings once. Without a
  // poster the events go to the event manager.
  void Init(ActionSource actions, EventPoster post = EventPoster());
  // The ids subscribed by Init.
  const std::vector<int>& SubscribedEvents() const { return m_subscribed; }
  const std::shared_ptr<OptoHandler>& Handler() const { return m_handler; }

 private:
  static void Invoke(void* subscriber, const class fcEvent& event);

  int m_optoCount;
  std::shared_ptr<OptoHandler> m_handler;
  std::vector<int> m_subscribed;
};

class CRelays : public IRelayUpdateControl {
 public:
  // Posts "gpioConfigEvent" (value 0, kind 0); inside a postpone block only
  // notes that an update is due.
  static void SendGPO_UpdateEvent();
  // REQUIRES: not inside a block (fatal otherwise).
  static void postponeGPO_UpdateEvent();
  // Closes the block; true once when an update was asked for meanwhile.
  // REQUIRES: inside a block (fatal otherwise).
  static bool didPostponeGPO_UpdateEvent();
  // Tests only: where the update event goes (empty: the event manager).
  static void SetPosterForTests(OptosRelaysIO::EventPoster post);

  // The role update's bracket.
  void PostponeGpoUpdateEvent() override { postponeGPO_UpdateEvent(); }
  void DidPostponeGpoUpdateEvent() override {
    if (didPostponeGPO_UpdateEvent()) SendGPO_UpdateEvent();
  }
};
