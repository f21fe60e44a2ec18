/*
 * Reads single options from a face's `options` block and turns them into widget settings.
 * face_option is the lookup every reader here uses: it scans the block for a word, set-word or
 * lit-word with the wanted symbol and returns the cell after it. The hint, accelerated, tabs and
 * cursor readers each check that value's type. accelerated raises an error for a value it cannot
 * read, while the others give false or no stops. make_caret sizes a caret from a caret face and
 * marks the window as owning it.
 */
#include "view/windows/widgets/face-options.h"

#include <strings.h>

#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

const Cell* face_option(const Cell* face, const char* name) {
    // The word first: making it may allocate, and move the face's values.
    Cell word = word::load(name);
    const Cell* options = facet_of(face, facet::options);
    if (!options || cell::type(options) != type_block) return nullptr;
    int32_t n = block_actions::length_from_head(options);
    uint32_t node = cell::series_node(options);
    int32_t head = int32_t(cell::series_index(options));
    int32_t wanted = symbols::resolve(cell::word_symbol(&word));
    // Every cell but the last is tried as a key, stepping by one. The first match wins, and the
    // cell after it is returned.
    for (int32_t i = 0; i + 1 < n; i++) {
        const Cell* key = block_actions::cell_at(node, head + i);
        uint8_t t = cell::type(key);
        if ((t == type_word || t == type_set_word || t == type_lit_word) &&
            symbols::resolve(cell::word_symbol(key)) == wanted)
            return block_actions::cell_at(node, head + i + 1);
    }
    return nullptr;
}

bool hint_option(const Cell* face, std::string* text) {
    const Cell* v = face_option(face, "hint");
    // Any value that is not a string, none included, reads as no hint.
    if (!v || cell::type(v) != type_string) return false;
    *text = string::to_utf8(v);
    return true;
}

bool accelerated_option(const Cell* face) {
    const Cell* v = face_option(face, "accelerated");
    if (!v || cell::type(v) == type_none) return false;
    if (cell::type(v) == type_logic) return cell::logic_value(v);
    // An options block written unreduced holds the words.
    if (cell::type(v) == type_word || cell::type(v) == type_lit_word) {
        const char* text = symbols::text(cell::word_symbol(v));
        if (strcasecmp(text, "true") == 0) return true;
        if (strcasecmp(text, "false") == 0) return false;
    }
    // Anything else would be ignored in silence, and the option never
    // applied: the option and its value are refused instead.
    gc::Local value(*v);  // the block below is made by allocating
    gc::Local culprit(Cell{});
    // The refused option is reported as a block holding the set-word `accelerated:` and its value,
    // for example [accelerated: 3].
    block_actions::make_at(&culprit, 2);
    gc::Local key(word::load_as(type_set_word, "accelerated"));
    block_actions::append_copy(&culprit, &key);
    block_actions::append_copy(&culprit, &value);
    errors::raise(err::script::invalid_arg, &culprit);
}

namespace {

int32_t dialog_units(const Cell* n) {
    // Example: tabs 8 gives 32 dialog units, and 0 or a negative number gives 1. The product is
    // taken in 64 bits, so a huge value clamps at INT32_MAX instead of wrapping.
    int64_t units = int64_t(cell::get_integer(n)) * 4;
    return units < 1 ? 1 : units > INT32_MAX ? INT32_MAX : int32_t(units);
}

}  // namespace

std::vector<int32_t> tab_stops_option(const Cell* face) {
    std::vector<int32_t> stops;
    const Cell* v = face_option(face, "tabs");
    // An integer gives one stop, and a block gives one stop per integer item, skipping other
    // items. Any other type gives no stops.
    if (v && cell::type(v) == type_integer) stops.push_back(dialog_units(v));
    if (v && cell::type(v) == type_block) {
        int32_t n = block_actions::length_from_head(v);
        for (int32_t i = 0; i < n; i++) {
            const Cell* item = block_actions::cell_at(cell::series_node(v), cell::series_index(v) + i);
            if (cell::type(item) == type_integer) stops.push_back(dialog_units(item));
        }
    }
    return stops;
}

void apply_tab_stops(win::WindowId window, const Cell* face, FaceType type) {
    if (type != FaceType::field && type != FaceType::area && type != FaceType::text) return;
    std::vector<int32_t> stops = tab_stops_option(face);
    // A field or area with no stops gets one at 16. A text with no stops passes an empty list to
    // the control.
    if (stops.empty() && type != FaceType::text) stops.push_back(16);
    win::controls::set_tab_stops(window, std::move(stops));
}

bool cursor_option(const Cell* face, win::Cursor* cursor, bool* is_image) {
    *is_image = false;
    const Cell* v = face_option(face, "cursor");
    if (!v) return false;
    if (cell::type(v) == type_image) {
        *is_image = true;
        return false;
    }
    // Any other type gives false, and *cursor is left untouched.
    if (cell::type(v) != type_word && cell::type(v) != type_lit_word) return false;
    struct Named {
        const char* name;
        win::Cursor cursor;
    };
    static constexpr Named named[] = {
        {"I-beam", win::Cursor::ibeam},         {"hand", win::Cursor::hand},
        {"cross", win::Cursor::crosshair},      {"resize-ns", win::Cursor::size_vertical},
        {"resize-ew", win::Cursor::size_horizontal}, {"resize-we", win::Cursor::size_horizontal},
    };
    const char* text = symbols::text(cell::word_symbol(v));
    *cursor = win::Cursor::arrow;
    for (const Named& n : named)
        if (strcasecmp(text, n.name) == 0) *cursor = n.cursor;
    return true;
}

void make_caret(win::WindowId window, const Cell* caret_face) {
    if (!win::running() || !win::is_window(window)) return;
    const Cell* size = facet_of(caret_face, facet::size);
    double w = 1, h = 1;
    // Without a pair or point `size`, the caret is 1x1 in logical units.
    if (size && cell::type(size) == type_pair) w = pair_type::x_of(size), h = pair_type::y_of(size);
    else if (size && cell::type(size) == type_point2d) w = point_type::component(size, 0), h = point_type::component(size, 1);
    int32_t pw = to_pixels(w), ph = to_pixels(h);
    // Each side is converted with to_pixels and raised to at least 1, so a zero or tiny size still
    // gives a 1-pixel caret.
    win::create_caret(window, pw < 1 ? 1 : pw, ph < 1 ? 1 : ph);
    // owns_caret marks the caret as this window's own, which is what window_destroyed checks
    // before releasing it.
    if (WindowExtra* e = extra_of(window)) e->owns_caret = true;
}

}  // namespace vum::view::gui
