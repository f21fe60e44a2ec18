/*
 * Keeps native window state and face facets in step. Scroll and slider positions become ratios of
 * their range, written into `data` and `selected` with set_facet_quiet, and a control's selection
 * becomes a pair. get_text_alt patches the face's string in place from the change the control
 * recorded since the mark that text_mark builds. text_read_in_step sets that mark when the face
 * already holds the control's text, so the next read can patch rather than rebuild. The four
 * routines at the end take a face or handle and read back, redraw, refresh or show its window;
 * show_window also hands focus to the face named in `selected`.
 */
#include "view/windows/widgets/face-geometry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "datatypes/handle.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/series-buffer.h"
#include "memory/value-stack.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/text-measure.h"
#include "view/windows/widgets/text-sync.h"
#include "view/windows/widgets/window-proc.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

// origin is the outer corner minus the client corner, both in screen coordinates: an outer corner
// at (100,50) and a client corner at (108,81) give (-8,-31). frame is the outer size minus the
// client size, so 816x639 around 800x600 gives 16x39.
bool frame_geometry(win::WindowId window, win::Point* origin, win::Point* frame) {
    if (!win::running() || !win::is_window(window)) return false;
    win::Rect client = win::client_rect(window);
    if (client.width == 0) return false;
    win::Rect outer = win::rect_of(window);
    win::WindowId parent = win::parent_of(window);
    win::Point corner = win::to_screen(window, {0, 0});
    // A child window's rectangle is converted through its parent's to_screen; a top-level window's
    // rectangle is used as it is.
    win::Point outer_corner = parent == win::no_window ? win::Point{outer.x, outer.y}
                                                       : win::to_screen(parent, {outer.x, outer.y});
    *origin = {outer_corner.x - corner.x, outer_corner.y - corner.y};
    *frame = {outer.width - client.width, outer.height - client.height};
    return true;
}

win::WindowId focus_target(win::WindowId window) {
    gc::Local face(Cell{});
    // A window with no face, or a face with no `selected`, gives no_window.
    if (!face_of(window, &face)) return win::no_window;
    const Cell* selected = facet_of(&face, facet::selected);
    return selected ? face_handle(selected) : win::no_window;
}

win::WindowId focus_selected(win::WindowId window) {
    win::WindowId target = focus_target(window);
    win::WindowId previous = win::input::focus();
    // The previous focus is returned even when nothing was focused, so a caller can put it back.
    if (target != win::no_window) win::input::set_focus(target);
    return previous;
}

bool transparent_color(const Cell* value) {
    if (cell::type(value) != type_tuple || tuple_type::length(value) != 4) return false;
    uint8_t bytes[tuple_type::max_length] = {};
    tuple_type::get_bytes(value, bytes);
    // Only the fourth byte is tested; the first three can hold any colour.
    return bytes[3] != 0;
}

double position_ratio(int32_t position, int32_t min, int32_t max) {
    if (max == min) return 0.0;
    // Example: position 30 in 10..110 gives 20/100 = 0.2. A position outside the range gives a
    // ratio below 0 or above 1.
    return (double(position) - min) / (double(max) - min);
}

double page_ratio(int32_t page, int32_t min, int32_t max) {
    if (max == min) return 0.0;
    // Only the width of the range divides the page, whatever min is: a page of 25 in 0..100 gives
    // 0.25.
    return double(page) / (double(max) - min);
}

void sync_scroller(const Cell* face, const win::ScrollState& bar) {
    Cell v;
    cell::make_float(&v, position_ratio(bar.position, bar.min, bar.max));
    set_facet_quiet(face, facet::data, &v);
    cell::make_float(&v, page_ratio(bar.page, bar.min, bar.max));
    // The page ratio is made a float first, and then its header is rewritten to percent!, keeping
    // the same payload.
    v.header = type_percent;
    set_facet_quiet(face, facet::selected, &v);
}

