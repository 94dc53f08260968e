/*
 * Answers menu requests by level or by id under one menu lock, and runs a thread that refreshes
 * entries with a period. A tick and that thread meet at a two-party barrier, and each such meeting
 * lets one RunTimedRefreshPass go ahead, which posts a single event if something changed. Nodes
 * are looked up again on each call, because they can be removed between calls. Methods ending in
 * _nolock expect the caller to hold the lock. Posting goes through static flags that hold back or
 * merge events. On destruction the ticks stop first, then the barrier opens, then the thread is
 * joined.
 */
#include "ui/menu/menucontroller.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/assert.hpp>
#include <iomanip>

#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

std::atomic<bool> MenuController::isInPostPoneBlock{false};
std::atomic<bool> MenuController::refreshRequested{false};
// Set by the first post of id 0 and cleared by ClearFullRefreshPending; further posts of id 0 in
// between are dropped as already covered.
std::atomic<bool> MenuController::fullRefreshPending{false};

bool MenuBarrier::Wait() {
  ZelUniqueLock lock(m_mutex);
  if (m_released) return false;
  // The round number is compared instead of m_arrived, which may already count the next round when
  // the waiter wakes. A waiter that came in round 5 leaves with true once it sees 6, even if
  // Release has been called by then; a spurious wake-up just waits again.
  const uint64_t generation = m_generation;
  if (++m_arrived == 2) {
    m_arrived = 0;
    ++m_generation;
    m_cv.notify_all();
    return true;
  }
  while (!(m_generation != generation || m_released)) m_cv.wait(lock.Native());
  return m_generation != generation;
}

void MenuBarrier::Release() {
  ZelLockGuard lock(m_mutex);
  // Permanent: from now on Wait returns false without blocking.
  m_released = true;
  m_cv.notify_all();
}

// Meets the refresh thread at the barrier on every "ui1000msTick" while a
// menu is shown. Holds the barrier itself, so a tick still in progress when
// the controller goes finds it alive (and released).
class MenuController::OneSecondEventHandler : public std::enable_shared_from_this<OneSecondEventHandler> {
 public:
  explicit OneSecondEventHandler(std::shared_ptr<MenuBarrier> barrier) : m_barrier(std::move(barrier)) {}
  // Blocks until the refresh thread arrives, so a tick that comes during a pass waits for that
  // pass to end instead of overlapping it.
  void OnTick(const fcEvent&) { m_barrier->Wait(); }

 private:
  std::shared_ptr<MenuBarrier> m_barrier;
};

MenuController::MenuController() : m_manager(this), m_barrier(std::make_shared<MenuBarrier>()) {}

MenuController::~MenuController() {
  StopOneSecondRefresh();
  Stop();
}

void MenuController::Stop() {
  // Set before the barrier opens, so the refresh thread finds it on waking. It stays set, and
  // SetCurrentMenuTree therefore starts no thread after a Stop.
  m_stop.store(true);
  m_barrier->Release();
  if (m_thread && m_thread->joinable()) {
    // A thread cannot join itself, so a Stop called from the refresh thread lets it run out on its
    // own.
    if (m_thread->IsCurrent()) {
      FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers", "boost thread: trying joining itself");
      m_thread->detach();
    } else {
      // The caller must not hold the menu lock here, since the pass being waited for may still
      // need it.
      m_thread->join();
    }
  }
}

bool MenuController::AddMenuTree(MenuFactory& factory, int32_t platform, const TMenuEntries& root) {
  // Start-up, before other threads use the menus; the lock costs nothing and
  // keeps the pages' node operations under it.
  MenuLockGuard guard(m_lock);
  return m_manager.AddMenuTree(factory, platform, root);
}

void MenuController::SetCurrentMenuTree(const FCString& name) {
  {
    MenuLockGuard guard(m_lock);
    m_manager.SetCurrentMenuTree(name);
  }
  if (!m_thread && !m_stop.load()) {
    m_thread = std::make_unique<pruntime::Thread>(pruntime::StartThread(
        pruntime::ThreadOptions("MenuRefresh").Role(ThreadRole::kMenuRefresh), [this] { ProcessMenuRefresh(); }));
  }
  // Posted after the lock has been given back, as in RemoveEntry.
  postMenuRefreshEvent(ModelMenuEntry::kCurrentRootId);
}

