#include "graphics/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_SIZES_H

#include <boost/assert.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace {

// The face ids of FreeType's cache are the board paths themselves.
const char* const kFacePaths[2] = {"/usr/sbin/fonts/Vera.ttf", "/usr/sbin/fonts/VeraIt.ttf"};
constexpr int kMaxSize = 255;

struct CachedGlyph {
  MFont::Glyph glyph;
  std::vector<uint8_t> bits;
};

struct FontState {
  std::mutex mutex;  // guards everything below
  FT_Library library = nullptr;
  FTC_Manager cache = nullptr;
  // Key: (size << 8) | (eType << 16) plus the character; sizes stay below
  // 256, so faces never share a key.
  std::map<uint32_t, CachedGlyph> glyphs;
  bool failureLogged[2] = {false, false};
};

FontState& State() {
  static FontState* state = new FontState;
  return *state;
}

FT_Error LoadFace(FTC_FaceID faceId, FT_Library library, FT_Pointer, FT_Face* face) {
  const char* path = static_cast<const char*>(faceId);
  FC_TRACE(FC_TRACE_DETAIL, "ZEL-UI", "MFont: Loading Face " << path);
  // The lookup that asked for the face logs a failure, once per face.
  return FT_New_Face(library, platform::BoardPath(path).c_str(), 0, face);
}

// Requires the font mutex.
void InitLocked(FontState& s) {
  if (!s.library) {
    BOOST_ASSERT(FT_Init_FreeType(&s.library) == FT_Err_Ok);
  }
  if (!s.cache) {
    BOOST_ASSERT(FTC_Manager_New(s.library, 4, 12, 0, LoadFace, nullptr, &s.cache) == FT_Err_Ok);
  }
}

// Logs a failure of a face once: a missing font would otherwise log every
// character of every text. Requires the font mutex.
bool FirstFailure(FontState& s, int type) {
  if (s.failureLogged[type]) return false;
  s.failureLogged[type] = true;
  return true;
}

// The activated size object of the font, or null. Requires the font mutex.
FT_Size LookupSize(FontState& s, int type, int size) {
  FTC_ScalerRec scaler;
  scaler.face_id = const_cast<char*>(kFacePaths[type]);
  scaler.width = static_cast<FT_UInt>(size);
  scaler.height = static_cast<FT_UInt>(size);
  scaler.pixel = 1;
  scaler.x_res = 0;
  scaler.y_res = 0;
  FT_Size ftsize = nullptr;
  if (FTC_Manager_LookupSize(s.cache, &scaler, &ftsize) != FT_Err_Ok) {
    if (FirstFailure(s, type))
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "Could not create FreeType font face: " << kFacePaths[type]);
    return nullptr;
  }
  if (!ftsize) {
    if (FirstFailure(s, type)) FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "MFont: Render - no size loaded");
    return nullptr;
  }
  if (FT_Activate_Size(ftsize) != FT_Err_Ok) {
    if (FirstFailure(s, type)) FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "MFont: Render - failed to select size");
    return nullptr;
  }
  if (!ftsize->face) {
    if (FirstFailure(s, type)) FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "MFont: Render - no face loaded");
    return nullptr;
  }
  return ftsize;
}

// Renders one character into the face's glyph slot; null on failure.
FT_GlyphSlot Render(FontState& s, int type, FT_Size ftsize, unsigned char c) {
  BOOST_ASSERT(ftsize != NULL);
  FT_Face face = ftsize->face;
  FT_Error error = FT_Load_Char(face, c, FT_LOAD_MONOCHROME | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO);
  if (error) {
    if (FirstFailure(s, type))
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI",
               "MFont: Render - Could not load character " << static_cast<int>(c) << " error code:" << error);
    return nullptr;
  }
  error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
  if (error) {
    if (FirstFailure(s, type))
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "MFont: Render - Could not render glyph error code:" << error);
    return nullptr;
  }
  return face->glyph;
}

