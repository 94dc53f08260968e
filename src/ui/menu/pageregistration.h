// Registering a menu page in an InitMenus step: each page type is
// registered once; a second registration is a start-up fault, not a page
// to drop quietly.
#pragma once

#include <boost/assert.hpp>
#include <typeinfo>

#include "ui/menu/menuhandler.h"

// Registers a page of a type that must not be registered yet (fatal
// otherwise) and returns it; the factory owns it.
template <class Page>
Page* RegisterNewPage(MenuFactory& factory, Page* page) {
  BOOST_ASSERT_MSG(!factory.IsRegistered(typeid(Page)), "factory.IsRegistered(typeid(Page)) == false");
  factory.Add(page);
  return page;
}