void MenuController::OnMenuEntered() {
  {
    MenuLockGuard guard(m_lock);
    NotifyCursorPath_nolock(m_manager.GetCurrentMenu(), true);
  }
  StartOneSecondRefresh();
}

void MenuController::OnMenuLeft() {
  StopOneSecondRefresh();
  MenuLockGuard guard(m_lock);
  NotifyCursorPath_nolock(m_manager.GetCurrentMenu(), false);
}

void MenuController::StartOneSecondRefresh() {
  // The barrier counts arrivals, not who arrives. Two subscribed handlers could meet each other
  // there or cause extra passes, so an earlier one goes first.
  StopOneSecondRefresh();
  m_oneSecond = std::make_shared<OneSecondEventHandler>(m_barrier);
  fcEventManager::SubscribeUIEvent(
      fcEventUI::ui1000msTick, &fcMemberInvoker<OneSecondEventHandler, &OneSecondEventHandler::OnTick>, m_oneSecond);
}

void MenuController::StopOneSecondRefresh() {
  if (!m_oneSecond) return;
  fcEventManager::UnsubscribeUIEvent(fcEventUI::ui1000msTick,
                                     &fcMemberInvoker<OneSecondEventHandler, &OneSecondEventHandler::OnTick>,
                                     m_oneSecond.get());
  m_oneSecond.reset();
}

void MenuController::ProcessMenuRefresh() {
  FC_TRACE(FC_TRACE_BANNER, "ZEL-Controllers",
           "MenuController::ProcessMenuRefresh - PID:" << ::getpid() << " - TID:0x" << std::hex << std::setw(8)
                                                       << std::setfill('0') << FCThreadId32());
  while (!m_stop.load()) {
    // Wait returns true for a meeting that took place just before Stop, so m_stop is checked again
    // to keep a last pass from starting.
    if (!m_barrier->Wait() || m_stop.load()) break;
    RunTimedRefreshPass();
    m_passes.fetch_add(1);
  }
}

// Level 0 is the current menu, level 2 the selected child of its selected child; a shorter path
// gives null. The pointer is good only while the caller keeps the lock, since RemoveEntry and
// ClearEntry delete nodes under it.
ModelMenuEntry* MenuController::GetCurrentModelEntry_nolock(unsigned level) const {
  MenuLockRequireHeld(&m_lock, "MenuController::GetCurrentModelEntry_nolock without the menu lock");
  ModelMenuEntry* entry = m_manager.GetCurrentMenu();
  BOOST_ASSERT_MSG(entry != nullptr, "pEntry != NULL");
  for (unsigned i = 0; i < level && entry != nullptr; ++i) entry = entry->GetSelectedChild();
  return entry;
}

bool MenuController::HasChildren(unsigned level) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  return node != nullptr && !node->Children().empty();
}

FCString MenuController::GetLabel(unsigned level) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  return node != nullptr ? node->GetLabel() : FCString();
}

bool MenuController::DispatchScroll(unsigned level, int steps) {
  if (steps == 0) return false;
  MenuLockGuard guard(m_lock);
  return DispatchScroll_nolock(level, steps);
}

bool MenuController::DispatchScroll_nolock(unsigned level, int steps) {
  if (steps == 0) return false;
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  if (node == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers", "DispatchScroll invalid level.");
    return false;
  }
  std::vector<ModelMenuEntry*>& kids = node->Children();
  // An only child whose handler takes scrolling gets the turn itself. If the call returns false,
  // the scroll goes on to move the cursor as usual.
  if (kids.size() == 1 && node->selectionMode != TMenuEntries::kReadOnly && kids[0]->GetHandler() != nullptr &&
      (kids[0]->GetHandler()->GetOpcodeMask() & MenuHandler::kScroll) != 0) {
    MenuHandler::TCallbackParams params = kids[0]->MakeParams(MenuHandler::kScroll, steps);
    params.applicable = true;
    if (kids[0]->Call(params)) return true;
  }
  const int wanted = steps < 0 ? -steps : steps;
  int count = 0;
  bool passed = false;
  ModelMenuEntry* target = nullptr;
  ModelMenuEntry* lastVisible = nullptr;
  const size_t n = kids.size();
  for (size_t k = 0; k < n && target == nullptr; ++k) {
    ModelMenuEntry* child = steps > 0 ? kids[k] : kids[n - 1 - k];
    // A hidden child is not counted, but it may hold the cursor and so mark where counting starts.
    if (!child->IsVisible()) {
      if (child->GetId() == node->cursorId) passed = true;
      continue;
    }
    lastVisible = child;
    // Counted before the cursor test below, so the cursor's own row is left out. With visible rows
    // A, B, C and D, the cursor on B and two steps forward, C counts 1 and D counts 2 and becomes
    // the target.
    if (passed && ++count == wanted) target = child;
    if (child->GetId() == node->cursorId) passed = true;
  }
  // A turn beyond the end stops at the last visible row in that direction; with no visible child
  // the cursor stays where it is.
  if (target == nullptr) target = lastVisible;
  if (target != nullptr) SetCursor_nolock(*node, target->GetId());
  return true;
}

