#include "view/windows/text/text-measure.h"

#include <pango/pangocairo.h>
#include <strings.h>

#include <cmath>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/stable-text.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/font-map.h"

namespace vum::view::gui {

// What a measure needs, made on the first one and kept while the backend
// lives (the layout made again when the resolution changes).
struct MeasureState {
    MeasureState() = default;
    MeasureState(const MeasureState&) = delete;
    MeasureState& operator=(const MeasureState&) = delete;
    ~MeasureState() {
        if (layout) g_object_unref(layout);
        for (auto& e : fonts) pango_font_description_free(e.description);
    }
    PangoLayout* layout = nullptr;
    double resolution = 0;
    const PangoFontDescription* current = nullptr;  // the one the layout has
    int32_t wrap = -2;                              // the width the layout has
    struct Entry {
        FontSpec spec;
        PangoFontDescription* description;
    };
    std::vector<Entry> fonts;  // a description per font asked for, kept
};

namespace {

// A program's faces ask for a handful of fonts; past this many a new one
// takes the last place.
constexpr size_t font_cache_size = 32;

bool same_font(const FontSpec& a, const FontSpec& b) {
    return a.points == b.points && a.bold == b.bold && a.italic == b.italic &&
           strcasecmp(a.family.c_str(), b.family.c_str()) == 0;
}

const PangoFontDescription* description_of(MeasureState& m, const FontSpec& font) {
    for (const auto& e : m.fonts)
        if (same_font(e.spec, font)) return e.description;
    PangoFontDescription* d = new_description(font);
    if (m.fonts.size() >= font_cache_size) {
        if (m.current == m.fonts.back().description) m.current = nullptr;
        pango_font_description_free(m.fonts.back().description);
        m.fonts.back() = {font, d};
    } else {
        m.fonts.push_back({font, d});
    }
    return d;
}

void apply_style_word(const Cell* v, FontSpec* font) {
    if (word_is(v, "bold")) font->bold = true;
    else if (word_is(v, "italic")) font->italic = true;
}

}  // namespace

PangoFontDescription* new_description(const FontSpec& font) {
    return win::new_font_description({.family = font.family, .size = font.points, .bold = font.bold, .italic = font.italic});
}

bool measure_pixels(const std::string& text, const FontSpec& font, double scale, int32_t wrap_width, PixelSize* out) {
    MeasureState* m = &part_of(backend_state().measure);
    double resolution = 96.0 * (scale > 0 ? scale : 1.0);
    if (!m->layout || resolution != m->resolution) {
        PangoLayout* layout = layout_at(resolution);
        if (!layout) return false;
        if (m->layout) g_object_unref(m->layout);
        m->layout = layout;
        pango_layout_set_wrap(m->layout, PANGO_WRAP_WORD);
        m->resolution = resolution;
        m->current = nullptr;
        m->wrap = -2;
    }
    const PangoFontDescription* d = description_of(*m, font);
    if (d != m->current) {
        pango_layout_set_font_description(m->layout, d);
        m->current = d;
    }
    int32_t wrap = wrap_width > 0 ? wrap_width : -1;
    if (wrap != m->wrap) {
        pango_layout_set_width(m->layout, wrap > 0 ? wrap * PANGO_SCALE : -1);
        m->wrap = wrap;
    }
    pango_layout_set_text(m->layout, text.data(), int(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(m->layout, nullptr, &logical);
    out->width = PANGO_PIXELS_CEIL(logical.x + logical.width);
    out->height = PANGO_PIXELS_CEIL(logical.y + logical.height);
    return true;
}

FontSpec font_of_face(const Cell* face) {
    FontSpec font;
    const Cell* f = facet_of(face, facet::font);
    if (!f || cell::type(f) != type_object) return font;
    if (const Cell* name = field_of(f, "name"); name && cell::type(name) == type_string) {
        std::string family = string::to_utf8(name);
        if (!family.empty()) font.family = family;
    }
    if (const Cell* size = field_of(f, "size")) {
        double points = cell::type(size) == type_integer ? cell::get_integer(size)
                        : cell::type(size) == type_float ? cell::get_double(size)
                                                         : 0;
        if (points > 0 && points < 10000) font.points = points;
    }
    if (const Cell* style = field_of(f, "style")) {
        if (cell::type(style) == type_block) {
            int32_t n = block_actions::length_from_head(style);
            for (int32_t i = 0; i < n; i++)
                apply_style_word(block_actions::cell_at(cell::series_node(style), cell::series_index(style) + i), &font);
        } else {
            apply_style_word(style, &font);
        }
    }
    return font;
}

bool get_text_size(const Cell* face, const Cell* text, double* width, double* height) {
    if (cell::type(text) != type_string) return false;
    double s = scale() > 0 ? scale() : 1.0;
    int32_t wrap = 0;
    const Cell* type = facet_of(face, facet::type);
    if (word_is(type, "base") || word_is(type, "rich-text") || word_is(type, "window") || word_is(type, "panel")) {
        const Cell* size = facet_of(face, facet::size);
        if (size && cell::type(size) == type_pair) wrap = to_pixels(pair_type::x_of(size));
        else if (size && cell::type(size) == type_point2d) wrap = to_pixels(point_type::component(size, 0));
    }
    PixelSize pixels;
    if (!measure_pixels(string::to_utf8(text), font_of_face(face), s, wrap, &pixels)) return false;
    *width = pixels.width / s;
    *height = pixels.height / s;
    return true;
}

namespace {

using routines::MachineValue;

// face [object!] value [any-type!]: the value's text, or the face's own
// for none, measured with the face's font; none when that is no string.
MachineValue size_text(const MachineValue* args, int32_t) {
    const Cell* face = args[0].cell;
    const Cell* value = args[1].cell;
    const Cell* text = value;
    if (cell::type(value) == type_none) {
        text = facet_of(face, facet::text);
    } else if (cell::type(value) != type_string) {
        Cell datatype = cell::make_datatype(cell::type(value));
        errors::raise(err::script::invalid_type, &datatype);
    }
    double w = 0, h = 0;
    if (!text || !get_text_size(face, text, &w, &h)) cell::make_none(stack::result());
    else point_type::make_2d_at(stack::result(), w, h);
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_size_text, vum::view::gui::size_text)
