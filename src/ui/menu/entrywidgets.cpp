/*
 * Runs two state machines, one that edits a text cell by cell and one that edits an address group
 * by group. Scroll and Key change the state and the cells or groups, then SetHint derives the
 * title from the new state, and OnPaint draws what they left behind. Init builds the cells or
 * groups, so it has to come before input. The text editor keeps a running pixel width beside its
 * cells, which must follow each change of a cell. Confirming stores the new value and the idle
 * state first and calls Apply last.
 */
#include "ui/menu/entrywidgets.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace {

// The order is the order in which the encoder turns through the characters. The blank is last, so
// a freshly appended blank cell becomes 'a' after one step forward and '@' after one step back.
const char kStationChars[] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789"
    "#&()-_=+!@ ";
constexpr int kStationCharCount = sizeof(kStationChars) - 1;
static_assert(kStationCharCount == 73, "station names use 73 characters");

// A fast turn of the encoder (more than three steps in one event) moves
// three times as far.
int Accelerated(int steps) { return (steps > 3 || steps < -3) ? 3 * steps : steps; }

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void PaintLabel(MDisplay& display, const std::string& text, const MRect& rect, int fontSize, MDisplay::TextAlign align,
                bool inverted, bool framed = false) {
  MLabel label(rect);
  label.SetText(text);
  label.SetFontSize(fontSize);
  label.SetAlign(align);
  label.SetInverted(inverted);
  label.SetFramed(framed);
  label.SetGrey(framed);
  label.OnPaint(display);
}

}  // namespace

// ---- character sets and cells ----

bool GenericCharSet::HasInvalidChars(const std::string& text) const {
  for (char c : text) {
    if (IndexOf(c) < 0) return true;
  }
  return false;
}

int GenericCharSet::IndexOf(char c) const {
  const char* chars = GetChars();
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (chars[i] == c) return i;
  }
  return -1;
}

const char* StationCharSet::GetChars() const { return kStationChars; }
int StationCharSet::GetCount() const { return kStationCharCount; }
const char* StationCharSet::GetDescription() const {
  return "letters, numbers, space and the following characters \"# & ( ) - _ = + ! @\"";
}
const StationCharSet& StationCharSet::Instance() {
  static const StationCharSet set;
  return set;
}

void CCharItem::SetChar(char c) {
  const int i = GetCharSet().IndexOf(c);
  // Index 0 keeps GetChar in range. With the station set a byte such as '*' turns into 'a', and
  // that 'a' is what a later save hands out.
  m_index = i < 0 ? 0 : i;
  Show();
}

void CCharItem::Increment() {
  m_index = (m_index + 1) % GetCharSet().GetCount();
  Show();
}

void CCharItem::Decrement() {
  const int count = GetCharSet().GetCount();
  // Adding count first keeps the left side of % from going negative: from index 0 with 73
  // characters, (0 + 73 - 1) % 73 is 72.
  m_index = (m_index + count - 1) % count;
  Show();
}

void CCharItem::Show() {
  m_label.SetText(std::string(1, GetChar()));
  m_label.SetFontSize(m_fontSize);
}

// ---- text editor ----

void CEntryComponent::Init(const std::string& value, int maxChars, const std::string& title) {
  m_nMaxChars = maxChars < 1 ? 1 : maxChars;
  m_value = value;
  m_initialised = true;
  m_componentState = STATE_DISPLAY_LABEL_MODE;
  m_title = title;
  // Comes after m_nMaxChars is set because it cuts the text there: with a limit of 3, "abcd" gives
  // three cells while m_value keeps all four characters.
  ResetCells(value);
}

void CEntryComponent::ResetCells(const std::string& text) {
  m_CharItemList.clear();
  m_width = 0;
  m_cursorPostition = 0;
  // Only the character limit applies here, not kMaxTextWidth, so a long text can be wider than the
  // display; OnPaint then leaves out the cells that do not fit.
  for (size_t i = 0; i < text.size() && i < static_cast<size_t>(m_nMaxChars); ++i) AppendCell(text[i]);
}

