// The beltpack application's own pieces of its display: the mapper of keyset
// indexes onto its single display, and the two labels of its screen saver.
// The display controller and the screen-saver view that use them come with
// the display subsystem; until then they are built against the narrow
// interfaces below (the UI mode, a screen-saver label).
// Thread rules: UI dispatcher thread only.
#pragma once

#include <array>
#include <string>

class IKeysetRoleSettings;

// What a display mapper asks of the UI controller.
class IDisplayModeSource {
 public:
  enum UIMode : int { kMenuMode = 2, kHiddenMenuMode = 6 };
  virtual ~IDisplayModeSource() = default;
  virtual int GetUIMode() const = 0;
};

// Maps keyset indexes (or menu levels) to display indexes and back. The
// index is passed in and out; the result says whether it is shown.
class DisplayMapper {
 public:
  virtual ~DisplayMapper() = default;
  virtual bool Map(int& index) const = 0;
  virtual bool ReverseMap(int& index) const = 0;
  // Makes index n visible: moves the window when n lies outside it.
  virtual void Shift(int n) = 0;
};

// A window of count indexes starting at the offset.
class ShiftDisplayMapper : public DisplayMapper {
 public:
  explicit ShiftDisplayMapper(int count, int offset = 0) : m_count(count), m_offset(offset) {}
  // [offset, offset + count) -> index - offset.
  bool Map(int& index) const override;
  // [0, count) -> index + offset.
  bool ReverseMap(int& index) const override;
  void Shift(int n) override;
  int GetOffset() const { return m_offset; }
  int GetCount() const { return m_count; }

 protected:
  int m_count;
  int m_offset;
};

// The beltpack's one display: outside the menus every keyset is shown on
// display 0; in the menu and the hidden menu the window walks the levels.
class SingleDisplayMapper : public ShiftDisplayMapper {
 public:
  SingleDisplayMapper(IDisplayModeSource& ui, int count = 1) : ShiftDisplayMapper(count), m_ui(ui) {}
  bool Map(int& index) const override;
  bool ReverseMap(int& index) const override;

 private:
  bool InMenu() const;
  IDisplayModeSource& m_ui;
};

// One label of the screen saver; SetText repaints it when the text changed.
class IScreenSaverLabel {
 public:
  virtual ~IScreenSaverLabel() = default;
  virtual void SetText(const std::string& text, bool drawText) = 0;
};

// The screen saver of the beltpack: one label per keyset.
template <int Displays>
class DualConferencesScreenSaverView;

template <>
class DualConferencesScreenSaverView<1> {
 public:
  static constexpr int kKeysets = 2;
  static constexpr const char* kNotAssigned = "[ Not Assigned ]";
  static constexpr const char* kNotAvailable = "[ Not Available ]";

  // The labels are not owned and outlive the view.
  DualConferencesScreenSaverView(IScreenSaverLabel& first, IScreenSaverLabel& second) : m_labels{&first, &second} {}
  // A keyset without a role channel is "not assigned"; one with a channel
  // shows "not available" until its conference is known.
  void InitLabels(const IKeysetRoleSettings& settings);

 private:
  std::array<IScreenSaverLabel*, kKeysets> m_labels;
};
