/*
 * Checks a doubly linked list whose links lie in the nodes themselves and whose ends are two
 * pointers kept by the caller. One test builds four nodes out of order and takes them apart again,
 * and Walk compares both directions along the way.
 */
#include "runtime/plistlinks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Node {
  char name;
  Node* prev = nullptr;
  Node* next = nullptr;
};

// Both directions must agree, or a later unlink corrupts the list.
std::string Walk(Node* first, Node* last) {
  std::string forward, backward;
  for (Node* n = first; n != nullptr; n = n->next) forward += n->name;
  for (Node* n = last; n != nullptr; n = n->prev) backward.insert(backward.begin(), n->name);
  EXPECT_EQ(forward, backward);
  return forward;
}

TEST(PListLinksTest, InsertsAtFrontMiddleAndBackAndUnlinksEveryPosition) {
  Node a{'a'}, b{'b'}, c{'c'}, d{'d'};
  Node* first = nullptr;
  Node* last = nullptr;
  PListLinks::Append(first, last, &b);
  // A null position means the front, so a goes before b.
  PListLinks::InsertAfter(first, last, static_cast<Node*>(nullptr), &a);
  PListLinks::Append(first, last, &d);
  PListLinks::InsertAfter(first, last, &b, &c);
  EXPECT_EQ(Walk(first, last), "abcd");

  PListLinks::Unlink(first, last, &b);
  EXPECT_EQ(Walk(first, last), "acd");
  // Unlink clears the node's own links, so it keeps no way back into the list.
  EXPECT_EQ(b.prev, nullptr);
  EXPECT_EQ(b.next, nullptr);
  PListLinks::Unlink(first, last, &a);
  EXPECT_EQ(Walk(first, last), "cd");
  PListLinks::Unlink(first, last, &d);
  EXPECT_EQ(Walk(first, last), "c");
  PListLinks::Unlink(first, last, &c);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);
}

}  // namespace
