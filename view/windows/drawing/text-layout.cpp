#include "view/windows/drawing/text-layout.h"

#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <utility>

#include "base/handle-registry.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/utf8.h"
#include "view/windows/backend-init.h"
#include "view/windows/drawing/draw-session.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/font-map.h"
#include "view/windows/text/fonts.h"
#include "view/windows/text/text-measure.h"

namespace vum::view::text {

namespace {

// ---- Characters and bytes ----

// Pango takes no NUL inside a layout's text, so it is shown as U+FFFD, as
// the encoder shows what has no UTF-8 form.
void put_utf8(std::string& out, uint32_t cp) { utf8::append(out, cp == 0 ? utf8::replacement : cp); }

// ---- Cells ----

// Styles, alignments and a face's type are taken as words or lit-words.
constexpr gui::WordKinds either_way = gui::WordKinds::plain_or_lit;

// A word's value, null for a word of no context.
const Cell* value_of(const Cell* word) {
    if (cell::word_context(word) == 0 || cell::word_index(word) < 0) return nullptr;
    return context::get_word_value(word);
}

bool number_of(const Cell* v, double* out) {
    if (!v) return false;
    if (cell::type(v) == type_integer) *out = cell::get_integer(v);
    else if (cell::type(v) == type_float) *out = cell::get_double(v);
    else return false;
    return std::isfinite(*out);
}

// ---- The registry kind of layouts ----

const char layout_tag[] = "rich-text";

void delete_layout(void* data) { delete static_cast<Layout*>(data); }

int32_t layout_kind() {
    int32_t& id = gui::layout_kind_id();
    const handle_registry::HandleKind* k = id ? handle_registry::kind(id) : nullptr;
    if (!k || k->tag != layout_tag) id = handle_registry::register_kind(layout_tag, delete_layout);
    return id;
}

Layout* layout_of_handle(const Cell* h) {
    if (!h || cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_rich_text) return nullptr;
    return static_cast<Layout*>(handle::registered_data(h, layout_kind()));
}

// The face's handles block when it is one of four values or more.
const Cell* handles_block(const Cell* face) {
    const Cell* h = gui::field_of(face, "handles");
    if (!h || cell::type(h) != type_block || block_actions::length_from_head(h) < 4) return nullptr;
    return h;
}

const Cell* handles_value(const Cell* block, int32_t i) {
    return block_actions::cell_at(cell::series_node(block), cell::series_index(block) + i);
}

// ---- Building ----

void add_attribute(PangoAttrList* list, PangoAttribute* a, int32_t start, int32_t end) {
    a->start_index = guint(start);
    a->end_index = guint(end);
    pango_attr_list_insert(list, a);
}

void add_colour(PangoAttrList* list, const gui::Colour& c, int32_t start, int32_t end) {
    auto channel = [](float f) { return guint16(std::lround(double(f) * 65535.0)); };
    add_attribute(list, pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b)), start, end);
    add_attribute(list, pango_attr_foreground_alpha_new(channel(c.a)), start, end);
}

constexpr double largest_points = gui::largest_font_points;

