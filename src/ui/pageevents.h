// A menu page's subscription to one UI event: the handler runs on the UI
// dispatcher with each event of the id, from construction until the
// subscription is destroyed (which waits for a call in progress on another
// thread). Pages keep theirs as members, so they end with the page.
#pragma once

#include <functional>
#include <memory>

class fcEventUI;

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
