// The view module's text: one Pango font map over a fontconfig
// configuration of our own, the system's configuration first and then the
// program's file (vum-fonts.conf, found beside the module), which binds the
// Windows family names to metric-compatible Debian fonts.
#pragma once
#include <string>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace vum::view {

// Made on first use and kept for the process. Null when fontconfig cannot
// load a configuration at all.
PangoFontMap* font_map();

// The family the font map resolves a requested family to (what text asked
// for in that family is drawn with); empty when nothing resolves.
std::string resolved_family(const std::string& requested);

// The path of the program's fontconfig file, whether or not it is there.
std::string fonts_file();

// A context of the font map with the window system's stable text options
// (platform/window-system/stable-text.h) at 96 dots a logical inch; the
// caller releases it (g_object_unref).
PangoContext* stable_context();

// The one way the module makes a text layout, so that text is measured
// exactly as it is painted: a layout on a stable context at `resolution`
// dots a logical inch (96 times the scale). Shared contexts are kept, a
// few resolutions at a time (a layout keeps its own); a layout that will
// be updated to a Cairo context's transform (pango_cairo_update_layout
// changes its context) asks for a context of its own. The caller releases
// the layout (g_object_unref). Null when no font map could be made.
enum class LayoutContext { shared, own };
PangoLayout* layout_at(double resolution, LayoutContext context = LayoutContext::shared);

}  // namespace vum::view
