/*
 * Turns one level of the menu model into a painted panel or into JSON. A scroll becomes a cursor
 * move, then the window of rows is shifted to hold the cursor; drawing reads that window, fills
 * the view's rows from it and paints them. The window is kept in each entry's topId and cursorId,
 * so a list keeps its own position, while the view's rows are filled anew for each drawing.
 * Methods ending in _nolock expect the caller to hold m_lock.
 */
#include "ui/menu/menuview.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ostream>
#include <string>

#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace {

// One byte per row, the most significant bit leftmost.
const uint8_t kRightArrow[] = {0x80, 0x40, 0x20, 0x40, 0x80};
const uint8_t kMoreAbove[] = {0x20, 0x50, 0x88};
const uint8_t kMoreBelow[] = {0x88, 0x50, 0x20};
const uint8_t kBeltpackBack[] = {0x20, 0x40, 0x80, 0x40, 0x20};
const uint8_t kOtherBack[] = {0x88, 0x50, 0x20};

// Labels are shown as Latin-1 (one byte, one character); one that is not
// valid UTF-8 is written to JSON as the Latin-1 characters it shows.
bool IsValidUtf8(const std::string& s) {
  // The high bits of the lead byte give the sequence length n; 0 marks a byte that cannot start
  // one. A lone Latin-1 0xe9 matches the three-byte pattern but runs past the end, so it is
  // refused.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n;
  }
  return true;
}

