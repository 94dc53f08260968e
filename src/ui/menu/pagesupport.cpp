/*
 * Hides the UI event handler type behind a private class that passes each event to the page's
 * function.
 */
#include "ui/menu/pagesupport.h"

#include <utility>

#include "twfc/fceventmanager.h"

class PageEventSubscription::Impl {
 public:
  Impl(int eventId, std::function<void(const fcEventUI&)> handler)
      : m_handler(std::move(handler)), m_subscription(this, eventId, &Impl::OnEvent) {}
  void OnEvent(const fcEventUI& event) { m_handler(event); }

 private:
  // Must stay declared before m_subscription: it is then ready before events can arrive and
  // destroyed after they end.
  std::function<void(const fcEventUI&)> m_handler;
  UIEventHandler<Impl, fcEventUI> m_subscription;
};

PageEventSubscription::PageEventSubscription(int eventId, std::function<void(const fcEventUI&)> handler)
    : m_impl(std::make_unique<Impl>(eventId, std::move(handler))) {}

PageEventSubscription::~PageEventSubscription() = default;
