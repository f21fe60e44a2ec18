// The native widgets of faces: a face's window made from its type, flags
// and facets, its changed facets pushed to the window singly or in
// batches, series changed in place, a face's timer, and its windows let go.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/windows.h"
#include "view/windows/widgets/widget-kinds.h"

namespace vum::view::gui {

// The styles a face's window was made with, as the backend's contract
// names them (window styles in `style`, extended ones in `ex_style`).
namespace ws {
enum : uint32_t {
    popup = 0x80000000u, child = 0x40000000, minimize = 0x20000000, visible = 0x10000000, disabled = 0x08000000,
    clip_siblings = 0x04000000, clip_children = 0x02000000, caption = 0x00C00000, border = 0x00800000,
    vscroll = 0x00200000, hscroll = 0x00100000, sysmenu = 0x00080000, thick_frame = 0x00040000,
    group = 0x00020000, tab_stop = 0x00010000, minimize_box = 0x00020000, maximize_box = 0x00010000,
};
}
namespace ws_ex {
enum : uint32_t { tool_window = 0x80, client_edge = 0x200, layered = 0x80000 };
}

// OS-make-view: the window of a face inside a parent window (no_window
// for a top-level), or no_window when the window system refuses it
// (reported on the console). An unknown type raises face-type; an invalid
// rate raises after the window exists.
win::WindowId create_view(const Cell* face, win::WindowId parent);

// OS-update-view: every pending change of the face applied.
void update_view(const Cell* face);
// OS-update-views: a block of faces, geometry batched per parent.
void update_views(const Cell* block);
// OS-update-facet: a series (`target`) changed in place.
void update_facet(const Cell* face, const Cell* facet_word, const Cell* action, const Cell* value, int32_t index,
                  int32_t part, const Cell* target = nullptr);
// OS-destroy-view, the loop's counters aside: the face's windows and
// those of its pane let go.
void destroy_view(const Cell* face);

// What the window procedure asks of the widgets: a window face's `draw`
// block drawn while its paint runs (an error in it printed, the paint
// going on).
void paint_draw_block(win::WindowId window, const Cell* face);

// The face's `rate`: its timer set, replaced or stopped; an invalid value
// raises invalid-facet-type and leaves the timer as it was.
void apply_rate(win::WindowId window, const Cell* face);

// The position of a slider or progress bar of `length` for its `data`
// (a float! or percent! clamped to 0 to 1; other values 0): from the end
// when vertical.
int32_t ranged_position(const Cell* data, int32_t length, bool vertical);

// A scroller object's changed field (0-based: 0 position, 1 and 3 range
// and page, 4 shown) applied to its parent face's own bar; nothing when
// the face has no window.
void apply_scroller(const Cell* scroller, int32_t what);

// An area's text set from its face, its edit limit raised first to hold
// it, then its scroll bars checked.
void set_area_text(win::WindowId window, const Cell* face);
// A facet's change no longer pending on a realised face: the update that
// is applying it leaves it as it is.
void drop_pending(const Cell* face, int32_t position);
// A text control's edit limit raised, when it has one, so that its text
// can grow by `length` characters more (and a margin past them).
void make_text_room(win::WindowId window, int64_t length);

// The font and colours of a control made from the face's `font` and
// `color`.
void apply_look(win::WindowId window, const Cell* face);

// A text-list's list box filled from the face's `data` (its text values
// only) and `selected`; a `selected` that is no integer becomes -1.
void fill_list(win::WindowId window, const Cell* face);
void apply_list_selected(win::WindowId window, const Cell* face);
// A drop-list's or drop-down's combo box filled likewise; a drop-down with
// a text shows the text rather than the selected item.
void fill_combo(win::WindowId window, const Cell* face, bool drop_list);
// `data` changed in place: the items inserted or deleted where the text
// values changed. False when the change needs the list filled again.
bool update_list_data(win::WindowId window, const Cell* face, const Cell* action, const Cell* target, int32_t index,
                      int32_t part);
// A calendar face's date to its control, or, when `data` is no date!, the
// control's date into `data`; read_calendar always reads the control.
void set_calendar_date(win::WindowId window, const Cell* face);
void read_calendar(win::WindowId window, const Cell* face);
// The user picked a day: the face's `data` follows.
void calendar_picked(win::WindowId control);

// A tab panel's tabs from its `data` (`selected` kept to 1..tabs, or
// made 1 when it is no integer), its pages placed over the display area,
// and the notifications of a switch of tabs (true from tab_changing: the
// select event's handling answered stop).
void build_tabs(win::WindowId window, const Cell* face);
// The tab `selected` names, switched to as a click switches: the same
// events, the pages following.
void select_tab(win::WindowId window, const Cell* face);
void place_page(const Cell* page, win::WindowId tabs, win::WindowId page_window = win::no_window);
void place_pages(win::WindowId tabs, const Cell* face);
bool tab_changing(win::WindowId control, const win::Message& event);
void tab_changed(win::WindowId control, const win::Message& event);

// A button's or toggle's images from its `image` (none: taken away).
void set_button_images(win::WindowId window, const Cell* face);

// The list or combo box's selected item, 0-based, or -1.
int32_t list_selected_index(win::WindowId control);

}  // namespace vum::view::gui
