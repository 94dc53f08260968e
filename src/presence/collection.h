// Thread-safe keyed collections of presence items, in key order. The
// presence manager owns one per item type; some items own small "local"
// collections of their children, which are filled with ready items.
// Thread rules: every operation may be called from any thread. The
// collection's reader/writer lock is shared for lookups and visits, held in
// upgrade mode by AddOrUpdate(key, data) (with a short exclusive phase for an
// insertion) and exclusive for the other changes.
// Lock order: a collection lock may be held while an item's data lock is
// taken, never the reverse. Visitors of iterateCollection, CollectionIterator
// users and the change hooks that Update runs inside AddOrUpdate run under the
// collection's lock: they must not take that collection's lock again, not
// even to read it (a second shared lock on one thread waits behind a queued
// writer, which waits for the first). Collect what is needed and act after
// the walk. The collection's notification hooks and the visitor of RemoveAll
// run after the lock is released.
// An attached index (ItemCollectionIndex) is told of every change of the map
// while the collection's lock is held, so it sees the changes in their order.
#pragma once

#include <boost/assert.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "presence/item.h"
#include "twfc/fcsharedptr.h"
#include "twfc/fctrace.h"

template <class T>
class ItemCollection;

// Visitor of a collection's items; Visit returns true to go on.
template <class T>
class CollectionIteratorDelegate {
 public:
  virtual ~CollectionIteratorDelegate() = default;
  virtual bool Visit(FCSharedPtr<T>& item) = 0;
};

// Whether an item stays in its collection when it is removed without force.
// Only conferences have such a rule (presence/conference.h specialises it);
// a kept item gets data version 0 instead.
template <class T>
struct ItemKeepRule {
  static bool KeepsWithoutForce(const T&) { return false; }
};

// What a collection's notification hooks report.
enum class CollectionNotification { Added = 0, Updated = 1, Removed = 2, RemovedByClear = 3 };

// A second look-up of a collection's items (for example by an address in
// their data), kept in step with the collection's map. The collection calls
// it for every change of the map and after every merge into a stored item,
// which may change what the index files the item under.
// Thread rules: the calls come while the collection holds its lock, exclusive
// for Inserted, Erased and Cleared, in upgrade mode for Merged (so readers of
// the collection run alongside a Merged). An index therefore guards its state
// with a lock of its own for its readers; that lock must be the innermost one:
// while holding it the index takes no other lock and calls nothing that
// could. It may read the item (its data lock comes after the collection's
// lock) before it takes its own lock, and must never touch the collection.
template <class T>
class ItemCollectionIndex {
 public:
  virtual ~ItemCollectionIndex() = default;
  // item is now stored under its key, replacing any earlier item of that key.
  virtual void Inserted(const FCSharedPtr<T>& item) = 0;
  // The stored item took a merge; what it is filed under may have changed.
  virtual void Merged(const FCSharedPtr<T>& item) = 0;
  // The stored item left the collection.
  virtual void Erased(const FCSharedPtr<T>& item) = 0;
  // The collection is empty.
  virtual void Cleared() = 0;
};

class ItemCollectionBase {
 public:
  explicit ItemCollectionBase(const char* typeName) : m_typeName(typeName) {}
  ItemCollectionBase(const ItemCollectionBase&) = delete;
  ItemCollectionBase& operator=(const ItemCollectionBase&) = delete;
  virtual ~ItemCollectionBase() = default;

  const std::string& GetTypeName() const { return m_typeName; }

 private:
  const std::string m_typeName;
};

template <class T>
class ItemCollection : public ItemCollectionBase {
 public:
  using Key = typename T::KeyType;
  using Data = typename T::DataType;
  using ItemPtr = FCSharedPtr<T>;
  using Mutex = boost::shared_mutex;

  ItemCollection() : ItemCollectionBase(T::GetTypeName()) {}
  ~ItemCollection() override = default;

  // Adds a new item made by CreateItem, or merges data into the item of that
  // key (T::Update; its result does not matter here). data gives back what
  // the merge returns. Returns the item (also when the merge was refused), or
  // empty when the collection is closed.
  // REQUIRES: key.IsValid() when the key is new (fatal assertion otherwise).
  ItemPtr AddOrUpdate(const Key& key, Data& data);
  // Stores a ready item under its own key, replacing an item of that key.
  // False when the collection is closed. Runs no notification hook.
  bool AddOrUpdate(const ItemPtr& item);
  // Removes the item stored under item's key; false when absent, or when
  // the item type keeps the stored item without force (its data version is
  // then reset to 0).
  bool Remove(const ItemPtr& item, bool force = false);
  // Empties the collection at once and sets its closed flag to close; the
  // visitor then sees every removed item in key order, outside the lock.
  void RemoveAll(bool close);
  void RemoveAll(CollectionIteratorDelegate<T>& visitor, bool close);