// The data block's styles. Returns the 0-based index of the first value
// that is no style, -1 when every one is.
int32_t apply_styles(Layout& l, PangoAttrList* list, const Cell* data) {
    uint32_t node = cell::series_node(data);
    int32_t head = cell::series_index(data);
    int32_t n = block_actions::length_from_head(data);
    int32_t start = 0, end = 0;
    for (int32_t i = 0; i < n; i++) {
        const Cell* v = block_actions::cell_at(node, head + i);
        switch (cell::type(v)) {
            case type_pair: {
                int64_t first = int64_t(pair_type::x_of(v)) - 1;
                int64_t count = pair_type::y_of(v);
                if (first < 0) first = 0;
                if (count < 0) count = 0;
                start = byte_of_char(l.text, first);
                end = byte_of_char(l.text, first + count);
                break;
            }
            case type_tuple: add_colour(list, gui::colour_of_tuple(v), start, end); break;
            case type_string: {
                std::string family = string::to_utf8(v);
                add_attribute(list, pango_attr_family_new(family.c_str()), start, end);
                break;
            }
            case type_integer:
            case type_float: {
                double points = 0;
                if (number_of(v, &points) && points > 0) {
                    if (points > largest_points) points = largest_points;
                    add_attribute(list, pango_attr_size_new(int(std::lround(points * PANGO_SCALE))), start, end);
                }
                break;
            }
            case type_word: {
                if (gui::word_is(v, "bold", either_way)) {
                    add_attribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
                } else if (gui::word_is(v, "italic", either_way)) {
                    add_attribute(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
                } else if (gui::word_is(v, "underline", either_way) || gui::word_is(v, "strike", either_way) ||
                           gui::word_is(v, "border", either_way)) {
                    if (gui::word_is(v, "underline", either_way))
                        add_attribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
                    else if (gui::word_is(v, "strike", either_way))
                        add_attribute(list, pango_attr_strikethrough_new(TRUE), start, end);
                    // Their colour and line style are not drawn.
                    if (i + 1 < n && cell::type(block_actions::cell_at(node, head + i + 1)) == type_tuple) i++;
                    if (i + 1 < n && cell::type(block_actions::cell_at(node, head + i + 1)) == type_lit_word) i++;
                } else if (gui::word_is(v, "backdrop", either_way)) {
                    const Cell* c = i + 1 < n ? block_actions::cell_at(node, head + i + 1) : nullptr;
                    if (c && cell::type(c) == type_word) c = value_of(c);
                    if (!c || cell::type(c) != type_tuple) return i;
                    l.backdrops.push_back({start, end, gui::colour_of_tuple(c)});
                    i++;
                } else {
                    return i;
                }
                break;
            }
            default: return i;
        }
    }
    return -1;
}

// An axis of the layout box: unlimited (-1) for 0 or less.
double box_axis(double v) {
    if (!(v > 0)) return -1;
    return std::trunc(v + 0.5) + 0.5;
}

enum Align { align_near = 0, align_centre = 1, align_far = 2 };

int32_t align_of(const Cell* v, const char* centre, const char* far) {
    if (gui::word_is(v, centre, either_way)) return align_centre;
    if (gui::word_is(v, far, either_way)) return align_far;
    return align_near;
}

Layout* new_layout(double resolution, view::LayoutContext context = view::LayoutContext::shared) {
    PangoLayout* made = view::layout_at(resolution, context);
    if (!made) return nullptr;
    auto* l = new Layout;
    l->layout = made;
    l->resolution = resolution;
    l->generation = gui::font_generation();
    return l;
}

// Makes the face's layout into a new Layout, all but its text: the
// attributes its text takes are left in `*attributes` (the caller unrefs
// them). The face's fields are read after the font is made (the one step
// that allocates).
Layout* configure(const Cell* face, double resolution, view::LayoutContext context, int32_t* bad,
                  PangoAttrList** attributes, bool* wrapped, int32_t* h_align_out, int32_t* v_align_out,
                  double* box_w_out, double* box_h_out) {
    *bad = -1;
    const PangoFontDescription* font = gui::face_font(face);
    const Cell* text = gui::facet_of(face, gui::facet::text);
    if (!text || cell::type(text) != type_string) return nullptr;
    Layout* l = new_layout(resolution, context);
    if (!l) return nullptr;
    double px = resolution / 96.0;
    l->text = utf8_of(text);
    PangoLayout* pl = l->layout;
    pango_layout_set_font_description(pl, font);

    // The paragraph: alignment and wrapping.
    int32_t h_align = align_near, v_align = align_near;
    bool wrap = true;
    if (const Cell* para = gui::facet_of(face, gui::facet::para); para && cell::type(para) == type_object) {
        h_align = align_of(gui::field_of(para, "align"), "center", "right");
        v_align = align_of(gui::field_of(para, "v-align"), "middle", "bottom");
        const Cell* w = gui::field_of(para, "wrap?");
        if (w && cell::type(w) == type_logic && !cell::logic_value(w)) wrap = false;
    }
    pango_layout_set_alignment(pl, h_align == align_centre ? PANGO_ALIGN_CENTER
                                   : h_align == align_far  ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT);
    double box_w = -1, box_h = -1;
    if (const Cell* size = gui::facet_of(face, gui::facet::size)) {
        if (cell::type(size) == type_pair) {
            box_w = box_axis(pair_type::x_of(size)), box_h = box_axis(pair_type::y_of(size));
        } else if (cell::type(size) == type_point2d) {
            box_w = box_axis(point_type::component(size, 0)), box_h = box_axis(point_type::component(size, 1));
        }
    }
    constexpr double largest_box = double(0x7FFFFFFF / PANGO_SCALE) / 2;
    if (box_w > largest_box) box_w = largest_box;
    if (box_h > largest_box) box_h = largest_box;
    if (wrap && box_w > 0) {
        pango_layout_set_width(pl, int(std::lround(box_w * px * PANGO_SCALE)));
        pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
    }

    PangoAttrList* list = pango_attr_list_new();
    // A line broken inside a word shows only what the text holds: a
    // hyphen at the break would read as a character that is not there.
    add_attribute(list, pango_attr_insert_hyphens_new(FALSE), 0, int32_t(PANGO_ATTR_INDEX_TO_TEXT_END));
    // Tab stops every n units, and a fixed line height.
    double n = 0;
    if (number_of(gui::field_of(face, "tabs"), &n) && n > 0 && n < largest_box) {
        PangoTabArray* tabs = pango_tab_array_new(1, TRUE);
        pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, int(std::lround(n * px)));
        pango_layout_set_tabs(pl, tabs);
        pango_tab_array_free(tabs);
    }
    if (number_of(gui::field_of(face, "line-spacing"), &n) && n > 0 && n < largest_box) {
        l->fixed_line_height = true;
        add_attribute(list, pango_attr_line_height_new_absolute(int(std::lround(n * px * PANGO_SCALE))), 0,
                      int32_t(PANGO_ATTR_INDEX_TO_TEXT_END));
    }

    // The font's colour and its underline and strike-through over the
    // whole text; runs override them.
    if (const Cell* f = gui::facet_of(face, gui::facet::font); f && cell::type(f) == type_object) {
        int32_t all = int32_t(l->text.size());
        gui::Colour c;
        if (gui::font_colour(f, &c)) add_colour(list, c, 0, all);
        if (gui::FontRecord* r = gui::font_of(face, f)) {
            if (r->underline) add_attribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, all);
            if (r->strike) add_attribute(list, pango_attr_strikethrough_new(TRUE), 0, all);
        }
        // font_of may have made the font: read the face's values again.
    }
    if (const Cell* data = gui::facet_of(face, gui::facet::data);
        data && cell::type(data) == type_block && block_actions::length_from_head(data) > 1)
        *bad = apply_styles(*l, list, data);
    *attributes = list;
    *wrapped = wrap && box_w > 0;
    *h_align_out = h_align, *v_align_out = v_align;
    *box_w_out = box_w, *box_h_out = box_h;
    return l;
}