std::string JsonText(const std::string& label) {
  if (IsValidUtf8(label)) return label;
  std::string out;
  for (char ch : label) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Latin-1 codes from 0x80 up take two bytes in UTF-8: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80
      // | 0x29 = 0xa9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace

void MenuView::MLabelWithRightArrow::OnPaint(MDisplay& display) {
  if (indexed) indexLabel.OnPaint(display);
  MLabel::OnPaint(display);
}

MenuView::MenuView(int32_t boardType) : m_boardType(boardType) {
  m_back.SetFontSize(10);
  m_back.SetText("back");
  m_back.visible = false;
  for (MLabelWithRightArrow& row : m_rows) {
    row.visible = false;
    row.indexLabel.SetFontSize(10);
  }
}

// Row texts and rectangles are left as they were: only the first m_rowCount rows are painted, and
// AddRow sets those again.
void MenuView::Reset(int fontSize) {
  m_fontSize = fontSize;
  m_moreAbove = m_moreBelow = false;
  m_back.visible = false;
  for (MLabelWithRightArrow& row : m_rows) {
    row.visible = false;
    row.indexed = false;
  }
  m_rowCount = 0;
}

bool MenuView::AddRow(const FCString& label, bool highlighted, bool current, bool arrow, uint8_t fontType, int prefix) {
  if (m_rowCount >= kMaxRows) return true;
  MLabelWithRightArrow& row = m_rows[m_rowCount];
  const int y = m_top + static_cast<int>(m_rowCount) * (m_fontSize + 2);
  row.SetRect(MRect(0, y, 128 - m_rightMargin, y + m_fontSize + 1));
  ++m_rowCount;
  row.visible = true;
  row.SetText(prefix == 1 ? "  " + label : prefix == 2 ? "* " + label : label);
  row.SetFontSize(m_fontSize);
  row.SetFontType(fontType);
  row.inverted = highlighted;
  row.framed = row.grey = current;
  row.arrow = arrow;
  row.indexed = false;
  // Tells the caller to stop after this row. At font size 14, (65 - 7) / 16 gives 3 rows; for very
  // small fonts the array size kMaxRows is the limit.
  return m_rowCount == kMaxRows || static_cast<int>(m_rowCount) == VisibleRows(m_fontSize);
}

bool MenuView::AddIndexedRow(const FCString& label, bool highlighted, bool current, bool arrow, uint8_t fontType,
                             int prefix, unsigned index) {
  const bool full = AddRow(label, highlighted, current, arrow, fontType, prefix);
  // AddRow has already counted this row, so it is the last one. AddRow also clears indexed, so the
  // flag must be set after it.
  MLabelWithRightArrow& row = m_rows[m_rowCount - 1];
  row.rect.left = 15;
  row.indexLabel.SetRect(MRect(0, row.rect.top - 2, 14, row.rect.bottom - 2));
  row.indexLabel.SetText(std::to_string(index));
  row.indexed = true;
  return full;
}

void MenuView::OnPaint(MDisplay& display) {
  display.Clear(true);
  const int r = m_rightMargin;
  const int b = m_bottomOffset;
  for (unsigned i = 0; i < m_rowCount; ++i) {
    MLabelWithRightArrow& row = m_rows[i];
    if (!row.visible) continue;
    if (row.arrow) {
      // Centres the five-pixel arrow: a row from 7 to 22 gives t = 7 + (15 - 5) / 2 = 12.
      const int t = row.rect.top + (row.rect.bottom - row.rect.top - 5) / 2;
      display.Blit(kRightArrow, 5, 1, MRect(129 - r, t, 132 - r, t + 5), false);
    }
    if (!row.GetText().empty()) row.OnPaint(display);
  }
  if (m_moreAbove) display.Blit(kMoreAbove, 3, 1, MRect(127 - r, 0, 132 - r, 3), false);
  if (m_moreBelow) display.Blit(kMoreBelow, 3, 1, MRect(127 - r, 64 - b, 132 - r, 67 - b), false);
  if (m_back.visible) {
    if (m_boardType == BoardIdentity::kBoardBeltpack) {
      display.Blit(kBeltpackBack, 5, 1, MRect(0, 65 - b, 3, 70 - b), false);
      m_back.SetRect(MRect(6, 65 - b, 100, 73 - b));
    } else {
      display.Blit(kOtherBack, 3, 1, MRect(26, 68 - b, 31, 71 - b), false);
      m_back.SetRect(MRect(32, 65 - b, 100, 73 - b));
    }
    m_back.OnPaint(display);
  }
  MPanel::OnPaint(display);
}

MenuViewController::MenuViewController()
    : MenuViewController(BoardIdentity::GetBoardType(), BoardIdentity::GetDisplayCount()) {}

MenuViewController::MenuViewController(int32_t boardType, int32_t displayCount)
    : m_boardType(boardType), m_displayCount(displayCount), m_view(boardType) {
  FC_TRACE(FC_TRACE_DETAIL, "Collections", "-------------[ Begin - MenuViewController::CTOR() ]-------------");
}

void MenuViewController::SetBackText(bool pressCall) { m_view.SetBackText(pressCall ? "back - Press Call" : "back"); }

// Slides a window over the visible children until it holds the cursor, moving it no further than
// needed. With 3 rows, top at index 0 and the cursor at 4, it stops at start = 2 and shows 2 to 4;
// with top at 2 and the cursor at 1, it stops at start = 1.
void MenuViewController::UpdateFirstVisibleMenuItem_nolock(ModelMenuEntry& node) {
  std::vector<ModelMenuEntry*> visible;
  for (ModelMenuEntry* child : node.Children()) {
    if (child->IsVisible()) visible.push_back(child);
  }
  if (visible.empty()) {
    FC_TRACE(FC_TRACE_LIFE, "ZEL-Controllers", "MenuViewController::UpdateFirstVisibleMenuItem_nolock no top found");
    return;
  }
  size_t top = 0;
  bool topFound = false;
  for (size_t i = 0; i < visible.size(); ++i) {
    if (visible[i]->GetId() == node.topId) {
      top = i;
      topFound = true;
      break;
    }
  }
  if (!topFound) node.topId = visible.front()->GetId();
  // A cursorId of 0 means no cursor yet; it starts on the current value if there is one.
  if (node.cursorId == 0) node.cursorId = node.currentId != 0 ? node.currentId : visible.front()->GetId();
  const size_t rows = static_cast<size_t>(m_view.VisibleRows(node.fontSize));
  size_t start = 0;
  bool cursorPassed = false;
  for (size_t i = 0; i < visible.size(); ++i) {
    if (visible[i]->GetId() == node.cursorId) cursorPassed = true;
    // From here on, i is the last row of the window. If the children run out, start ends at the
    // last full window, so a top too near the end leaves no blank rows.
    if (i >= rows) ++start;
    if (visible[start]->GetId() == node.cursorId) break;
    if (start >= top && cursorPassed) break;
  }
  node.topId = visible[start]->GetId();
}

int MenuViewController::PageScroll_nolock(unsigned level, int steps) {
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  if (node == nullptr || node->selectionMode != TMenuEntries::kReadOnly || steps == 0) return steps;
  const int rows = m_view.VisibleRows(node->fontSize);
  int result = steps * rows;
  // Pages overlap by one row, counted from the top. With 3 rows and top at 4, one step down gives
  // 3 + 3 - 2 = 4, so the cursor goes to 8 and rows 6 to 8 show; one step up gives -3 + 1 = -2, so
  // rows 2 to 4 show.
  result = result < 1 ? result + 1 : rows + result - 2;
  node->cursorId = node->topId;
  return result;
}

bool MenuViewController::DispatchScroll(unsigned level, int steps) {
  MenuLockGuard guard(m_lock);
  // Must come before the move, because for a read-only list it puts the cursor back on the top
  // row, where the move starts.
  steps = PageScroll_nolock(level, steps);
  const bool moved = DispatchScroll_nolock(level, steps);
  if (moved) {
    ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
    if (node != nullptr) UpdateFirstVisibleMenuItem_nolock(*node);
  }
  return moved;
}

void MenuViewController::Draw(unsigned level, MDisplay& display) {
  MenuLockGuard guard(m_lock);
  bool customDrawn = false;
  ModelMenuEntry* node = GetCurrentModelEntry_nolock(level);
  m_view.Reset(node != nullptr ? node->fontSize : 14);
  if (node != nullptr && node->IsVisible()) {
    if (node->dirty || node->topId == 0) {
      UpdateFirstVisibleMenuItem_nolock(*node);
      node->dirty = false;
    }
    m_view.Reset(node->fontSize);
    if (display.GetId() == 0 && level != 0 && m_boardType != BoardIdentity::kBoardUserStation) {
      m_view.ShowBackRow(true);
    }
    const std::vector<ModelMenuEntry*>& kids = node->Children();
    const size_t first = node->GetIteratorOfFirstVisible();
    for (size_t i = 0; i < first && i < kids.size(); ++i) {
      if (kids[i]->IsVisible()) {
        m_view.SetMoreAbove(true);
        break;
      }
    }
    const bool arrows = m_boardType == BoardIdentity::kBoardBeltpack ||
                        m_boardType == BoardIdentity::kBoardSpeakerStation ||
                        m_boardType == BoardIdentity::kBoardUserStation;
    for (size_t i = first; i < kids.size(); ++i) {
      ModelMenuEntry* child = kids[i];
      if (!child->IsVisible()) continue;
      // Visible children are offered the display in turn until one callback returns true. Rows are
      // still collected after that, but a view already visible is not painted over the callback's
      // drawing.
      if (!customDrawn && child->GetCallback() != nullptr) {
        MenuHandler::TCallbackParams params = child->MakeParams(MenuHandler::kDraw, 0);
        params.display = &display;
        customDrawn = child->Call(params);
      }
      bool highlighted = false, current = false, arrow = false;
      int prefix = 0;
      switch (node->selectionMode) {
        case TMenuEntries::kSingleChoice:
          // An entry with children is never framed, even if its id is the current one.
          current = child->GetId() == node->currentId && child->Children().empty();
          break;
        case TMenuEntries::kMultiState:
          prefix = child->state;
          break;
        default:
          break;
      }
      // A read-only list has a cursorId too, but only for paging, so it must not show as a
      // highlight.
      if (node->selectionMode != TMenuEntries::kReadOnly) {
        highlighted = child->GetId() == node->cursorId;
        arrow = highlighted && !child->Children().empty() && arrows;
      }
      const bool full = child->index != ModelMenuEntry::SORT_NOT_USING_INDEX
                            ? m_view.AddIndexedRow(child->GetLabel(), highlighted, current, arrow, child->fontType,
                                                   prefix, child->index)
                            : m_view.AddRow(child->GetLabel(), highlighted, current, arrow, child->fontType, prefix);
      if (full) {
        for (size_t k = i + 1; k < kids.size(); ++k) {
          if (kids[k]->IsVisible()) {
            m_view.SetMoreBelow(true);
            break;
          }
        }
        break;
      }
    }
  }
  // A hidden view is made visible first, even when a callback has drawn. Otherwise a callback's
  // drawing only needs the update, since MenuView::OnPaint would clear it.
  if (!m_view.visible) {
    m_view.SetVisible(true, display);
  } else if (customDrawn) {
    display.Update();
  } else {
    m_view.OnPaint(display);
  }
}

void MenuViewController::DumpScreen(std::ostream& out) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  {
    MenuLockGuard guard(m_lock);
    writer.StartObject();
    // The display index doubles as the menu level. Each display gets its key, with an empty array
    // if its level has no visible entry, and rows outside the window are listed too.
    for (int32_t i = 0; i < m_displayCount; ++i) {
      const std::string name = "screen_" + std::to_string(i);
      writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
      writer.StartArray();
      ModelMenuEntry* node = GetCurrentModelEntry_nolock(static_cast<unsigned>(i));
      if (node != nullptr && node->IsVisible()) {
        for (const ModelMenuEntry* child : node->Children()) {
          if (!child->IsVisible()) continue;
          writer.StartObject();
          writer.Key("label");
          const std::string text = JsonText(child->GetLabel());
          writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
          writer.Key("selected");
          writer.Bool(node->selectionMode != TMenuEntries::kReadOnly && node->cursorId == child->GetId());
          writer.EndObject();
        }
      }
      writer.EndArray();
    }
    writer.EndObject();
  }
  // Written after the lock is released, so a slow stream does not hold up the menu.
  out << buffer.GetString();
}
