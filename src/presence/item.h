// The item template of the presence model: a fixed key plus a versioned data
// record (presence/itemdata.h). Each item type (Participant, Conference, ...)
// has one reader/writer lock for the data of all its items.
// Thread rules and lock order: a collection lock may be held while an item's
// type data lock is taken, never the reverse; item code releases its data lock
// before it touches any collection or calls any hook. The data lock is not
// recursive: hooks and callers must not hold it when calling item operations.
#pragma once

#include <boost/thread/shared_mutex.hpp>

#include "presence/itemdata.h"
#include "presence/json.h"

template <class Key, class Data>
class FcItem {
 public:
  using KeyType = Key;
  using DataType = Data;
  using Mutex = boost::shared_mutex;

  // The record's change delegate: hands every setter's change to the item.
  class DataChangeDelegate : public FcItemDataChangeDelegate {
   public:
    explicit DataChangeDelegate(FcItem& item) : m_item(item) {}
    void OnDataChanged() override;

   private:
    FcItem& m_item;
  };

  // Writes the item as one member named by its type name whose value holds
  // the key and data members. Only valid while the data lock is held by the
  // caller (it is handed out from inside a setter), so it reads the record
  // without locking.
  class ItemSerializer : public JSONSerializer {
   public:
    ItemSerializer(FcItem& item, const char* typeName) : m_item(item), m_typeName(typeName) {}
    void SerializeTo(Presence::JSONValue& object, Presence::JSONAllocator& allocator) const override;

   private:
    FcItem& m_item;
    const char* m_typeName;
  };

  // Builds the record by merging data into an empty one: data gives back the
  // defaults (and the copied fields, see itemdata.h).
  FcItem(const Key& key, Data& data) : m_changeDelegate(*this), m_key(key), m_data(data, m_changeDelegate) {}
  FcItem(const FcItem&) = delete;
  FcItem& operator=(const FcItem&) = delete;
  virtual ~FcItem() = default;

  // Told after every local change of the data; called with the data lock
  // held exclusively, so it must not call the item's locking operations.
  virtual void OnDataChanged(JSONSerializer& serializer) = 0;
  // Adds the key's "id" member.
  virtual void SerializeKey(Presence::JSONValue& object, Presence::JSONAllocator& allocator) = 0;
  // Merges a record from outside under the data lock and runs the item's
  // change hooks after releasing it. Returns whether the merge was taken.
  virtual bool Update(Data& data) = 0;

  const Key& GetKey() const { return m_key; }
  // "id", "dver" and the data members, the data read under the shared lock.
  // REQUIRES: object is a JSON object; the caller holds no data lock.
  void SerializeTo(Presence::JSONValue& object, Presence::JSONAllocator& allocator);
  uint32_t GetDataVersion() const;
  // Sets the data version to 0, so that the next merge is taken whatever its
  // version. Takes the exclusive data lock.
  void ResetDataVersion();

  // The one lock of all items of this type. Never destroyed: items held by
  // other statics (the client manager's model) still lock it at exit.
  static Mutex& DataLock() {
    static Mutex* const s_lock = new Mutex;
    return *s_lock;
  }

 protected:
  // The type name for the item serializer; items override it with theirs.
  virtual const char* GetItemTypeName() const = 0;

  DataChangeDelegate m_changeDelegate;
  const Key m_key;
  Data m_data;  // guarded by DataLock()
};

template <class Key, class Data>
void FcItem<Key, Data>::DataChangeDelegate::OnDataChanged() {
  ItemSerializer serializer(m_item, m_item.GetItemTypeName());
  m_item.OnDataChanged(serializer);
}

template <class Key, class Data>
void FcItem<Key, Data>::ItemSerializer::SerializeTo(Presence::JSONValue& object,
                                                    Presence::JSONAllocator& allocator) const {
  Presence::JSONValue member(rapidjson::kObjectType);
  m_item.SerializeKey(member, allocator);
  m_item.m_data.SerializeTo(member, allocator);
  object.AddMember(Presence::JSONValue(m_typeName, allocator), member, allocator);
}

template <class Key, class Data>
void FcItem<Key, Data>::SerializeTo(Presence::JSONValue& object, Presence::JSONAllocator& allocator) {
  SerializeKey(object, allocator);
  boost::shared_lock<Mutex> lock(DataLock());
  m_data.SerializeTo(object, allocator);
}

template <class Key, class Data>
uint32_t FcItem<Key, Data>::GetDataVersion() const {
  boost::shared_lock<Mutex> lock(DataLock());
  return m_data.GetVersion();
}

template <class Key, class Data>
void FcItem<Key, Data>::ResetDataVersion() {
  boost::unique_lock<Mutex> lock(DataLock());
  m_data.SetVersion(0);
}