bool size_by_paragraphs(const Cell* face, double resolution, int32_t* bad, int64_t* width, int64_t* height);
int direction_sign(PangoDirection d);

// Whether the layout draws the same a paragraph at a time: more than one
// paragraph, each placed as one layout places it without knowing the
// others. Not so for a right-to-left paragraph (its direction would be
// carried on to the next), a tab at Pango's default stops (they follow the
// font the whole text starts with), nor lines aligned to the widest of
// all when nothing wraps them.
bool drawn_by_paragraphs(const Layout& l, bool wrap, int32_t h_align) {
    const std::string& text = l.text;
    if (!wrap && h_align != align_near) return false;
    // A line height of the face's own, and an underline or a line through
    // the text, are placed from more than their own line in one layout.
    if (l.fixed_line_height) return false;
    if (PangoAttrList* list = pango_layout_get_attributes(l.layout)) {
        GSList* all = pango_attr_list_get_attributes(list);
        bool lined = false;
        for (GSList* a = all; a; a = a->next) {
            auto* attribute = static_cast<PangoAttribute*>(a->data);
            if (attribute->klass->type == PANGO_ATTR_UNDERLINE || attribute->klass->type == PANGO_ATTR_STRIKETHROUGH)
                lined = true;
            pango_attribute_destroy(attribute);
        }
        g_slist_free(all);
        if (lined) return false;
    }
    if (text.find_first_of("\n\r") == std::string::npos) return false;
    PangoTabArray* tabs = pango_layout_get_tabs(l.layout);
    if (tabs) pango_tab_array_free(tabs);
    else if (text.find('\t') != std::string::npos) return false;
    for (size_t from = 0;;) {
        auto [to, next] = gui::paragraph_end(text, from);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        PangoDirection dir = pango_find_base_dir(text.data() + from, int(to - from));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (direction_sign(dir) < 0) return false;
        if (next == std::string::npos) return true;
        from = next;
    }
}

// Builds the face's layout into a new Layout.
Layout* build(const Cell* face, double resolution, int32_t* bad) {
    PangoAttrList* list = nullptr;
    bool wrap = false;
    int32_t h_align = align_near, v_align = align_near;
    double box_w = -1, box_h = -1;
    Layout* l = configure(face, resolution, view::LayoutContext::shared, bad, &list, &wrap, &h_align, &v_align, &box_w,
                          &box_h);
    if (!l) return nullptr;
    double px = resolution / 96.0;
    PangoLayout* pl = l->layout;
    pango_layout_set_text(pl, l->text.data(), int(l->text.size()));
    pango_layout_set_attributes(pl, list);
    pango_attr_list_unref(list);

    l->by_paragraphs = drawn_by_paragraphs(*l, wrap, h_align);

    // What Pango does not align: a layout that does not wrap within the
    // box, and the vertical alignment. The size is measured a paragraph at
    // a time when it can be.
    bool across = !wrap && box_w > 0 && h_align != align_near, down = box_h > 0 && v_align != align_near;
    if (across || down) {
        int64_t width = 0, height = 0;
        int32_t ignored = -1;
        if (!size_by_paragraphs(face, resolution, &ignored, &width, &height)) {
            PangoRectangle logical;
            pango_layout_get_extents(pl, nullptr, &logical);
            width = logical.width, height = logical.height;
        }
        double w = double(width) / PANGO_SCALE / px, h = double(height) / PANGO_SCALE / px;
        if (across) l->dx = (box_w - w) * (h_align == align_centre ? 0.5 : 1.0);
        if (down) l->dy = (box_h - h) * (v_align == align_centre ? 0.5 : 1.0);
    }
    return l;
}


