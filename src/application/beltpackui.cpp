#include "application/beltpackui.h"

#include "ui/keysetservices.h"

bool ShiftDisplayMapper::Map(int& index) const {
  if (index < m_offset || index >= m_offset + m_count) return false;
  index -= m_offset;
  return true;
}

bool ShiftDisplayMapper::ReverseMap(int& index) const {
  if (index < 0 || index >= m_count) return false;
  index += m_offset;
  return true;
}

// The window follows the index: a level below the window becomes its first
// entry, a level above it its last one. (Adding n to the offset whenever the
// offset is below n, as a literal reading has it, would push the window past
// the level it should show.)
void ShiftDisplayMapper::Shift(int n) {
  if (n < m_offset) {
    m_offset = n;
  } else if (n >= m_offset + m_count) {
    m_offset = n - m_count + 1;
  }
}

bool SingleDisplayMapper::InMenu() const {
  const int mode = m_ui.GetUIMode();
  return mode == IDisplayModeSource::kMenuMode || mode == IDisplayModeSource::kHiddenMenuMode;
}

bool SingleDisplayMapper::Map(int& index) const {
  if (InMenu()) return ShiftDisplayMapper::Map(index);
  index = 0;
  return true;
}

bool SingleDisplayMapper::ReverseMap(int& index) const {
  if (InMenu()) return ShiftDisplayMapper::ReverseMap(index);
  index = 0;
  return true;
}

void DualConferencesScreenSaverView<1>::InitLabels(const IKeysetRoleSettings& settings) {
  for (int keyset = 0; keyset < kKeysets; ++keyset) {
    const bool assigned = settings.GetKeysetChannelId(keyset).IsValid();
    m_labels[keyset]->SetText(assigned ? kNotAvailable : kNotAssigned, false);
  }
}
