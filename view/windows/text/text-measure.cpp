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
    PangoDirection base_dir = PANGO_DIRECTION_WEAK_LTR;  // its context's own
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

// Pango finds each tab's stop by adding up the widths of everything before
// it on its line, so a line of many tabs costs the square of their number;
// past this many a line is measured in parts, tab to tab.
constexpr int32_t tabs_laid_out_whole = 32;

// Where a piece of text (holding no tab) may end, going back at most `room`
// characters from `limit` (a byte offset): after a space (shaping does not
// cross it), else before a character that is not a mark joined to the one
// before it.
size_t piece_end(const std::string& text, size_t start, size_t limit, int32_t room) {
    size_t at = limit;
    for (int32_t k = 0; k < room && at > start; k++) {
        size_t prev = at - 1;
        while (prev > start && (uint8_t(text[prev]) & 0xC0) == 0x80) prev--;
        if (text[prev] == ' ') return at;
        at = prev;
    }
    at = limit;
    while (at > start + 1) {
        gunichar c = g_utf8_get_char_validated(text.data() + at, ssize_t(text.size() - at));
        if (c == gunichar(-1) || c == gunichar(-2) || !g_unichar_ismark(c)) break;
        at = size_t(g_utf8_prev_char(text.data() + at) - text.data());
    }
    return at;
}

// One line's extent in Pango units: where its logical box ends on the
// right, and how far it reaches above and below its baseline.
struct LineExtent {
    int64_t right = 0;
    int64_t ascent = 0;
    int64_t descent = 0;
    void take_height(const LineExtent& e) {
        ascent = std::max(ascent, e.ascent);
        descent = std::max(descent, e.descent);
    }
};

// Text of one line laid out alone on the layout (its width unset).
LineExtent extent_alone(PangoLayout* layout, const char* text, size_t bytes) {
    pango_layout_set_text(layout, text, int(bytes));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    int64_t baseline = pango_layout_get_baseline(layout);
    return {int64_t(logical.x) + logical.width, baseline - logical.y, int64_t(logical.y) + logical.height - baseline};
}

// The extent of text[from, to), which holds no tab nor line end, measured
// piece by piece, each piece at most `chars` characters. A piece is
// measured with the next one's first character after it, less that
// character alone, so what the two do to each other (kerning) is counted
// as in the whole line.
LineExtent run_in_pieces(PangoLayout* layout, const std::string& text, size_t from, size_t to, int32_t chars) {
    LineExtent line;
    while (from < to) {
        size_t limit = from;
        for (int32_t k = 0; k < chars && limit < to; k++)
            limit = size_t(g_utf8_next_char(text.data() + limit) - text.data());
        if (limit > to) limit = to;
        size_t end = limit < to ? piece_end(text, from, limit, std::min(chars / 2, 256)) : to;
        if (end <= from) end = limit;
        LineExtent piece;
        if (end < to) {
            size_t next = size_t(g_utf8_next_char(text.data() + end) - text.data());
            if (next > to) next = to;
            piece = extent_alone(layout, text.data() + from, next - from);
            piece.right -= extent_alone(layout, text.data() + end, next - end).right;
        } else {
            piece = extent_alone(layout, text.data() + from, end - from);
        }
        line.right += piece.right;
        line.take_height(piece);
        from = end;
    }
    return line;
}