int direction_sign(PangoDirection d) {
    switch (d) {
        case PANGO_DIRECTION_RTL:
        case PANGO_DIRECTION_WEAK_RTL:
        case PANGO_DIRECTION_TTB_RTL: return -1;
        case PANGO_DIRECTION_LTR:
        case PANGO_DIRECTION_WEAK_LTR:
        case PANGO_DIRECTION_TTB_LTR: return 1;
        default: return 0;
    }
}

// The layout's paragraph direction found by Pango from its text (NEUTRAL),
// or the one it has in one layout of the whole text: then it is aligned as
// Pango aligns a line that runs against the layout's direction (left and
// right swapped).
void direct(PangoLayout* pl, PangoDirection own_dir, PangoAlignment own_alignment, PangoDirection forced) {
    PangoContext* context = pango_layout_get_context(pl);
    bool automatic = forced == PANGO_DIRECTION_NEUTRAL;
    bool against = !automatic && direction_sign(forced) != direction_sign(own_dir);
    PangoDirection base = automatic ? own_dir : forced;
    PangoAlignment alignment = !against || own_alignment == PANGO_ALIGN_CENTER ? own_alignment
                               : own_alignment == PANGO_ALIGN_LEFT             ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT;
    if (bool(pango_layout_get_auto_dir(pl)) == automatic && pango_context_get_base_dir(context) == base &&
        pango_layout_get_alignment(pl) == alignment)
        return;
    pango_context_set_base_dir(context, base);
    pango_layout_set_auto_dir(pl, automatic);
    pango_layout_set_alignment(pl, alignment);
    pango_layout_context_changed(pl);
}

// A paragraph longer than this many bytes that wraps is laid out a part
// at a time: Pango shapes again the rest of a word it breaks at each line,
// so one word the width of many lines costs the square of its length.
constexpr size_t wrapped_part_bytes = 4096;

// A list's attributes handed out to its paragraphs, which come in order:
// each takes a copy of those over it, moved to its start, and an attribute
// is dropped once the paragraphs pass its end.
class ParagraphAttributes {
public:
    // The list gives copies of its attributes in order of their start.
    explicit ParagraphAttributes(PangoAttrList* list) {
        if (!list) return;
        GSList* all = pango_attr_list_get_attributes(list);
        for (GSList* a = all; a; a = a->next) attributes_.push_back(static_cast<PangoAttribute*>(a->data));
        g_slist_free(all);
    }
    ~ParagraphAttributes() {
        for (size_t i = next_; i < attributes_.size(); i++) pango_attribute_destroy(attributes_[i]);
        for (PangoAttribute* a : active_) pango_attribute_destroy(a);
    }
    ParagraphAttributes(const ParagraphAttributes&) = delete;
    ParagraphAttributes& operator=(const ParagraphAttributes&) = delete;

    // The attributes over text[from, reach), moved to `from`: a new list
    // the caller releases. `from` only grows from one call to the next.
    PangoAttrList* over(size_t from, size_t reach) {
        while (next_ < attributes_.size() && attributes_[next_]->start_index < reach)
            active_.push_back(attributes_[next_++]);
        PangoAttrList* own = pango_attr_list_new();
        size_t kept = 0;
        for (PangoAttribute* a : active_) {
            if (a->end_index <= from) {
                pango_attribute_destroy(a);
                continue;
            }
            active_[kept++] = a;
            if (a->start_index >= reach) continue;
            PangoAttribute* copy = pango_attribute_copy(a);
            copy->start_index = guint(std::max<size_t>(a->start_index, from) - from);
            copy->end_index = guint(std::min<size_t>(a->end_index, reach) - from);
            pango_attr_list_insert(own, copy);
        }
        active_.resize(kept);
        return own;
    }

private:
    std::vector<PangoAttribute*> attributes_;
    std::vector<PangoAttribute*> active_;
    size_t next_ = 0;
};

