#include "view/windows/text/font-map.h"

#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <utility>
#include <vector>

#include "platform/window-system/stable-text.h"
#include "view/windows/backend-state.h"

namespace vum::view {

std::string fonts_file() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&fonts_file), &info) || !info.dli_fname) return "vum-fonts.conf";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "vum-fonts.conf";
}

PangoFontMap* font_map() {
    // Made once for the process, never changed: fontconfig's current
    // configuration, which it becomes bound to, is the process's.
    static PangoFontMap* const map = []() -> PangoFontMap* {
        // The system's configuration and fonts, then our rules on top: a
        // rule loaded later edits the pattern after the system's have.
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return nullptr;
        std::string ours = fonts_file();
        FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(ours.c_str()), FcFalse);
        // The process's configuration from now on, so that Cairo's own
        // font lookups meet the same families; a font map made after this
        // takes it (handing a made map a new configuration clears its
        // caches, and Pango loses the font list it had then).
        FcConfigSetCurrent(config);
        FcConfigDestroy(config);  // fontconfig holds the current one
        return pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    }();
    return map;
}

PangoContext* stable_context() {
    PangoFontMap* map = font_map();
    return map ? win::stable_context(map, 96.0) : nullptr;
}

// The shared contexts, by the resolutions a program draws at: one or two
// (logical, and a monitor's).
struct gui::LayoutContexts {
    LayoutContexts() = default;
    LayoutContexts(const LayoutContexts&) = delete;
    LayoutContexts& operator=(const LayoutContexts&) = delete;
    ~LayoutContexts() {
        for (auto& [r, c] : made) g_object_unref(c);
    }
    std::vector<std::pair<double, PangoContext*>> made;
};

namespace {

PangoContext* context_at(double resolution) {
    std::vector<std::pair<double, PangoContext*>>& contexts = gui::part_of(gui::backend_state().contexts).made;
    for (auto& [r, c] : contexts)
        if (r == resolution) return c;
    PangoFontMap* map = font_map();
    if (!map) return nullptr;
    PangoContext* c = win::stable_context(map, resolution);
    // A handful at most; past that the oldest goes (its layouts keep it).
    if (contexts.size() >= 4) {
        g_object_unref(contexts.front().second);
        contexts.erase(contexts.begin());
    }
    contexts.push_back({resolution, c});
    return c;
}

}  // namespace

PangoLayout* layout_at(double resolution, LayoutContext kind) {
    if (kind == LayoutContext::shared) {
        PangoContext* context = context_at(resolution);
        return context ? pango_layout_new(context) : nullptr;
    }
    PangoFontMap* map = font_map();
    if (!map) return nullptr;
    PangoContext* context = win::stable_context(map, resolution);
    PangoLayout* layout = pango_layout_new(context);
    g_object_unref(context);  // the layout holds it
    return layout;
}

std::string resolved_family(const std::string& requested) {
    PangoContext* context = stable_context();
    if (!context) return {};
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, requested.c_str());
    pango_font_description_set_size(description, 12 * PANGO_SCALE);
    std::string family;
    if (PangoFont* font = pango_font_map_load_font(font_map(), context, description)) {
        PangoFontDescription* found = pango_font_describe(font);
        if (const char* name = pango_font_description_get_family(found)) family = name;
        pango_font_description_free(found);
        g_object_unref(font);
    }
    pango_font_description_free(description);
    g_object_unref(context);
    return family;
}

}  // namespace vum::view