bool MenuController::DispatchKey(unsigned level, int argument) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  ModelMenuEntry* child = node != nullptr ? node->GetSelectedChild() : nullptr;
  if (child == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers", "DispatchKey invalid level.");
    return false;
  }
  if (node->selectionMode != TMenuEntries::kReadOnly && child->selectionMode != TMenuEntries::kReadOnly) {
    if (node->selectionMode == TMenuEntries::kSingleChoice) {
      node->currentId = child->GetId();
      node->dirty = true;
    }
    MenuHandler::TCallbackParams params = child->MakeParams(MenuHandler::kApply, argument);
    // The handler may remove its own entry, so the id is saved beforehand and the results are
    // written back only if it still leads to the same node.
    const unsigned id = child->GetId();
    if (child->Call(params) && ModelMenuEntry::GetById(id) == child) {
      if (params.text != child->GetLabel()) child->SetLabel(params.text);
      child->fontType = params.fontType;
      child->state = params.state;
    }
  }
  return true;
}

void MenuController::SetCursor_nolock(ModelMenuEntry& node, unsigned childId) {
  if (node.cursorId == childId) return;
  // Leaving is reported before cursorId changes and entering after it, so each call walks from the
  // child selected at that moment.
  NotifyCursorPath_nolock(node.GetSelectedChild(), false);
  node.cursorId = childId;
  node.dirty = true;
  NotifyCursorPath_nolock(node.GetSelectedChild(), true);
}

void MenuController::NotifyCursorPath_nolock(ModelMenuEntry* start, bool entering) {
  if (start == nullptr) return;
  // Puts cursors on the current choices before any handler is called, from the top down, so the
  // second loop follows the updated path. Command lists keep their cursor.
  if (entering) {
    for (ModelMenuEntry* node = start; node != nullptr; node = node->GetSelectedChild()) {
      if (node->currentId != 0) {
        node->dirty = true;
        if (node->selectionMode != TMenuEntries::kCommandList) node->cursorId = node->currentId;
      }
    }
  }
  for (ModelMenuEntry* node = start; node != nullptr; node = node->GetSelectedChild()) {
    MenuHandler* handler = node->GetHandler();
    if (handler == nullptr || (handler->GetOpcodeMask() & MenuHandler::kCursor) == 0) continue;
    MenuHandler::TCallbackParams params = node->MakeParams(MenuHandler::kCursor, entering ? 1 : 0);
    // Each handler on the path gets the label, font and state of start, not of its own node, and
    // its results go back to start. A deeper handler thus builds on what the one above it left.
    params.text = start->GetLabel();
    params.fontType = start->fontType;
    params.state = start->state;
    if (node->Call(params)) {
      start->SetLabel(params.text);
      start->fontType = params.fontType;
      start->state = params.state;
    }
  }
}

unsigned MenuController::AddEntryImpl(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                                      const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates,
                                      bool sorted, unsigned sortStart, const unsigned* index, bool* parentMissing) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* parent = ModelMenuEntry::GetById(parentId);
  // The result is 0 both for a missing parent and when no node was added; this flag lets the
  // caller tell them apart.
  if (parentMissing != nullptr) *parentMissing = parent == nullptr;
  if (parent == nullptr) return 0;
  ModelMenuEntry* node = m_manager.AddEntry(parent, handler, delegate, record, templates, sorted, sortStart, index);
  return node != nullptr ? node->GetId() : 0;
}

unsigned MenuController::AddEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                                  const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates,
                                  bool* parentMissing) {
  return AddEntryImpl(parentId, handler, delegate, record, templates, false, 0, nullptr, parentMissing);
}