// The face's text's logical size in Pango units, laid out a paragraph at a
// time as one layout lays it out: Pango finds each paragraph of a layout
// by counting characters from the text's start, so a text of many lines
// laid out whole costs the square of their number. Each paragraph takes
// the attributes over it (an empty one those at its place, which give
// its height), moved to its start; the paragraphs stack as in one layout,
// their heights added up, each placed across the wrap width by its own
// direction (one with no strong letter taking the one before's). False
// when the face has no layout, or when only one layout of the whole text
// measures it as it is laid out.
bool size_by_paragraphs(const Cell* face, double resolution, int32_t* bad, int64_t* width, int64_t* height) {
    PangoAttrList* list = nullptr;
    bool wrap = false;
    int32_t h_align = align_near, v_align = align_near;
    double box_w = -1, box_h = -1;
    // A context of its own, which carries a paragraph's direction on.
    std::unique_ptr<Layout> l(configure(face, resolution, view::LayoutContext::own, bad, &list, &wrap, &h_align,
                                        &v_align, &box_w, &box_h));
    if (!l) return false;
    ParagraphAttributes attributes(list);
    PangoLayout* pl = l->layout;
    // Pango's default tab stops are eight spaces of the font at the start
    // of a layout's text: a paragraph with a tab laid out alone must start
    // with the font the text starts with, or the whole text is laid out.
    auto font_at = [&](PangoAttrList* attrs, PangoFontDescription** font, PangoLanguage** language) {
        *font = pango_font_description_copy(pango_layout_get_font_description(pl)
                                                ? pango_layout_get_font_description(pl)
                                                : pango_context_get_font_description(pango_layout_get_context(pl)));
        *language = nullptr;
        PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
        pango_attr_iterator_get_font(it, *font, language, nullptr);
        pango_attr_iterator_destroy(it);
    };
    PangoFontDescription* start_font = nullptr;
    PangoLanguage* start_language = nullptr;
    // The layout gives a copy of its tab stops, to be freed.
    PangoTabArray* tabs = pango_layout_get_tabs(pl);
    bool default_tabs = tabs == nullptr;
    if (tabs) pango_tab_array_free(tabs);
    if (default_tabs && std::memchr(l->text.data(), '\t', l->text.size())) font_at(list, &start_font, &start_language);
    pango_attr_list_unref(list);
    PangoContext* context = pango_layout_get_context(pl);
    PangoDirection own_dir = pango_context_get_base_dir(context), carried = own_dir;
    PangoAlignment own_alignment = pango_layout_get_alignment(pl);
    const std::string& text = l->text;
    // Paragraphs with no strong letter before the first that has one take
    // that one's direction, as in one layout.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (PangoDirection first = pango_find_base_dir(text.data(), int(text.size())); first != PANGO_DIRECTION_NEUTRAL)
        carried = first;
    G_GNUC_END_IGNORE_DEPRECATIONS
    bool whole = false;
    gui::JoinedBox box;
    int64_t total = 0;
    size_t from = 0;
    while (true) {
        auto [to, next] = gui::paragraph_end(text, from);
        // The paragraph is laid out with its line end; the last one, when
        // empty, is as high as the font at its place.
        size_t reach = next == std::string::npos ? std::max(to, from + 1) : next;
        PangoAttrList* own = attributes.over(from, reach);
        const char* p = text.data() + from;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        PangoDirection dir = pango_find_base_dir(p, int(to - from));
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (dir != PANGO_DIRECTION_NEUTRAL) carried = dir;
        direct(pl, own_dir, own_alignment,
               dir == PANGO_DIRECTION_NEUTRAL && carried == PANGO_DIRECTION_RTL ? carried : PANGO_DIRECTION_NEUTRAL);
        if (start_font && from > 0 && std::memchr(p, '\t', to - from)) {
            PangoFontDescription* font = nullptr;
            PangoLanguage* language = nullptr;
            font_at(own, &font, &language);
            bool same = pango_font_description_equal(font, start_font) && language == start_language;
            pango_font_description_free(font);
            if (!same) {
                pango_attr_list_unref(own);
                whole = true;
                break;
            }
        }
        // A long paragraph that wraps: each part laid out but its last two
        // lines, which the next part starts with (a line's breaks depend on
        // no text past the line after it), in the paragraph's direction.
        size_t part = wrapped_part_bytes;
        PangoDirection paragraph_dir = dir != PANGO_DIRECTION_NEUTRAL ? dir : carried;
        while (wrap && to - from > part) {
            size_t end = from + part;
            while (end < to && (uint8_t(text[end]) & 0xC0) == 0x80) end++;
            if (end >= to) break;
            // The part's own attributes: `own` keeps covering the whole
            // rest, which a try that gives too few lines leaves to lay out.
            PangoAttrList* tried = attributes.over(from, end);
            pango_layout_set_attributes(pl, tried);
            pango_attr_list_unref(tried);
            pango_layout_set_text(pl, text.data() + from, int(end - from));
            std::vector<std::pair<int, PangoRectangle>> lines;  // start, box
            PangoLayoutIter* it = pango_layout_get_iter(pl);
            do {
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(it, nullptr, &logical);
                lines.push_back({pango_layout_iter_get_line_readonly(it)->start_index, logical});
            } while (pango_layout_iter_next_line(it));
            pango_layout_iter_free(it);
            if (lines.size() < 3) {
                part *= 2;
                continue;
            }
            for (size_t i = 0; i + 2 < lines.size(); i++) box.add(lines[i].second.x, lines[i].second.width);
            total += lines[lines.size() - 2].second.y;
            from += size_t(lines[lines.size() - 2].first);
            p = text.data() + from;
            pango_attr_list_unref(own);
            own = attributes.over(from, reach);
            direct(pl, own_dir, own_alignment, paragraph_dir);
        }
        pango_layout_set_attributes(pl, own);
        pango_attr_list_unref(own);
        total += gui::lay_out_paragraph(pl, p, to - from, next == std::string::npos ? 0 : next - to, &box);
        if (next == std::string::npos) break;
        from = next;
    }
    if (start_font) pango_font_description_free(start_font);
    if (whole) return false;
    *width = box.right - box.left;
    *height = total;
    return true;
}

