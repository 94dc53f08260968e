// Helpers of the menu pages' set-up: the one-time registration of a page
// with the factory (pageregistration.h), and a page's subscription to one
// UI event.
#pragma once

#include <functional>
#include <memory>

#include "ui/menu/menuhandler.h"
#include "ui/menu/pageregistration.h"

class fcEventUI;

// The handler runs on the UI dispatcher with each event of the id, from
// construction until the subscription is destroyed (which waits for a call
// in progress on another thread). Pages keep theirs as members, so they end
// with the page.
class PageEventSubscription {
 public:
  PageEventSubscription(int eventId, std::function<void(const fcEventUI&)> handler);
  ~PageEventSubscription();
  PageEventSubscription(const PageEventSubscription&) = delete;
  PageEventSubscription& operator=(const PageEventSubscription&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};
