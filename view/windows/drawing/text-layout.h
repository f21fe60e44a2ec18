// Text layouts: Pango layouts on our font map, drawn with PangoCairo. The
// `text` command of the draw dialect lays out a plain string in the
// session's font, or a face (rich-text above all) from its text, font,
// para, size, tabs, line spacing and the styled ranges of its data; the
// metric queries of text-box-metrics ask the same layouts.
//
// Indexes: the language counts characters, Pango UTF-8 bytes. The text a
// layout holds has exactly one code point per character (a character that
// is no Unicode scalar value is laid out as U+FFFD), and every range, hit
// test and caret query goes through byte_of_char and char_of_byte, which
// clamp an index past either end.
//
// Sizes: a layout made at a resolution of 96 dots per inch measures in
// logical units; a drawing lays out at 96 times its session's scale.
// Hinting and hinted metrics are off and antialiasing grey, so the same
// text gives the same pixels everywhere.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory/cell.h"
#include "view/windows/colour.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace vum::view::text {

// A string's characters as UTF-8, one code point each.
std::string utf8_of(const Cell* string);
// The byte offset of a 0-based character index, clamped to the text.
int32_t byte_of_char(const std::string& utf8, int64_t index);
// The 0-based character index of the character a byte offset falls in,
// clamped to the text.
int32_t char_of_byte(const std::string& utf8, int64_t byte);

struct Backdrop {
    int32_t start, end;  // bytes
    gui::Colour colour;
};

struct Layout {
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout();

    PangoLayout* layout = nullptr;
    std::string text;
    std::vector<Backdrop> backdrops;
    double dx = 0, dy = 0;  // where the layout's corner sits in its box (alignment Pango has not done)
    double resolution = 96;
    uint64_t generation = 0;  // the fonts' generation it was made in
    // Drawn a paragraph at a time, each laid out alone, as one layout of
    // the whole text draws it (Pango lays out a text of many paragraphs in
    // time that grows with the square of their number).
    bool by_paragraphs = false;
    bool fixed_line_height = false;  // the face gives its lines' height
};

// A plain string's layout in a font (the default GUI font for null), with
// no box, underlined or struck through as asked. Null when no font map
// could be made.
std::unique_ptr<Layout> plain_layout(const std::string& utf8, const PangoFontDescription* font, bool underline,
                                     bool strike, double resolution);

// The layout of a face. A face with a `handles` field keeps it there (a
// block of four: the layout's handle!, a copy of the text, a spare value,
// and the logic that asks for a new layout, set false here); one without
// gets it in `temporary`. `bad` gets the 0-based index in `data` of a
// value that is no style (the styles before it are applied), -1 when all
// are. Null when the face's text is no string or no font map could be
// made.
Layout* face_layout(const Cell* face, double resolution, std::unique_ptr<Layout>* temporary, int32_t* bad);

// The layout kept in a face's `handles`, when that holds one made at the
// resolution and is not asked to be made again.
Layout* kept_layout(const Cell* face, double resolution);

// Paints the backdrops, then the text in the colour, or in the brush when
// one is given (its own colours where runs give them), the layout's box
// corner at x, y of the context's space.
void draw(cairo_t* cr, Layout& layout, double x, double y, const gui::Colour& colour,
          cairo_pattern_t* brush = nullptr);
// The box the layout covers drawn at (x, y): left, top, right, bottom.
void ink_box(Layout& layout, double x, double y, double* box);

// The face's `data` block at the 0-based index (none when data is no
// block): what bad input in it is reported at.
void data_at(const Cell* face, int32_t index, Cell* out);

// The metric queries, in the layout's units (logical at 96): the result
// into `out`, false (out untouched) for an unknown query or an argument of
// the wrong type.
bool query(Layout& layout, const Cell* argument, int32_t type, Cell* out);

}  // namespace vum::view::text
