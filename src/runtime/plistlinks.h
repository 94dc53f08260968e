// Links of a doubly linked list whose nodes carry their own `prev` and `next`
// pointers (OXP frames, jitter-buffer elements). Linking and unlinking never
// allocate, which the protocol and audio paths rely on; the list is just its
// two end pointers, kept by the owner.
//
// Thread rules: nothing here locks; the owner of the list guards it.
#pragma once

namespace PListLinks {

// Links `node` behind `at`, or at the front when `at` is null.
// REQUIRES: `node` is on no list; `at` is null or on this list.
template <typename Node>
void InsertAfter(Node*& first, Node*& last, Node* at, Node* node) {
  node->prev = at;
  node->next = at != nullptr ? at->next : first;
  if (node->next != nullptr) {
    node->next->prev = node;
  } else {
    last = node;
  }
  if (at != nullptr) {
    at->next = node;
  } else {
    first = node;
  }
}

// Links `node` at the back.
template <typename Node>
void Append(Node*& first, Node*& last, Node* node) {
  InsertAfter(first, last, last, node);
}

// Unlinks `node` and clears its links. REQUIRES: `node` is on this list.
template <typename Node>
void Unlink(Node*& first, Node*& last, Node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    last = node->prev;
  }
  node->prev = nullptr;
  node->next = nullptr;
}

}  // namespace PListLinks
