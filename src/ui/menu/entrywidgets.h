// Editors for texts and dotted addresses on a station without a keyboard:
// the encoder changes, the select key confirms. A page embeds one editor,
// forwards draw, scroll and select to it, and gets the confirmed text back
// through the editor's Apply. The editors paint the whole display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graphics/widgets.h"

// A set of characters that a text may hold.
class GenericCharSet {
 public:
  virtual ~GenericCharSet() = default;
  virtual const char* GetChars() const = 0;
  virtual int GetCount() const = 0;
  // Names the allowed characters in error messages.
  virtual const char* GetDescription() const = 0;
  // True when any byte of the text is outside the set.
  bool HasInvalidChars(const std::string& text) const;
  // Position of the character in the set, -1 when absent.
  int IndexOf(char c) const;
};

// Letters, digits, "#&()-_=+!@" and the blank: what station names and
// labels may hold.
class StationCharSet : public GenericCharSet {
 public:
  const char* GetChars() const override;
  int GetCount() const override;
  const char* GetDescription() const override;
  static const StationCharSet& Instance();
};

// One character cell of a text being edited.
class CCharItem {
 public:
  virtual ~CCharItem() = default;
  virtual const GenericCharSet& GetCharSet() const = 0;

  // A character outside the set becomes the set's first one.
  void SetChar(char c);
  // Next and previous character, wrapping around the set.
  void Increment();
  void Decrement();
  char GetChar() const { return GetCharSet().GetChars()[m_index]; }
  int GetWidth() const { return m_label.GetTextLength(); }

  MLabel m_label;
  int m_index = 0;
  int m_fontSize = 12;

 private:
  void Show();
};

class StationCharItem : public CCharItem {
 public:
  explicit StationCharItem(char c) { SetChar(c); }
  const GenericCharSet& GetCharSet() const override { return StationCharSet::Instance(); }
};

// Text editor: the committed value, then cells of the text being edited, a
// "Clear" and a "Save" action.
class CEntryComponent : public MComponent {
 public:
  enum State : int {
    STATE_DISPLAY_LABEL_MODE = 0,
    STATE_CURSOR_MODE = 1,
    STATE_CURSOR_MODE_SAVE = 2,
    STATE_EDIT_MODE = 3,
    STATE_CURSOR_MODE_CLEAR = 4,
    STATE_DUPLICATE_MODE = 5,
    STATE_EMPTY_MODE = 6,
  };
  // Widest text that still leaves room to append a cell.
  static constexpr int kMaxTextWidth = 112;

  CEntryComponent() = default;
  ~CEntryComponent() override = default;
  CEntryComponent(const CEntryComponent&) = delete;
  CEntryComponent& operator=(const CEntryComponent&) = delete;

  void OnPaint(MDisplay& display) override;
  virtual std::unique_ptr<CCharItem> CreateCharItem(char c) = 0;
  // Asked before a changed text (trimmed) is committed.
  virtual bool IsValueAccepted(const std::string& text) = 0;
  // Gets the committed text (untrimmed).
  virtual void Apply(const std::string& text) = 0;

  void Init(const std::string& value, int maxChars, const std::string& title);
  void Scroll(int steps);
  void Key(bool active);
  void PopulateComponentName(std::string& text) const;
  void RemoveAt(int index);

  // A refused text shows "Invalid value" instead of "Label Exists".
  void SetInvalidInsteadOfDuplicate(bool v) { m_invalidInsteadOfDuplicate = v; }
  int GetState() const { return m_componentState; }
  const std::string& GetTitle() const { return m_title; }
  const std::string& GetValue() const { return m_value; }
  unsigned GetCursor() const { return m_cursorPostition; }
  int GetWidth() const { return m_width; }
  size_t GetCellCount() const { return m_CharItemList.size(); }
  bool IsInitialised() const { return m_initialised; }

 private:
  void AppendCell(char c);
  void ResetCells(const std::string& text);
  void SetHint();

  int m_componentState = STATE_DISPLAY_LABEL_MODE;
  std::string m_title;
  std::string m_value;
  int m_nMaxChars = 1;
  std::vector<std::unique_ptr<CCharItem>> m_CharItemList;
  int m_width = 0;
  unsigned m_cursorPostition = 0;
  bool m_initialised = false;
  bool m_invalidInsteadOfDuplicate = false;
  std::string m_defaultText = "A";
};

class CStationEntryComponent : public CEntryComponent {
 public:
  std::unique_ptr<CCharItem> CreateCharItem(char c) override { return std::make_unique<StationCharItem>(c); }
};

// One group of an address: its value shown in base 10 or 16.
class CIPGroupItem : public MLabel {
 public:
  CIPGroupItem(int value, int base);
  void SetValue(int value);
  int GetValue() const { return m_value; }

  int m_modulus = 256;
  int m_value = 0;
  int m_base = 10;
};

// Editor of a dotted IPv4 address or subnet mask (or of colon-separated
// hexadecimal groups).
class CIPEntryComponent : public MComponent {
 public:
  enum State : int {
    kShowValue = 0,
    kChooseGroup = 1,
    kMaskChosen = 2,
    kSaveFocused = 3,
    kEditGroup = 4,
    kEditMask = 5,
    kReadOnly = 6,
  };
  static constexpr int kMaxGroups = 9;

  CIPEntryComponent() = default;
  ~CIPEntryComponent() override = default;
  CIPEntryComponent(const CIPEntryComponent&) = delete;
  CIPEntryComponent& operator=(const CIPEntryComponent&) = delete;

  void OnPaint(MDisplay& display) override;
  virtual void Apply(const std::string& text) = 0;

  void Init(const std::string& value, const std::string& title);
  // Shows the value and refuses keys and scrolling until the next Init.
  void Reset() { m_state = kReadOnly; }
  std::string GetText() const;
  void Scroll(int steps);
  void Key();

  void SetMaskMode(bool mask) { m_maskMode = mask; }
  bool IsMaskMode() const { return m_maskMode; }
  int GetState() const { return m_state; }
  const std::string& GetTitle() const { return m_title; }
  const std::string& GetValue() const { return m_value; }
  int GetCurrentGroup() const { return m_current; }
  size_t GetGroupCount() const { return m_groups.size(); }
  bool IsEditing() const { return m_editingStarted; }
  // "Save", or why the text cannot be saved.
  std::string SaveText() const;

 private:
  bool CanSave() const;
  int FirstGroupBelow255() const;
  bool MaskStepDown();
  bool MaskStepUp();
  void SetHint();

  int m_state = kShowValue;
  std::string m_title;
  std::string m_value;
  std::vector<std::unique_ptr<CIPGroupItem>> m_groups;
  std::vector<std::unique_ptr<MLabel>> m_separators;
  std::string m_separator = ".";
  int m_current = 0;
  bool m_editingStarted = false;
  bool m_framedHighlight = false;
  bool m_maskMode = false;
  bool m_saveOnNextScroll = false;
};
