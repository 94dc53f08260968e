/*
 * Checks the order, lookup and ownership rules of the list, the sorted list and the dictionary.
 * Item counts its live instances, and ContainerTest demands a count of zero after each of its
 * tests, so a leaked element fails even a test about something else. Items carry a key, which
 * Compare looks at, and a tag, which it ignores; Tags reads the tags in index order and so tells
 * equal elements apart. Whether a container deletes what it drops depends on a flag that several
 * tests switch on the way.
 */
#include "runtime/pcontainers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An element that counts its live instances and orders by key.
class Item : public PObject {
 public:
  Item(int key, int tag = 0) : m_key(key), m_tag(tag) { ++s_alive; }
  ~Item() override { --s_alive; }
  Comparison Compare(const PObject& other) const override {
    // The cast is unchecked: an Item may only be compared with another Item.
    const int theirs = static_cast<const Item&>(other).m_key;
    return m_key < theirs ? LessThan : m_key > theirs ? GreaterThan : EqualTo;
  }
  int m_key, m_tag;
  static int s_alive;
};
int Item::s_alive = 0;

class ContainerTest : public testing::Test {
 protected:
  void SetUp() override { Item::s_alive = 0; }
  // Runs after the test body has ended, when its local containers and items are gone, so whatever
  // still counts was lost by a container.
  void TearDown() override { EXPECT_EQ(0, Item::s_alive) << "elements leaked or double-deleted"; }
};

std::vector<int> Tags(const PCollection& c) {
  std::vector<int> tags;
  for (PINDEX i = 0; i < c.GetSize(); ++i) tags.push_back(static_cast<Item*>(c.GetAt(i))->m_tag);
  return tags;
}

TEST_F(ContainerTest, ListKeepsInsertionOrderAndInsertsByIndex) {
  PList<Item> list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(0, list.Append(new Item(0, 1)));
  EXPECT_EQ(1, list.Append(new Item(0, 2)));
  // A null element is refused with P_MAX_INDEX, and the size stays at 2.
  EXPECT_EQ(P_MAX_INDEX, list.Append(nullptr));
  EXPECT_EQ(2, list.GetSize());
  EXPECT_EQ(0, list.InsertAt(0, new Item(0, 3)));
  EXPECT_EQ(3, list.InsertAt(99, new Item(0, 4)));  // beyond the end appends
  // The order is 3, 1, 2, 4 by now, so this is the element with tag 1.
  Item* before = list.GetAt(1);
  EXPECT_EQ(1, list.Insert(*before, new Item(0, 5)));
  // Its key equals that of all the others, so only a search by address can tell that it isn't in
  // the list.
  Item stranger(0, 9);
  EXPECT_EQ(5, list.Insert(stranger, new Item(0, 6)));  // not in the list: appends
  EXPECT_EQ((std::vector<int>{3, 5, 1, 2, 4, 6}), Tags(list));
  EXPECT_EQ(nullptr, list.GetAt(6));
  EXPECT_EQ(nullptr, list.GetAt(-1));
  // Tags 3 and 5 now stand in front of it, so it has moved from index 0 to 2.
  EXPECT_EQ(2, list.GetObjectsIndex(before));
  EXPECT_EQ(P_MAX_INDEX, list.GetObjectsIndex(&stranger));
}

TEST_F(ContainerTest, IndexAccessAgreesWithOrderFromAnyCachedPosition) {
  PList<Item> list;
  // Tag and index are the same at first, so the tag tells which element a lookup really hit.
  for (int i = 0; i < 50; ++i) list.Append(new Item(i, i));
  // Jumps in every direction exercise the walk from the cache and both ends.
  const PINDEX order[] = {0, 49, 25, 24, 26, 3, 47, 12, 13, 40, 1, 30, 29, 0, 49};
  for (PINDEX index : order) ASSERT_EQ(index, list.GetAt(index)->m_tag) << index;
  // After removals in the middle, indexes still line up.
  list.RemoveAt(25);
  // The second removal is below the first, so both numbers are also tags. Indexes 0 to 9 stay, 10
  // to 23 are now one behind their tags, and those from 24 on two: index 24 holds tag 26.
  list.RemoveAt(10);
  EXPECT_EQ(26, list.GetAt(24)->m_tag);
  EXPECT_EQ(11, list.GetAt(10)->m_tag);
  EXPECT_EQ(9, list.GetAt(9)->m_tag);
  EXPECT_EQ(49, list.GetAt(47)->m_tag);
}

