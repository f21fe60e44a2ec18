// What the Pango side of the text benchmarks shares: a context made as the
// view module makes its own, so that both sides lay out the same glyphs.
#pragma once
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

namespace bench {

// Our font configuration loaded over the system's, then a Cairo font map's
// context with grey antialiasing, no hinting, hint metrics off, at 96 DPI.
inline PangoContext* stable_context(const char* fonts_conf) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(fonts_conf), FcFalse);
    FcConfigSetCurrent(config);
    FcConfigDestroy(config);
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    pango_cairo_context_set_resolution(context, 96.0);
    return context;
}

}  // namespace bench
