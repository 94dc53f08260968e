// Small retained-mode widgets that know their rectangle and paint
// themselves into an MDisplay, and MPanel, one screen of one display made of
// several of them. All painting runs on the thread that owns the display (the
// UI thread); widgets hold no locks.
#pragma once

#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/mdisplay.h"

// One CopyPattern each. A line includes the rows or columns named by its end
// points' lesser value and excludes the greater (x2, y2).
void DrawHLine(MDisplay& display, int x1, int x2, int y, uint8_t pattern);
void DrawVLine(MDisplay& display, int x, int y1, int y2, uint8_t pattern);
// The frame's bottom and right lines lie on the rows and columns named by
// bottom and right themselves.
void DrawFrame(MDisplay& display, int left, int top, int right, int bottom, uint8_t pattern);

class MComponent {
 public:
  MComponent() = default;
  explicit MComponent(const MRect& r) : rect(r) {}
  virtual ~MComponent() = default;
  virtual void OnPaint(MDisplay& display) = 0;
  void SetRect(const MRect& r) { rect = r; }

  MRect rect;
  bool visible = true;
};

// A line of text, optionally framed (grey: a checkerboard frame around a
// text area one pixel in) and inverted (dark text on a lit background).
class MLabel : public MComponent {
 public:
  using MComponent::MComponent;
  void OnPaint(MDisplay& display) override;

  void SetText(const FCString& t) { text = t; }
  const FCString& GetText() const { return text; }
  void SetFontSize(int size) { font.size = size; }
  // 1 selects the italic face, every other value the regular one.
  void SetFontType(int type) { font.SetType(type == 1 ? MFont::kItalic : MFont::kRegular); }
  int GetTextLength() const { return font.GetTextLength(text); }
  void SetInverted(bool v) { inverted = v; }
  void SetFramed(bool v) { framed = v; }
  void SetGrey(bool v) { grey = v; }
  void SetAlign(MDisplay::TextAlign a) { align = a; }
  void SetHideText(bool v) { hideText = v; }

  MFont font;
  bool inverted = false;
  bool framed = false;
  FCString text;
  bool grey = false;
  MDisplay::TextAlign align = MDisplay::kAlignLeft;
  // Paints frame and background but no text.
  bool hideText = false;
};

// A horizontal level bar at (10, 53, 115, 63): value 0 still shows a short
// bar, value `max` fills the inner width.
class MLevel : public MComponent {
 public:
  MLevel();
  void OnPaint(MDisplay& display) override;
  void SetRect(const MRect& r);
  // Clamps to 0 .. max.
  void SetValue(int v);
  void SetMax(int m);

  int value = 0;
  int max = 1;
  int fillWidth = 0;
  bool lineOnly = false;
  int innerWidth = 0;
  bool framed = false;
  bool shown = true;
};

// Text word-wrapped over as many lines as fit; the wrap is kept until the
// text, the font size or the rectangle changes.
class MMultiLineLabel : public MComponent {
 public:
  using MComponent::MComponent;
  void OnPaint(MDisplay& display) override;
  void SetText(const FCString& t);
  void SetFontSize(int size);
  virtual void SetRect(const MRect& r);
  // The wrapped lines (wraps first when needed).
  const std::vector<std::string>& Lines();

  MFont font;
  FCString text;
  std::vector<std::string> lines;
};

// Word wrap of a text into lines at most `width` pixels wide in the font:
// words break at spaces, tabs and newlines (a newline always ends a line); a
// word wider than a line is cut over several lines without a hyphen, at
// least one character per line.
std::vector<std::string> WrapText(const FCString& text, const MFont& font, int width);

// Signal bars: -1 nothing, 0 to 5 bars.
class MSignalStrength : public MComponent {
 public:
  using MComponent::MComponent;
  void OnPaint(MDisplay& display) override;
  // False when unchanged (the caller repaints otherwise).
  bool SetLevel(int l);
  // Bars for a powerline link rate.
  static int LevelFromRate(int rate);

  int level = -1;
};

// 16 x 16 icons of a paired and of a broken pairing.
class MPairIcon : public MComponent {
 public:
  void OnPaint(MDisplay& display) override;
  void SetPosition(int x, int y) { rect.Set(x, y, x + 16, y + 16); }
};

class MBrokenPairIcon : public MComponent {
 public:
  void OnPaint(MDisplay& display) override;
  void SetPosition(int x, int y) { rect.Set(x, y, x + 16, y + 16); }
};

// A balance knob on a scale from 0 (left) through 15 (centre) to 30
// (right). Users write `value` and repaint.
class MBalance : public MComponent {
 public:
  using MComponent::MComponent;
  void OnPaint(MDisplay& display) override;

  int value = 0;
};

// One screen of one display: its children (not owned) in painting order.
class MPanel {
 public:
  virtual ~MPanel() = default;
  // Does nothing when unchanged; paints the panel when it becomes visible.
  virtual void SetVisible(bool v, MDisplay& display);
  // While visible: paints every visible child, then updates the display
  // once.
  virtual void OnPaint(MDisplay& display);
  void Add(MComponent* child) { children.push_back(child); }
  void RemoveAll() { children.clear(); }

  std::vector<MComponent*> children;
  bool visible = false;
};
