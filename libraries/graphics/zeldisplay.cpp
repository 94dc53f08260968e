/*
 * Paints text, bitmaps and patterns into a one-bit frame buffer and passes that frame to the
 * display writer. Drawing calls clip to the 128 x 64 area and change only m_frame, under m_mutex;
 * nothing reaches the writer until Update gives the frame to the delegate and wakes the writer if
 * asked to. BlitLocked and FillLocked expect the mutex to be held already, so one DrawText can
 * place all its glyphs under a single lock. A display registers its driver with the writer on
 * construction and deregisters it before closing the device.
 */
#include "graphics/zeldisplay.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <cstring>
#include <ostream>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "platform/oled.h"
#include "twfc/fctrace.h"

// Places each glyph of a text: its top row so that the baseline lies at four
// fifths of the rectangle's height, cut at the rectangle's right edge.
class CopyBackRenderer : public MFont::CharRendererDelegate {
 public:
  CopyBackRenderer(ZELDisplay& display, const MRect& rect, int64_t originX, bool inverted)
      : m_display(display), m_rect(rect), m_originX(originX), m_inverted(inverted) {}

  void RenderChar(const MFont::Glyph& glyph, int startX, int endX) override {
    // For a rectangle with top 0 and bottom 20 the baseline is row 16. The shift by 6 turns 64ths
    // of a pixel into pixels, so a bearing of 768 is 12 rows and the glyph starts at row 4.
    const int64_t height = std::abs(static_cast<int64_t>(m_rect.bottom) - m_rect.top);
    const int64_t top = m_rect.top + (4 * height) / 5 - (glyph.horiBearingY >> 6);
    const int64_t left = m_originX + startX;
    const int64_t right = std::min<int64_t>(m_originX + endX, m_rect.right);
    if (!glyph.bitmap || left >= ZELDisplay::kWidth || right <= 0 || top >= ZELDisplay::kHeight) return;
    // DrawText already holds m_mutex, which is not recursive, so this must be BlitLocked; Blit
    // would lock it a second time.
    m_display.BlitLocked(glyph.bitmap, glyph.rows, glyph.pitch,
                         MRect(Clamp(left), Clamp(top), Clamp(right), Clamp(top + glyph.rows)), m_inverted);
  }

 private:
  // Far-off coordinates are off the display either way.
  static int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::max<int64_t>(-4096, std::min<int64_t>(4096, v))); }

  ZELDisplay& m_display;
  const MRect m_rect;
  const int64_t m_originX;
  const bool m_inverted;
};

ZELDisplay::ZELDisplay(int id) : ZELDisplay(id, 0) {}

ZELDisplay::ZELDisplay(int id, int keepPages) : m_driver(id) { Init(keepPages); }

ZELDisplay::~ZELDisplay() {
  ThreadedDisplayWriter* writer = ThreadedDisplayWriter::Get();
  // The writer may be gone by now, and only an id within its range has a slot. Deregistering comes
  // before Close so that the writer no longer holds a driver whose device is closed.
  if (m_delegate && writer && GetId() >= 0 && GetId() < writer->MaxDisplays()) writer->DeregisterDisplay(m_driver);
  m_driver.Close();
}

bool ZELDisplay::Init(int keepPages) {
  BOOST_ASSERT(m_driver.Open());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memset(m_frame, 0, sizeof m_frame);
  }
  ThreadedDisplayWriter* writer = ThreadedDisplayWriter::Get();
  BOOST_ASSERT(writer != NULL);
  m_delegate = &writer->RegisterDisplay(m_driver);
  m_delegate->KeepPages(keepPages);
  return true;
}

void ZELDisplay::Clear(bool noUpdate) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memset(m_frame, 0, sizeof m_frame);
  }
  if (!noUpdate) Update();
}

void ZELDisplay::FillScreen(bool noUpdate) {
  // Null data counts as all source bits 0, which inversion lights. 64 rows of 128 / 8 = 16 bytes
  // cover the full screen, so nothing is clipped. Blit has released the mutex by the time Update
  // takes it.
  Blit(nullptr, kHeight, kWidth / 8, MRect(0, 0, kWidth, kHeight), true);
  if (!noUpdate) Update();
}

