/*
 * Holds object pointers in three ways: a linked list reached by index, a balanced tree ordered by
 * Compare, and a hash map from cloned keys to objects. In the list, index operations go through
 * Locate, which shares one cached position with the edits and the identity search, so neighbouring
 * accesses stay cheap. The tree pairs an element with its arrival number and answers index and
 * value lookups itself. Both collections hand a removed element to Release, which applies the
 * ownership flag. The destructors empty the containers first, because the structures underneath
 * free only the pointers.
 */
#include "runtime/pcontainers.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <ostream>

#include "runtime/preport.h"

PObject* PCollection::Release(PObject* object) const {
  if (m_deleteObjects) {
    delete object;
    return nullptr;
  }
  return object;
}

// ---- PAbstractList ----------------------------------------------------------

PAbstractList::~PAbstractList() { RemoveAll(); }

// An index out of range yields end() and leaves the cache alone. With 100 elements and the cache
// at 40, indexes 20 to 70 walk from the cache, while 19 starts at the front and 71 at the back.
PAbstractList::Iterator PAbstractList::Locate(PINDEX index) const {
  const PINDEX size = GetSize();
  if (index < 0 || index >= size) return m_elements.end();
  Iterator it;
  PINDEX at;
  // From the cache when the index lies between half the cached index and the
  // midpoint between the cached index and the end; else from the nearer end.
  if (m_cached != m_elements.end() && index >= m_cachedIndex / 2 && index <= (m_cachedIndex + size) / 2) {
    it = m_cached;
    at = m_cachedIndex;
  } else if (index < size / 2) {
    it = m_elements.begin();
    at = 0;
  } else {
    it = std::prev(m_elements.end());
    at = size - 1;
  }
  for (; at < index; ++at) ++it;
  for (; at > index; --at) --it;
  m_cached = it;
  m_cachedIndex = index;
  return it;
}

PINDEX PAbstractList::Append(PObject* object) {
  if (object == nullptr) return P_MAX_INDEX;
  m_elements.push_back(object);
  m_cached = std::prev(m_elements.end());
  m_cachedIndex = GetSize() - 1;
  return m_cachedIndex;
}

PINDEX PAbstractList::InsertAt(PINDEX index, PObject* object) {
  if (object == nullptr) return P_MAX_INDEX;
  if (index < 0) index = 0;
  if (index >= GetSize()) return Append(object);
  Iterator at = Locate(index);
  // The element that was at this index moves up by one, so the cache must switch to the new node
  // to keep position and index in step.
  m_cached = m_elements.insert(at, object);
  m_cachedIndex = index;
  return index;
}

// An absent `before` gives P_MAX_INDEX, which InsertAt treats as beyond the end.
PINDEX PAbstractList::Insert(const PObject& before, PObject* object) {
  return InsertAt(GetObjectsIndex(&before), object);
}

bool PAbstractList::Remove(const PObject* object) {
  // The search leaves the cache on the match, so RemoveAt reaches it without a second walk. A
  // pointer listed twice loses only its first entry.
  const PINDEX index = GetObjectsIndex(object);
  if (index == P_MAX_INDEX) return false;
  RemoveAt(index);
  return true;
}

PObject* PAbstractList::RemoveAt(PINDEX index) {
  Iterator at = Locate(index);
  if (at == m_elements.end()) return nullptr;
  PObject* object = *at;
  // erase returns the follower, which now has the removed index, so the index cached by Locate
  // still fits. Removing the last of 5 elements leaves no follower, and the cache steps back to
  // index 3.
  m_cached = m_elements.erase(at);
  // The cache moves to the element that took the removed one's place.
  if (m_cached == m_elements.end() && !m_elements.empty()) {
    m_cached = std::prev(m_elements.end());
    m_cachedIndex = GetSize() - 1;
  }
  // Comes last, so that an element's destructor runs only after the list has let go of it and the
  // cache is valid again.
  return Release(object);
}

// Without ownership the pointers returned by RemoveAt are dropped here, so the caller needs its
// own copies to reach the elements afterwards.
void PAbstractList::RemoveAll() {
  while (!m_elements.empty()) RemoveAt(0);
  m_cached = m_elements.end();
  m_cachedIndex = 0;
}

