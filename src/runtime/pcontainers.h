// Containers of PObject pointers: the insertion-ordered list PList, the
// sorted list PSortedList (equal elements keep their order of arrival, index
// access is logarithmic) and the keyed PDictionary with its integer key
// POrdinalKey. A container may own its elements: with delete-objects on (the
// default) it deletes an element when it removes it and when it is
// destroyed; with it off, removal only unlinks. Null is never stored.
//
// Thread rules: none of these types locks, and even a read by index moves a
// cached position, so every container is guarded by its user.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "runtime/pobject.h"

using PINDEX = int32_t;
// "No such index": returned for null elements and absent ones.
constexpr PINDEX P_MAX_INDEX = 2147483647;

class PContainer : public PObject {
 public:
  PContainer() = default;
  // Containers are never copied: their elements have one owner.
  PContainer(const PContainer&) = delete;
  PContainer& operator=(const PContainer&) = delete;

  virtual PINDEX GetSize() const = 0;
  virtual bool IsEmpty() const { return GetSize() == 0; }
  // Removes (and, when owning, deletes) every element.
  virtual void DestroyContents() = 0;
};

class PCollection : public PContainer {
 public:
  // Appends; returns the element's index, P_MAX_INDEX for null.
  virtual PINDEX Append(PObject* object) = 0;
  // Removes the element found by identity; false when absent.
  virtual bool Remove(const PObject* object) = 0;
  // Unlinks the element; returns it when not owning, null when it was deleted
  // (or the index is out of range).
  virtual PObject* RemoveAt(PINDEX index) = 0;
  virtual void RemoveAll() = 0;
  // The element, or null when the index is out of range.
  virtual PObject* GetAt(PINDEX index) const = 0;
  // Index by identity, P_MAX_INDEX when absent.
  virtual PINDEX GetObjectsIndex(const PObject* object) const = 0;
  // The (lowest) index of an element that compares equal, P_MAX_INDEX if none.
  virtual PINDEX GetValuesIndex(const PObject& value) const = 0;

  void AllowDeleteObjects(bool yes = true) { m_deleteObjects = yes; }
  void DisallowDeleteObjects() { m_deleteObjects = false; }
  bool IsDeletingObjects() const { return m_deleteObjects; }

 protected:
  // Deletes when owning; returns what RemoveAt hands back.
  PObject* Release(PObject* object) const;

  bool m_deleteObjects = true;
};

class PAbstractList : public PCollection {
 public:
  ~PAbstractList() override;

  PINDEX GetSize() const override { return static_cast<PINDEX>(m_elements.size()); }
  void DestroyContents() override { RemoveAll(); }
  PINDEX Append(PObject* object) override;
  // An index at or beyond the end appends; returns the index.
  PINDEX InsertAt(PINDEX index, PObject* object);
  // Inserts before `before` (appends when it is not in the list).
  PINDEX Insert(const PObject& before, PObject* object);
  bool Remove(const PObject* object) override;
  PObject* RemoveAt(PINDEX index) override;
  void RemoveAll() override;
  // Replaces the pointer; never deletes the old element.
  bool SetAt(PINDEX index, PObject* object);
  // Replaces the pointer, deleting the old element when owning.
  bool ReplaceAt(PINDEX index, PObject* object);
  PObject* GetAt(PINDEX index) const override;
  PINDEX GetObjectsIndex(const PObject* object) const override;
  PINDEX GetValuesIndex(const PObject& value) const override;

 private:
  using Iterator = std::list<PObject*>::iterator;
  // Walks from the cached position or the nearer end; caches the result.
  Iterator Locate(PINDEX index) const;

  mutable std::list<PObject*> m_elements;
  mutable PINDEX m_cachedIndex = 0;
  mutable Iterator m_cached = m_elements.end();
};

template <class T>
class PList : public PAbstractList {
 public:
  T* GetAt(PINDEX index) const override { return static_cast<T*>(PAbstractList::GetAt(index)); }
  T& operator[](PINDEX index) const { return *GetAt(index); }
};

class PAbstractSortedList : public PCollection {
 public:
  PAbstractSortedList();
  ~PAbstractSortedList() override;

  PINDEX GetSize() const override;
  void DestroyContents() override { RemoveAll(); }
  // Inserts after every element that compares equal; returns its index.
  PINDEX Append(PObject* object) override;
  // By identity; the element must not have changed its ordering key.
  bool Remove(const PObject* object) override;
  PObject* RemoveAt(PINDEX index) override;
  void RemoveAll() override;
  PObject* GetAt(PINDEX index) const override;
  PINDEX GetObjectsIndex(const PObject* object) const override;
  PINDEX GetValuesIndex(const PObject& value) const override;

 private:
  struct Tree;
  std::unique_ptr<Tree> m_tree;
};

template <class T>
class PSortedList : public PAbstractSortedList {
 public:
  T* GetAt(PINDEX index) const override { return static_cast<T*>(PAbstractSortedList::GetAt(index)); }
  T& operator[](PINDEX index) const { return *GetAt(index); }
};

// An integer key: hashes to its absolute value modulo 23, compares
// numerically.
class POrdinalKey : public PObject {
 public:
  explicit POrdinalKey(int64_t value = 0) : m_value(value) {}
  int64_t GetValue() const { return m_value; }
  Comparison Compare(const PObject& other) const override;
  int HashFunction() const override;
  PObject* Clone() const override { return new POrdinalKey(m_value); }
  void PrintOn(std::ostream& stream) const override;

 private:
  int64_t m_value;
};

// Keyed objects. Keys are copied in (their Clone must copy); the objects are owned according
// to the delete-objects flag.
class PAbstractDictionary : public PContainer {
 public:
  ~PAbstractDictionary() override;

  PINDEX GetSize() const override { return static_cast<PINDEX>(m_entries.size()); }
  void DestroyContents() override;
  // Adds or replaces (deleting the replaced object when owning); a null
  // object removes the key.
  void SetAt(const PObject& key, PObject* object);
  // The object, or null.
  PObject* GetAt(const PObject& key) const;
  bool Contains(const PObject& key) const { return GetAt(key) != nullptr; }
  // Unlinks the key; returns the object when not owning, else null.
  PObject* RemoveAt(const PObject& key);

  void AllowDeleteObjects(bool yes = true) { m_deleteObjects = yes; }
  void DisallowDeleteObjects() { m_deleteObjects = false; }

 private:
  struct KeyHash {
    size_t operator()(const PObject* key) const { return static_cast<size_t>(key->HashFunction()); }
  };
  struct KeyEqual {
    bool operator()(const PObject* a, const PObject* b) const { return a->Compare(*b) == EqualTo; }
  };

  bool m_deleteObjects = true;
  std::unordered_map<const PObject*, PObject*, KeyHash, KeyEqual> m_entries;
};

template <class K, class D>
class PDictionary : public PAbstractDictionary {
 public:
  void SetAt(const K& key, D* object) { PAbstractDictionary::SetAt(key, object); }
  D* GetAt(const K& key) const { return static_cast<D*>(PAbstractDictionary::GetAt(key)); }
  bool Contains(const K& key) const { return PAbstractDictionary::Contains(key); }
  D* RemoveAt(const K& key) { return static_cast<D*>(PAbstractDictionary::RemoveAt(key)); }
};
