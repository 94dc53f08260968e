// The display mappers of the station: which keyset (or, in the menus, which
// menu level) each display shows. ShiftDisplayMapper is a window of `count`
// indexes starting at an offset; SingleDisplayMapper is the beltpack's one
// display, which shows every keyset outside the menus and walks the menu
// levels through its window inside them.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "ui/displayservices.h"

class ShiftDisplayMapper : public DisplayMapper {
 public:
  explicit ShiftDisplayMapper(int count, int offset = 0) : m_count(count), m_offset(offset) {}
  // [offset, offset + count) -> index - offset.
  bool Map(unsigned& index) const override;
  // [0, count) -> index + offset.
  bool ReverseMap(unsigned& index) const override;
  // Moves the window by n while the offset is below n (entering a menu
  // skips its root level once; a second shift changes nothing).
  void Shift(int steps) override;
  int GetOffset() const { return m_offset; }
  // Negative offsets are refused (0).
  void SetOffset(int offset) { m_offset = offset < 0 ? 0 : offset; }
  int GetCount() const { return m_count; }

 private:
  int m_count;
  int m_offset;
};

class SingleDisplayMapper : public ShiftDisplayMapper {
 public:
  // The mode source outlives the mapper.
  explicit SingleDisplayMapper(const IDisplayUI& ui, int count = 1) : ShiftDisplayMapper(count), m_ui(ui) {}
  // Outside the menu and the hidden menu every index is display (or
  // keyset) 0.
  bool Map(unsigned& index) const override;
  bool ReverseMap(unsigned& index) const override;

 private:
  bool InMenu() const;
  const IDisplayUI& m_ui;
};
