/*
 * Builds a record's child list by copying whole subtrees, from an end-marked array or a braced
 * list, so neither source has to outlive the record; a null array gives no children.
 */
#include "ui/menu/menuentries.h"

TMenuEntries::TMenuEntries(const FCString& l, const TMenuEntries* array, int32_t v) : label(l), value(v) {
  for (; array != nullptr && !array->IsTerminalNode(); ++array) children.push_back(*array);
}

TMenuEntries::TMenuEntries(const FCString& l, std::initializer_list<TMenuEntries> kids, int32_t v)
    : label(l), value(v) {
  for (const TMenuEntries& kid : kids) {
    if (kid.IsTerminalNode()) break;
    children.push_back(kid);
  }
}

TMenuEntries::TMenuEntries(const FCString& l, const MenuCallback* cb, std::initializer_list<TMenuEntries> kids)
    : TMenuEntries(l, kids) {
  callback = cb;
}
