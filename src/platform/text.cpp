// The default font and text drawing.
//
// The font is chosen once, when the kit starts: "ＭＳ ゴシック" (or "MS Gothic")
// where installed, else IPAGothic, which shares its metrics, else any
// fixed-pitch face with Japanese coverage. It is scaled so that ascent plus
// descent (the character cell) is 16 pixels, drawn without antialiasing and
// with the face's own hinting, and emboldened to weight 600 when the face has
// no such weight (Cairo's synthetic bold, as Windows does it for a face
// without a bold weight). Characters are placed on a fixed pitch taken from
// the Shift-JIS text itself: 8 pixels for a one-byte character, 16 for a
// two-byte one, whatever the glyph's own advance.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit.h"
#include "kit_internal.h"

namespace {

constexpr int kCellHeight = 16;
constexpr int kHalfWidth = 8;
constexpr std::size_t kFormatBuffer = 1024;
constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------
// Shift-JIS (code page 932)

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

struct Character {
  char32_t code;
  int bytes;  // 1 or 2: the width is bytes * 8 pixels
};

// Converts one two-byte character; U+FFFD when iconv has no mapping for it.
char32_t DecodePair(unsigned char lead, unsigned char trail) {
  static iconv_t cd = iconv_open("UTF-32LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return kReplacement;
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  unsigned char out[8] = {};
  char* src = in;
  std::size_t src_left = sizeof in;
  char* dst = reinterpret_cast<char*>(out);
  std::size_t dst_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  if (done == static_cast<std::size_t>(-1) || src_left != 0 || dst_left != 4) return kReplacement;
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
}

// Splits Shift-JIS text into characters. Every byte is consumed exactly once:
// a lead byte without a valid trail byte, and the bytes code page 932 leaves
// unassigned, each become one U+FFFD.
std::vector<Character> DecodeShiftJis(const char* text, std::size_t length) {
  std::vector<Character> chars;
  chars.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      chars.push_back({b, 1});
      i += 1;
    } else if (b >= 0xA1 && b <= 0xDF) {  // half-width katakana
      chars.push_back({static_cast<char32_t>(0xFF61 + (b - 0xA1)), 1});
      i += 1;
    } else if (IsLeadByte(b) && i + 1 < length && IsTrailByte(s[i + 1])) {
      chars.push_back({DecodePair(b, s[i + 1]), 2});
      i += 2;
    } else {
      chars.push_back({kReplacement, 1});
      i += 1;
    }
  }
  return chars;
}

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The length of the longest prefix of `text` (at most `limit` bytes) that
// does not end in the middle of a two-byte character.
std::size_t WholeCharacters(const char* text, std::size_t limit) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < limit) {
    const std::size_t step = IsLeadByte(s[i]) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// ---------------------------------------------------------------------------
// The font

struct Font {
  cairo_font_face_t* face = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
  int baseline = 14;  // pixels from the cell's top
  std::array<unsigned long, 128> ascii_glyphs{};
  // A Cairo context over the current target, kept while the target stays.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  kit::PixelBuffer buffer;
};
Font* g_font = nullptr;

bool HasFamily(FcPattern* font, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  return false;
}

// The best match for `family`, or nullptr when fontconfig would only put
// another family in its place.
FcPattern* MatchFamily(const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_DEMIBOLD);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* file = nullptr;
  if (font &&
      (!HasFamily(font, family) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)) {
    FcPatternDestroy(font);
    font = nullptr;
  }
  return font;
}

// Any scalable fixed-pitch (or dual-width) face covering Japanese, the one
// closest to weight 600 and, among equals, the first by file name.
FcPattern* MatchAnyFixedPitchJapanese() {
  FcPattern* pattern = FcPatternCreate();
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddLangSet(pattern, FC_LANG, langs);
  FcLangSetDestroy(langs);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_SPACING, FC_WEIGHT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPattern* best = nullptr;
  double best_distance = 0;
  std::string best_file;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* f = set->fonts[i];
    int spacing = FC_PROPORTIONAL;
    FcChar8* file = nullptr;
    if (FcPatternGetInteger(f, FC_SPACING, 0, &spacing) != FcResultMatch ||
        (spacing != FC_MONO && spacing != FC_DUAL) ||
        FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    double weight = FC_WEIGHT_REGULAR;
    FcPatternGetDouble(f, FC_WEIGHT, 0, &weight);
    const double distance = std::fabs(weight - FC_WEIGHT_DEMIBOLD);
    const std::string name = reinterpret_cast<const char*>(file);
    if (!best || distance < best_distance || (distance == best_distance && name < best_file)) {
      best = f;
      best_distance = distance;
      best_file = name;
    }
  }
  FcPattern* font = nullptr;
  if (best) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    font = FcFontRenderPrepare(nullptr, pattern, best);
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(pattern);
  return font;
}

