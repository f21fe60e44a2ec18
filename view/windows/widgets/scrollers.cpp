// A face's own scroll bars driven by its scroller objects (the fields of
// scroller!: position, page-size, min-size, max-size, visible?, vertical?,
// parent), and the test routine that reads a bar or a ranged control back.

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/value-stack.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/windows.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-classes.h"

namespace vum::view::gui {

namespace {

using routines::MachineValue;

namespace field {
// Positions of the scroller! fields as facet_of counts them, 1-based; update-scroller passes a
// 0-based position, so apply_scroller's cases subtract one.
enum : int32_t { position = 1, page_size, min_size, max_size, visible, vertical, parent };
}

int32_t integer_field(const Cell* scroller, int32_t position, int32_t otherwise) {
    const Cell* v = facet_of(scroller, position);
    if (!v) return otherwise;
    if (cell::type(v) == type_integer) return cell::get_integer(v);
    if (cell::type(v) == type_float) {
        double d = cell::get_double(v);
        return d != d ? otherwise : int32_t(std::clamp(d, -2147483648.0, 2147483647.0));
    }
    return otherwise;
}

// Only a logic true counts; none, a missing field or any other value reads as false.
bool logic_field(const Cell* scroller, int32_t position) {
    const Cell* v = facet_of(scroller, position);
    return v && cell::type(v) == type_logic && cell::logic_value(v);
}

// no_window unless the cell is a window handle, the window system is running and the window still
// exists.
win::WindowId handle_of(const Cell* h) {
    if (cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_window) return win::no_window;
    win::WindowId w = cell::handle_data(h);
    return win::running() && win::is_window(w) ? w : win::no_window;
}

}  // namespace

// The parent face's bar is read first and only the changed field's parts are overwritten, so the
// rest keep their values. A change of page-size or max-size takes min, max and page together, so
// min-size lands with them; a change of any field not listed here applies nothing.
void apply_scroller(const Cell* scroller, int32_t what) {
    if (cell::type(scroller) != type_object) return;
    const Cell* parent = facet_of(scroller, field::parent);
    if (!parent || cell::type(parent) != type_object) return;
    win::WindowId window = face_handle(parent);
    if (window == win::no_window) return;
    // vertical? chooses the bar; unset or none means the horizontal one.
    bool vertical = logic_field(scroller, field::vertical);
    win::ScrollState bar = win::scroll_state(window, vertical);
    switch (what) {
        case field::position - 1: bar.position = integer_field(scroller, field::position, bar.position); break;
        case field::page_size - 1:
        case field::max_size - 1:
            bar.min = integer_field(scroller, field::min_size, bar.min);
            bar.max = integer_field(scroller, field::max_size, bar.max);
            bar.page = integer_field(scroller, field::page_size, bar.page);
            break;
        case field::visible - 1: {
            uint32_t style = win::style_of(window);
            uint32_t which = vertical ? win::style::vertical_scroll : win::style::horizontal_scroll;
            uint32_t wanted = logic_field(scroller, field::visible) ? style | which : style & ~which;
            // The style is set only when the bar's bit really changes; the scroll state is left as
            // it is.
            if (wanted != style) win::set_style(window, wanted);
            return;
        }
        default: return;
    }
    win::set_scroll_state(window, vertical, bar);
}

namespace {

// update-scroller scroller [object!] flags [integer!]: the changed field,
// by its 0-based position, applied to the parent face's bar.
MachineValue update_scroller_routine(const MachineValue* args, int32_t) {
    // With no window system running nothing is applied; the routine returns unset either way.
    if (win::running()) apply_scroller(args[0].cell, int32_t(args[1].integer));
    return unset_result();
}

// gui-test-bar window [handle!] vertical? [logic!]: a slider's, progress
// bar's or scroller's [min max page position], or a window's own bar's
// [min max page position shown? thumb-start thumb-length].
MachineValue bar_routine(const MachineValue* args, int32_t) {
    win::WindowId w = handle_of(args[0].cell);
    bool vertical = args[1].integer != 0;
    if (w == win::no_window || !win::is_window(w)) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    const win::WindowClass* c = win::class_of(w);
    int32_t values[7] = {};
    int32_t count = 4;
    // A scroller control reports its whole state, page included, from the control itself.
    if (is_class(c, class_names::scroller)) {
        win::ScrollState s = win::controls::scroll_bar_state(w);
        values[0] = s.min, values[1] = s.max, values[2] = s.page, values[3] = s.position;
    } else if (is_class(c, class_names::slider) || is_class(c, class_names::progress)) {
        // The range comes packed in one value: the low 32 bits are the minimum, the high 32 the
        // maximum (min 0, max 100 arrives as 100 << 32). values[2], the page, stays 0 for these
        // controls.
        int64_t range = win::send(w, win::controls::msg::get_range);
        values[0] = int32_t(uint32_t(range)), values[1] = int32_t(range >> 32);
        values[3] = int32_t(win::send(w, win::controls::msg::get_position));
    } else {
        win::ScrollState s = win::scroll_state(w, vertical);
        win::Rect thumb = win::scroll_thumb(w, vertical);
        uint32_t which = vertical ? win::style::vertical_scroll : win::style::horizontal_scroll;
        values[0] = s.min, values[1] = s.max, values[2] = s.page, values[3] = s.position;
        // shown? is stored as 0 or 1 here and becomes a logic when the block is built.
        values[4] = (win::style_of(w) & which) ? 1 : 0;
        values[5] = vertical ? thumb.y : thumb.x;
        values[6] = vertical ? thumb.height : thumb.width;
        count = 7;
    }
    gc::Local block(Cell{});
    block_actions::make_at(&block, count);
    // Every value becomes an integer except index 4, which exists only for a window's own bar and
    // is made a logic.
    for (int32_t i = 0; i < count; i++) {
        Cell n;
        if (i == 4) cell::make_logic(&n, values[i] != 0);
        else cell::make_integer(&n, values[i]);
        block_actions::append_copy(&block, &n);
    }
    *stack::result() = block;
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_update_scroller, vum::view::gui::update_scroller_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_bar, vum::view::gui::bar_routine)
