// The menu on the display: MenuViewController is the menu controller with
// its MenuView, the panel that shows one menu level on the 128 x 64 OLED
// (up to six rows, the cursor row inverted, the current value framed, a right
// arrow on a highlighted row that leads further, arrows when rows are hidden
// above or below, a "back" row at the bottom of deeper levels). It keeps the
// window of visible rows around each list's cursor, pages through read-only
// lists, lets an entry callback draw the whole display (entry widgets), and
// dumps the menu rows as JSON.
// Thread rules: Draw, DispatchScroll and DumpScreen run on the UI thread and
// take the menu lock; callbacks drawing (opCode 8) run under it.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "graphics/widgets.h"
#include "ui/display/displayservices.h"
#include "ui/menu/menucontroller.h"

class MenuView : public MPanel {
 public:
  static constexpr int kMaxRows = 6;

  // A row label with its right arrow and an optional index at its left.
  class MLabelWithRightArrow : public MLabel {
   public:
    void OnPaint(MDisplay& display) override;
    bool arrow = false;
    bool indexed = false;
    MLabel indexLabel;
  };

  // boardType: the board's type (3 on the beltpack), which picks the back
  // icon.
  explicit MenuView(int32_t boardType);

  // Rows that fit at a font size: (65 - top) / (size + 2).
  int VisibleRows(int fontSize) const { return (65 - m_top) / (fontSize + 2); }
  void Reset(int fontSize);
  // prefix: 0 the label, 1 two blanks before it, 2 "* " before it. True when
  // the view is full.
  bool AddRow(const FCString& label, bool highlighted, bool current, bool arrow, uint8_t fontType, int prefix);
  bool AddIndexedRow(const FCString& label, bool highlighted, bool current, bool arrow, uint8_t fontType, int prefix,
                     unsigned index);
  void OnPaint(MDisplay& display) override;

  void SetMoreAbove(bool v) { m_moreAbove = v; }
  void SetMoreBelow(bool v) { m_moreBelow = v; }
  void ShowBackRow(bool v) { m_back.visible = v; }
  void SetBackText(const FCString& text) { m_back.SetText(text); }
  const FCString& GetBackText() const { return m_back.GetText(); }
  int GetFontSize() const { return m_fontSize; }
  unsigned RowCount() const { return m_rowCount; }
  const MLabelWithRightArrow& Row(int i) const { return m_rows[i]; }

 private:
  int32_t m_boardType;
  int m_fontSize = 14;
  int m_top = 7;
  int m_rightMargin = 4;
  int m_bottomOffset = 7;
  bool m_moreAbove = false;
  bool m_moreBelow = false;
  MLabel m_back;
  unsigned m_rowCount = 0;
  MLabelWithRightArrow m_rows[kMaxRows];
};

class MenuViewController : public MenuController, public IMenuDrawer {
 public:
  // boardType and displayCount: the board identity's, or given (tests).
  MenuViewController();
  MenuViewController(int32_t boardType, int32_t displayCount);

  // Paints the level on the display.
  void Draw(unsigned level, MDisplay& display) override;
  // Pages read-only lists, moves the cursor and keeps it in the window.
  bool DispatchScroll(unsigned level, int steps) override;
  // "back - Press Call" when true, else "back".
  void SetBackText(bool pressCall);
  // {"screen_0":[{"label":"...","selected":true},...],...}: the children of
  // the level of each display index.
  void DumpScreen(std::ostream& out);
  // Hides the panel (the next Draw paints it whole).
  void HideView() { m_view.visible = false; }
  MenuView& View() { return m_view; }

 protected:
  void UpdateFirstVisibleMenuItem_nolock(ModelMenuEntry& node) ZEL_REQUIRES(m_lock);
  int PageScroll_nolock(unsigned level, int steps) ZEL_REQUIRES(m_lock);

 private:
  int32_t m_boardType;
  int32_t m_displayCount;
  MenuView m_view;
};