void CEntryComponent::AppendCell(char c) {
  m_CharItemList.push_back(CreateCharItem(c));
  m_width += m_CharItemList.back()->GetWidth();
}

void CEntryComponent::PopulateComponentName(std::string& text) const {
  assert(m_CharItemList.size() <= static_cast<size_t>(m_nMaxChars) && "m_CharItemList.size() <= m_nMaxChars");
  text.clear();
  for (const auto& cell : m_CharItemList) text += cell->GetChar();
}

// Leaves the cursor alone, so the caller has to move it if it may now point past the end. The
// width is taken off before erase destroys the cell.
void CEntryComponent::RemoveAt(int index) {
  assert(index >= 0 && index < static_cast<int>(m_CharItemList.size()) &&
         "index >= 0 && index < (int)m_CharItemList.size()");
  m_width -= m_CharItemList[index]->GetWidth();
  m_CharItemList.erase(m_CharItemList.begin() + index);
}

void CEntryComponent::SetHint() {
  // Indexed by the State value, so the order must follow the enum: state 4,
  // STATE_CURSOR_MODE_CLEAR, picks "[Press to Clear]".
  static const char* const kHints[] = {"[Press to Edit]",          "[Scroll/Press to Edit]", "[Press to Save]",
                                       "[Scroll/Press to Select]", "[Press to Clear]",       "[Scroll to Edit]",
                                       "[Scroll to Edit]"};
  if (m_componentState >= 0 && m_componentState <= STATE_EMPTY_MODE) m_title = kHints[m_componentState];
}

void CEntryComponent::Scroll(int steps) {
  switch (m_componentState) {
    case STATE_DISPLAY_LABEL_MODE:
      break;
    case STATE_CURSOR_MODE:
      // Only the direction counts here: a fast turn still moves one cell per event.
      if (steps > 0) {
        ++m_cursorPostition;
        if (m_cursorPostition >= m_CharItemList.size()) {
          const size_t n = m_CharItemList.size();
          if (m_width < kMaxTextWidth && n < static_cast<size_t>(m_nMaxChars)) {
            // With "ab", the first two steps past the end append blanks, giving four cells; the
            // third finds both blanks, removes them and moves to Save with "ab" intact. The n > 1
            // test keeps n - 2 from wrapping.
            if (n > 1 && m_CharItemList[n - 1]->GetChar() == ' ' && m_CharItemList[n - 2]->GetChar() == ' ') {
              // Two trailing blanks: the user scrolled past the text on
              // purpose, so offer to save it.
              RemoveAt(static_cast<int>(n - 1));
              RemoveAt(static_cast<int>(n - 2));
              m_cursorPostition = 0;
              m_componentState = STATE_CURSOR_MODE_SAVE;
            } else {
              AppendCell(' ');
              m_cursorPostition = static_cast<unsigned>(m_CharItemList.size() - 1);
            }
          } else {
            m_cursorPostition = 0;
            m_componentState = STATE_CURSOR_MODE_SAVE;
          }
        }
      } else if (steps < 0 && m_cursorPostition > 0) {
        --m_cursorPostition;
      }
      break;
    case STATE_CURSOR_MODE_SAVE:
    case STATE_CURSOR_MODE_CLEAR:
    case STATE_DUPLICATE_MODE:
    case STATE_EMPTY_MODE:
      // An empty text gets one blank so that there is a cell to land on; without it size() - 1
      // below would wrap to a huge cursor.
      if (m_CharItemList.empty()) AppendCell(' ');
      if (steps > 0) {
        // The action line sits between the end and the start of the text: forward leads to the
        // first cell, backward to the last. A refused text is corrected the same way, with its
        // cells kept.
        m_componentState = STATE_CURSOR_MODE;
        m_cursorPostition = 0;
      } else if (steps < 0) {
        m_componentState = STATE_CURSOR_MODE;
        m_cursorPostition = static_cast<unsigned>(m_CharItemList.size() - 1);
      }
      break;
    case STATE_EDIT_MODE: {
      if (m_cursorPostition >= m_CharItemList.size()) break;
      CCharItem& cell = *m_CharItemList[m_cursorPostition];
      m_width -= cell.GetWidth();
      // Four steps in one event turn the cell by 12 characters, three steps by 3. The sign of n
      // decides which of the two loops runs.
      const int n = Accelerated(steps);
      for (int i = 0; i < n; ++i) cell.Increment();
      for (int i = 0; i > n; --i) cell.Decrement();
      m_width += cell.GetWidth();
      break;
    }
    default:
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "CEntryComponent::Scroll - unknown state (m_componentState " << m_componentState << ")");
      return;
  }
  SetHint();
}

