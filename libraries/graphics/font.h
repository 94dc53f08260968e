// Text in the display's fonts: FreeType renders each character once per
// (size, face) into a one-bit bitmap that is cached for the life of the
// process; measuring and drawing then call no FreeType function.
//
// A text is a string of bytes, each one character (its Latin-1 code point);
// multi-byte encodings are not decoded. Faces are the font files
// "/usr/sbin/fonts/Vera.ttf" (eType 0) and "/usr/sbin/fonts/VeraIt.ttf"
// (eType 1), opened through the board path. Sizes are pixel heights from 1
// to 255; a character that cannot be rendered (a missing font file, a size
// out of range) is skipped and logged once per face: nothing is drawn for it
// and it takes no room, so a text in a missing face measures 1.
// Thread rules: all fonts share one lock, held while a text is rendered and
// while its renderer runs; a renderer must not render text itself. Lock
// order: a display's lock, then the font lock.
#pragma once

#include <cstdint>

#include "twfc/fcstring.h"

class MFont {
 public:
  enum eType { kRegular = 0, kItalic = 1 };

  // One rendered character: a copy of FreeType's bitmap (rows x pitch bytes,
  // most significant bit leftmost) and its metrics in 26.6 fixed point.
  struct Glyph {
    int rows = 0;
    int width = 0;  // pixels
    int pitch = 0;  // bytes per row
    const uint8_t* bitmap = nullptr;
    long metricWidth = 0;
    long metricHeight = 0;
    long horiBearingX = 0;
    long horiBearingY = 0;
    long horiAdvance = 0;
    long vertBearingX = 0;
    long vertBearingY = 0;
    long vertAdvance = 0;
  };

  // Called once per character with its glyph and its columns [startX,
  // endX) relative to the text's origin.
  class CharRendererDelegate {
   public:
    virtual ~CharRendererDelegate() = default;
    virtual void RenderChar(const Glyph& glyph, int startX, int endX) = 0;
  };

  explicit MFont(eType type = kRegular);

  // Size 0 until set; users set it before drawing.
  int size = 0;

  eType GetType() const { return m_type; }
  void SetType(eType type) { m_type = type; }

  // Renders the text character by character; returns its width in pixels:
  // one more than its whole advances (an empty text measures 1), with the
  // first glyph starting at x = 1. 'V', 'W', 'v', 'w' and 'y' advance by
  // their inked width only.
  int RenderText(const FCString& text, CharRendererDelegate& renderer) const;
  int GetTextLength(const FCString& text) const;

  // The board path of a face's file.
  static const char* FacePath(eType type);
  // Rendered characters cached so far.
  static size_t CachedGlyphCount();
  // Drops FreeType, its cache and every cached character, as at start-up.
  // Tests and benchmarks only; no text may be rendered meanwhile.
  static void ResetForTests();

 private:
  eType m_type;
};
