// The one-bit display that widgets paint into, and its rectangles.
//
// Coordinates are pixels, x from 0 (left) to 127, y from 0 (top) to 63.
// Painting colours are byte patterns: 0 dark, 255 lit, 170 and 85 the two
// complementary checkerboards (grey). Every pixel operation is clipped to the
// display and to its rectangle: callers may pass rectangles that reach past
// any edge, and only pixels inside the display change.
// Thread rules: painting takes the display's own lock per call; one display
// is painted and updated from one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "twfc/fcstring.h"

class MFont;

// A rectangle with exclusive right and bottom edges: (x, y) is inside when
// left <= x < right and top <= y < bottom.
struct MRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 1;
  int32_t bottom = 1;

  MRect() = default;
  MRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  void Set(int32_t l, int32_t t, int32_t r, int32_t b) { left = l, top = t, right = r, bottom = b; }
  // Adds the four values to the four fields.
  void Offset(int32_t dl, int32_t dt, int32_t dr, int32_t db) { left += dl, top += dt, right += dr, bottom += db; }
  // Moves each edge inwards by its value (negative values widen).
  void Inset(int32_t dl, int32_t dt, int32_t dr, int32_t db) { left += dl, top += dt, right -= dr, bottom -= db; }
  bool operator==(const MRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const MRect& o) const { return !(*this == o); }
};

class MDisplay {
 public:
  // Where DrawText places a text in its rectangle: left (one pixel in),
  // ending at the right edge, or centred; any other value starts at x = 0.
  enum TextAlign : int { kAlignLeft = 1, kAlignRight = 2, kAlignCentre = 3 };

  virtual ~MDisplay() = default;
  // Index of the display on the board (0 on a beltpack).
  virtual int GetId() const = 0;
  // Darkens every pixel; hands the frame to the device unless noUpdate.
  virtual void Clear(bool noUpdate) = 0;
  // Turns the picture on the device by 180 degrees (or back).
  virtual void SetFlipped(bool flipped) = 0;
  // Hands the pages that changed since the last Update to the device; never
  // waits for the device.
  virtual void Update() const = 0;
  virtual void SetPixel(int x, int y, bool on) = 0;
  // Draws a one-bit image (rows of bytesPerRow bytes, most significant bit
  // leftmost; null data means all bits 0) with its top-left corner at
  // (rect.left, rect.top): a bit equal to `inverted` darkens its pixel, any
  // other bit lights it. Drawing stops at rect.right, rect.bottom, after
  // `rows` rows, after bytesPerRow * 8 columns and at the display's edges.
  virtual void Blit(const uint8_t* data, int rows, int bytesPerRow, const MRect& rect, bool inverted) = 0;
  // Fills the rectangle with a pattern (0, 255, 85 or 170; others are
  // logged and ignored). The checkerboards start at the rectangle's corner.
  virtual void CopyPattern(uint8_t pattern, const MRect& rect) = 0;
  // Fills the rectangle with the background (lit when inverted) and draws
  // the text on it in the font, its baseline at four fifths of the
  // rectangle's height, cut at the rectangle's right edge.
  virtual void DrawText(const FCString& text, const MRect& rect, const MFont& font, TextAlign align, bool inverted) = 0;
  // The device's brightness; GetBrightness answers -1 when the device cannot
  // say (callers read it as not dimmed).
  virtual int SetBrightness(int value) = 0;
  virtual int GetBrightness() = 0;

  // Frames of labels and level bars are lit while set, dark when clear.
  bool lit = true;
};
