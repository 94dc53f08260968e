// Helpers of the menu pages' set-up: the one-time registration of a page
// with the factory, and a page's subscription to one UI event.
#pragma once

#include <boost/assert.hpp>
#include <functional>
#include <memory>
#include <typeinfo>

#include "ui/menuhandler.h"

class fcEventUI;

// Registers a page of a type that must not be registered yet (fatal
// otherwise) and returns it, owned by the factory.
template <class Page>
Page* AddPageOnce(MenuFactory& factory, Page* page) {
  BOOST_ASSERT_MSG(!factory.IsRegistered(typeid(Page)), "factory.IsRegistered(typeid(Page)) == false");
  factory.Add(page);
  return page;
}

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