void SetBool(FcPattern* p, const char* object, FcBool value) {
  FcPatternDel(p, object);
  FcPatternAddBool(p, object, value);
}

cairo_scaled_font_t* ScaledFont(cairo_font_face_t* face, double em_pixels) {
  cairo_matrix_t font_matrix;
  cairo_matrix_t ctm;
  cairo_matrix_init_scale(&font_matrix, em_pixels, em_pixels);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(scaled);
    return nullptr;
  }
  return scaled;
}

void ReleaseTargetContext(Font* f) {
  if (f->cr) cairo_destroy(f->cr);
  if (f->surface) cairo_surface_destroy(f->surface);
  f->cr = nullptr;
  f->surface = nullptr;
  f->buffer = {};
}

cairo_t* ContextFor(Font* f, const kit::PixelBuffer& t) {
  const kit::PixelBuffer& c = f->buffer;
  if (f->cr && c.pixels == t.pixels && c.width == t.width && c.height == t.height &&
      c.stride == t.stride)
    return f->cr;
  ReleaseTargetContext(f);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(t.pixels), CAIRO_FORMAT_RGB24, t.width, t.height, t.stride);
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_scaled_font(cr, f->scaled);
  f->surface = surface;
  f->cr = cr;
  f->buffer = t;
  return cr;
}

}  // namespace

namespace kit {

bool OpenDefaultFont(std::string* error) {
  CloseDefaultFont();
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!FcInit()) return fail("no usable font: fontconfig could not be set up");

  FcPattern* font = nullptr;
  for (const char* family : {"ＭＳ ゴシック", "MS Gothic", "IPAGothic"}) {
    font = MatchFamily(family);
    if (font) break;
  }
  if (!font) font = MatchAnyFixedPitchJapanese();
  if (!font)
    return fail(
        "no usable font: neither MS Gothic, IPAGothic nor any fixed-pitch Japanese font is "
        "installed");

  // Weight 600: a face lighter than that is emboldened.
  double weight = FC_WEIGHT_REGULAR;
  FcPatternGetDouble(font, FC_WEIGHT, 0, &weight);
  SetBool(font, FC_EMBOLDEN, weight < FC_WEIGHT_DEMIBOLD ? FcTrue : FcFalse);
  SetBool(font, FC_ANTIALIAS, FcFalse);
  SetBool(font, FC_HINTING, FcTrue);
  SetBool(font, FC_AUTOHINT, FcFalse);
  SetBool(font, FC_EMBEDDED_BITMAP, FcTrue);
  FcPatternDel(font, FC_HINT_STYLE);
  FcPatternAddInteger(font, FC_HINT_STYLE, FC_HINT_FULL);

  auto* f = new Font;
  f->face = cairo_ft_font_face_create_for_pattern(font);
  FcPatternDestroy(font);
  if (cairo_font_face_status(f->face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(f->face);
    delete f;
    return fail("no usable font: the font could not be opened");
  }

  // The em size that makes ascent plus descent 16 pixels.
  cairo_scaled_font_t* probe = ScaledFont(f->face, kCellHeight);
  FT_Face ft = probe ? cairo_ft_scaled_font_lock_face(probe) : nullptr;
  if (!ft) {
    if (probe) cairo_scaled_font_destroy(probe);
    cairo_font_face_destroy(f->face);
    delete f;
    return fail("no usable font: the font file could not be read");
  }
  const double units = ft->ascender - ft->descender;
  double em = kCellHeight;
  if (units > 0) {
    em = kCellHeight * ft->units_per_EM / units;
    f->baseline = static_cast<int>(std::lround(kCellHeight * ft->ascender / units));
  }
  for (unsigned c = 0; c < f->ascii_glyphs.size(); ++c)
    f->ascii_glyphs[c] = FT_Get_Char_Index(ft, c);
  cairo_ft_scaled_font_unlock_face(probe);
  cairo_scaled_font_destroy(probe);

  f->scaled = ScaledFont(f->face, em);
  if (!f->scaled) {
    cairo_font_face_destroy(f->face);
    delete f;
    return fail("no usable font: the font could not be scaled");
  }
  g_font = f;
  return true;
}

void CloseDefaultFont() {
  if (!g_font) return;
  ReleaseTargetContext(g_font);
  cairo_scaled_font_destroy(g_font->scaled);
  cairo_font_face_destroy(g_font->face);
  delete g_font;
  g_font = nullptr;
}

std::string ShiftJisToUtf8(const char* text) {
  std::string out;
  if (!text) return out;
  for (const Character& c : DecodeShiftJis(text, std::char_traits<char>::length(text)))
    AppendUtf8(&out, c.code);
  return out;
}

}  // namespace kit