  ItemPtr Find(const Key& key) const;
  size_t GetCount() const;
  bool IsEmpty() const;
  bool IsClosed() const;
  // Visits every item in key order under the shared lock, stopping after
  // the first Visit that returns false.
  void iterateCollection(CollectionIteratorDelegate<T>& visitor) const;
  // The same with a function: visitor(item) returns true to go on.
  void ForEach(const std::function<bool(const ItemPtr&)>& visitor) const;
  // The first item in key order that matches, under the shared lock.
  ItemPtr FindFirst(const std::function<bool(const T&)>& match) const;

  // For callers that need a timed shared lock (the text dump).
  Mutex& GetLock() const { return m_lock; }

  // Keeps index in step with this collection from now on, starting from the
  // items stored now; nullptr detaches the current index. The index must stay
  // alive while attached. An item's data must then change only through this
  // collection's AddOrUpdate (or the item's own setters of fields that the
  // index does not file by), or the index does not hear of it.
  void AttachIndex(ItemCollectionIndex<T>* index);

 protected:
  // Notification hooks, run after the collection's lock is released. They
  // forward to Notify, which does nothing in the presence library; a station
  // collection may override either.
  virtual void OnItemAdded(const ItemPtr& item) { Notify(CollectionNotification::Added, item); }
  virtual void OnItemUpdated(const ItemPtr& item) { Notify(CollectionNotification::Updated, item); }
  virtual void OnItemRemoved(const ItemPtr& item) { Notify(CollectionNotification::Removed, item); }
  virtual void OnItemRemovedByClear(const ItemPtr& item) { Notify(CollectionNotification::RemovedByClear, item); }
  // Makes the item for a new key; must not return empty. data gives back
  // what the item's constructor merge returns.
  virtual ItemPtr CreateItem(const Key& key, Data& data) = 0;
  // The notification body of the item type.
  virtual void Notify(CollectionNotification /*code*/, const ItemPtr& /*item*/) {}

 private:
  template <class>
  friend class CollectionIterator;
  using Map = std::map<Key, ItemPtr>;

  bool m_closed = false;  // guarded by m_lock
  mutable Mutex m_lock;
  Map m_list;                                 // guarded by m_lock
  ItemCollectionIndex<T>* m_index = nullptr;  // guarded by m_lock
};

// A collection of children that were created elsewhere and are added as
// ready items; making an item from a key is a programming error.
template <class T>
class LocalItemCollection : public ItemCollection<T> {
 protected:
  typename ItemCollection<T>::ItemPtr CreateItem(const typename ItemCollection<T>::Key&,
                                                 typename ItemCollection<T>::Data&) override {
    BOOST_ASSERT(false);
    return nullptr;
  }
};

// Walks a collection under its shared lock, held from construction to
// destruction. The caller tests HasNext before each GetNext.
template <class T>
class CollectionIterator {
 public:
  explicit CollectionIterator(const ItemCollection<T>& collection)
      : m_rCollection(collection), m_lock(collection.m_lock), m_directIter(collection.m_list.begin()) {}
  CollectionIterator(const CollectionIterator&) = delete;
  CollectionIterator& operator=(const CollectionIterator&) = delete;

  bool HasNext() const { return m_directIter != m_rCollection.m_list.end(); }
  // REQUIRES: HasNext() (fatal assertion otherwise).
  FCSharedPtr<T> GetNext() {
    BOOST_ASSERT(m_directIter != m_rCollection.m_list.end());
    return (m_directIter++)->second;
  }

 private:
  const ItemCollection<T>& m_rCollection;
  boost::shared_lock<boost::shared_mutex> m_lock;
  typename ItemCollection<T>::Map::const_iterator m_directIter;
};

template <class T>
typename ItemCollection<T>::ItemPtr ItemCollection<T>::AddOrUpdate(const Key& key, Data& data) {
  boost::upgrade_lock<Mutex> lock(m_lock);
  if (m_closed) {
    lock.unlock();
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "ItemCollection<" << GetTypeName() << ">::AddOrUpdate" << key << " Collection is closed");
    return nullptr;
  }
  auto found = m_list.find(key);
  if (found != m_list.end()) {
    ItemPtr item = found->second;
    // The upgrade lock keeps other merges out until the index has followed.
    if (item->Update(data) && m_index) m_index->Merged(item);
    lock.unlock();
    OnItemUpdated(item);
    return item;
  }
  BOOST_ASSERT(key.IsValid());
  ItemPtr item = CreateItem(key, data);
  BOOST_ASSERT(item != nullptr);
  {
    boost::upgrade_to_unique_lock<Mutex> exclusive(lock);
    m_list.emplace(key, item);
    if (m_index) m_index->Inserted(item);
  }
  lock.unlock();
  OnItemAdded(item);
  return item;
}