TEST_F(ContainerTest, RemovalDeletesOrHandsBackByTheFlag) {
  PList<Item> list;
  list.Append(new Item(0, 1));
  list.Append(new Item(0, 2));
  list.Append(new Item(0, 3));

  list.DisallowDeleteObjects();
  // With deletion off the element comes back alive and belongs to the caller, who must delete it.
  PObject* handedBack = list.RemoveAt(0);
  ASSERT_NE(nullptr, handedBack);
  EXPECT_EQ(3, Item::s_alive);
  delete handedBack;

  list.AllowDeleteObjects();
  // With deletion on the result is null although an element was removed. An index out of range
  // returns null too, so only the size or the count tells the two apart.
  EXPECT_EQ(nullptr, list.RemoveAt(0));
  EXPECT_EQ(1, Item::s_alive);
  EXPECT_EQ(nullptr, list.RemoveAt(5));  // out of range: nothing removed
  EXPECT_EQ(1, list.GetSize());

  Item* last = list.GetAt(0);
  EXPECT_TRUE(list.Remove(last));
  // The first call has deleted the element, so last is only a stale address here, and the empty
  // list has nothing to match it with.
  EXPECT_FALSE(list.Remove(last));
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(ContainerTest, SetAtNeverDeletesReplaceAtDoesWhenOwning) {
  PList<Item> list;
  list.Append(new Item(0, 1));
  Item* old = list.GetAt(0);
  // SetAt leaves the old element to the caller even while the list owns its elements; without the
  // delete below it would leak.
  EXPECT_TRUE(list.SetAt(0, new Item(0, 2)));
  EXPECT_EQ(2, Item::s_alive);  // the old one is the caller's now
  delete old;
  EXPECT_TRUE(list.ReplaceAt(0, new Item(0, 3)));
  EXPECT_EQ(1, Item::s_alive);
  EXPECT_EQ(3, list.GetAt(0)->m_tag);
  // Index 1 is one past the end: SetAt fails there and doesn't grow the list.
  EXPECT_FALSE(list.SetAt(1, nullptr));
}

TEST_F(ContainerTest, ValuesIndexFindsTheFirstEqualElement) {
  PList<Item> list;
  list.Append(new Item(5, 1));
  list.Append(new Item(7, 2));
  list.Append(new Item(7, 3));
  // The search goes by Compare, so a temporary with the same key will do. Of the two 7s the one at
  // index 1 is found.
  EXPECT_EQ(1, list.GetValuesIndex(Item(7)));
  EXPECT_EQ(P_MAX_INDEX, list.GetValuesIndex(Item(8)));
}

TEST_F(ContainerTest, SortedListKeepsEqualElementsInArrivalOrder) {
  PSortedList<Item> sorted;
  EXPECT_EQ(0, sorted.Append(new Item(5, 1)));
  EXPECT_EQ(1, sorted.Append(new Item(5, 2)));
  EXPECT_EQ(2, sorted.Append(new Item(5, 3)));
  // Append returns the place the order gave the element, not the end: key 1 goes in front of the
  // three 5s.
  EXPECT_EQ(0, sorted.Append(new Item(1, 4)));
  EXPECT_EQ(4, sorted.Append(new Item(9, 5)));
  EXPECT_EQ(4, sorted.Append(new Item(5, 6)));  // after the other 5s
  EXPECT_EQ(P_MAX_INDEX, sorted.Append(nullptr));
  EXPECT_EQ((std::vector<int>{4, 1, 2, 3, 6, 5}), Tags(sorted));
  // Tag 4 with key 1 holds index 0, so the first of the four 5s is at 1.
  EXPECT_EQ(1, sorted.GetValuesIndex(Item(5)));
  EXPECT_EQ(P_MAX_INDEX, sorted.GetValuesIndex(Item(6)));
  EXPECT_EQ(nullptr, sorted.GetAt(6));
}

TEST_F(ContainerTest, SortedListFindsAndRemovesByIdentityAmongEquals) {
  PSortedList<Item> sorted;
  std::vector<Item*> items;
  for (int tag = 0; tag < 6; ++tag) {
    items.push_back(new Item(tag % 2, tag));
    sorted.Append(items.back());
  }
  // Order: key 0 (tags 0,2,4), key 1 (tags 1,3,5).
  EXPECT_EQ(1, sorted.GetObjectsIndex(items[2]));
  EXPECT_EQ(5, sorted.GetObjectsIndex(items[5]));
  // It equals three elements by key but is none of them, so lookup and removal must compare
  // addresses within the run of equals.
  Item outsider(0, 99);
  EXPECT_EQ(P_MAX_INDEX, sorted.GetObjectsIndex(&outsider));
  EXPECT_FALSE(sorted.Remove(&outsider));

  EXPECT_TRUE(sorted.Remove(items[2]));
  EXPECT_EQ((std::vector<int>{0, 4, 1, 3, 5}), Tags(sorted));
  sorted.DisallowDeleteObjects();
  // The order is 0, 4, 1, 3, 5 here, so index 3 is tag 3. Deletion is off so that the pointer can
  // still be compared and then deleted.
  EXPECT_EQ(items[3], sorted.RemoveAt(3));
  delete items[3];
  sorted.AllowDeleteObjects();
  EXPECT_EQ((std::vector<int>{0, 4, 1, 5}), Tags(sorted));
}

TEST_F(ContainerTest, SortedListStaysOrderedUnderManyInsertionsAndRemovals) {
  PSortedList<Item> sorted;
  // A fixed seed and wrapping unsigned arithmetic give the same sequence in every run, so a
  // failure can be repeated.
  unsigned seed = 12345;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245 + 12345;
    // Only 50 keys for 500 items makes many equals, and the rising tag records the order in which
    // they arrived.
    sorted.Append(new Item(static_cast<int>((seed >> 16) % 50), i));
    // The append comes first, so the size is at least 1 and the modulo gives a valid index. 167 of
    // the 500 items are removed on the way.
    if (i % 3 == 0) sorted.RemoveAt(static_cast<PINDEX>((seed >> 8) % sorted.GetSize()));
  }
  for (PINDEX i = 1; i < sorted.GetSize(); ++i) {
    const Item& a = sorted[i - 1];
    const Item& b = sorted[i];
    ASSERT_TRUE(a.m_key < b.m_key || (a.m_key == b.m_key && a.m_tag < b.m_tag)) << i;
    ASSERT_EQ(i, sorted.GetObjectsIndex(&b));
  }
}

