// The menu controller: the one way the station touches the run-time menus.
// It owns the MenuManager and the menu lock under which every operation on
// nodes runs, turns menu levels into nodes of the current tree, dispatches
// scroll steps and the select key, adds and removes run-time entries for the
// pages, coalesces refresh requests into "uiMenuRefreshOnChange" events, and
// runs the "MenuRefresh" thread that refreshes live entries once per
// "ui1000msTick" while a menu is shown.
//
// A level is a depth on the cursor path of the current tree: level 0 is the
// root, level n + 1 the child of level n named by its cursor (or its first
// child).
// Thread rules: the operations below take the menu lock unless named
// _nolock (those require it). Lock order: a dynamic page's processing mutex,
// then the menu lock. Page callbacks run under the lock. The refresh thread
// and the UI thread's one-second handler meet at a barrier only while a menu
// is shown; Stop (and the destructor) releases the barrier and joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/roles/rolemenus.h"
#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"
#include "twfc/fcevent.h"
#include "ui/menu/menuhandler.h"
#include "ui/menu/menumodel.h"

// UI event 13 "uiMenuRefreshOnChange": the nodes to refresh; 0 means
// everything, 0xFFFFFFFF the current tree's root.
class fcMenuRefreshUIEvent : public fcEventUI {
 public:
  explicit fcMenuRefreshUIEvent(std::vector<unsigned> ids) : fcEventUI(uiMenuRefreshOnChange), m_ids(std::move(ids)) {}
  fcEvent* Clone() const override { return new fcMenuRefreshUIEvent(m_ids); }
  const std::vector<unsigned>& GetIds() const { return m_ids; }

 private:
  std::vector<unsigned> m_ids;
};

// Where two threads meet once per round. Release ends every wait, present
// and future, with false.
class MenuBarrier {
 public:
  bool Wait();
  void Release();

 private:
  ZelMutex m_mutex;
  std::condition_variable m_cv;
  int m_arrived ZEL_GUARDED_BY(m_mutex) = 0;
  uint64_t m_generation ZEL_GUARDED_BY(m_mutex) = 0;
  bool m_released ZEL_GUARDED_BY(m_mutex) = false;
};

class MenuController : public IMenuRefreshControl {
 public:
  MenuController();
  ~MenuController() override;
  MenuController(const MenuController&) = delete;
  MenuController& operator=(const MenuController&) = delete;

  // Set-up (start-up, before other threads use the menus).
  bool AddMenuTree(MenuFactory& factory, int32_t platform, const TMenuEntries& root);
  // Makes a tree current; the first call starts the refresh thread. Posts a
  // refresh of the root.
  void SetCurrentMenuTree(const FCString& name);
  // The UI enters or leaves a menu mode: the cursor path hears it and the
  // one-second refresh starts or stops.
  void OnMenuEntered();
  void OnMenuLeft();
  void StartOneSecondRefresh();
  void StopOneSecondRefresh();
  // Stops the refresh thread (releases the barrier, joins). Idempotent.
  void Stop();

  // Navigation.
  ModelMenuEntry* GetCurrentModelEntry_nolock(unsigned level) const;
  bool HasChildren(unsigned level);
  virtual bool DispatchScroll(unsigned level, int steps);
  bool DispatchKey(unsigned level, int argument);
  // The label of the node at the level ("" when there is none).
  FCString GetLabel(unsigned level);