bool PAbstractList::SetAt(PINDEX index, PObject* object) {
  Iterator at = Locate(index);
  if (at == m_elements.end() || object == nullptr) return false;
  *at = object;
  return true;
}

bool PAbstractList::ReplaceAt(PINDEX index, PObject* object) {
  Iterator at = Locate(index);
  if (at == m_elements.end() || object == nullptr) return false;
  // Storing the same pointer again must not delete it, or the list would keep a dangling element.
  if (m_deleteObjects && *at != object) delete *at;
  *at = object;
  return true;
}

PObject* PAbstractList::GetAt(PINDEX index) const {
  Iterator at = Locate(index);
  return at == m_elements.end() ? nullptr : *at;
}

PINDEX PAbstractList::GetObjectsIndex(const PObject* object) const {
  if (object == nullptr) return P_MAX_INDEX;
  PINDEX index = 0;
  for (Iterator it = m_elements.begin(); it != m_elements.end(); ++it, ++index) {
    if (*it == object) {
      m_cached = it;
      m_cachedIndex = index;
      return index;
    }
  }
  return P_MAX_INDEX;
}

// Asks the elements' own Compare in list order and, unlike GetObjectsIndex, leaves the cache where
// it was.
PINDEX PAbstractList::GetValuesIndex(const PObject& value) const {
  PINDEX index = 0;
  for (PObject* element : m_elements) {
    if (element->Compare(value) == EqualTo) return index;
    ++index;
  }
  return P_MAX_INDEX;
}

// ---- PAbstractSortedList ----------------------------------------------------

namespace {
// An element with its arrival number: equal elements order by arrival.
struct SortedKey {
  const PObject* object;
  uint64_t arrival;
};
// Append gives every entry a new arrival number, so no two stored keys are equivalent. Without
// that tie-break the tree, which refuses duplicates, would reject an element equal to a stored
// one.
struct SortedKeyLess {
  bool operator()(const SortedKey& a, const SortedKey& b) const {
    const PObject::Comparison c = a.object->Compare(*b.object);
    if (c != PObject::EqualTo) return c == PObject::LessThan;
    return a.arrival < b.arrival;
  }
};
}  // namespace

// A red-black tree with subtree sizes: logarithmic insertion, removal and
// index access.
struct PAbstractSortedList::Tree {
  __gnu_pbds::tree<SortedKey, __gnu_pbds::null_type, SortedKeyLess, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      nodes;
  uint64_t nextArrival = 1;  // 0 is below every element of an equal run

  // The node holding exactly this object, or end.
  decltype(nodes)::iterator FindObject(const PObject* object) {
    // Arrival 0 lands on the first element of the equal run, which is then walked by address, so
    // the cost grows with the length of that run.
    for (auto it = nodes.lower_bound(SortedKey{object, 0});
         it != nodes.end() && it->object->Compare(*object) == PObject::EqualTo; ++it) {
      if (it->object == object) return it;
    }
    return nodes.end();
  }
};

PAbstractSortedList::PAbstractSortedList() : m_tree(new Tree) {}

// Defined here, where Tree is a complete type, as unique_ptr needs for its deletion.
PAbstractSortedList::~PAbstractSortedList() { RemoveAll(); }

PINDEX PAbstractSortedList::GetSize() const { return static_cast<PINDEX>(m_tree->nodes.size()); }

PINDEX PAbstractSortedList::Append(PObject* object) {
  if (object == nullptr) return P_MAX_INDEX;
  const SortedKey key{object, m_tree->nextArrival++};
  m_tree->nodes.insert(key);
  // Counts the smaller keys. With (5,1), (5,2) and (9,3) stored, another 5 arrives as (5,4) and
  // gets index 2.
  return static_cast<PINDEX>(m_tree->nodes.order_of_key(key));
}

bool PAbstractSortedList::Remove(const PObject* object) {
  if (object == nullptr) return false;
  auto it = m_tree->FindObject(object);
  if (it == m_tree->nodes.end()) return false;
  // Read out before the erase, which invalidates the iterator.
  PObject* element = const_cast<PObject*>(it->object);
  m_tree->nodes.erase(it);
  Release(element);
  return true;
}

