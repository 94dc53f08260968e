// Menu pages and the protocol between the menu framework and them.
//
// Every menu page is a MenuHandler: it binds its callback functions to the
// callback slots that the menu records name, and answers through them a
// small protocol of operations (query at creation, apply, refresh, draw,
// scroll, cursor enter/leave, created, destroyed). The MenuFactory holds one
// instance of every page and finds, for a record, the page that owns its
// callback. A DynamicMenuHandler also creates run-time entries under its
// dynamic parent nodes when its page learns of new items.
//
// Adding a page: derive from MenuHandler (or DynamicMenuHandler), bind each
// callback slot in the constructor, and register the page with the factory
// at start-up; nothing else changes.
//
// Thread rules: every node operation runs under the menu lock of the menu
// controller (a plain mutex, never taken twice by one thread). Callbacks are
// called with that lock held, so a callback must not call a controller
// operation that takes it, and must use the _nolock forms below. Outside the
// lock use the locking forms. A dynamic page's processing mutex is taken
// before the menu lock, never after.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "runtime/threadannotations.h"
#include "twfc/fcstring.h"
#include "ui/menu/menuentries.h"

class MDisplay;
class MenuController;
class ModelMenuEntry;

// The menu lock: a plain mutex that knows which thread holds it, so that
// code meant to run under it can check, and a second lock by the same thread
// fails loudly instead of hanging.
class ZEL_CAPABILITY("mutex") MenuLock {
 public:
  void lock() ZEL_ACQUIRE();
  void unlock() ZEL_RELEASE();
  bool HeldByThisThread() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
};

// std::lock_guard over the menu lock, which clang follows (the controller's
// own _nolock steps require it).
class ZEL_SCOPED_CAPABILITY MenuLockGuard {
 public:
  explicit MenuLockGuard(MenuLock& lock) ZEL_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
  ~MenuLockGuard() ZEL_RELEASE() { m_lock.unlock(); }
  MenuLockGuard(const MenuLockGuard&) = delete;
  MenuLockGuard& operator=(const MenuLockGuard&) = delete;

 private:
  MenuLock& m_lock;
};

// Fatal unless the calling thread holds the lock (a null lock: the nodes are
// not shared with any controller yet).
void MenuLockRequireHeld(const MenuLock* lock, const char* what);

class MenuHandler {
 public:
  enum opCode : int {
    kQuery = 1,
    kApply = 2,
    kRefresh = 4,
    kDraw = 8,
    kScroll = 16,
    kCursor = 32,
    kCreated = 64,
    kDestroyed = 128,
  };
  static constexpr int kDefaultOpcodeMask = kQuery | kApply | kCreated;

  struct TCallbackParams {
    int op = 0;
    int argument = 0;                  // the key's pressed flag, the scroll steps, 1/0 cursor enter/leave
    int extra = 0;                     // the node's value (query: the record's value)
    int setting = 0;                   // a value a page's own Action hands to its callback
    ModelMenuEntry* pEntry = nullptr;  // the node (query: its future parent)
    MDisplay* display = nullptr;       // draw: the display
    FCString text;                     // in: the label; out: the label to show
    bool buildChildren = true;
    bool applicable = true;
    bool current = false;
    uint8_t fontType = 0;
    int state = 0;

    // The value of the node n levels above pEntry; during a query n = 0 is
    // the record's own value and n >= 1 starts at pEntry (the parent). The
    // walk stops at the root.
    int GetValueOfParent(int n) const;
    // The label n levels above pEntry (no query shift).
    FCString GetTextOfParent(int n) const;
  };

  using CallbackFn = bool (*)(MenuHandler&, TCallbackParams&);

  // Matches the nodes that have a callback.
  class Matcher {
   public:
    explicit Matcher(const MenuCallback* callback) : m_callback(callback) {}
    virtual ~Matcher() = default;
    virtual bool Match(const TCallbackParams& params) const;

   protected:
    const MenuCallback* m_callback;
  };
  // Matches the nodes that have a callback and a value.
  class ValueMatcher : public Matcher {
   public:
    ValueMatcher(const MenuCallback* callback, int value) : Matcher(callback), m_value(value) {}
    bool Match(const TCallbackParams& params) const override;