// Keeps the layout in the face's handles (made a block of four when it is
// not one): its handle's slot is reused, the layout it held released.
void keep(const Cell* face, Layout* l) {
    gc::Local f(*face);
    if (!handles_block(&f)) {
        gc::Local block(Cell{});
        block_actions::make_at(&block, 4);
        Cell none{};
        cell::make_none(&none);
        for (int i = 0; i < 3; i++) block_actions::append_copy(&block, &none);
        Cell flag{};
        cell::make_logic(&flag, true);
        block_actions::append_copy(&block, &flag);
        if (Cell* slot = gui::field_of(&f, "handles")) *slot = block;
    }
    gc::Local copy(string::from_utf8(l->text.c_str()));
    const Cell* block = handles_block(&f);
    const Cell* first = handles_value(block, 0);
    if (layout_of_handle(first)) {
        handle_registry::set_data(int32_t(cell::handle_data(first)), l);
    } else {
        gc::Local h(Cell{});
        handle::make_registered(&h, handle::kind_rich_text, l, layout_kind());
        block = handles_block(&f);
        *block_actions::cell_at_mut(cell::series_node(block), cell::series_index(block)) = h;
    }
    block = handles_block(&f);
    uint32_t node = cell::series_node(block);
    int32_t head = cell::series_index(block);
    *block_actions::cell_at_mut(node, head + 1) = copy;
    cell::make_logic(block_actions::cell_at_mut(node, head + 3), false);
}

// The top and bottom of a line (0-based), in Pango units.
void line_yrange(PangoLayout* pl, int line, int* y0, int* y1) {
    PangoLayoutIter* it = pango_layout_get_iter(pl);
    for (int k = 0; k < line && pango_layout_iter_next_line(it); k++) {
    }
    pango_layout_iter_get_line_yrange(it, y0, y1);
    pango_layout_iter_free(it);
}

}  // namespace

// ---- Characters and bytes ----

std::string utf8_of(const Cell* s) {
    std::string out;
    if (!s || !string::is_string_kind(cell::type(s))) return out;
    uint32_t node = cell::series_node(s);
    int32_t head = cell::series_index(s);
    int32_t n = string::length_from_head(s);
    out.reserve(size_t(n));
    for (int32_t i = 0; i < n; i++) put_utf8(out, string::char_at(node, head + i));
    return out;
}

int32_t byte_of_char(const std::string& utf8, int64_t index) {
    if (index <= 0) return 0;
    return int32_t(utf8::skip(utf8, 0, size_t(index)));
}

int32_t char_of_byte(const std::string& utf8, int64_t byte) {
    if (byte <= 0) return 0;
    int32_t count = 0;
    size_t end = byte < int64_t(utf8.size()) ? size_t(byte) : utf8.size();
    // A byte inside a character counts as that character: only those that
    // end by it come before it.
    for (size_t at = 0; at < end;) {
        at = utf8::next(utf8, at);
        if (at > end) break;
        count++;
    }
    return count;
}

Layout::~Layout() {
    if (layout) g_object_unref(layout);
}

std::unique_ptr<Layout> plain_layout(const std::string& utf8, const PangoFontDescription* font, bool underline,
                                     bool strike, double resolution) {
    std::unique_ptr<Layout> l(new_layout(resolution));
    if (!l) return nullptr;
    l->text = utf8;
    pango_layout_set_font_description(l->layout, font ? font : gui::default_text_font());
    if (underline || strike) {
        PangoAttrList* list = pango_attr_list_new();
        if (underline) add_attribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, int32_t(utf8.size()));
        if (strike) add_attribute(list, pango_attr_strikethrough_new(TRUE), 0, int32_t(utf8.size()));
        pango_layout_set_attributes(l->layout, list);
        pango_attr_list_unref(list);
    }
    pango_layout_set_text(l->layout, l->text.data(), int(l->text.size()));
    return l;
}

Layout* kept_layout(const Cell* face, double resolution) {
    const Cell* block = handles_block(face);
    if (!block) return nullptr;
    const Cell* flag = handles_value(block, 3);
    if (cell::type(flag) != type_logic || cell::logic_value(flag)) return nullptr;
    Layout* l = layout_of_handle(handles_value(block, 0));
    if (!l || l->resolution != resolution || l->generation != gui::font_generation()) return nullptr;
    return l;
}

Layout* face_layout(const Cell* face, double resolution, std::unique_ptr<Layout>* temporary, int32_t* bad) {
    gc::Local f(*face);
    Layout* l = build(&f, resolution, bad);
    if (!l) return nullptr;
    if (!gui::field_of(&f, "handles")) {
        temporary->reset(l);
        return l;
    }
    keep(&f, l);
    return l;
}

