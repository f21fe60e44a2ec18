// From a window to its face and back, and a face's facets by position.
// A face is attached to its window through the cell-slot table: the
// window's extra record keeps the slot's index, so the collector sees the
// face while the window lives and a moved or compacted face is still found.
#pragma once
#include <cstdint>

#include "datatypes/block.h"
#include "memory/cell-access.h"
#include "memory/cell.h"
#include "memory/context.h"
#include "memory/series-buffer.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

// The fields of face!, by their 1-based position: facet k's changed-bit is
// 2^(k-1), and facet k is value slot k-1 of the face's context.
namespace facet {
enum : int32_t {
    type = 1, offset, size, text, image, color, menu, data, enabled, visible, selected, flags, options,
    parent, pane, state, rate, edge, para, font, actors, extra, draw, on_change, on_deep_change,
};
}
constexpr int32_t face_field_count = 25;

// True when the value is an object with at least the face fields.
bool is_face(const Cell* value);

// A facet's value cell, good until the next allocation; null when the face
// is not an object of that many fields. Read straight from the values
// series, which holds a value for each of the object's words: making a
// window asks for a facet twenty times and an update reads several of
// every face, each a walk through the word table's record otherwise. (An
// object made from a spec naming a word twice keeps an unset value past
// its words; asked for as a facet it reads as a facet unset.)
inline Cell* facet_of(const Cell* face, int32_t position) {
    if (cell::type(face) != type_object || position < 1) return nullptr;
    uint32_t values = cell::context_values(context::context_cell(cell::context_node(face)));
    if (!values) return nullptr;
    SeriesBuffer* b = nodes::buffer(values);
    if (uint32_t(position) > b->cell_count()) return nullptr;
    return reinterpret_cast<Cell*>(b->head_ptr()) + (position - 1);
}
// Sets a facet without running the face's change handler.
void set_facet_quiet(const Cell* face, int32_t position, const Cell* value);
// The symbol of a facet's word (a face!'s type is a word!): -1 when it is
// not a word.
int32_t facet_symbol(const Cell* face, int32_t position);

// Which words a question takes for "the word X": the plain word! only;
// word! or lit-word! (a text's styles and alignments, written either way);
// or any kind (the action and facet names the series code passes, which
// may come as set-words or lit-words).
enum class WordKinds : uint8_t { plain, plain_or_lit, any };
// Whether the value is a word of those kinds spelt `name`, letter case
// aside as words compare.
bool word_is(const Cell* value, const char* name, WordKinds kinds = WordKinds::plain);
// Whether the face's `type` is the (plain) word `name`.
bool face_type_is(const Cell* face, const char* name);
// An object's field by name, for objects that are not faces (fonts,
// paras) or a field past the face's own: null when the value is no
// object or has no such field. Good until the next allocation.
Cell* field_of(const Cell* object, const char* name);

// Keeps the face for the window unless one is attached already.
void attach_face(win::WindowId window, const Cell* face);
// The window's face into out: false (out none) when the window is gone, is
// none of ours, or its face was detached.
bool face_of(win::WindowId window, Cell* out);
// Frees the face's slot; the window then has no face.
void detach_face(win::WindowId window);

// The face's native window: the window handle! its `state` block starts
// with, no_window for anything else (a non-object, a state that is none or
// not a block, another first value, a window that is gone).
win::WindowId face_handle(const Cell* face);

// The window a message is about, for the face it reaches: the message's
// window when it has a face, else its parent when that has one, else the
// window under the message's point when that has one; no_window when none
// of them does.
win::WindowId message_target_window(const win::Message& message);

// The corner of a window in its parent's client coordinates.
win::Point position_in_parent(win::WindowId window);
// The deepest shown child under a client point that does not let the
// pointer through; the window itself when there is none.
win::WindowId child_at(win::WindowId window, win::Point point);

// The value i places past a block's head, read in place; the caller knows
// the block that long. Good until the next allocation.
inline const Cell* series_item(const Cell* block, int32_t i) {
    return block_actions::cell_at(cell::series_node(block), int32_t(cell::series_index(block)) + i);
}
// A pair!'s or point2D!'s two numbers; false for any other value.
bool xy_of(const Cell* value, double* x, double* y);

// A colour facet as 0x00BBGGRR (its three low bytes), -1 when the facet
// holds no tuple.
int64_t face_color(const Cell* face, int32_t position);

}  // namespace vum::view::gui
