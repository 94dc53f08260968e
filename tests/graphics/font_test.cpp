/*
 * Checks how MFont measures, renders and caches characters. Expected widths come from FreeType
 * itself, loaded a second time without the cache, so the tests hold for the installed font file
 * and not for fixed numbers. A recording delegate takes the place of the display and keeps each
 * glyph with its start and end column. Text that cannot be measured gives 1, the same as empty
 * text.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "graphics_fixture.h"
#include "support/trace_capture.h"

namespace {

using graphics_test::GraphicsTest;

struct Char {
  MFont::Glyph glyph;
  int startX;
  int endX;
};

class Recorder : public MFont::CharRendererDelegate {
 public:
  void RenderChar(const MFont::Glyph& glyph, int startX, int endX) override { chars.push_back({glyph, startX, endX}); }
  std::vector<Char> chars;
};

// What FreeType itself says of one character of a face, without our cache.
struct Reference {
  long advance = 0;
  int width = 0;
};
// On any failure the values stay 0, which is why tests assert a positive value before relying on
// them. The face is released before the library that owns it.
Reference FreeTypeReference(const std::string& file, int size, unsigned long code) {
  Reference r;
  FT_Library library;
  if (FT_Init_FreeType(&library)) return r;
  FT_Face face;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(size), static_cast<FT_UInt>(size));
    if (FT_Load_Char(face, code, FT_LOAD_MONOCHROME | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0) {
      r.advance = face->glyph->metrics.horiAdvance;
      r.width = static_cast<int>(face->glyph->bitmap.width);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return r;
}

class FontTest : public GraphicsTest {
 protected:
  MFont Font(int size, MFont::eType type = MFont::kRegular) {
    MFont font(type);
    font.size = size;
    return font;
  }
  std::string Vera() { return std::string(graphics_test::kFontDir) + "Vera.ttf"; }
};

TEST_F(FontTest, MeasuresByAdvancesPlusOne) {
  const MFont font = Font(12);
  EXPECT_EQ(font.GetTextLength(""), 1);

  const Reference a = FreeTypeReference(Vera(), 12, 'A');
  ASSERT_GT(a.advance, 0);
  // Advances are in 1/64 pixel, so adding 64 adds one pixel before the shift drops the fraction.
  // An advance of 512 would give 576 >> 6 = 9.
  EXPECT_EQ(font.GetTextLength("A"), static_cast<int>((a.advance + 64) >> 6));

  Recorder recorder;
  // The advances are summed before the shift, so fractions of a pixel add up over the text instead
  // of being lost at each letter.
  EXPECT_EQ(font.RenderText("AA", recorder), static_cast<int>((2 * a.advance + 64) >> 6));
  ASSERT_EQ(recorder.chars.size(), 2u);
  EXPECT_EQ(recorder.chars[0].startX, 1);  // the first glyph starts one pixel in
  EXPECT_EQ(recorder.chars[0].endX, recorder.chars[1].startX);
}

TEST_F(FontTest, TightLettersAdvanceByTheirInkedWidth) {
  const MFont font = Font(12);
  const Reference v = FreeTypeReference(Vera(), 12, 'V');
  const Reference w = FreeTypeReference(Vera(), 12, 'W');
  ASSERT_GT(v.width, 0);
  EXPECT_EQ(font.GetTextLength("VW"), v.width + w.width + 1);
  // Guards the check above: if both rules gave the same length for this font, it could not tell
  // them apart.
  EXPECT_NE(font.GetTextLength("VW"), static_cast<int>((v.advance + w.advance + 64) >> 6));
  for (const char* tight : {"v", "w", "y"}) {
    const Reference r = FreeTypeReference(Vera(), 12, static_cast<unsigned char>(tight[0]));
    EXPECT_EQ(font.GetTextLength(tight), r.width + 1) << tight;
  }
}

TEST_F(FontTest, FacesAndSizesKeepTheirOwnGlyphs) {
  const size_t before = MFont::CachedGlyphCount();
  Recorder regular, italic, eleven;
  Font(12).RenderText("l", regular);
  Font(12, MFont::kItalic).RenderText("l", italic);
  Font(11).RenderText("l", eleven);
  // The same letter adds three entries, for 12 regular, 12 italic and 11 regular, so both face and
  // size belong to the key.
  EXPECT_EQ(MFont::CachedGlyphCount(), before + 3);
  ASSERT_EQ(regular.chars.size(), 1u);
  ASSERT_EQ(italic.chars.size(), 1u);
  // The italic l leans: its bitmap is wider than the upright one.
  EXPECT_GT(italic.chars[0].glyph.width, regular.chars[0].glyph.width);
  EXPECT_NE(eleven.chars[0].glyph.horiBearingY, regular.chars[0].glyph.horiBearingY);

  // Measuring and drawing again use the cache.
  Font(12).GetTextLength("l");
  Font(12, MFont::kItalic).GetTextLength("l");
  EXPECT_EQ(MFont::CachedGlyphCount(), before + 3);
}

// The byte e9 is negative where char is signed, and it must still be looked up as character 233.
TEST_F(FontTest, ByteAbove127IsItsLatin1Character) {
  Recorder e, eAcute;
  Font(14).RenderText("e", e);
  Font(14).RenderText("\xe9", eAcute);
  ASSERT_EQ(eAcute.chars.size(), 1u);
  const Reference r = FreeTypeReference(Vera(), 14, 0xe9);
  EXPECT_EQ(eAcute.chars[0].glyph.horiAdvance, r.advance);
  // The accent stands above the plain letter.
  EXPECT_GT(eAcute.chars[0].glyph.horiBearingY, e.chars[0].glyph.horiBearingY);
  EXPECT_GT(eAcute.chars[0].glyph.rows, e.chars[0].glyph.rows);
}

TEST_F(FontTest, SizesOutOfRangeMeasureOne) {
  for (int size : {0, -3, 256, 100000}) EXPECT_EQ(Font(size).GetTextLength("Hello"), 1) << size;
  // A size that cannot be cached apart from a valid one never reads its glyphs.
  EXPECT_EQ(Font(257).GetTextLength("l"), 1);
}

TEST_F(FontTest, MissingFileMeasuresOneAndLogsOnce) {
  std::filesystem::remove(Path("/usr/sbin/fonts/Vera.ttf"));
  // Drops faces and glyphs held so far, so the font has to be opened again and the missing file is
  // noticed.
  MFont::ResetForTests();
  TraceCapture capture(FC_TRACE_ERROR);
  const MFont font = Font(12);
  EXPECT_EQ(font.GetTextLength("Hello"), 1);
  EXPECT_EQ(font.GetTextLength("World"), 1);
  {
    ZELDisplay display(0);
    display.DrawText("Hello", MRect(0, 0, 128, 16), font, MDisplay::kAlignLeft, false);
    EXPECT_EQ(LitCount(display, MRect(0, 0, 128, 64)), 0);
  }
  // The italic face is there and still works.
  EXPECT_GT(Font(12, MFont::kItalic).GetTextLength("Hello"), 1);
  // Two measurements and one drawing needed the missing file, yet only one line may name it, so
  // the failure must be remembered.
  EXPECT_EQ(capture.LinesWith("Vera.ttf").size(), 1u) << capture.Text();
}

}  // namespace