void ink_box(Layout& l, double x, double y, double* box) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(l.layout, nullptr, &logical);
    double left = x + l.dx * l.resolution / 96.0, top = y + l.dy * l.resolution / 96.0;
    box[0] = left + logical.x, box[1] = top + logical.y;
    box[2] = box[0] + logical.width, box[3] = box[1] + logical.height;
}

namespace {

// Paints a layout's backdrops (their byte ranges `shift` bytes into the
// layout's text), then its text, its corner at left, top.
enum Parts { backdrops_only = 1, text_only = 2, both = 3 };

void draw_layout(cairo_t* cr, PangoLayout* pl, const std::vector<Backdrop>& backdrops, int32_t shift, double left,
                 double top, const gui::Colour& colour, cairo_pattern_t* brush, Parts parts = both) {
    // Backdrops: the rectangles the range covers, in whole pixels.
    int32_t text_end = backdrops.empty() ? 0 : shift + int32_t(std::strlen(pango_layout_get_text(pl)));
    for (const Backdrop& b : parts & backdrops_only ? backdrops : std::vector<Backdrop>{}) {
        if (b.end <= b.start || b.end <= shift || b.start >= text_end) continue;
        PangoLayoutIter* it = pango_layout_get_iter(pl);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            int32_t ls = shift + line->start_index, le = ls + line->length;
            int32_t s = b.start > ls ? b.start : ls, e = b.end < le ? b.end : le;
            if (s >= e) continue;
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(it, &y0, &y1);
            int* ranges = nullptr;
            int count = 0;
            pango_layout_line_get_x_ranges(line, s - shift, e - shift, &ranges, &count);
            for (int k = 0; k < count; k++) {
                double rx = std::round(left + double(ranges[2 * k]) / PANGO_SCALE);
                double ry = std::round(top + double(y0) / PANGO_SCALE);
                double rw = std::round(double(ranges[2 * k + 1] - ranges[2 * k]) / PANGO_SCALE);
                double rh = std::round(double(y1 - y0) / PANGO_SCALE);
                cairo_rectangle(cr, rx, ry, rw, rh);
            }
            g_free(ranges);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        gui::set_source(cr, b.colour);
        cairo_fill(cr);
    }
    if (!(parts & text_only)) return;
    // Ranges with a colour of their own keep it; the rest take the brush.
    if (brush) cairo_set_source(cr, brush);
    else gui::set_source(cr, colour);
    cairo_move_to(cr, left, top);
    pango_cairo_show_layout(cr, pl);
}

// The layout drawn a paragraph at a time: each laid out alone with the
// attributes over it, stacked as one layout stacks them; those below the
// clip are not laid out, those above it only measured.
void draw_by_paragraphs(cairo_t* cr, Layout& l, double left, double top, const gui::Colour& colour,
                        cairo_pattern_t* brush) {
    double clip_top = 0, clip_bottom = 0, unused = 0;
    cairo_clip_extents(cr, &unused, &clip_top, &unused, &clip_bottom);
    PangoLayout* pl = pango_layout_copy(l.layout);
    pango_layout_set_text(pl, "", 0);
    ParagraphAttributes attributes(pango_layout_get_attributes(l.layout));
    const std::string& text = l.text;
    gui::JoinedBox box;
    int64_t y = 0;
    struct Shown {
        PangoAttrList* attributes;
        size_t from, bytes;
        double top;
    };
    std::vector<Shown> shown;
    for (size_t from = 0;;) {
        auto [to, next] = gui::paragraph_end(text, from);
        size_t reach = next == std::string::npos ? std::max(to, from + 1) : next;
        PangoAttrList* own = attributes.over(from, reach);
        pango_layout_set_attributes(pl, own);
        size_t end = next == std::string::npos ? 0 : next - to;
        double at = top + double(y) / PANGO_SCALE;
        if (at > clip_bottom) {
            pango_attr_list_unref(own);
            break;
        }
        int64_t height = gui::lay_out_paragraph(pl, text.data() + from, to - from, end, &box);
        if (at + double(height) / PANGO_SCALE >= clip_top) {
            draw_layout(cr, pl, l.backdrops, int32_t(from), left, at, colour, brush, backdrops_only);
            shown.push_back({own, from, to - from + end, at});
        } else {
            pango_attr_list_unref(own);
        }
        y += height;
        if (next == std::string::npos) break;
        from = next;
    }
    // All backdrops first, as one layout draws them: a tall line's text
    // reaches into the next one's.
    for (const Shown& p : shown) {
        pango_layout_set_attributes(pl, p.attributes);
        pango_attr_list_unref(p.attributes);
        pango_layout_set_text(pl, text.data() + p.from, int(p.bytes));
        draw_layout(cr, pl, l.backdrops, int32_t(p.from), left, p.top, colour, brush, text_only);
    }
    g_object_unref(pl);
}

}  // namespace