void CEntryComponent::Key(bool active) {
  switch (m_componentState) {
    case STATE_DISPLAY_LABEL_MODE:
      // The first press offers Clear instead of editing. A second press starts over from
      // m_defaultText, while scrolling goes on with the present cells.
      m_componentState = STATE_CURSOR_MODE_CLEAR;
      break;
    case STATE_CURSOR_MODE:
      m_componentState = STATE_EDIT_MODE;
      break;
    case STATE_CURSOR_MODE_SAVE: {
      std::string text;
      PopulateComponentName(text);
      const std::string trimmed = Trimmed(text);
      // A text whose trimmed form equals the stored value is not put to IsValueAccepted, so saving
      // an unchanged name is not refused as its own duplicate.
      if (trimmed != m_value && !IsValueAccepted(trimmed)) {
        m_componentState = m_invalidInsteadOfDuplicate ? STATE_EMPTY_MODE : STATE_DUPLICATE_MODE;
        FC_TRACE(FC_TRACE_DETAIL, "Collections",
                 "Key - STATE_CURSOR_MODE_SAVE --> STATE_DUPLICATE_MODE (m_cursorPostition "
                     << m_cursorPostition << ", active " << active << "ComponentName '" << m_value << "' NewName '"
                     << trimmed << "')");
        break;
      }
      // State, cursor, value and title are settled before Apply, so an Init made from there is not
      // overwritten afterwards. For the same reason this case returns instead of reaching the
      // SetHint at the end.
      m_componentState = STATE_DISPLAY_LABEL_MODE;
      m_cursorPostition = 0;
      m_value = text;
      SetHint();
      // Apply may re-initialise this editor (the page shows what was stored).
      Apply(text);
      return;
    }
    case STATE_EDIT_MODE:
      m_componentState = STATE_CURSOR_MODE;
      break;
    case STATE_CURSOR_MODE_CLEAR:
      m_componentState = STATE_CURSOR_MODE;
      ResetCells(m_defaultText);
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "CEntryComponent::Key - unknown state (m_componentState " << m_componentState << ")");
      return;
  }
  SetHint();
}