void sync_slider(const Cell* face, int32_t position, int32_t min, int32_t max) {
    const Cell* data = facet_of(face, facet::data);
    // A slider face with no `data` is left untouched, since the type to keep is read from `data`.
    if (!data) return;
    bool percent = cell::type(data) == type_percent;
    Cell v;
    cell::make_float(&v, position_ratio(position, min, max));
    if (percent) v.header = type_percent;
    set_facet_quiet(face, facet::data, &v);
}

namespace {

bool wraps(const Cell* face) {
    const Cell* para = facet_of(face, facet::para);
    if (!para || cell::type(para) != type_object) return false;
    // Only a logic! true turns wrapping on. A para that is not an object, or that lacks the field,
    // counts as not wrapping.
    const Cell* v = field_of(para, "wrap?");
    return v && cell::type(v) == type_logic && cell::logic_value(v);
}

}  // namespace

void area_scrollbars(win::WindowId window, const Cell* text) {
    gc::Local face(Cell{});
    if (!face_of(window, &face)) return;
    if (!text) text = facet_of(&face, facet::text);
    // The control's extent describes what the control holds, so it is asked for only when the text
    // is the face's own. For any other text, extent stays 0 and the text is measured instead.
    int64_t extent = text == facet_of(&face, facet::text) ? win::send(window, win::controls::msg::get_extent) : 0;
    // UTF-8 is made only when no extent is available, since only the measuring paths read it.
    std::string all = text && cell::type(text) == type_string && extent <= 0 ? string::to_utf8(text) : std::string();
    FontSpec font = font_of_face(&face);
    // A scale of 0 or less is treated as 1.
    double s = scale() > 0 ? scale() : 1.0;
    win::Rect client = win::client_rect(window);
    bool horizontal = false, vertical = false;
    PixelSize size;
    if (extent > 0) {
        // The control measured its lines as it took them: asking it spares
        // laying out every line again after each key.
        horizontal = int32_t(uint32_t(extent)) > client.width;
        // The extent packs the width into its low 32 bits and the height into its high 32 bits.
        vertical = int32_t(extent >> 32) > client.height;
    } else if (wraps(&face)) {
        // Wrapped text is laid out at the client width (at least 1 pixel), so only its height can
        // overflow and no horizontal bar is wanted.
        if (!all.empty() && measure_pixels(all, font, s, std::max(1, client.width), &size))
            vertical = size.height > client.height;
    } else if (!all.empty()) {
        PixelSize line_size;
        // The height of "X" is used as the height of every line. If "X" cannot be measured, the
        // window's style is left as it is.
        if (!measure_pixels("X", font, s, 0, &line_size)) return;
        int32_t lines = 0, widest = 0;
        size_t from = 0;
        // Each '\n' starts a new line, so "ab\ncd\n" counts three lines, the last one empty. An
        // empty line adds height but no width. A trailing '\r' is dropped so CRLF endings do not
        // widen a line.
        while (from <= all.size()) {
            size_t end = all.find('\n', from);
            std::string line = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && measure_pixels(line, font, s, 0, &size)) widest = std::max(widest, size.width);
            lines++;
            if (end == std::string::npos) break;
            from = end + 1;
        }
        horizontal = widest > client.width;
        // Multiplied in 64 bits so a large line count cannot overflow before the compare.
        vertical = int64_t(lines) * line_size.height > client.height;
    }
    uint32_t style = win::style_of(window);
    // Both scroll bits are cleared and then the wanted ones are set; the style is written only
    // when the result differs.
    uint32_t wanted = style & ~uint32_t(win::style::horizontal_scroll | win::style::vertical_scroll);
    if (horizontal) wanted |= win::style::horizontal_scroll;
    if (vertical) wanted |= win::style::vertical_scroll;
    if (wanted != style) win::set_style(window, wanted);
}

void set_selected_index(const win::Message& message, int32_t n) {
    gc::Local face(Cell{});
    if (!face_of(message_target_window(message), &face)) return;
    Cell v;
    cell::make_integer(&v, n);
    set_facet_quiet(&face, facet::selected, &v);
}