// The extent of the line text[from, to) (no line end in it) measured in
// parts, each ending just after a tab and holding a few tabs at most.
// Pango puts a tab at the first stop (a multiple of a tab alone's width)
// at least a space's width (an eighth of it) past the text before it; so
// a part that starts where a tab ended, on a stop, is laid out alone as
// it is in the line. Text too long for one layout between two tabs is
// measured in pieces, and the tab after it is put on its stop here.
LineExtent line_in_parts(PangoLayout* layout, const std::string& text, size_t from, size_t to, int32_t chars,
                         const LineExtent& tab) {
    LineExtent line;
    if (from == to) return extent_alone(layout, "", 0);
    int64_t stop = tab.right, space = stop / 8;
    while (from < to) {
        // The part: up to the tab that ends the next few, or to the end of
        // a run of text too long for a layout.
        size_t end = from;
        int32_t tabs = 0, run = 0;
        bool long_run = false;
        while (end < to) {
            if (text[end] == '\t') {
                end++;
                run = 0;
                if (++tabs == tabs_laid_out_whole) break;
                continue;
            }
            if ((uint8_t(text[end]) & 0xC0) != 0x80 && ++run > chars) {
                long_run = true;
                break;
            }
            end++;
        }
        if (!long_run) {
            LineExtent part = extent_alone(layout, text.data() + from, end - from);
            line.right += part.right;
            line.take_height(part);
            from = end;
            continue;
        }
        // Back to the start of the long run: the part before it is laid
        // out alone, the run in pieces, then its tab is placed.
        size_t run_start = end;
        while (run_start > from && text[run_start - 1] != '\t') run_start--;
        if (run_start > from) {
            LineExtent part = extent_alone(layout, text.data() + from, run_start - from);
            line.right += part.right;
            line.take_height(part);
        }
        const void* found = std::memchr(text.data() + run_start, '\t', to - run_start);
        size_t run_end = found ? size_t(static_cast<const char*>(found) - text.data()) : to;
        LineExtent pieces = run_in_pieces(layout, text, run_start, run_end, chars);
        line.right += pieces.right;
        line.take_height(pieces);
        from = run_end;
        if (found) {
            if (stop > 0) line.right = (line.right + space + stop - 1) / stop * stop;
            line.take_height(tab);
            from++;
        }
    }
    return line;
}


// A paragraph's lines as a line separator (U+2028) ends them, each
// measured in parts with the separator that ends it (its font counts in
// the line's height), and no line after a separator that ends the
// paragraph: the widest, and their heights added up.
void paragraph_in_parts(PangoLayout* layout, const std::string& text, size_t from, size_t to, int32_t chars,
                        const LineExtent& tab, int64_t* right, int64_t* height) {
    *right = 0, *height = 0;
    while (true) {
        size_t end = from;
        while (end < to && !(uint8_t(text[end]) == 0xE2 && end + 2 < to && uint8_t(text[end + 1]) == 0x80 &&
                             uint8_t(text[end + 2]) == 0xA8))
            end++;
        size_t next = end < to ? end + 3 : to;
        LineExtent line = line_in_parts(layout, text, from, next, chars, tab);
        *right = std::max(*right, line.right);
        *height += line.ascent + line.descent;
        if (next >= to) break;
        from = next;
    }
}

// Text is laid out a paragraph at a time: Pango finds where each paragraph
// of a text starts by counting characters from the text's start, so a
// text of many lines laid out whole costs the square of their number.
// Paragraphs laid out apart stack as in one layout (their heights add up,
// and each is placed across the wrap width by its own direction, a
// paragraph with no strong letter taking the one before's).
void measure_text(MeasureState& m, const std::string& text, int32_t wrap, int32_t chars, int64_t* right,
                  int64_t* height) {
    PangoContext* context = pango_layout_get_context(m.layout);
    PangoDirection carried = m.base_dir;
    // Paragraphs with no strong letter before the first that has one take
    // that one's direction, as in one layout.
    if (wrap > 0) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (PangoDirection first = pango_find_base_dir(text.data(), int(text.size())); first != PANGO_DIRECTION_NEUTRAL)
            carried = first;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    bool have_tab = false;
    LineExtent tab;
    JoinedBox box;
    *right = 0, *height = 0;
    size_t from = 0;
    while (true) {
        auto [to, next] = paragraph_end(text, from);
        const char* p = text.data() + from;
        size_t bytes = to - from;
        if (wrap > 0) {
            // What Pango's layout itself asks of a paragraph (deprecated
            // for programs, not gone).
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            PangoDirection dir = pango_find_base_dir(p, int(bytes));
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (dir != PANGO_DIRECTION_NEUTRAL) carried = dir;
            // A paragraph with no strong letter after a right-to-left one
            // runs right to left, and is put where Pango puts a line that
            // runs against the layout's direction: at the right.
            bool against = dir == PANGO_DIRECTION_NEUTRAL && carried == PANGO_DIRECTION_RTL;
            if (against == bool(pango_layout_get_auto_dir(m.layout))) {
                pango_context_set_base_dir(context, against ? PANGO_DIRECTION_RTL : m.base_dir);
                pango_layout_set_auto_dir(m.layout, !against);
                pango_layout_set_alignment(m.layout, against ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
                pango_layout_context_changed(m.layout);
            }
        }
        // Long lines and lines of many tabs are measured in parts when no
        // wrap can break them (or none is asked for).
        bool parts = false;
        if (bytes > size_t(chars) || std::memchr(p, '\t', bytes)) {
            int64_t count = 0, tabs = 0;
            for (size_t i = 0; i < bytes; i++) {
                if ((uint8_t(p[i]) & 0xC0) != 0x80) count++;
                if (p[i] == '\t') tabs++;
            }
            parts = count > chars || tabs > tabs_laid_out_whole;
        }
        int64_t l = 0, r = 0, h = 0;
        if (parts) {
            if (m.wrap != -1) pango_layout_set_width(m.layout, -1), m.wrap = -1;
            if (!have_tab) tab = extent_alone(m.layout, "\t", 1), have_tab = true;
            paragraph_in_parts(m.layout, text, from, to, chars, tab, &r, &h);
            if (wrap > 0 && r > int64_t(wrap) * PANGO_SCALE) parts = false;
            // Unbroken, it sits at the wrap width's start, or at its end
            // when it runs right to left.
            else if (wrap > 0 && (carried == PANGO_DIRECTION_RTL || carried == PANGO_DIRECTION_WEAK_RTL))
                l = int64_t(wrap) * PANGO_SCALE - r, r = int64_t(wrap) * PANGO_SCALE;
        }
        if (!parts) {
            if (m.wrap != wrap) {
                pango_layout_set_width(m.layout, wrap > 0 ? wrap * PANGO_SCALE : -1);
                m.wrap = wrap;
            }
            *height += lay_out_paragraph(m.layout, p, bytes, next == std::string::npos ? 0 : next - to, &box);
        } else {
            box.add(l, r - l);
            *height += h;
        }
        if (next == std::string::npos) break;
        from = next;
    }
    *right = box.right;
    if (!pango_layout_get_auto_dir(m.layout)) {
        pango_context_set_base_dir(context, m.base_dir);
        pango_layout_set_auto_dir(m.layout, TRUE);
        pango_layout_set_alignment(m.layout, PANGO_ALIGN_LEFT);
        pango_layout_context_changed(m.layout);
    }
}

}  // namespace

