// Finding the nodes of a built menu tree by their labels, as the page tests
// walk the station's trees: the current tree's node at a label path, the
// labels of its children and the label of its current entry.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ui/menu/menucontroller.h"

namespace menu_paths {

// The node at the label path below the current tree's root (the root for
// an empty path); null, with a test failure, when a label is missing.
inline ModelMenuEntry* NodeAt(MenuController& menus, const std::vector<std::string>& path) {
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  ModelMenuEntry* node = menus.GetManager_nolock().GetCurrentMenu();
  for (const std::string& label : path) {
    ModelMenuEntry* next = nullptr;
    for (ModelMenuEntry* child : node->Children()) {
      if (child->GetLabel() == label) next = child;
    }
    EXPECT_NE(next, nullptr) << label;
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

// The labels of the children of the node at the path.
inline std::vector<std::string> ChildLabels(MenuController& menus, const std::vector<std::string>& path) {
  ModelMenuEntry* node = NodeAt(menus, path);
  std::vector<std::string> labels;
  if (node == nullptr) return labels;
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  for (const ModelMenuEntry* child : node->Children()) labels.push_back(child->GetLabel());
  return labels;
}

// The label of the current entry of the list at the path ("" when none).
inline std::string CurrentLabel(MenuController& menus, const std::vector<std::string>& path) {
  ModelMenuEntry* list = NodeAt(menus, path);
  if (list == nullptr) return "";
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  const ModelMenuEntry* current = list->FindChild(list->currentId);
  return current ? current->GetLabel() : "";
}

// Puts the cursor of every level on the path to the node.
inline void PointAt(MenuController& menus, ModelMenuEntry* node) {
  std::lock_guard<MenuLock> guard(menus.GetMenuLock());
  for (; node != nullptr && !node->IsRoot(); node = node->GetParent()) node->GetParent()->cursorId = node->GetId();
}

}  // namespace menu_paths
