// Measuring text as the controls and the draw dialect paint it: a Pango
// layout of the font on our font map, at 96 dots per logical inch times the
// current scale, with hinting and hinted metrics off, so that a measure in
// logical units does not depend on the monitor's scale. The layout comes
// from the module's one builder (layout_at), as painted text's does; it
// and one description per font are kept, so a measure only sets the text.
#pragma once
#include <cstdint>
#include <string>

#include "memory/cell.h"
#include "view/windows/backend-init.h"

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

// The font a face's `font` facet asks for (an object's name, size in
// points and style words), the default font for anything else.
FontSpec font_of_face(const Cell* face);

// A face's text size in logical units at the current scale: `text` a
// string! measured with the face's font. Window-like faces (base,
// rich-text, window, panel) break lines at the width of their `size`.
// False when nothing could be measured.
bool get_text_size(const Cell* face, const Cell* text, double* width, double* height);

}  // namespace vum::view::gui