std::pair<size_t, size_t> paragraph_end(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); i++) {
        unsigned char b = uint8_t(text[i]);
        if (b == '\n') return {i, i + 1};
        if (b == '\r') return {i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1};
        if (b == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 && uint8_t(text[i + 2]) == 0xA9)
            return {i, i + 3};
    }
    return {text.size(), std::string::npos};
}

int64_t lay_out_paragraph(PangoLayout* layout, const char* text, size_t bytes, size_t end, JoinedBox* box) {
    pango_layout_set_text(layout, text, int(bytes + end));
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int64_t height = 0;
    while (true) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        bool last = pango_layout_iter_at_last_line(it);
        if (last && end > 0) {
            height = logical.y;
            break;
        }
        box->add(logical.x, logical.width);
        if (last) {
            height = int64_t(logical.y) + logical.height;
            break;
        }
        pango_layout_iter_next_line(it);
    }
    pango_layout_iter_free(it);
    return height;
}

PangoFontDescription* new_description(const FontSpec& font) {
    return win::new_font_description({.family = font.family, .size = font.points, .bold = font.bold, .italic = font.italic});
}

bool measure_pixels(const std::string& text, const FontSpec& font, double scale, int32_t wrap_width, PixelSize* out) {
    MeasureState* m = &part_of(backend_state().measure);
    double resolution = 96.0 * (scale > 0 ? scale : 1.0);
    if (!m->layout || resolution != m->resolution) {
        // A context of its own: a paragraph's direction is carried to the
        // next through it.
        PangoLayout* layout = layout_at(resolution, LayoutContext::own);
        if (!layout) return false;
        if (m->layout) g_object_unref(m->layout);
        m->layout = layout;
        pango_layout_set_wrap(m->layout, PANGO_WRAP_WORD);
        m->resolution = resolution;
        m->base_dir = pango_context_get_base_dir(pango_layout_get_context(layout));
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
    double pixel_size = font.points * resolution / 72.0;
    int32_t chars = int32_t(std::clamp(piece_pixels / (8 * std::max(pixel_size, 1.0)), 64.0, 1048576.0));
    int64_t width = 0, height = 0;
    measure_text(*m, text, wrap, chars, &width, &height);
    out->width = int32_t(std::clamp(std::ceil(double(width) / PANGO_SCALE), 0.0, double(INT32_MAX)));
    out->height = int32_t(std::clamp(std::ceil(double(height) / PANGO_SCALE), 0.0, double(INT32_MAX)));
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
