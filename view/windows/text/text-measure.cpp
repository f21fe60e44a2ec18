#include "view/windows/text/text-measure.h"

#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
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

// Pango measures in 32-bit units of 1/1024 pixel: a line wider than about
// two million pixels does not fit them (and nor does a wrap width that
// wide). Such a line is measured in pieces of at most this many pixels'
// worth of characters, at eight ems a character.
constexpr double piece_pixels = 125000;

// Where a piece of a line may end, going back at most `room` characters
// from `limit` (a byte offset): just after a tab (the next piece then
// starts on a tab stop, as the line has it there), else after a space
// (shaping does not cross it), else before a character that is not a mark
// joined to the one before it.
size_t piece_end(const std::string& text, size_t start, size_t limit, int32_t room) {
    size_t after_space = 0;
    size_t at = limit;
    for (int32_t k = 0; k < room && at > start; k++) {
        size_t prev = at - 1;
        while (prev > start && (uint8_t(text[prev]) & 0xC0) == 0x80) prev--;
        if (text[prev] == '\t') return at;
        if (text[prev] == ' ' && !after_space) after_space = at;
        at = prev;
    }
    if (after_space) return after_space;
    at = limit;
    while (at > start + 1) {
        gunichar c = g_utf8_get_char_validated(text.data() + at, ssize_t(text.size() - at));
        if (c == gunichar(-1) || c == gunichar(-2) || !g_unichar_ismark(c)) break;
        at = size_t(g_utf8_prev_char(text.data() + at) - text.data());
    }
    return at;
}

int64_t logical_width(PangoLayout* layout, const char* text, size_t bytes, bool with_x) {
    pango_layout_set_text(layout, text, int(bytes));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return (with_x ? int64_t(logical.x) : 0) + logical.width;
}

// The width in Pango units of the line text[from, to), measured piece by
// piece on the layout (its width unset), each piece at most `chars`
// characters. A piece is measured with the next one's first character
// after it, less that character alone, so what the two do to each other
// (kerning) is counted as in the whole line.
int64_t line_width_in_pieces(PangoLayout* layout, const std::string& text, size_t from, size_t to, int32_t chars) {
    int64_t width = 0;
    bool first = true;
    // Tabs go to stops every tab width from the line's start: a piece that
    // starts between two stops gets them moved back by where it starts.
    bool tabs = std::memchr(text.data() + from, '\t', to - from) != nullptr;
    int64_t tab_width = tabs ? logical_width(layout, "\t", 1, false) : 0;
    auto shift_tabs = [&](int64_t at) {
        if (tab_width <= 0) return;
        int64_t first_stop = tab_width - at % tab_width;
        if (first_stop > INT32_MAX - tab_width) return;
        PangoTabArray* stops = pango_tab_array_new(2, FALSE);
        pango_tab_array_set_tab(stops, 0, PANGO_TAB_LEFT, int(first_stop));
        pango_tab_array_set_tab(stops, 1, PANGO_TAB_LEFT, int(first_stop + tab_width));
        pango_layout_set_tabs(layout, stops);
        pango_tab_array_free(stops);
    };
    while (from < to) {
        shift_tabs(width);
        size_t limit = from;
        for (int32_t k = 0; k < chars && limit < to; k++)
            limit = size_t(g_utf8_next_char(text.data() + limit) - text.data());
        if (limit > to) limit = to;
        size_t end = limit < to ? piece_end(text, from, limit, std::min(chars / 2, 256)) : to;
        if (end <= from) end = limit;
        if (end < to && text[end] != '\t') {
            size_t next = size_t(g_utf8_next_char(text.data() + end) - text.data());
            if (next > to) next = to;
            width += logical_width(layout, text.data() + from, next - from, first) -
                     logical_width(layout, text.data() + end, next - end, false);
        } else {
            width += logical_width(layout, text.data() + from, end - from, first);
        }
        first = false;
        from = end;
    }
    if (tabs) pango_layout_set_tabs(layout, nullptr);
    return width;
}

// The widest line's width in Pango units, lines ending where Pango ends
// them by itself (LF, CR, CR LF, U+2028, U+2029), when a line has more than `chars`
// characters; -1 when none has (Pango's own measure holds then).
int64_t widest_long_line(PangoLayout* layout, const std::string& text, int32_t chars) {
    // Lines as byte ranges, and whether any is long.
    std::vector<std::pair<size_t, size_t>> lines;
    bool any_long = false;
    size_t start = 0, i = 0;
    int64_t count = 0;
    while (i <= text.size()) {
        bool end = i == text.size();
        size_t next = i + 1;
        if (!end) {
            unsigned char b = uint8_t(text[i]);
            if (b == '\n' || b == '\r') {
                end = true;
                if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') next = i + 2;
            } else if (b == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 &&
                       (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
                end = true;
                next = i + 3;
            } else {
                if ((b & 0xC0) != 0x80) count++;
            }
        }
        if (end) {
            lines.emplace_back(start, i);
            if (count > chars) any_long = true;
            count = 0;
            start = next;
            if (i == text.size()) break;
            i = next;
            continue;
        }
        i++;
    }
    if (!any_long) return -1;
    int64_t widest = 0;
    for (const auto& [from, to] : lines) {
        if (to > from) widest = std::max(widest, line_width_in_pieces(layout, text, from, to, chars));
    }
    return widest;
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
    // A wrap width past what Pango's units hold breaks no line Pango can
    // measure either: it is no wrap.
    int32_t wrap = wrap_width > 0 && wrap_width <= INT32_MAX / PANGO_SCALE ? wrap_width : -1;
    if (wrap != m->wrap) {
        pango_layout_set_width(m->layout, wrap > 0 ? wrap * PANGO_SCALE : -1);
        m->wrap = wrap;
    }
    pango_layout_set_text(m->layout, text.data(), int(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(m->layout, nullptr, &logical);
    int64_t width = int64_t(logical.x) + logical.width;
    out->height = PANGO_PIXELS_CEIL(logical.y + logical.height);
    if (wrap < 0) {
        double pixel_size = font.points * resolution / 72.0;
        int32_t chars = int32_t(std::clamp(piece_pixels / (8 * std::max(pixel_size, 1.0)), 64.0, 1048576.0));
        if (int64_t pieces = widest_long_line(m->layout, text, chars); pieces >= 0) width = pieces;
    }
    double pixels = std::ceil(double(width) / PANGO_SCALE);
    out->width = int32_t(std::clamp(pixels, 0.0, double(INT32_MAX)));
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
