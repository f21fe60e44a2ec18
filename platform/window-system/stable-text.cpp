/*
 * Makes the font options, Pango contexts and font descriptions that text is laid out with:
 * stable_context applies stable_font_options to a new context of a font map, and
 * new_font_description turns a FontRequest into a Pango description.
 */
#include "platform/window-system/stable-text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace vum::win {

cairo_font_options_t* stable_font_options() {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    return options;
}

PangoContext* stable_context(PangoFontMap* map, double resolution) {
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = stable_font_options();
    pango_cairo_context_set_font_options(context, options);
    // The context keeps its own copy of the options, so these are freed here.
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, resolution);
    return context;
}

PangoFontDescription* new_font_description(const FontRequest& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family.c_str());
    // Sizes are in 1/1024 units (PANGO_SCALE); points are rounded to an integer: 10.3 points give
    // lround(10547.2) = 10547.
    if (font.unit == FontRequest::pixels)
        pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    else
        pango_font_description_set_size(d, int(std::lround(font.size * PANGO_SCALE)));
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

}  // namespace vum::win