void ZELDisplay::SetFlipped(bool flipped) {
  if (flipped == m_flipped) return;
  FC_TRACE(FC_TRACE_LIFE, "ZEL-UI", "Flipping the display: " << (flipped ? 1 : 0));
  m_flipped = flipped;
  BOOST_ASSERT(m_delegate != NULL);
  // The frame buffer stays as it is; only the delegate learns the new orientation, and the writer
  // is woken to act on it.
  m_delegate->SetFlip(flipped);
  ThreadedDisplayWriter::Get()->Wake();
}

void ZELDisplay::Update() const {
  BOOST_ASSERT(m_delegate != NULL);
  bool wake = false;
  {
    // The frame is handed over under the lock so that no drawing call can change it halfway. Wake
    // follows after the lock is released, so the writer is not signalled while m_mutex is held.
    std::lock_guard<std::mutex> lock(m_mutex);
    wake = m_delegate->TakeFrame(m_driver, m_frame);
  }
  if (wake) ThreadedDisplayWriter::Get()->Wake();
}

// A null bitmap is dark unless inverted, so `on` serves directly as the inverted flag. Coordinates
// off the display are clipped away.
void ZELDisplay::SetPixel(int x, int y, bool on) { Blit(nullptr, 1, 1, MRect(x, y, x + 1, y + 1), on); }

void ZELDisplay::Blit(const uint8_t* data, int rows, int bytesPerRow, const MRect& rect, bool inverted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  BlitLocked(data, rows, bytesPerRow, rect, inverted);
}

void ZELDisplay::BlitLocked(const uint8_t* data, int rows, int bytesPerRow, const MRect& rect, bool inverted) {
  if (rows <= 0 || bytesPerRow <= 0) return;
  const int64_t x0 = rect.left;
  const int64_t y0 = rect.top;
  // The area ends at the nearest of the rectangle, the source data and the display, so neither the
  // bitmap nor m_frame is overrun. The 64-bit sums keep extreme coordinates from overflowing.
  const int64_t xEnd = std::min<int64_t>({rect.right, x0 + int64_t{bytesPerRow} * 8, kWidth});
  const int64_t yEnd = std::min<int64_t>({rect.bottom, y0 + rows, kHeight});
  const int64_t xStart = std::max<int64_t>(x0, 0);
  const int64_t yStart = std::max<int64_t>(y0, 0);
  if (xStart >= xEnd || yStart >= yEnd) return;
  if (!data) {
    // All source bits 0: lit exactly when inverted.
    FillLocked(xStart, yStart, xEnd, yEnd, inverted ? 255 : 0, 0);
    return;
  }
  for (int64_t y = yStart; y < yEnd; ++y) {
    const uint8_t* row = data + (y - y0) * bytesPerRow;
    uint8_t* column = m_frame + (y >> 3) * kWidth;
    const uint8_t bit = static_cast<uint8_t>(1u << (y & 7));
    for (int64_t x = xStart; x < xEnd; ++x) {
      // Source positions count from the unclipped corner, so a bitmap partly off the left edge
      // loses its first columns instead of shifting. With left -3, display column 0 reads dx 3,
      // which is bit 4 of the first byte, as the leftmost pixel is the top bit.
      const int64_t dx = x - x0;
      const bool set = ((row[dx >> 3] >> (7 - (dx & 7))) & 1) != 0;
      // The blit is opaque: a pixel that is not lit is cleared, so the old content does not show
      // through.
      if (set != inverted) {
        column[x] |= bit;
      } else {
        column[x] &= static_cast<uint8_t>(~bit);
      }
    }
  }
}