  // Run-time entries: the new node's id, or 0 when the parent is gone (then
  // *parentMissing is set) or the page's query refused the entry.
  unsigned AddEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate, const TMenuEntries& record,
                    const std::vector<ModelMenuEntry*>& templates, bool* parentMissing = nullptr);
  unsigned AddSortedEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                          const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates, unsigned sortStart,
                          bool* parentMissing = nullptr);
  unsigned AddIndexedEntry(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate,
                           const TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates, unsigned index,
                           bool* parentMissing = nullptr);
  // Deletes a node (with its subtree) and posts a full refresh.
  void RemoveEntry(unsigned id);
  // Refreshes the node (0xFFFFFFFF: the current root) and its subtree;
  // false when the id names no node or nothing changed.
  bool RefreshEntry(unsigned id, int mask);
  // Deletes the node's children and clears its list state.
  void ClearEntry(unsigned id);
  // Registers the dynamic parents below a new node with their pages.
  void RequeueDynamicChildren(unsigned id);
  bool SetHilight(unsigned id, unsigned childId);
  bool ChangeSelectionMode(unsigned id, int mode);
  bool GetValueOfParent(unsigned id, int n, int& value);
  // True when the node is on the cursor path of the current tree, or lies
  // below it (its refresh may change what a shown level lists).
  bool IsOnCursorPath(unsigned id);
  // Every list back on its default entry.
  void ResetToDefault();

  // Refresh requests (any thread; no lock taken).
  static void postMenuRefreshEvent(unsigned id);
  static void postMenuRefreshEvents(std::vector<unsigned> ids);
  // Brackets a batch of changes: nested blocks are fatal; release returns
  // whether a refresh was asked for inside (the caller then posts one).
  static void postponeMenuRefreshEvent();
  static bool releaseMenuRefreshEvent();
  // The UI handled a full refresh: the next full request is posted again.
  static void ClearFullRefreshPending();
  // Tests only: clears the process-wide refresh flags.
  static void ResetRefreshFlagsForTests();

  void PostponeMenuRefreshEvent() override { postponeMenuRefreshEvent(); }
  bool ReleaseMenuRefreshEvent() override { return releaseMenuRefreshEvent(); }
  void PostMenuRefreshEvent(int menuId) override { postMenuRefreshEvent(static_cast<unsigned>(menuId)); }

  // Appends a timed refresh record when the record asks for one; the node's
  // id. Requires the lock (or start-up).
  unsigned RegisterRefresh(const ModelMenuEntry& node, const TMenuEntries& record);
  // One timed refresh pass (the refresh thread's work once per tick); true
  // when a node changed, after which a full refresh is posted.
  bool RunTimedRefreshPass();
  // Passes run by the refresh thread so far.
  uint64_t GetPassCount() const { return m_passes.load(); }
  size_t GetRefreshRecordCount();
  // The period of the node's timed refresh, 0 for none. Requires the lock.
  int GetRefreshPeriod_nolock(unsigned id) const;

  MenuLock& GetMenuLock() ZEL_RETURN_CAPABILITY(m_lock) { return m_lock; }
  // Requires the lock.
  MenuManager& GetManager_nolock() { return m_manager; }

 protected:
  // Moves a node's cursor, telling the old and the new cursor paths.
  void SetCursor_nolock(ModelMenuEntry& node, unsigned childId) ZEL_REQUIRES(m_lock);
  void NotifyCursorPath_nolock(ModelMenuEntry* start, bool entering) ZEL_REQUIRES(m_lock);
  unsigned AddEntryImpl(unsigned parentId, MenuHandler* handler, NewEntryDelegate& delegate, const TMenuEntries& record,
                        const std::vector<ModelMenuEntry*>& templates, bool sorted, unsigned sortStart,
                        const unsigned* index, bool* parentMissing);
  bool DispatchScroll_nolock(unsigned level, int steps) ZEL_REQUIRES(m_lock);

  MenuLock m_lock;

 private:
  struct RefreshRecord {
    int countdown;
    int period;
    int remaining;  // 0 for ever, -1 expired
    unsigned id;
  };
  class OneSecondEventHandler;

  void ProcessMenuRefresh();
  bool IsInCurrentTree_nolock(const ModelMenuEntry& node) const ZEL_REQUIRES(m_lock);

  std::unique_ptr<pruntime::Thread> m_thread;
  std::atomic<bool> m_stop{false};
  std::vector<RefreshRecord> m_refreshes;  // guarded by m_lock
  std::shared_ptr<OneSecondEventHandler> m_oneSecond;
  MenuManager m_manager;
  std::shared_ptr<MenuBarrier> m_barrier;
  std::atomic<uint64_t> m_passes{0};

  static std::atomic<bool> isInPostPoneBlock;
  static std::atomic<bool> refreshRequested;
  static std::atomic<bool> fullRefreshPending;
};