void CopyGlyph(FT_GlyphSlot slot, CachedGlyph& out) {
  const FT_Bitmap& bitmap = slot->bitmap;
  const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
  out.bits.resize(static_cast<size_t>(bitmap.rows) * pitch);
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    // A negative pitch means the rows run upwards in memory.
    const unsigned char* src = bitmap.pitch < 0 ? bitmap.buffer + (bitmap.rows - 1 - row) * pitch
                                                : bitmap.buffer + static_cast<size_t>(row) * pitch;
    std::memcpy(out.bits.data() + static_cast<size_t>(row) * pitch, src, static_cast<size_t>(pitch));
  }
  MFont::Glyph& g = out.glyph;
  g.rows = static_cast<int>(bitmap.rows);
  g.width = static_cast<int>(bitmap.width);
  g.pitch = pitch;
  g.bitmap = out.bits.empty() ? nullptr : out.bits.data();
  const FT_Glyph_Metrics& m = slot->metrics;
  g.metricWidth = m.width;
  g.metricHeight = m.height;
  g.horiBearingX = m.horiBearingX;
  g.horiBearingY = m.horiBearingY;
  g.horiAdvance = m.horiAdvance;
  g.vertBearingX = m.vertBearingX;
  g.vertBearingY = m.vertBearingY;
  g.vertAdvance = m.vertAdvance;
}

bool SetTight(unsigned char c) { return c == 'V' || c == 'W' || c == 'v' || c == 'w' || c == 'y'; }

class MeasureOnly : public MFont::CharRendererDelegate {
 public:
  void RenderChar(const MFont::Glyph&, int, int) override {}
};

}  // namespace

MFont::MFont(eType type) : m_type(type == kItalic ? kItalic : kRegular) {
  FontState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  InitLocked(s);
}

int MFont::RenderText(const FCString& text, CharRendererDelegate& renderer) const {
  FontState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  InitLocked(s);
  const int type = m_type == kItalic ? 1 : 0;
  if (size < 1 || size > kMaxSize) {
    if (!text.empty() && FirstFailure(s, type))
      FC_TRACE(FC_TRACE_ERROR, "ZEL-UI", "MFont: RenderText - unsupported size " << size);
    return 1;
  }
  const uint32_t base = (static_cast<uint32_t>(size) << 8) | (static_cast<uint32_t>(type) << 16);
  FT_Size ftsize = nullptr;
  bool lookedUp = false;
  long pen = 0;
  for (unsigned char c : text) {
    auto it = s.glyphs.find(base | c);
    if (it == s.glyphs.end()) {
      // One size lookup per text: a face that failed once in this text is
      // not opened again for each of its characters.
      if (!lookedUp) {
        ftsize = LookupSize(s, type, size);
        lookedUp = true;
      }
      FT_GlyphSlot slot = ftsize ? Render(s, type, ftsize, c) : nullptr;
      if (!slot) continue;  // skipped: takes no room (logged once per face above)
      it = s.glyphs.emplace(base | c, CachedGlyph()).first;
      CopyGlyph(slot, it->second);
    }
    const Glyph& g = it->second.glyph;
    const long next = SetTight(c) ? pen + 64L * g.width : pen + g.horiAdvance;
    renderer.RenderChar(g, static_cast<int>((pen + 64) >> 6), static_cast<int>((next + 64) >> 6));
    pen = next;
  }
  return static_cast<int>((pen + 64) >> 6);
}

int MFont::GetTextLength(const FCString& text) const {
  MeasureOnly measure;
  return RenderText(text, measure);
}

const char* MFont::FacePath(eType type) { return kFacePaths[type == kItalic ? 1 : 0]; }

size_t MFont::CachedGlyphCount() {
  FontState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.glyphs.size();
}

void MFont::ResetForTests() {
  FontState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.glyphs.clear();
  if (s.cache) FTC_Manager_Done(s.cache);
  s.cache = nullptr;
  if (s.library) FT_Done_FreeType(s.library);
  s.library = nullptr;
  s.failureLogged[0] = s.failureLogged[1] = false;
}
