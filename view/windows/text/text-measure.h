// Measuring text as the controls and the draw dialect paint it: a Pango
// layout of the font on our font map, at 96 dots per logical inch times the
// current scale, with hinting and hinted metrics off, so that a measure in
// logical units does not depend on the monitor's scale. The layout comes
// from the module's one builder (layout_at), as painted text's does; it
// and one description per font are kept, so a measure only sets the text.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "memory/cell.h"
#include "view/windows/backend-init.h"

typedef struct _PangoLayout PangoLayout;

namespace vum::view::gui {

// A font by its description; by default the GUI's default font.
struct FontSpec {
    std::string family = default_font_family;
    double points = default_font_points;
    bool bold = false;
    bool italic = false;
};

// The font's Pango description, as text is measured and a face's text is
// painted with it; the caller frees it.
PangoFontDescription* new_description(const FontSpec& font);

struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The extent of UTF-8 text in whole pixels (rounded up) at a scale: tabs
// expanded, lines broken at newlines, and at word breaks when wrap_width
// (pixels) is positive. False when no font map could be made.
bool measure_pixels(const std::string& text, const FontSpec& font, double scale, int32_t wrap_width, PixelSize* out);

// Lines' logical boxes joined as Pango joins them into a layout's: a box
// of no width is taken whole while what came before has no width either.
struct JoinedBox {
    int64_t left = 0, right = 0;
    void add(int64_t x, int64_t width) {
        if (right <= left) left = x, right = x + width;
        else left = std::min(left, x), right = std::max(right, x + width);
    }
};

// Where a paragraph (as Pango ends them: LF, CR, CR LF, U+2029) starting
// at `from` ends, and where the next one starts (npos after the last).
std::pair<size_t, size_t> paragraph_end(const std::string& text, size_t from);

// A paragraph laid out alone on the layout as one layout of a whole text
// lays it out: `bytes` of text, then the `end` bytes of the line end after
// it, if any (Pango's line breaking sees it), the empty line after that
// left out. Its lines' boxes (Pango units) are joined into `box`; returns
// its height, where a next paragraph's first line starts.
int64_t lay_out_paragraph(PangoLayout* layout, const char* text, size_t bytes, size_t end, JoinedBox* box);

// The font a face's `font` facet asks for (an object's name, size in
// points and style words), the default font for anything else.
FontSpec font_of_face(const Cell* face);

// A face's text size in logical units at the current scale: `text` a
// string! measured with the face's font. Window-like faces (base,
// rich-text, window, panel) break lines at the width of their `size`.
// False when nothing could be measured.
bool get_text_size(const Cell* face, const Cell* text, double* width, double* height);

}  // namespace vum::view::gui