void CEntryComponent::OnPaint(MDisplay& display) {
  display.Clear(true);
  PaintLabel(display, m_title, MRect(0, 0, 128, 18), 11, MDisplay::kAlignCentre, false);
  if (m_componentState == STATE_DISPLAY_LABEL_MODE) {
    PaintLabel(display, m_value, MRect(0, 20, 128, 38), 12, MDisplay::kAlignLeft, false);
    return;
  }
  int left = 1;
  for (size_t i = 0; i < m_CharItemList.size(); ++i) {
    CCharItem& cell = *m_CharItemList[i];
    const bool current = i == m_cursorPostition;
    // The cell being turned has a fixed width of 15, so its frame and the cells after it stay put
    // while characters of different widths go by. m_width does not include this difference.
    const int w = (current && m_componentState == STATE_EDIT_MODE) ? 15 : cell.GetWidth();
    const int right = left + w;
    // A cell that would end past 128 is dropped with everything after it, for example at left 120
    // with width 9. The cells stay in the list and are still saved.
    if (right > 128) {
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "Line too long: char drop at '" << cell.GetChar() << "' (L " << left << " + W " << w << " = R " << right
                                               << ")");
      break;
    }
    cell.m_label.SetRect(MRect(left, 20, right, 38));
    cell.m_label.SetAlign(MDisplay::kAlignCentre);
    cell.m_label.SetInverted(current && m_componentState == STATE_CURSOR_MODE);
    const bool framed = current && m_componentState == STATE_EDIT_MODE;
    cell.m_label.SetFramed(framed);
    cell.m_label.SetGrey(framed);
    cell.m_label.OnPaint(display);
    left = right;
  }
  const char* bottom = "Save";
  if (m_componentState == STATE_CURSOR_MODE_CLEAR) bottom = "Clear";
  if (m_componentState == STATE_DUPLICATE_MODE) bottom = "Label Exists";
  if (m_componentState == STATE_EMPTY_MODE) bottom = "Invalid value";
  const bool inverted = m_componentState == STATE_CURSOR_MODE_SAVE || m_componentState == STATE_CURSOR_MODE_CLEAR;
  PaintLabel(display, bottom, MRect(0, 40, 128, 58), 12, MDisplay::kAlignLeft, inverted);
}

// ---- address editor ----

CIPGroupItem::CIPGroupItem(int value, int base) : m_base(base) {
  SetFontSize(12);
  SetAlign(MDisplay::kAlignCentre);
  SetValue(value);
}

void CIPGroupItem::SetValue(int value) {
  // Wraps in both directions. The addition is needed because % keeps the sign: -1 becomes 255, and
  // 256 becomes 0.
  m_value = ((value % m_modulus) + m_modulus) % m_modulus;
  char text[16];
  // CIPEntryComponent::GetText joins these texts, so this format is also what gets saved: no
  // padding, and lower-case hexadecimal, with 10 as "a".
  std::snprintf(text, sizeof(text), m_base == 16 ? "%x" : "%d", m_value);
  SetText(text);
}

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// A group that does not parse shows 0; one beyond a byte shows 255.
int ParseGroup(const std::string& text, int base) {
  if (text.empty() || text.size() > 8) return 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, base);
  // Trailing characters spoil the whole group: "12x" gives 0, not 12.
  if (end == nullptr || *end != '\0' || v < 0) return 0;
  return v > 255 ? 255 : static_cast<int>(v);
}

}  // namespace

void CIPEntryComponent::Init(const std::string& value, const std::string& title) {
  m_current = 0;
  m_state = kShowValue;
  m_editingStarted = false;
  m_saveOnNextScroll = false;
  m_title = title;
  m_value = value;
  m_groups.clear();
  m_separators.clear();
  std::vector<std::string> parts = Split(value, '.');
  int base = 10;
  m_separator = ".";
  // Exactly four dotted parts make a decimal address; anything else is split again at colons and
  // read as hexadecimal. "1:a" gives the groups 1 and 10, and an empty value gives a single group
  // of 0.
  if (parts.size() != 4) {
    parts = Split(value, ':');
    base = 16;
    m_separator = ":";
  }
  if (parts.size() > static_cast<size_t>(kMaxGroups)) parts.resize(kMaxGroups);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      auto separator = std::make_unique<MLabel>();
      separator->SetText(m_separator);
      separator->SetFontSize(12);
      separator->SetAlign(MDisplay::kAlignCentre);
      m_separators.push_back(std::move(separator));
    }
    m_groups.push_back(std::make_unique<CIPGroupItem>(ParseGroup(parts[i], base), base));
  }
}

std::string CIPEntryComponent::GetText() const {
  std::string text;
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (i > 0) text += m_separator;
    text += m_groups[i]->GetText();
  }
  return text;
}