PObject* PAbstractSortedList::RemoveAt(PINDEX index) {
  if (index < 0 || index >= GetSize()) return nullptr;
  auto it = m_tree->nodes.find_by_order(static_cast<size_t>(index));
  PObject* element = const_cast<PObject*>(it->object);
  m_tree->nodes.erase(it);
  return Release(element);
}

void PAbstractSortedList::RemoveAll() {
  while (!m_tree->nodes.empty()) RemoveAt(0);
}

PObject* PAbstractSortedList::GetAt(PINDEX index) const {
  if (index < 0 || index >= GetSize()) return nullptr;
  return const_cast<PObject*>(m_tree->nodes.find_by_order(static_cast<size_t>(index))->object);
}

PINDEX PAbstractSortedList::GetObjectsIndex(const PObject* object) const {
  if (object == nullptr) return P_MAX_INDEX;
  auto it = m_tree->FindObject(object);
  if (it == m_tree->nodes.end()) return P_MAX_INDEX;
  return static_cast<PINDEX>(m_tree->nodes.order_of_key(*it));
}

PINDEX PAbstractSortedList::GetValuesIndex(const PObject& value) const {
  // The probe finds the first element not below the value, which may be a greater one, hence the
  // second Compare. In 3, 5, 5, 9 the value 5 gives index 1, while 4 also lands on that 5 and
  // gives P_MAX_INDEX.
  auto it = m_tree->nodes.lower_bound(SortedKey{&value, 0});
  if (it == m_tree->nodes.end() || it->object->Compare(value) != EqualTo) return P_MAX_INDEX;
  return static_cast<PINDEX>(m_tree->nodes.order_of_key(*it));
}

// ---- POrdinalKey and PAbstractDictionary -------------------------------------

PObject::Comparison POrdinalKey::Compare(const PObject& other) const {
  const auto* key = dynamic_cast<const POrdinalKey*>(&other);
  // A key of another class is ordered by type, so mixed keys never compare equal by value.
  if (key == nullptr) return PObject::Compare(other);
  if (m_value < key->m_value) return LessThan;
  if (m_value > key->m_value) return GreaterThan;
  return EqualTo;
}

int POrdinalKey::HashFunction() const {
  // Negating as unsigned keeps the most negative value from overflowing. Both 25 and -25 hash to
  // 2; Compare tells them apart.
  const uint64_t magnitude = m_value < 0 ? 0 - static_cast<uint64_t>(m_value) : static_cast<uint64_t>(m_value);
  return static_cast<int>(magnitude % 23);
}

void POrdinalKey::PrintOn(std::ostream& stream) const { stream << m_value; }

PAbstractDictionary::~PAbstractDictionary() { DestroyContents(); }

void PAbstractDictionary::DestroyContents() {
  for (auto& entry : m_entries) {
    if (m_deleteObjects) delete entry.second;
    // Keys are deleted whatever the ownership flag says, since they are the clones SetAt made.
    delete entry.first;
  }
  m_entries.clear();
}

void PAbstractDictionary::SetAt(const PObject& key, PObject* object) {
  if (object == nullptr) {
    PObject* old = RemoveAt(key);
    (void)old;  // not owning: the caller keeps it
    return;
  }
  auto it = m_entries.find(&key);
  if (it != m_entries.end()) {
    if (m_deleteObjects && it->second != object) delete it->second;
    it->second = object;
    return;
  }
  PObject* storedKey = key.Clone();
  // The default Clone returns null; such a key is reported and the map stays unchanged.
  if (storedKey == nullptr) {
    P_REPORT_ERROR("PAbstractDictionary::SetAt() key cannot be copied: " << key);
    return;
  }
  m_entries.emplace(storedKey, object);
}

PObject* PAbstractDictionary::GetAt(const PObject& key) const {
  auto it = m_entries.find(&key);
  return it == m_entries.end() ? nullptr : it->second;
}

PObject* PAbstractDictionary::RemoveAt(const PObject& key) {
  auto it = m_entries.find(&key);
  if (it == m_entries.end()) return nullptr;
  PObject* object = it->second;
  const PObject* storedKey = it->first;
  m_entries.erase(it);
  // The key must outlive its entry, because the map may hash or compare it while erasing.
  delete storedKey;
  if (m_deleteObjects) {
    delete object;
    return nullptr;
  }
  return object;
}