unsigned MenuController::AddSortedEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                                        const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates,
                                        unsigned sortStart, bool* parentMissing) {
  return AddEntryImpl(parentId, handler, delegate, record, templates, true, sortStart, nullptr, parentMissing);
}

unsigned MenuController::AddIndexedEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                                         const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates,
                                         unsigned index, bool* parentMissing) {
  return AddEntryImpl(parentId, handler, delegate, record, templates, true, 0, &index, parentMissing);
}

void MenuController::RemoveEntry(unsigned id) {
  {
    MenuLockGuard guard(m_lock);
    ModelMenuEntry* node = ModelMenuEntry::GetById(id);
    if (node == nullptr || node->IsRoot()) {
      FC_TRACE(FC_TRACE_ERROR, "ZEL-Controllers", "MenuController::RemoveEntry: no entry " << id);
      return;
    }
    ModelMenuEntry* parent = ModelMenuEntry::GetParentOf(id);
    // The parent's references are cleared before the child goes, so neither its cursor nor its
    // current choice names a removed id.
    if (parent->cursorId == id) parent->cursorId = parent->topId = 0;
    if (parent->currentId == id) parent->currentId = 0;
    parent->dirty = true;
    parent->RemoveChild(id);
  }
  postMenuRefreshEvent(0);
}

bool MenuController::RefreshEntry(unsigned id, int mask) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node =
      id == ModelMenuEntry::kCurrentRootId ? m_manager.GetCurrentMenu() : ModelMenuEntry::GetById(id);
  return node != nullptr && node->RefreshRecursive(mask);
}

void MenuController::ClearEntry(unsigned id) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = ModelMenuEntry::GetById(id);
  if (node == nullptr) return;
  node->currentId = node->cursorId = node->topId = 0;
  node->DeleteChildren();
  // Only marks the node; unlike RemoveEntry, this posts no refresh event.
  node->dirty = true;
}

void MenuController::RequeueDynamicChildren(unsigned id) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = ModelMenuEntry::GetById(id);
  if (node == nullptr) return;
  std::function<void(ModelMenuEntry*)> walk = [&](ModelMenuEntry* parent) {
    for (ModelMenuEntry* child : parent->Children()) {
      // A dynamic node is queued and not searched further; other nodes are walked recursively. The
      // node named by id is not tested itself.
      if (!child->dynamicParent) {
        walk(child);
        continue;
      }
      auto* dynamic = dynamic_cast<DynamicMenuHandler*>(child->GetHandler());
      BOOST_ASSERT_MSG(dynamic != nullptr, "dynamic_cast<DynamicMenuHandler*>(pHandler) != NULL");
      std::vector<ModelMenuEntry*> none;
      dynamic->QueueEntry(child->GetId(), child->GetCallback(), none, 0);
    }
  };
  walk(node);
}

bool MenuController::SetHilight(unsigned id, unsigned childId) {
  MenuLockGuard guard(m_lock);
  return ModelMenuEntry::SetHilight(id, childId);
}

bool MenuController::ChangeSelectionMode(unsigned id, int mode) {
  MenuLockGuard guard(m_lock);
  return ModelMenuEntry::ChangeSelectionMode(id, mode);
}

bool MenuController::GetValueOfParent(unsigned id, int n, int& value) {
  MenuLockGuard guard(m_lock);
  ModelMenuEntry* node = ModelMenuEntry::GetById(id);
  if (node == nullptr) return false;
  value = node->MakeParams(0, 0).GetValueOfParent(n);
  return true;
}

bool MenuController::IsOnCursorPath(unsigned id) {
  MenuLockGuard guard(m_lock);
  if (ModelMenuEntry::GetById(id) == nullptr) return false;
  for (ModelMenuEntry* node = m_manager.GetCurrentMenu(); node != nullptr; node = node->GetSelectedChild()) {
    if (node->HasMenuEntryInChilds(id)) return true;
    if (node->Children().empty()) break;
  }
  // A child listed by a node on the path shows as a row.
  ModelMenuEntry* parent = ModelMenuEntry::GetParentOf(id);
  for (ModelMenuEntry* node = m_manager.GetCurrentMenu(); node != nullptr; node = node->GetSelectedChild()) {
    if (node == parent) return true;
    if (node->Children().empty()) break;
  }
  return false;
}

void MenuController::ResetToDefault() {
  MenuLockGuard guard(m_lock);
  m_manager.ResetToDefault();
}