TEST_F(ContainerTest, DictionarySetsReplacesAndRemovesByKey) {
  PDictionary<POrdinalKey, Item> dictionary;
  // The key is a temporary that dies with this statement, so the dictionary has to work from a
  // copy of its own.
  dictionary.SetAt(POrdinalKey(7), new Item(0, 1));
  dictionary.SetAt(POrdinalKey(-30), new Item(0, 2));
  EXPECT_EQ(2, dictionary.GetSize());
  EXPECT_EQ(1, dictionary.GetAt(POrdinalKey(7))->m_tag);
  EXPECT_TRUE(dictionary.Contains(POrdinalKey(-30)));
  EXPECT_EQ(nullptr, dictionary.GetAt(POrdinalKey(8)));

  dictionary.SetAt(POrdinalKey(7), new Item(0, 3));  // replaces, deletes the old one
  EXPECT_EQ(2, Item::s_alive);
  EXPECT_EQ(3, dictionary.GetAt(POrdinalKey(7))->m_tag);

  dictionary.SetAt(POrdinalKey(7), nullptr);  // a null object removes the key
  EXPECT_EQ(nullptr, dictionary.GetAt(POrdinalKey(7)));
  EXPECT_FALSE(dictionary.Contains(POrdinalKey(7)));
  EXPECT_EQ(1, dictionary.GetSize());
  EXPECT_EQ(1, Item::s_alive);
}

TEST_F(ContainerTest, DictionaryThatDoesNotOwnLeavesObjectsAlive) {
  // Both live on the stack, so a delete by the dictionary would be an error at once.
  Item a(0, 1), b(0, 2);
  {
    PDictionary<POrdinalKey, Item> dictionary;
    dictionary.DisallowDeleteObjects();
    dictionary.SetAt(POrdinalKey(1), &a);
    dictionary.SetAt(POrdinalKey(1), &b);
    EXPECT_EQ(&b, dictionary.RemoveAt(POrdinalKey(1)));
    // One entry is left in on purpose, so that the destructor too has to leave its object alone.
    dictionary.SetAt(POrdinalKey(2), &a);
  }
  EXPECT_EQ(2, Item::s_alive);
}

TEST(POrdinalKeyTest, HashesByMagnitudeModulo23AndComparesNumerically) {
  // 30 is 23 + 7, and -30 lands in the same place because the sign is dropped. Compare keeps the
  // sign, so the two remain different keys.
  EXPECT_EQ(7, POrdinalKey(30).HashFunction());
  EXPECT_EQ(7, POrdinalKey(-30).HashFunction());
  EXPECT_EQ(PObject::LessThan, POrdinalKey(-30).Compare(POrdinalKey(30)));
  EXPECT_EQ(PObject::EqualTo, POrdinalKey(4).Compare(POrdinalKey(4)));
}

}  // namespace