void sync_text(const win::Message& message) {
    gc::Local face(Cell{});
    if (!face_of(message_target_window(message), &face)) return;
    // The text is read back first so the handler sees what the control holds now.
    get_text_alt(&face);
    const Cell* text = facet_of(&face, facet::text);
    if (!text) return;
    gc::Local now(*text);
    gc::Local old(Cell{});
    // The change handler gets the word `text`, none as the old value, and a copy of the current
    // text as the new value.
    cell::make_none(&old);
    gc::Local word(word::load("text"));
    object_type::call_change_handler(&face, &word, &old, &now);
}

void read_selection(win::WindowId window, const Cell* face) {
    auto range = uint64_t(win::send(window, win::controls::msg::get_selection));
    // The low half of the result is one end of the selection and the high half the other; either
    // end may be the larger.
    auto from = int32_t(uint32_t(range)), to = int32_t(uint32_t(range >> 32));
    Cell v;
    // Equal ends mean no selection, so the value is none. Otherwise it is a pair from one past the
    // smaller end to the larger: offsets 5 and 2 give 3x5.
    if (from == to) cell::make_none(&v);
    else pair_type::make_at(&v, std::min(from, to) + 1, std::max(from, to));
    set_facet_quiet(face, facet::selected, &v);
}

// The value push_dpi returns is kept for pop_dpi in the destructor, so the DPI is given back even
// when the scope is left by unwinding.
DpiScope::DpiScope(win::WindowId window) : saved_(push_dpi(window)) {}
DpiScope::~DpiScope() { pop_dpi(saved_); }

win::WindowId make_view(const Cell* face, win::WindowId parent, ViewMaker make) {
    DpiScope scope(parent);
    return make(face, parent);
}

namespace {

uint64_t text_mark(const Cell* text) {
    // The node id goes in the high 32 bits and the index in the low 32. A mark from another
    // string, or from another position in the same string, does not compare equal.
    return uint64_t(cell::series_node(text)) << 32 | uint32_t(cell::series_index(text));
}

}  // namespace

bool holds_control_text(const Cell* text, win::WindowId window) {
    const std::string& control = win::text_of(window);
    // A value that is not a string counts as holding the control's text only when that text is
    // empty.
    if (!text || cell::type(text) != type_string) return control.empty();
    uint32_t node = cell::series_node(text);
    int32_t from = int32_t(cell::series_index(text));
    // Characters go to UTF-8 one for one, so their counts differ where the
    // texts do.
    if (string::length(node) - from != win::text_length(window)) return false;
    SeriesBuffer* b = nodes::buffer(node);
    // Fast path: when units are single bytes, the control's text is ASCII and the byte counts
    // agree, the bytes are compared directly.
    if (b->unit() == 1 && win::text_is_ascii(window) && size_t(b->count()) - size_t(from) == control.size())
        return std::memcmp(b->head_ptr() + from, control.data(), control.size()) == 0;
    // Otherwise the string is converted to UTF-8 and compared whole.
    return string::to_utf8(text) == control;
}

void text_read_in_step(win::WindowId window, const Cell* text) {
    // Only a text that matches the control right now is marked. Anything else keeps the previous
    // mark, so the next read falls back to a full refill.
    if (text && cell::type(text) == type_string && holds_control_text(text, window))
        win::take_text_change(window, text_mark(text));
}