// pattern: 0 dark, 255 lit, 85 or 170 the checkerboards, anchored so that
// 85 lights the pixels whose distance in x plus y from the anchor corner is
// even. anchor = left + top of the rectangle the pattern belongs to.
void ZELDisplay::FillLocked(int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t pattern, int64_t anchor) {
  // Requires a clipped, non-empty area. Each page changes only the bits in mask: rows 10 to 12
  // (top 10, bottom 13) lie in page 1 with first 2 and last 5, which gives mask 0x1c, and the
  // other five rows of that page are kept.
  for (int64_t page = top >> 3; page <= (bottom - 1) >> 3; ++page) {
    const int64_t first = std::max<int64_t>(top, page * 8) - page * 8;
    const int64_t last = std::min<int64_t>(bottom, page * 8 + 8) - page * 8;
    const uint8_t mask = static_cast<uint8_t>(((0xffu << first) & 0xffu) & (0xffu >> (8 - last)));
    uint8_t* column = m_frame + page * kWidth;
    for (int64_t x = left; x < right; ++x) {
      uint8_t bits = pattern;
      if (pattern == 85 || pattern == 170) {
        // Even rows of a page are its bits 0, 2, 4, 6 (0x55).
        const bool evenRowsLit = ((anchor + x) & 1) == 0;
        // Flipping the row parity from one column to the next makes the checkerboard. For a
        // rectangle at left 3, top 2 the anchor is 5; column 3 gives an even sum, so pattern 85
        // uses 0x55 and lights the corner pixel in row 2.
        bits = evenRowsLit == (pattern == 85) ? 0x55 : 0xaa;
      }
      column[x] = static_cast<uint8_t>((column[x] & ~mask) | (bits & mask));
    }
  }
}

void ZELDisplay::CopyPattern(uint8_t pattern, const MRect& rect) {
  if (pattern != 0 && pattern != 255 && pattern != 85 && pattern != 170) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "ZELDisplay::CopyPattern unsupported pattern:" << static_cast<int>(pattern));
    return;
  }
  const int64_t left = std::max<int64_t>(rect.left, 0);
  const int64_t top = std::max<int64_t>(rect.top, 0);
  const int64_t right = std::min<int64_t>(rect.right, kWidth);
  const int64_t bottom = std::min<int64_t>(rect.bottom, kHeight);
  if (left >= right || top >= bottom) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The anchor uses the unclipped corner, so a checkerboard keeps its phase when part of the
  // rectangle is off the display.
  FillLocked(left, top, right, bottom, pattern, int64_t{rect.left} + rect.top);
}

void ZELDisplay::DrawText(const FCString& text, const MRect& rect, const MFont& font, TextAlign align, bool inverted) {
  int64_t originX = 0;
  if (align == kAlignLeft) {
    originX = int64_t{rect.left} + 1;
  } else if (align == kAlignRight) {
    originX = int64_t{rect.right} - font.GetTextLength(text);
  } else if (align == kAlignCentre) {
    // A text of 40 pixels in a rectangle 100 wide starts 30 pixels in. One wider than the
    // rectangle starts at its left edge and is cut on the right.
    const int64_t half = (std::abs(int64_t{rect.right} - rect.left) - font.GetTextLength(text)) / 2;
    originX = half > 0 ? rect.left + half : rect.left;
  }
  // CopyPattern locks m_mutex itself, so it has to run before the lock below. It fills the whole
  // rectangle, including the parts no glyph covers.
  CopyPattern(inverted ? 255 : 0, rect);
  std::lock_guard<std::mutex> lock(m_mutex);
  CopyBackRenderer renderer(*this, rect, originX, inverted);
  font.RenderText(text, renderer);
}

int ZELDisplay::SetBrightness(int value) {
  FC_TRACE(FC_TRACE_VERBOSE, "ZEL-UI", "ZELDisplay: SetBrightness " << value);
  return m_driver.SetBrightness(value);
}

int ZELDisplay::GetBrightness() {
  const int value = m_driver.GetBrightness();
  FC_TRACE(FC_TRACE_PROTOCOL, "ZEL-UI", "ZELDisplay: GetBrightness " << value);
  return value;
}

void ZELDisplay::DumpScreen(std::ostream& out) const {
  uint8_t frame[platform::kOledPages][platform::kOledColumns];
  // The array is filled as one run of bytes, so pages times columns must equal kFrameBytes.
  // Formatting works on this copy, so slow output does not hold the mutex.
  CopyFrame(&frame[0][0]);
  out << platform::OledTextDump(frame);
}

void ZELDisplay::CopyFrame(uint8_t* out) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memcpy(out, m_frame, sizeof m_frame);
}