int DrawTextFormatted(int x, int y, ColorValue colour, const char* format, ...) {
  kit::WaitWhileInactive();
  const kit::PixelBuffer t = kit::CurrentTarget();
  if (!t.pixels || !g_font || !format) return -1;

  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return -1;
  std::size_t length = static_cast<std::size_t>(written);
  if (length >= sizeof buffer) length = WholeCharacters(buffer, sizeof buffer - 1);

  // Only characters whose cell comes near the target go to Cairo, whose
  // coordinates must stay small; the pen runs in 64 bits.
  const std::vector<Character> chars = DecodeShiftJis(buffer, length);
  std::vector<cairo_glyph_t> glyphs;
  glyphs.reserve(chars.size());
  const std::int64_t top = y;
  const std::int64_t margin = 2 * kCellHeight;
  if (top + kCellHeight + margin <= 0 || top - margin >= t.height) return 0;
  std::int64_t pen = x;
  std::int64_t first_x = 0;
  std::int64_t last_x = 0;
  bool any_near = false;
  FT_Face ft = nullptr;
  for (const Character& c : chars) {
    const std::int64_t width = std::int64_t{kHalfWidth} * c.bytes;
    const bool near = pen + width + margin > 0 && pen - margin < t.width;
    if (near) {
      if (!any_near) first_x = pen;
      any_near = true;
      last_x = pen + width;
    }
    if (near && c.code >= 0x20 && c.code != 0x7F) {
      unsigned long index = 0;
      if (c.code < g_font->ascii_glyphs.size()) {
        index = g_font->ascii_glyphs[c.code];
      } else {
        if (!ft) ft = cairo_ft_scaled_font_lock_face(g_font->scaled);
        if (ft) index = FT_Get_Char_Index(ft, c.code);
      }
      glyphs.push_back(
          {index, static_cast<double>(pen), static_cast<double>(top + g_font->baseline)});
    }
    pen += width;
  }
  if (ft) cairo_ft_scaled_font_unlock_face(g_font->scaled);
  if (glyphs.empty()) return 0;

  cairo_t* cr = ContextFor(g_font, t);
  if (!cr) return -1;
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       (colour & 0xFF) / 255.0);
  // A few glyphs of the fallback faces reach a pixel beyond the cell (IPAGothic's
  // '|' rises one row above it); the text keeps to its cells.
  cairo_save(cr);
  cairo_rectangle(cr, static_cast<double>(first_x), static_cast<double>(top),
                  static_cast<double>(last_x - first_x), kCellHeight);
  cairo_clip(cr);
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  cairo_restore(cr);
  cairo_surface_flush(g_font->surface);

  // Cairo writes 0xFF into the unused top byte of the pixels it sets; the
  // back buffer keeps that byte 0. The text kept to its cells.
  const auto x0 = static_cast<int>(std::max<std::int64_t>(first_x, 0));
  const auto x1 = static_cast<int>(std::min<std::int64_t>(last_x, t.width));
  const auto y0 = static_cast<int>(std::max<std::int64_t>(top, 0));
  const auto y1 = static_cast<int>(std::min<std::int64_t>(top + kCellHeight, t.height));
  for (int row = y0; row < y1; ++row) {
    std::uint32_t* p = t.row(row);
    for (int col = x0; col < x1; ++col) p[col] &= 0x00FFFFFFu;
    if (t.drawn && x0 < x1) t.drawn->Mark(row, x0, x1);
  }
  kit::TargetDrawn();
  return 0;
}
