/*
 * Carries calls between menu nodes and the pages that own them. A page keeps a table from callback
 * slots to functions and the ids of its nodes; an action walks those ids, matches each node's
 * callback, calls it through the node and then moves the selection. Nodes are found by id again
 * after a callback, since it may delete them. Dynamic parents wait in a queue with its own mutex
 * until the next operation makes them live under the processing mutex.
 */
#include "ui/menu/menuhandler.h"

#include <boost/assert.hpp>

#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"

void MenuLock::lock() {
  BOOST_ASSERT_MSG(!HeldByThisThread(), "menu lock taken twice by one thread");
  m_mutex.lock();
  // Relaxed order is enough: a thread compares the owner only with its own id, which no other
  // thread stores here.
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void MenuLock::unlock() {
  // Cleared while the mutex is still held; after the unlock this store could wipe out the id of
  // the next holder.
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

void MenuLockRequireHeld(const MenuLock* lock, const char* what) {
  if (lock != nullptr && !lock->HeldByThisThread()) {
    BOOST_ASSERT_MSG(false, what);
  }
}

int MenuHandler::TCallbackParams::GetValueOfParent(int n) const {
  BOOST_ASSERT_MSG(pEntry != nullptr, "pEntry != NULL");
  // In a query pEntry is already the parent, so the levels shift by one: n = 2 becomes one step up
  // from pEntry, the new entry's grandparent.
  if (op == kQuery) {
    if (n == 0) return extra;
    --n;
  }
  const ModelMenuEntry* node = pEntry;
  for (; n > 0 && !node->IsRoot(); --n) node = node->GetParent();
  return node->value;
}

FCString MenuHandler::TCallbackParams::GetTextOfParent(int n) const {
  BOOST_ASSERT_MSG(pEntry != nullptr, "pEntry != NULL");
  const ModelMenuEntry* node = pEntry;
  for (; n > 0 && !node->IsRoot(); --n) node = node->GetParent();
  return node->GetLabel();
}

bool MenuHandler::Matcher::Match(const TCallbackParams& params) const {
  // A null callback here matches plain containers too, which is why ActionOnMatch_nolock checks
  // for null separately.
  return params.pEntry != nullptr && params.pEntry->GetCallback() == m_callback;
}

bool MenuHandler::ValueMatcher::Match(const TCallbackParams& params) const {
  return Matcher::Match(params) && params.extra == m_value;
}

bool MenuHandler::HandlesCallback(const MenuCallback* callback) const {
  if (callback == nullptr) return false;
  for (const auto& bound : m_callbacks) {
    if (bound.first == callback) return true;
  }
  return false;
}

// False has two meanings: the slot is not bound, or the bound function itself returned false.
bool MenuHandler::Invoke(const MenuCallback* callback, TCallbackParams& params) {
  for (const auto& bound : m_callbacks) {
    if (bound.first == callback) return bound.second(*this, params);
  }
  return false;
}

void MenuHandler::BindCallback(const MenuCallback& slot, CallbackFn function) {
  // Replacing in place keeps one function per slot, so the first hit in Invoke is also the only
  // one.
  for (auto& bound : m_callbacks) {
    if (bound.first == &slot) {
      bound.second = function;
      return;
    }
  }
  m_callbacks.emplace_back(&slot, function);
}

void MenuHandler::AddNode(unsigned id, MenuLock* lock) {
  m_ids.insert(id);
  // The default handler serves every controller; it is never asked to act.
  if (lock != nullptr && !m_isDefault) m_menuLock.store(lock, std::memory_order_release);
}

template <class F>
auto MenuHandler::WithLock(F f) -> decltype(f()) {
  MenuLock* lock = GetMenuLock();
  // Without a lock the page has had no node from a controller yet, so there is nothing to guard.
  if (lock == nullptr) return f();
  MenuLockGuard guard(*lock);
  return f();
}

void MenuHandler::ActionOn(const MenuCallback* callback) {
  WithLock([&] { ActionOn_nolock(callback); });
}

void MenuHandler::ActionOn(const MenuCallback* callback, int value) {
  WithLock([&] { ActionOn_nolock(callback, value); });
}

void MenuHandler::ActionOn_nolock(const MenuCallback* callback) {
  MenuLockRequireHeld(GetMenuLock(), "MenuHandler::ActionOn_nolock without the menu lock");
  const Matcher matcher(callback);
  // A callback may add or delete nodes of this page: walk a copy.
  const std::vector<unsigned> ids(m_ids.begin(), m_ids.end());
  for (unsigned id : ids) {
    // An earlier callback in this walk may have deleted this id, and ActionOnMatch_nolock asserts
    // that the node exists. Nodes added during the walk are not visited.
    if (ModelMenuEntry::GetById(id) != nullptr) ActionOnMatch_nolock(id, matcher, kApply);
  }
}

void MenuHandler::ActionOn_nolock(const MenuCallback* callback, int value) {
  MenuLockRequireHeld(GetMenuLock(), "MenuHandler::ActionOn_nolock without the menu lock");
  const ValueMatcher matcher(callback, value);
  const std::vector<unsigned> ids(m_ids.begin(), m_ids.end());
  for (unsigned id : ids) {
    if (ModelMenuEntry::GetById(id) != nullptr) ActionOnMatch_nolock(id, matcher, kApply);
  }
}

bool MenuHandler::ActionOnMatch(unsigned id, const Matcher& matcher, int op) {
  return WithLock([&] { return ActionOnMatch_nolock(id, matcher, op); });
}

bool MenuHandler::ActionOnMatch_nolock(unsigned id, const Matcher& matcher, int op) {
  MenuLockRequireHeld(GetMenuLock(), "MenuHandler::ActionOnMatch_nolock without the menu lock");
  ModelMenuEntry* node = ModelMenuEntry::GetById(id);
  BOOST_ASSERT_MSG(node != nullptr, "params.pEntry = ModelMenuEntry::GetById(id)");
  TCallbackParams params = node->MakeParams(op, 1);
  if (!matcher.Match(params) || node->GetCallback() == nullptr) return false;
  // A refusal leaves the parent's selection and the node's state as they were.
  if (!node->Call(params)) return false;
  // The callback may have removed the node itself.
  node = ModelMenuEntry::GetById(id);
  if (node != nullptr) {
    node->Select();
    node->state = params.state;
  }
  return true;
}

bool MenuHandler::ClearMenuSelectionOnMatch(unsigned id, const Matcher& matcher) {
  return WithLock([&] { return ClearMenuSelectionOnMatch_nolock(id, matcher); });
}

bool MenuHandler::ClearMenuSelectionOnMatch_nolock(unsigned id, const Matcher& matcher) {
  MenuLockRequireHeld(GetMenuLock(), "MenuHandler::ClearMenuSelectionOnMatch_nolock without the menu lock");
  ModelMenuEntry* node = ModelMenuEntry::GetById(id);
  BOOST_ASSERT_MSG(node != nullptr, "params.pEntry = ModelMenuEntry::GetById(id)");
  // The opCode only fills the parameters the matcher reads.
  const TCallbackParams params = node->MakeParams(kApply, 1);
  if (!matcher.Match(params)) return false;
  ModelMenuEntry* parent = node->GetParent();
  // A node that is its own parent has no list above it to clear, yet the match still counts as
  // true. Otherwise the parent's whole selection goes, even when a sibling of this node held the
  // cursor.
  if (parent != node) {
    parent->cursorId = parent->currentId = parent->topId = 0;
    parent->dirty = true;
  }
  return true;
}

MenuFactory::DefaultMenuHandler& MenuFactory::Default() {
  static DefaultMenuHandler handler;
  return handler;
}

MenuFactory::~MenuFactory() {
  for (MenuHandler* handler : m_handlers) delete handler;
}

void MenuFactory::Add(MenuHandler* handler) {
  BOOST_ASSERT_MSG(handler != nullptr, "pHandler != NULL");
  // Pages are told apart by dynamic type. After a duplicate the caller's pointer dangles, so use
  // Find to get the registered page.
  if (Find(handler->GetType()) != nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "ERROR: MenuFactory::Add [pMenuHandler was already present].");
    delete handler;
    return;
  }
  m_handlers.push_back(handler);
}

MenuHandler* MenuFactory::Find(const std::type_info& type) const {
  for (MenuHandler* handler : m_handlers) {
    if (handler->GetType() == type) return handler;
  }
  return nullptr;
}

MenuHandler* MenuFactory::FindHandler(const TMenuEntries& record) const {
  // Tested before the callback, because an end marker has no callback either and would otherwise
  // get the default handler.
  if (record.IsTerminalNode()) return nullptr;
  if (record.callback == nullptr) return &Default();
  for (MenuHandler* handler : m_handlers) {
    if (handler->HandlesCallback(record.callback)) return handler;
  }
  return nullptr;
}

DynamicMenuHandler::~DynamicMenuHandler() {
  // Templates are owned in both lists, as parents may still be queued when the page goes.
  for (auto* list : {&m_parents, &m_queue}) {
    for (ParentRecord& parent : *list) {
      for (ModelMenuEntry* t : parent.templates) delete t;
    }
  }
}

void DynamicMenuHandler::QueueEntry(unsigned parentId, const MenuCallback* callback,
                                    std::vector<ModelMenuEntry*>& templates, unsigned /*sortStart*/) {
  ParentRecord record;
  record.id = parentId;
  record.callback = callback;
  // The swap takes ownership and leaves the caller's vector empty. Callers hold the menu lock, so
  // the processing mutex, which comes before it in the lock order, cannot be taken here; the queue
  // has its own mutex for that reason.
  record.templates.swap(templates);
  ZelLockGuard guard(m_queueMutex);
  m_queue.push_back(std::move(record));
}

void DynamicMenuHandler::TakeQueued_nolock() {
  std::list<ParentRecord> queued;
  {
    ZelLockGuard guard(m_queueMutex);
    queued.swap(m_queue);
  }
  // Splicing moves the list nodes without copying them, so each template keeps a single owner and
  // the queueing order is kept.
  m_parents.splice(m_parents.end(), queued);
}

std::vector<unsigned> DynamicMenuHandler::AddEntry(NewEntryDelegate& delegate) {
  return AddEntryImpl(delegate, nullptr);
}

std::vector<unsigned> DynamicMenuHandler::AddEntry(NewEntryDelegate& delegate, unsigned index) {
  return AddEntryImpl(delegate, &index);
}

std::vector<unsigned> DynamicMenuHandler::AddEntryImpl(NewEntryDelegate& delegate, const unsigned* index) {
  std::vector<unsigned> added;
  {
    ZelLockGuard processing(m_processingMutex);
    TakeQueued_nolock();
    for (auto it = m_parents.begin(); it != m_parents.end();) {
      TMenuEntries record;
      record.callback = it->callback;
      // The record is new for each parent, so what the delegate fills in for one does not leak
      // into the next. With parent 7, the delegate reads 7 from the value and may then overwrite
      // it.
      record.value = static_cast<int32_t>(it->id);
      if (!delegate.IsValidParent(record)) {
        ++it;
        continue;
      }
      bool parentMissing = false;
      const unsigned id =
          index != nullptr
              ? m_controller->AddIndexedEntry(it->id, this, delegate, record, it->templates, *index, &parentMissing)
              : m_controller->AddSortedEntry(it->id, this, delegate, record, it->templates,
                                             delegate.GetSortStart(record), &parentMissing);
      // An id of 0 alone would not tell a vanished parent from a refused entry. With live parents
      // 5, 9 and 12 and node 9 deleted, 9 is dropped with its templates and 12 is still offered
      // the item.
      if (parentMissing) {
        FC_TRACE(FC_TRACE_PROTOCOL, "ZEL-Controllers",
                 "DynamicMenuHandler::AddEntry: Removing reference to removed parent " << it->id);
        for (ModelMenuEntry* t : it->templates) delete t;
        it = m_parents.erase(it);
        continue;
      }
      if (id != 0) added.push_back(id);
      ++it;
    }
  }
  // Dynamic parents below the new entries that belong to this page wait in the queue until its
  // next operation, so this item is not offered to them.
  for (unsigned id : added) m_controller->RequeueDynamicChildren(id);
  return added;
}

unsigned DynamicMenuHandler::AddEntryNow(unsigned parentId, TMenuEntries& record,
                                         const std::vector<ModelMenuEntry*>& templates) {
  EmptyNewEntryDelegate delegate;
  // The parent is used as given and need not be in the live list. A result of 0 does not say
  // whether the parent was gone or the entry refused.
  const unsigned id = m_controller->AddEntry(parentId, this, delegate, record, templates);
  if (id != 0) m_controller->RequeueDynamicChildren(id);
  return id;
}

void DynamicMenuHandler::ClearEntries() {
  ZelLockGuard processing(m_processingMutex);
  // Parents queued since the last operation are cleared too. The parents themselves stay
  // registered and can be filled again.
  TakeQueued_nolock();
  for (const ParentRecord& parent : m_parents) m_controller->ClearEntry(parent.id);
}

std::vector<unsigned> DynamicMenuHandler::GetParentIds() {
  ZelLockGuard processing(m_processingMutex);
  TakeQueued_nolock();
  std::vector<unsigned> ids;
  // A deleted parent can still be listed, because its record is dropped only when AddEntryImpl
  // next tries to add to it.
  for (const ParentRecord& parent : m_parents) ids.push_back(parent.id);
  return ids;
}
