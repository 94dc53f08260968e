// The beltpack's 128 x 64 OLED as an MDisplay: a one-bit frame buffer of 8
// pages x 128 columns (pixel (x, y) is bit y & 7 of byte (y >> 3) * 128 + x,
// a set bit lit) that Update hands to the display writer page by page.
// Thread rules: as MDisplay. The display writer must exist
// (ThreadedDisplayWriter::Create) before a display is constructed.
#pragma once

#include <iosfwd>
#include <mutex>

#include "graphics/mdisplay.h"
#include "graphics/zeldisplaydriver.h"

class ZELThreadedDisplayDelegate;

class ZELDisplay : public MDisplay {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;
  static constexpr int kFrameBytes = 1024;

  explicit ZELDisplay(int id);
  // keepPages >= 1 leaves the first keepPages pages of the device showing
  // what they show until this display draws there (an overlay in the lower
  // half of a picture).
  ZELDisplay(int id, int keepPages);
  ~ZELDisplay() override;
  ZELDisplay(const ZELDisplay&) = delete;
  ZELDisplay& operator=(const ZELDisplay&) = delete;

  // Opens the device (fatal when it cannot be opened: the station needs its
  // display), clears the frame and registers with the writer.
  bool Init(int keepPages);

  int GetId() const override { return m_driver.GetId(); }
  void Clear(bool noUpdate) override;
  void SetFlipped(bool flipped) override;
  void Update() const override;
  void SetPixel(int x, int y, bool on) override;
  void Blit(const uint8_t* data, int rows, int bytesPerRow, const MRect& rect, bool inverted) override;
  void CopyPattern(uint8_t pattern, const MRect& rect) override;
  void DrawText(const FCString& text, const MRect& rect, const MFont& font, TextAlign align, bool inverted) override;
  int SetBrightness(int value) override;
  int GetBrightness() override;

  // Lights every pixel (front-panel test).
  void FillScreen(bool noUpdate);
  // 64 lines "C<y>:" (y in two columns) and 128 characters, '#' lit and ' '
  // dark.
  void DumpScreen(std::ostream& out) const;
  // A copy of the frame buffer (1024 bytes).
  void CopyFrame(uint8_t* out) const;
  bool IsFlipped() const { return m_flipped; }

 private:
  friend class CopyBackRenderer;
  // The painting primitives; require m_mutex.
  void BlitLocked(const uint8_t* data, int rows, int bytesPerRow, const MRect& rect, bool inverted);
  void FillLocked(int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t pattern, int64_t anchor);

  ZELThreadedDisplayDelegate* m_delegate = nullptr;
  ZELDisplayDriver m_driver;
  uint8_t m_frame[kFrameBytes] = {};
  mutable std::mutex m_mutex;  // guards m_frame
  bool m_flipped = false;
};