void draw(cairo_t* cr, Layout& l, double x, double y, const gui::Colour& colour, cairo_pattern_t* brush) {
    cairo_save(cr);
    double left = x + l.dx * l.resolution / 96.0, top = y + l.dy * l.resolution / 96.0;
    if (l.by_paragraphs) draw_by_paragraphs(cr, l, left, top, colour, brush);
    else draw_layout(cr, l.layout, l.backdrops, 0, left, top, colour, brush);
    cairo_restore(cr);
}

bool query(Layout& l, const Cell* arg, int32_t type, Cell* out) {
    double unit = l.resolution / 96.0 * PANGO_SCALE;  // Pango units a logical unit
    PangoLayout* pl = l.layout;
    switch (type) {
        case 0:
        case 6:
        case 2: {
            if (cell::type(arg) != type_integer) return false;
            int32_t b = byte_of_char(l.text, int64_t(cell::get_integer(arg)) - 1);
            // The caret spans its line's height, spacing included.
            int line = 0, x = 0;
            pango_layout_index_to_line_x(pl, b, FALSE, &line, &x);
            int y0 = 0, y1 = 0;
            line_yrange(pl, line, &y0, &y1);
            if (type == 2) {
                cell::make_float(out, double(y1 - y0) / unit);
                return true;
            }
            PangoRectangle r;
            pango_layout_index_to_pos(pl, b, &r);
            double cx = double(r.x) / unit + l.dx, cy = double(y0) / unit + l.dy;
            if (cy < 0) cy = 0;
            if (type == 6) cx += double(r.width) / unit, cy += double(y1 - y0) / unit;
            point_type::make_2d_at(out, cx, cy);
            return true;
        }
        case 1:
        case 5: {
            double x = 0, y = 0;
            if (cell::type(arg) == type_pair) x = pair_type::x_of(arg), y = pair_type::y_of(arg);
            else if (cell::type(arg) == type_point2d) x = point_type::component(arg, 0), y = point_type::component(arg, 1);
            else return false;
            auto units = [&](double v) {
                double u = v * unit;
                return int(u > 1e9 ? 1e9 : u < -1e9 ? -1e9 : u);
            };
            int index = 0, trailing = 0;
            pango_layout_xy_to_index(pl, units(x - l.dx), units(y - l.dy), &index, &trailing);
            int32_t c = char_of_byte(l.text, index) + 1;
            if (type == 1) c += trailing;
            cell::make_integer(out, c);
            return true;
        }
        case 3: {
            PangoRectangle logical;
            pango_layout_get_extents(pl, nullptr, &logical);
            point_type::make_2d_at(out, double(logical.width) / unit, double(logical.height) / unit);
            return true;
        }
        case 4: cell::make_integer(out, pango_layout_get_line_count(pl)); return true;
        default: return false;
    }
}

void data_at(const Cell* face, int32_t index, Cell* out) {
    const Cell* data = gui::facet_of(face, gui::facet::data);
    if (!data || cell::type(data) != type_block) {
        cell::make_none(out);
        return;
    }
    *out = *data;
    int32_t n = block_actions::length_from_head(data);
    cell::set_series_index(out, cell::series_index(data) + (index < n ? index : n));
}

namespace {

using routines::MachineValue;

// box [object!] arg0 [any-type!] type [integer!]: a rich-text face's
// layout (made again unless its handles keep one not asked to be made
// again) asked the query.
MachineValue text_box_metrics(const MachineValue* args, int32_t) {
    gc::Local face(*args[0].cell);
    gc::Local arg(*args[1].cell);
    int32_t type = args[2].integer;
    Cell* result = stack::result();
    cell::make_none(result);
    const Cell* kind = gui::facet_of(&face, gui::facet::type);
    if (!kind || !gui::word_is(kind, "rich-text", either_way)) {
        gc::Local named(kind ? *kind : Cell{});
        if (!kind) cell::make_none(&named);
        errors::raise(err::script::face_type, &named);
    }
    const Cell* text = gui::facet_of(&face, gui::facet::text);
    if (!text || cell::type(text) != type_string) return {.integer = 0};
    std::unique_ptr<Layout> temporary;
    Layout* l = kept_layout(&face, 96.0);
    int32_t bad = -1;
    // The size alone is measured a paragraph at a time, with no layout
    // made to keep.
    int64_t width = 0, height = 0;
    bool measured = false;
    if (!l && type == 3) measured = size_by_paragraphs(&face, 96.0, &bad, &width, &height);
    if (!l && !measured) l = face_layout(&face, 96.0, &temporary, &bad);
    if (bad >= 0 && !draw::silent()) {
        gc::Local at(Cell{});
        data_at(&face, bad, &at);
        errors::raise(err::script::draw_invalid, &at);
    }
    Cell out{};
    cell::make_none(&out);
    if (measured) point_type::make_2d_at(&out, double(width) / PANGO_SCALE, double(height) / PANGO_SCALE);
    else if (l) query(*l, &arg, type, &out);
    *stack::result() = out;
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::text

VUM_VIEW_ROUTINE(vum_view_text_box_metrics, vum::view::text::text_box_metrics)
