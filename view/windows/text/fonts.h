// font! objects as native fonts. A font's native form is a record in the
// handle registry (kind "font"): a Pango description with what Pango keeps
// apart from it (the angle, underline, strike-through, the antialias
// choice) and the pixel height a window of the font's DPI would use. A
// font object's `state` holds three handles to such records: the font at
// the current DPI, the font as text layouts take it (made by the first
// layout that asks), and the font at 96 DPI.
//
// Widgets take a face's font with face_font(): the description to lay out
// their text with. Nothing here keeps a pointer to a cell.
#pragma once
#include <cstdint>
#include <string>

#include "memory/cell.h"
#include "view/windows/colour.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace vum::view::gui {

// Antialias choices as the font asks for them.
enum Quality : int32_t { quality_default = 0, quality_antialiased = 4, quality_cleartype = 5 };

struct FontRecord {
    PangoFontDescription* description = nullptr;  // owned; size in points
    int32_t height = 0;  // -(points x dpi / 72), whole pixels
    int32_t angle = 0;   // tenths of a degree
    bool underline = false;
    bool strike = false;
    int32_t quality = quality_default;
    std::string name;    // the family asked for, at most 31 characters
    ~FontRecord();
};

// The largest size text is drawn at, in points: larger sizes ask the
// font rasteriser for glyphs it cannot make.
constexpr int32_t largest_font_points = 10000;

// The longest family name kept, in characters.
constexpr int32_t font_name_limit = 31;

// The font's fields read into a record (no registry slot): name (the
// default family when it is no non-empty string), size (the default size
// unless an integer above 0), style words, angle, anti-alias?, at the DPI.
void describe_font(const Cell* font, int32_t dpi, FontRecord* out);

// The record a font handle! holds, null for anything else.
FontRecord* font_record(const Cell* handle);

// Makes the font's records and keeps them in its `state` (a new block of
// three when it is not one): with `scaled` the current DPI's (value 1),
// the 96-DPI one (value 3) always. Returns value 1 or 3 as asked, or null
// when `font` is no object. The face (null for none) is recorded as a user
// of the font in its `parent` block.
FontRecord* make_font(const Cell* face, const Cell* font, bool scaled);

// The font's current-DPI record: the one in its state, else a new one.
FontRecord* font_of(const Cell* face, const Cell* font);

// Releases the font's records and sets its `state` to none.
void free_font(const Cell* font);

// What text of a face is laid out with: the description of its `font`
// object's layout record (state value 2, made with the font's records
// when missing), or the default GUI font's. Good until the font changes.
const PangoFontDescription* face_font(const Cell* face);

// The default GUI font, also before the backend started.
const PangoFontDescription* default_text_font();

// The font object's `color` as a colour: false when it holds no tuple.
bool font_colour(const Cell* font, Colour* out);

// Bumped whenever a font is made again: text laid out before then is laid
// out again before its next measure.
uint64_t font_generation();
// The registry kind of text layouts' handles (text-layout.cpp), kept with
// the fonts' state; 0 until registered.
int32_t& layout_kind_id();

// The finalizer of the registry's "font" kind.
void delete_font_record(void* data);

}  // namespace vum::view::gui
