/*
 * Reads and writes a face's facets and fields, and links faces with native windows in both
 * directions. attach_face stores the face in a cell slot and records the slot's index in the
 * window's extra record; face_of copies the face back out, and detach_face frees the slot.
 * face_handle goes the other way, from the window handle at the head of a face's `state` block to
 * a live window. message_target_window relies on those slots to find the window a message reaches.
 */
#include "view/windows/face-access.h"

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/cell-slots.h"
#include "memory/context.h"
#include "memory/series-buffer.h"
#include "memory/symbols.h"
#include "platform/window-system/windows.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

// Only the word count is checked, not the names: any object with at least 25 fields passes.
bool is_face(const Cell* value) {
    return cell::type(value) == type_object && object_type::word_count(value) >= face_field_count;
}

// When facet_of gives null (not an object, or a position past its values), nothing is written.
void set_facet_quiet(const Cell* face, int32_t position, const Cell* value) {
    if (Cell* slot = facet_of(face, position)) *slot = *value;
}

int32_t facet_symbol(const Cell* face, int32_t position) {
    const Cell* v = facet_of(face, position);
    return v && cell::type(v) == type_word ? cell::word_symbol(v) : -1;
}

bool word_is(const Cell* value, const char* name, WordKinds kinds) {
    if (!value) return false;
    uint8_t t = cell::type(value);
    // The kind decides which types may match; the spelling is compared only when the type fits.
    bool kind = kinds == WordKinds::any            ? is_all_word_type(t)
                : kinds == WordKinds::plain_or_lit ? t == type_word || t == type_lit_word
                                                   : t == type_word;
    return kind && symbols::spelled(value, name);
}

bool face_type_is(const Cell* face, const char* name) { return word_is(facet_of(face, facet::type), name); }

Cell* field_of(const Cell* object, const char* name) {
    if (!object || cell::type(object) != type_object) return nullptr;
    // The word first: making it may allocate, which the object survives
    // as a cell but a pointer into its values would not.
    Cell word = word::load(name);
    int32_t i = object_type::field_index(object, &word);
    if (i < 0) return nullptr;
    // The word's index in the object is also its position in the context's values series.
    return object_type::values_head(context::context_cell(cell::context_node(object))) + i;
}

void attach_face(win::WindowId window, const Cell* face) {
    WindowExtra* e = extra_of(window);
    // A slot already held is kept, so a second attach neither replaces the face nor takes another
    // slot.
    if (!e || e->face_slot != 0) return;
    e->face_slot = slots::add(face);
}

bool face_of(win::WindowId window, Cell* out) {
    cell::make_none(out);
    WindowExtra* e = extra_of(window);
    if (!e || e->face_slot == 0) return false;
    *out = *slots::address(e->face_slot);
    return cell::type(out) == type_object;
}

void detach_face(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    if (!e || e->face_slot == 0) return;
    int32_t index = e->face_slot;
    // Slot index 0 means "no face", so the record is cleared before the slot is freed.
    e->face_slot = 0;
    slots::free(index);
}

win::WindowId face_handle(const Cell* face) {
    const Cell* state = facet_of(face, facet::state);
    // An empty `state` block gives no_window as well.
    if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) < 1) return win::no_window;
    const Cell* first = block_actions::cell_at(cell::series_node(state), cell::series_index(state));
    if (cell::type(first) != type_handle || cell::handle_kind(first) != handle::kind_window) return win::no_window;
    win::WindowId window = cell::handle_data(first);
    // The handle may name a window that is gone since, so it is checked against the live windows.
    return win::running() && win::is_window(window) ? window : win::no_window;
}

namespace {
bool has_face(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    return e && e->face_slot != 0;
}
}  // namespace

win::WindowId message_target_window(const win::Message& message) {
    win::WindowId w = message.window;
    if (!win::running() || !win::is_window(w)) return win::no_window;
    // For example, a message on a child without a face whose parent has one goes to the parent.
    if (has_face(w)) return w;
    win::WindowId parent = win::parent_of(w);
    if (parent != win::no_window && has_face(parent)) return parent;
    win::WindowId top = win::top_level_of(w);
    // The message's point is mapped from w's client coordinates into the top-level window's before
    // the hit test there.
    win::WindowId under = win::window_from_point(top, win::map_point(w, top, message.point));
    if (under != win::no_window && has_face(under)) return under;
    return win::no_window;
}

win::Point position_in_parent(win::WindowId window) {
    if (!win::running() || !win::is_window(window)) return {0, 0};
    // Mapping w's origin into its parent's coordinates gives its corner there.
    return win::map_point(window, win::parent_of(window), {0, 0});
}

win::WindowId child_at(win::WindowId window, win::Point point) {
    if (!win::running() || !win::is_window(window)) return win::no_window;
    win::WindowId found = win::window_from_point(window, point);
    return found == win::no_window ? window : found;
}

int64_t face_color(const Cell* face, int32_t position) {
    const Cell* v = facet_of(face, position);
    if (!v || cell::type(v) != type_tuple) return -1;
    uint8_t bytes[16] = {};
    tuple_type::get_bytes(v, bytes);
    int32_t n = tuple_type::length(v);
    int64_t colour = 0;
    // Only the first three bytes count, red lowest: 255.128.0 gives 0xFF | 0x80 << 8 = 0x0080FF; a
    // shorter tuple leaves the missing bytes 0.
    for (int32_t i = 0; i < 3 && i < n; i++) colour |= int64_t(bytes[i]) << (8 * i);
    return colour;
}

bool xy_of(const Cell* v, double* x, double* y) {
    if (!v) return false;
    // The comma expression stores both numbers, then yields true.
    if (cell::type(v) == type_pair) return *x = pair_type::x_of(v), *y = pair_type::y_of(v), true;
    if (cell::type(v) == type_point2d) return *x = point_type::component(v, 0), *y = point_type::component(v, 1), true;
    return false;
}

}  // namespace vum::view::gui