void MenuController::postMenuRefreshEvent(unsigned id) {
  // Tested before the pending flag on purpose: a postponed id 0 that set the flag would queue no
  // event, and later full refreshes would be dropped. The id itself is not kept, only the fact
  // that a refresh was wanted.
  if (isInPostPoneBlock.load()) {
    refreshRequested.store(true);
    return;
  }
  // One full refresh outstanding at a time.
  if (id == 0 && fullRefreshPending.exchange(true)) return;
  fcEventManager::PostEvent(new fcMenuRefreshUIEvent(std::vector<unsigned>{id}), false);
}

void MenuController::postMenuRefreshEvents(std::vector<unsigned> ids) {
  if (isInPostPoneBlock.load()) {
    refreshRequested.store(true);
    return;
  }
  fcEventManager::PostEvent(new fcMenuRefreshUIEvent(std::move(ids)), false);
}

void MenuController::postponeMenuRefreshEvent() {
  // Blocks do not nest: a second call before the release trips the assertion.
  const bool wasInBlock = isInPostPoneBlock.exchange(true);
  BOOST_ASSERT_MSG(!wasInBlock, "isInPostPoneBlock == false");
}

bool MenuController::releaseMenuRefreshEvent() {
  // Posting is reopened before the request is collected, so one recorded between the two lines is
  // still reported. On true the caller has to post the refresh itself.
  isInPostPoneBlock.store(false);
  return refreshRequested.exchange(false);
}

void MenuController::ClearFullRefreshPending() { fullRefreshPending.store(false); }

void MenuController::ResetRefreshFlagsForTests() {
  isInPostPoneBlock.store(false);
  refreshRequested.store(false);
  fullRefreshPending.store(false);
}

unsigned MenuController::RegisterRefresh(const ModelMenuEntry& node, const TMenuEntries& record) {
  // A period of 0 means no timed refresh and leaves no record. Period and countdown start equal,
  // so the first refresh comes after a full period. No lock is taken here although m_refreshes is
  // guarded by m_lock, so the caller must hold it.
  if (record.refreshPeriod != 0) {
    m_refreshes.push_back({record.refreshPeriod, record.refreshPeriod, record.refreshCount, node.GetId()});
  }
  return node.GetId();
}

size_t MenuController::GetRefreshRecordCount() {
  MenuLockGuard guard(m_lock);
  return m_refreshes.size();
}

int MenuController::GetRefreshPeriod_nolock(unsigned id) const {
  for (const RefreshRecord& r : m_refreshes) {
    if (r.id == id) return r.period;
  }
  return 0;
}

bool MenuController::IsInCurrentTree_nolock(const ModelMenuEntry& node) const {
  const ModelMenuEntry* root = &node;
  while (!root->IsRoot()) root = root->GetParent();
  return root == m_manager.GetCurrentMenu();
}

bool MenuController::RunTimedRefreshPass() {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kMenuRefresh);
  bool changed = false;
  {
    MenuLockGuard guard(m_lock);
    // The index advances only in the body, because erasing a record moves the next one into the
    // same position.
    for (size_t i = 0; i < m_refreshes.size();) {
      RefreshRecord& r = m_refreshes[i];
      if (r.remaining == -1) {
        m_refreshes.erase(m_refreshes.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (r.remaining < 0) {
        ++i;
        continue;
      }
      // With a period of 3 the countdown goes 2, 1, 0, and the record fires on the third pass.
      if (--r.countdown <= 0) {
        r.countdown = r.period;
        // A count of 2 goes to 1 at the first firing and to 0, stored as -1, at the second. That
        // firing still refreshes the node, and the next pass erases the record. A count that
        // starts at 0 never runs down, so it repeats without limit.
        if (r.remaining > 0 && --r.remaining == 0) r.remaining = -1;
        ModelMenuEntry* node = ModelMenuEntry::GetById(r.id);
        if (node == nullptr) {
          // Ids are never reused: a node that has gone never comes back.
          m_refreshes.erase(m_refreshes.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        // Outside the current tree the period and the count still run, but the node is not
        // refreshed.
        if (IsInCurrentTree_nolock(*node)) changed |= node->Refresh();
      }
      ++i;
    }
  }
  // One event covers the whole pass and is posted after the lock is released.
  if (changed) postMenuRefreshEvent(0);
  return changed;
}