   private:
    int m_value;
  };

  MenuHandler(const MenuHandler&) = delete;
  MenuHandler& operator=(const MenuHandler&) = delete;
  virtual ~MenuHandler() = default;

  virtual const std::type_info& GetType() const { return typeid(*this); }
  // True when the callback slot is bound to this page.
  virtual bool HandlesCallback(const MenuCallback* callback) const;
  // Calls the function bound to the slot; false when none is.
  bool Invoke(const MenuCallback* callback, TCallbackParams& params);

  // Applies (opCode 2) the callback to every node of this page that has it
  // (and the value), in ascending id order, so that the menu marks follow a
  // setting that arrived from elsewhere. The locking forms take the menu
  // lock; the _nolock forms require it.
  void ActionOn(const MenuCallback* callback);
  void ActionOn(const MenuCallback* callback, int value);
  void ActionOn_nolock(const MenuCallback* callback);
  void ActionOn_nolock(const MenuCallback* callback, int value);
  // Offers the node to the matcher and, when it matches, calls its callback
  // with the opCode (argument 1); on true the node becomes its parent's
  // cursor and current entry and takes the state. Fatal for an id that names
  // no node.
  bool ActionOnMatch(unsigned id, const Matcher& matcher, int op);
  bool ActionOnMatch_nolock(unsigned id, const Matcher& matcher, int op);
  // When the matcher accepts the node, its parent loses its cursor, current
  // and top entries; the callback is not called.
  bool ClearMenuSelectionOnMatch(unsigned id, const Matcher& matcher);
  bool ClearMenuSelectionOnMatch_nolock(unsigned id, const Matcher& matcher);

  int GetOpcodeMask() const { return m_opcodeMask; }
  bool IsDefaultHandler() const { return m_isDefault; }
  // Ids of the nodes of this page. Requires the menu lock.
  const std::set<unsigned>& GetIds() const { return m_ids; }
  // The menu lock of the controller whose nodes this page has; null before
  // its first node.
  MenuLock* GetMenuLock() const { return m_menuLock.load(std::memory_order_acquire); }

 protected:
  explicit MenuHandler(int opcodeMask = kDefaultOpcodeMask, bool isDefault = false)
      : m_isDefault(isDefault), m_opcodeMask(opcodeMask) {}
  // Binds a callback slot of the menu records to one of this page's
  // functions; a second binding of a slot replaces the first.
  void BindCallback(const MenuCallback& slot, CallbackFn function);

 private:
  friend class ModelMenuEntry;
  void AddNode(unsigned id, MenuLock* lock);
  void RemoveNode(unsigned id) { m_ids.erase(id); }
  // The lock to take for a locking form: the controller's, or none.
  template <class F>
  auto WithLock(F f) -> decltype(f());

  bool m_isDefault;
  std::set<unsigned> m_ids;
  int m_opcodeMask;
  std::vector<std::pair<const MenuCallback*, CallbackFn>> m_callbacks;
  std::atomic<MenuLock*> m_menuLock{nullptr};
};

// What a builder asks while it creates an entry.
class NewEntryDelegate {
 public:
  NewEntryDelegate() = default;
  NewEntryDelegate(const NewEntryDelegate&) = delete;
  NewEntryDelegate& operator=(const NewEntryDelegate&) = delete;
  virtual ~NewEntryDelegate() = default;
  virtual void OnEntryCreated(ModelMenuEntry& entry) = 0;
  // Run-time entries: fills the record for the parent (its value is the
  // parent's id); false = nothing to add there. Tree building: builds the
  // children.
  virtual bool IsValidParent(TMenuEntries& record) = 0;
  // Where a sorted parent's children start to be ordered.
  virtual unsigned GetSortStart(const TMenuEntries& record) = 0;
};

class EmptyNewEntryDelegate : public NewEntryDelegate {
 public:
  void OnEntryCreated(ModelMenuEntry&) override {}
  bool IsValidParent(TMenuEntries&) override { return false; }
  unsigned GetSortStart(const TMenuEntries&) override { return 0; }
};