template <class T>
bool ItemCollection<T>::AddOrUpdate(const ItemPtr& item) {
  BOOST_ASSERT(item != nullptr);
  ItemPtr replaced;  // released after the lock
  size_t count = 0;
  {
    boost::unique_lock<Mutex> lock(m_lock);
    if (m_closed) {
      lock.unlock();
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "ItemCollection<" << GetTypeName() << ">::AddOrUpdate" << item->GetKey() << " Collection is closed");
      return false;
    }
    ItemPtr& slot = m_list[item->GetKey()];
    if (slot) {
      FC_TRACE(FC_TRACE_LIFE, "Collections",
               "ItemCollection<" << GetTypeName() << ">::AddOrUpdate replacing stale entry" << item->GetKey());
      replaced = std::move(slot);
    }
    slot = item;
    if (m_index) m_index->Inserted(item);
    count = m_list.size();
  }
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "ItemCollection<" << GetTypeName() << ">::AddOrUpdate(const FCSharedPtr<" << GetTypeName()
                             << ">&) size=" << count);
  return true;
}

template <class T>
bool ItemCollection<T>::Remove(const ItemPtr& item, bool force) {
  if (!item) return false;
  ItemPtr removed;
  size_t count = 0;
  {
    boost::unique_lock<Mutex> lock(m_lock);
    auto found = m_list.find(item->GetKey());
    if (found == m_list.end()) return false;
    if (!force && ItemKeepRule<T>::KeepsWithoutForce(*found->second)) {
      found->second->ResetDataVersion();
      return false;
    }
    removed = std::move(found->second);
    m_list.erase(found);
    if (m_index) m_index->Erased(removed);
    count = m_list.size();
  }
  FC_TRACE(
      FC_TRACE_VERBOSE, "Collections",
      "ItemCollection<" << GetTypeName() << ">::Remove(const FCSharedPtr<" << GetTypeName() << ">&) size=" << count);
  OnItemRemoved(removed);
  return true;
}

template <class T>
void ItemCollection<T>::RemoveAll(bool close) {
  struct Ignore : CollectionIteratorDelegate<T> {
    bool Visit(FCSharedPtr<T>&) override { return true; }
  } ignore;
  RemoveAll(ignore, close);
}

template <class T>
void ItemCollection<T>::RemoveAll(CollectionIteratorDelegate<T>& visitor, bool close) {
  Map removed;
  size_t count = 0;
  {
    boost::unique_lock<Mutex> lock(m_lock);
    m_closed = close;
    removed.swap(m_list);
    if (m_index) m_index->Cleared();
    count = m_list.size();
  }
  FC_TRACE(FC_TRACE_VERBOSE, "Collections", "ItemCollection<" << GetTypeName() << ">::RemoveAll() size=" << count);
  for (auto& entry : removed) {
    ItemPtr item = entry.second;
    visitor.Visit(item);
    OnItemRemovedByClear(entry.second);
  }
}

template <class T>
void ItemCollection<T>::AttachIndex(ItemCollectionIndex<T>* index) {
  boost::unique_lock<Mutex> lock(m_lock);
  m_index = index;
  if (!m_index) return;
  m_index->Cleared();
  for (const auto& entry : m_list) m_index->Inserted(entry.second);
}

template <class T>
typename ItemCollection<T>::ItemPtr ItemCollection<T>::Find(const Key& key) const {
  boost::shared_lock<Mutex> lock(m_lock);
  auto found = m_list.find(key);
  return found == m_list.end() ? nullptr : found->second;
}

template <class T>
size_t ItemCollection<T>::GetCount() const {
  boost::shared_lock<Mutex> lock(m_lock);
  return m_list.size();
}

template <class T>
bool ItemCollection<T>::IsEmpty() const {
  boost::shared_lock<Mutex> lock(m_lock);
  return m_list.empty();
}

template <class T>
bool ItemCollection<T>::IsClosed() const {
  boost::shared_lock<Mutex> lock(m_lock);
  return m_closed;
}

template <class T>
void ItemCollection<T>::iterateCollection(CollectionIteratorDelegate<T>& visitor) const {
  boost::shared_lock<Mutex> lock(m_lock);
  for (auto it = m_list.begin(); it != m_list.end();) {
    ItemPtr item = it->second;
    ++it;
    if (!visitor.Visit(item)) break;
  }
}

template <class T>
void ItemCollection<T>::ForEach(const std::function<bool(const ItemPtr&)>& visitor) const {
  boost::shared_lock<Mutex> lock(m_lock);
  for (const auto& entry : m_list) {
    if (!visitor(entry.second)) break;
  }
}

template <class T>
typename ItemCollection<T>::ItemPtr ItemCollection<T>::FindFirst(const std::function<bool(const T&)>& match) const {
  boost::shared_lock<Mutex> lock(m_lock);
  for (const auto& entry : m_list) {
    if (match(*entry.second)) return entry.second;
  }
  return nullptr;
}

// The generic templates are also reachable through the presence namespace.
namespace Presence {
using ::CollectionIterator;
using ::CollectionIteratorDelegate;
using ::ItemCollection;
using ::ItemCollectionIndex;
using ::LocalItemCollection;
}  // namespace Presence
