// The static menu records: one TMenuEntries per entry of a menu tree, with
// its label, nesting, page callback and display parameters. The two trees of
// the station are built from them once (menutrees.h); everything that
// changes at run time lives in the run-time nodes (menumodel.h).
//
// A callback is named by a MenuCallback slot, compared by address: the trees
// name the slots, and the page that implements an entry binds its function to
// the slot (MenuHandler::BindCallback), so a page that does not exist yet
// leaves the record unclaimed and the node unbuilt.
// Thread rules: records are built at start-up and read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "twfc/fcstring.h"

// A page callback slot; its name is the page's callback ("RolesMenu::RolesCb").
struct MenuCallback {
  const char* name;
};

struct TMenuEntries {
  // Selection modes of the list of an entry's children.
  enum SelectionMode { kReadOnly = 0, kSingleChoice = 1, kCommandList = 2, kMultiState = 3 };

  // The end marker.
  TMenuEntries() = default;
  TMenuEntries(const FCString& label, const MenuCallback* cb, int32_t value = 0)
      : label(label), callback(cb), value(value) {}
  // A plain container (no callback), children assigned afterwards.
  TMenuEntries(const FCString& label, std::nullptr_t, int32_t value = 0) : label(label), value(value) {}
  // Children: every record of the array up to its end marker, copied.
  TMenuEntries(const FCString& label, const TMenuEntries* array, int32_t value = 0);
  // Children given one by one, copied in order (an end marker among them ends
  // the list there).
  TMenuEntries(const FCString& label, std::initializer_list<TMenuEntries> kids, int32_t value = 0);
  TMenuEntries(const FCString& label, const MenuCallback* cb, std::initializer_list<TMenuEntries> kids);

  // An empty label without children.
  bool IsTerminalNode() const { return label.empty() && children.empty(); }
  // Platforms below 1 allow every platform; otherwise the platform must equal
  // the low byte or the value shifted right by 8 bits.
  bool IsAllowedPlatform(int32_t platform) const {
    return platforms < 1 || platform == (platforms & 255) || platform == (platforms >> 8);
  }

  // Fluent setters for building the trees.
  TMenuEntries& SetDefaultSelected() {
    defaultSelected = true;
    return *this;
  }
  TMenuEntries& SetDynamic() {
    dynamic = true;
    return *this;
  }
  TMenuEntries& SetHidden() {
    visible = false;
    return *this;
  }
  TMenuEntries& SetRefresh(int32_t seconds, int32_t count = 0) {
    refreshPeriod = seconds, refreshCount = count;
    return *this;
  }
  TMenuEntries& SetFontSize(int32_t size) {
    fontSize = size;
    return *this;
  }
  TMenuEntries& SetSelectionMode(int32_t mode) {
    selectionMode = mode;
    return *this;
  }
  TMenuEntries& SetValue(int32_t v) {
    value = v;
    return *this;
  }

  FCString label;
  bool defaultSelected = false;
  bool dynamic = false;
  bool visible = true;
  int32_t platforms = -1;
  const MenuCallback* callback = nullptr;  // null: a plain container
  std::vector<TMenuEntries> children;
  int32_t value = 0;
  int32_t refreshPeriod = 0;  // seconds between timed refreshes, 0 none
  int32_t refreshCount = 0;   // 0 for ever
  int32_t fontSize = 14;      // pixel size of the rows of the children
  uint8_t fontType = 0;       // 0 regular, 1 italic
  int32_t selectionMode = kSingleChoice;
  int32_t state = 0;  // mode-3 rows: 0 no mark, 1 unmarked, 2 marked
};
