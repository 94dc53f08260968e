/*
 * Translates between keyset or menu indexes and display indexes in place; a false result leaves
 * the index untouched.
 */
#include "ui/displaymappers.h"

bool ShiftDisplayMapper::Map(unsigned& index) const {
  const long value = static_cast<long>(index);
  if (value < m_offset || value >= m_offset + m_count) return false;
  index = static_cast<unsigned>(value - m_offset);
  return true;
}

bool ShiftDisplayMapper::ReverseMap(unsigned& index) const {
  if (index >= static_cast<unsigned>(m_count)) return false;
  index += static_cast<unsigned>(m_offset);
  return true;
}

void ShiftDisplayMapper::Shift(int steps) {
  // From offset 0, Shift(1) gives 1; a repeat finds 1 < 1 false and stays there.
  if (m_offset < steps) m_offset += steps;
}

// Asked on every mapping, so a mode change takes effect at once.
bool SingleDisplayMapper::InMenu() const {
  const int mode = m_ui.GetUIMode();
  return mode == kUIModeMenu || mode == kUIModeHiddenMenu;
}

bool SingleDisplayMapper::Map(unsigned& index) const {
  if (InMenu()) return ShiftDisplayMapper::Map(index);
  index = 0;
  return true;
}

bool SingleDisplayMapper::ReverseMap(unsigned& index) const {
  if (InMenu()) return ShiftDisplayMapper::ReverseMap(index);
  index = 0;
  return true;
}