// The registry of the pages: owns them.
class MenuFactory {
 public:
  // The handler of records without callback (a plain container).
  class DefaultMenuHandler : public MenuHandler {
   public:
    DefaultMenuHandler() : MenuHandler(kDefaultOpcodeMask, true) {}
    bool HandlesCallback(const MenuCallback*) const override { return false; }
  };
  static DefaultMenuHandler& Default();

  MenuFactory() = default;
  MenuFactory(const MenuFactory&) = delete;
  MenuFactory& operator=(const MenuFactory&) = delete;
  ~MenuFactory();

  // Takes the page. A second page of a registered type is logged and
  // deleted (fatal for null).
  void Add(MenuHandler* handler);
  MenuHandler* Find(const std::type_info& type) const;
  bool IsRegistered(const std::type_info& type) const { return Find(type) != nullptr; }
  template <class T>
  T* Find() const {
    return static_cast<T*>(Find(typeid(T)));
  }
  // Null for an end marker; the default handler for a record without
  // callback; else the first page that owns the callback, or null.
  MenuHandler* FindHandler(const TMenuEntries& record) const;
  size_t Size() const { return m_handlers.size(); }

 private:
  std::vector<MenuHandler*> m_handlers;
};

// A page whose entries have children made at run time (from presence or
// discovery data). It remembers its dynamic parent nodes and offers each new
// item to each of them through a delegate.
// Thread rules: QueueEntry from any thread; AddEntry, AddEntryNow and
// ClearEntries from any thread but not under the menu lock (they take the
// processing mutex, then the menu lock).
class DynamicMenuHandler : public MenuHandler {
 public:
  // The base of the pages' delegates.
  class Delegate : public NewEntryDelegate {
   public:
    void OnEntryCreated(ModelMenuEntry&) override {}
    unsigned GetSortStart(const TMenuEntries&) override { return 0; }
  };

  // Registers a dynamic parent (called while the menu is built or entries
  // are added, under the menu lock): takes the templates over.
  virtual void QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                          unsigned sortStart);

  // Offers one item to every live parent: sorted by label, or by index.
  // Returns the ids of the entries added.
  std::vector<unsigned> AddEntry(NewEntryDelegate& delegate);
  std::vector<unsigned> AddEntry(NewEntryDelegate& delegate, unsigned index);
  std::vector<unsigned> AddSortedEntry(NewEntryDelegate& delegate) { return AddEntry(delegate); }
  std::vector<unsigned> AddIndexedEntry(NewEntryDelegate& delegate, unsigned index) {
    return AddEntry(delegate, index);
  }
  // Adds one record under one parent now, unsorted; the new id or 0.
  unsigned AddEntryNow(unsigned parentId, TMenuEntries& record, const std::vector<ModelMenuEntry*>& templates);
  // Makes the queued parents live and deletes the children of every live
  // parent.
  void ClearEntries();

  // Live parent ids, in order (for diagnostics and tests).
  std::vector<unsigned> GetParentIds();

 protected:
  explicit DynamicMenuHandler(MenuController& controller, int opcodeMask = kDefaultOpcodeMask)
      : MenuHandler(opcodeMask), m_controller(&controller) {}
  ~DynamicMenuHandler() override;
  MenuController& Controller() const { return *m_controller; }

 private:
  struct ParentRecord {
    unsigned id = 0;
    const MenuCallback* callback = nullptr;
    std::vector<ModelMenuEntry*> templates;  // owned
  };
  // Moves queued parents to the live list. Requires m_processingMutex.
  void TakeQueued_nolock() ZEL_REQUIRES(m_processingMutex);
  std::vector<unsigned> AddEntryImpl(NewEntryDelegate& delegate, const unsigned* index);

  MenuController* m_controller;
  std::list<ParentRecord> m_parents ZEL_GUARDED_BY(m_processingMutex);
  std::list<ParentRecord> m_queue ZEL_GUARDED_BY(m_queueMutex);
  ZelMutex m_processingMutex;
  ZelMutex m_queueMutex;
};