bool CIPEntryComponent::CanSave() const {
  if (m_maskMode) return true;
  const std::string text = GetText();
  return SystemUtils::IsValidHostAddress(text) && !SystemUtils::IsInDefaultSubnet(text);
}

// Must agree with CanSave: OnPaint highlights the action when this returns "Save", but Key decides
// by CanSave.
std::string CIPEntryComponent::SaveText() const {
  if (m_maskMode) return "Save";
  const std::string text = GetText();
  if (!SystemUtils::IsValidHostAddress(text)) return "Unsupported IP";
  if (SystemUtils::IsInDefaultSubnet(text)) return "Reserved IP";
  return "Save";
}

// In a mask this is the group where the ones end: index 2 for 255.255.240.0. If all groups are
// 255, the last one is taken.
int CIPEntryComponent::FirstGroupBelow255() const {
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (m_groups[i]->GetValue() < 255) return static_cast<int>(i);
  }
  return m_groups.empty() ? 0 : static_cast<int>(m_groups.size() - 1);
}

// One mask bit less: the lowest set bit of the last group with bits goes.
// Never below 192.0.0.0.
bool CIPEntryComponent::MaskStepDown() {
  for (;;) {
    CIPGroupItem& g = *m_groups[m_current];
    const int v = g.GetValue();
    const bool refused = v == 0 || (m_current == 0 && v < 193);
    if (!refused) {
      // Shifts the ones left and drops the top bit: 240 * 2 is 480, which leaves 224. This removes
      // exactly one bit only if the group's ones are contiguous from the top.
      g.SetValue((v * 2) % 256);
      return true;
    }
    if (m_current == 0) return false;
    --m_current;
  }
}

// One mask bit more; never above 255.255.255.252.
bool CIPEntryComponent::MaskStepUp() {
  const int last = static_cast<int>(m_groups.size()) - 1;
  for (;;) {
    CIPGroupItem& g = *m_groups[m_current];
    const int v = g.GetValue();
    const bool refused = v == 255 || (m_current == last && v >= 252);
    if (!refused) {
      // Shifts the ones right and sets the top bit: 0 becomes 128, 128 becomes 192, 254 becomes
      // 255.
      g.SetValue(v / 2 + 128);
      return true;
    }
    if (m_current >= last) return false;
    ++m_current;
  }
}

void CIPEntryComponent::SetHint() {
  switch (m_state) {
    case kShowValue:
    case kMaskChosen:
      m_title = "[Press to Edit]";
      break;
    case kChooseGroup:
    case kEditGroup:
    case kEditMask:
      m_title = "[Scroll/Press to Select]";
      break;
    case kSaveFocused:
      m_title = CanSave() ? "[Press to Save]" : "[Scroll to Edit]";
      break;
    default:
      break;
  }
}

void CIPEntryComponent::Scroll(int steps) {
  if (m_groups.empty()) return;
  const int last = static_cast<int>(m_groups.size()) - 1;
  switch (m_state) {
    case kChooseGroup:
      if (steps > 0) {
        // Save forms a ring with the groups: it is reached past the last group as well as before
        // the first.
        if (m_current >= last) {
          FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "CIPEntryComponent::Scroll(): MAX_LENGTH has been reached");
          m_state = kSaveFocused;
          m_framedHighlight = false;
        } else {
          ++m_current;
        }
      } else if (steps < 0) {
        if (m_current <= 0) {
          m_state = kSaveFocused;
          m_framedHighlight = false;
        } else {
          --m_current;
        }
      }
      break;
    case kMaskChosen:
      m_current = FirstGroupBelow255();
      // The first scroll in this state only sets the flag; the second moves the focus to Save.
      if (m_saveOnNextScroll) {
        m_state = kSaveFocused;
        m_framedHighlight = false;
      }
      m_saveOnNextScroll = true;
      break;
    case kSaveFocused:
      if (steps != 0) {
        m_state = m_maskMode ? kMaskChosen : kChooseGroup;
        m_current = steps > 0 ? 0 : last;
      }
      m_saveOnNextScroll = false;
      break;
    case kEditGroup: {
      CIPGroupItem& g = *m_groups[m_current];
      g.SetValue(g.GetValue() + Accelerated(steps));
      break;
    }
    case kEditMask: {
      const int n = Accelerated(steps);
      for (int i = 0; i < n && MaskStepUp(); ++i) {
      }
      for (int i = 0; i > n && MaskStepDown(); --i) {
      }
      break;
    }
    default:
      break;
  }
  SetHint();
}

