// Text laid out the one way every part of the GUI lays it out (the
// controls, the menus, the view module's painted and measured text): grey
// antialiasing, no hinting, no hinted metrics, so that the same text has
// the same pixels and advances on every machine, and a measure made in one
// place matches what another paints.
#pragma once
#include <string>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _cairo_font_options cairo_font_options_t;

namespace vum::win {

// The options above; the caller frees them (cairo_font_options_destroy).
cairo_font_options_t* stable_font_options();

// A context of `map` with the stable options, at `resolution` dots a
// logical inch (96 times the scale). The caller releases it
// (g_object_unref).
PangoContext* stable_context(PangoFontMap* map, double resolution);

// A font by family, size and style. A size in points scales with the
// context's resolution; one in pixels (a control's look, given in device
// pixels) does not.
struct FontRequest {
    std::string family;
    double size = 0;
    enum Unit { points, pixels } unit = points;
    bool bold = false;
    bool italic = false;
};

// Its Pango description; the caller frees it (pango_font_description_free).
PangoFontDescription* new_font_description(const FontRequest& font);

}  // namespace vum::win