// The face's text read back from its control. The string the face held
// when the control's text was last read, still as long, is taken to hold
// that text still, and only what the control's edits touched since is
// put in it: a key typed into a long text costs what it changed.
void get_text_alt(const Cell* face_cell) {
    win::WindowId window = face_handle(face_cell);
    if (window == win::no_window) return;
    // The face is copied into a gc::Local so it stays reachable while the string calls below
    // allocate.
    gc::Local face(*face_cell);
    // The control's own text, not copied: what runs below allocates and
    // may collect, but runs no code of the program's and closes no window.
    const std::string& text = win::text_of(window);
    const Cell* current = facet_of(&face, facet::text);
    if (!current) {
        // With no `text` facet, the change is taken with mark 0, so no string is recorded as
        // holding the text.
        win::take_text_change(window, 0);
        return;
    }
    if (cell::type(current) != type_string) {
        // A `text` that is not a string is replaced by a new string made from the control's text.
        gc::Local made(string::from_utf8(text.c_str()));
        set_facet_quiet(&face, facet::text, &made);
        win::take_text_change(window, 0);
        return;
    }
    uint32_t node = cell::series_node(current);
    int32_t from = int32_t(cell::series_index(current));
    uint64_t mark = text_mark(current);
    win::TextChange change = win::take_text_change(window, mark);
    // The string is patched only when the change is partial, was recorded against this same string
    // and index, and the string is still as long as the text that change was measured from.
    if (!change.whole && change.mark == mark && string::length(node) - from == change.taken_chars) {
        int32_t at = from + change.head_chars;
        // Example: the string has 10 characters from `from`, with head 3, tail 5 and taken 10. The
        // 2 characters after the first 3 are removed, and the control's bytes between head_bytes
        // and tail_bytes are inserted in their place.
        string::remove_at(node, at, change.taken_chars - change.head_chars - change.tail_chars);
        size_t bytes = text.size() - change.head_bytes - change.tail_bytes;
        string::insert_utf8_at(node, at, text.data() + change.head_bytes, int32_t(bytes));
        return;
    }
    // Otherwise the string is cut at the face's index and refilled with the whole text; an empty
    // control leaves it empty.
    string::cut(node, from);
    if (!text.empty()) string::append_utf8(node, text.data(), int32_t(text.size()));
}

namespace {

using routines::MachineValue;

win::WindowId window_of_handle(const Cell* h) {
    // A handle of another kind, a window that no longer exists, or a window system that is not
    // running gives no_window.
    if (cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_window) return win::no_window;
    win::WindowId window = cell::handle_data(h);
    return win::running() && win::is_window(window) ? window : win::no_window;
}

// face [object!]: reads the control's text back into the face.
MachineValue update_text(const MachineValue* args, int32_t) {
    get_text_alt(args[0].cell);
    return unset_result();
}

// face [object!]: the whole window painted again now, when it has one.
MachineValue redraw(const MachineValue* args, int32_t) {
    win::WindowId window = face_handle(args[0].cell);
    if (window != win::no_window) {
        // The whole window is invalidated first, so update_window paints all of it now instead of
        // waiting for a later paint.
        win::invalidate(window);
        win::update_window(window);
    }
    return unset_result();
}

// h [handle!]: what is invalid in the window painted now.
MachineValue refresh_window(const MachineValue* args, int32_t) {
    win::WindowId window = window_of_handle(args[0].cell);
    if (window != win::no_window) win::update_window(window);
    return unset_result();
}

// id [handle!]: a shown window is only brought up to date; a hidden one
// (or one kept hidden until shown) is shown, made the active window, its
// face's chosen child focused, and its monitor's DPI made current.
MachineValue show_window(const MachineValue* args, int32_t) {
    win::WindowId window = window_of_handle(args[0].cell);
    if (window == win::no_window) return unset_result();
    WindowExtra* extra = extra_of(window);
    bool held = extra && extra->hidden_until_shown;
    // A visible window that is not held hidden only gets its pending paint.
    if (win::is_visible(window) && !held) {
        win::update_window(window);
        return unset_result();
    }
    // The flag is cleared before showing, so the window stops counting as held once it is up.
    if (extra) extra->hidden_until_shown = false;
    win::show_window(window, true);
    win::update_window(window);
    // The top-level window holding it is made active, and then focus goes to the face its
    // `selected` names.
    win::input::set_active(win::top_level_of(window));
    focus_selected(window);
    set_dpi_of(window);
    // follow_monitor runs only while the window still exists after the calls before it.
    if (win::is_window(window)) follow_monitor(window);
    return unset_result();
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_update_text, vum::view::gui::update_text)
VUM_VIEW_ROUTINE(vum_view_redraw, vum::view::gui::redraw)
VUM_VIEW_ROUTINE(vum_view_refresh_window, vum::view::gui::refresh_window)
VUM_VIEW_ROUTINE(vum_view_show_window, vum::view::gui::show_window)