void CIPEntryComponent::Key() {
  if (m_groups.empty()) return;
  switch (m_state) {
    case kShowValue:
      m_state = m_maskMode ? kEditMask : kChooseGroup;
      m_saveOnNextScroll = false;
      if (!m_editingStarted) {
        m_current = 0;
        m_editingStarted = true;
        m_framedHighlight = true;
      }
      // A frame marks a group whose value changes on scrolling, inversion one that is merely
      // chosen.
      if (m_maskMode) {
        m_framedHighlight = true;
        m_current = FirstGroupBelow255();
      } else {
        m_framedHighlight = false;
      }
      break;
    case kChooseGroup:
      m_state = kEditGroup;
      m_framedHighlight = true;
      break;
    case kMaskChosen:
      m_state = kEditMask;
      m_framedHighlight = true;
      m_current = FirstGroupBelow255();
      break;
    case kSaveFocused: {
      if (!CanSave()) return;
      m_state = kShowValue;
      m_current = 0;
      m_editingStarted = false;
      m_framedHighlight = true;
      m_value = GetText();
      m_title = "[Press to Edit]";
      // Apply may re-initialise this editor.
      Apply(m_value);
      return;
    }
    case kEditGroup:
      m_state = kChooseGroup;
      m_saveOnNextScroll = false;
      m_framedHighlight = false;
      break;
    case kEditMask:
      m_state = kMaskChosen;
      m_current = FirstGroupBelow255();
      m_saveOnNextScroll = false;
      m_framedHighlight = false;
      break;
    default:
      return;
  }
  SetHint();
}

void CIPEntryComponent::OnPaint(MDisplay& display) {
  display.Clear(true);
  const bool showValue = m_state == kShowValue || m_state == kReadOnly;
  if (!showValue) {
    const std::string bottom = SaveText();
    PaintLabel(display, bottom, MRect(0, 40, 127, 52), 12, MDisplay::kAlignLeft,
               m_state == kSaveFocused && bottom == "Save");
  }
  PaintLabel(display, m_title, MRect(0, 0, 127, 12), 11, MDisplay::kAlignCentre, false);
  if (showValue) {
    PaintLabel(display, m_value, MRect(0, 20, 127, 32), 12, MDisplay::kAlignLeft, false);
    return;
  }
  for (size_t i = 0; i < m_groups.size(); ++i) {
    // A group takes 24 pixels and its separator the 4 before it: group 1 spans 28 to 52, with the
    // separator at 24 to 28.
    const int x = 28 * static_cast<int>(i);
    if (i > 0) {
      MLabel& separator = *m_separators[i - 1];
      separator.SetRect(MRect(x - 4, 20, x, 36));
      separator.OnPaint(display);
    }
    CIPGroupItem& g = *m_groups[i];
    // m_current keeps its value while Save has the focus, so it has to be ignored then, or a group
    // would be highlighted along with the action.
    const bool current = static_cast<int>(i) == m_current && m_state != kSaveFocused;
    g.SetRect(MRect(x, 20, x + 24, 36));
    g.SetInverted(current && !m_framedHighlight);
    g.SetFramed(current && m_framedHighlight);
    g.SetGrey(current && m_framedHighlight);
    g.OnPaint(display);
  }
}
