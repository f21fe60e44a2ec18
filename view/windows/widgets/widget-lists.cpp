// The list faces' items: a text-list's list box filled from `data` and
// kept in step with in-place changes of it, its horizontal extent wide
// enough for its longest item, and `selected` moved both ways.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/ownership.h"
#include "memory/series-buffer.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/utf8.h"
#include "platform/window-system/windows.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/text/ascii-text.h"
#include "view/windows/face-access.h"
#include "view/windows/window-extra.h"
#include "view/windows/routine-entry.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/event.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/widgets/window-proc.h"

namespace vum::view::gui {

namespace {

// The values that become items; the rest of a `data` block is skipped.
bool is_text_value(const Cell* v) {
    switch (cell::type(v)) {
        case type_string:
        case type_file:
        case type_url:
        case type_tag:
        case type_email:
        case type_ref: return true;
        default: return false;
    }
}

// Gives take an item as UTF-8. Most items are ASCII in one-byte units,
// which are their UTF-8 already: handed over in place (a view of the
// series' units), so that the list copies them once, into its own item.
template <typename Take>
inline void take_text(const Cell* v, Take& take) {
    std::string_view ascii;
    if (ascii_units(v, &ascii)) return take(ascii);
    take(string::to_utf8(v));
}

bool is_item_series(const Cell* v) { return v && (cell::type(v) == type_block || cell::type(v) == type_hash); }

// Calls take(text) for each text value of a block or hash from its index,
// or of a map's live keys and values in their order; false for other data.
// The text is a std::string_view valid only during the call, or a
// std::string to keep.
template <typename Take>
bool each_text(const Cell* data, Take take) {
    if (!data) return false;
    if (cell::type(data) == type_map) {
        gc::Local map(*data);
        uint32_t pairs = cell::series_node(&map);
        for (int32_t i = 0; i + 1 < block_actions::buffer_length(pairs); i += 2) {
            // A removed pair keeps its place with an empty value cell.
            if (block_actions::cell_at(pairs, i + 1)->header == 0) continue;
            for (int32_t k = i; k <= i + 1; k++) {
                const Cell* v = block_actions::cell_at(pairs, k);
                if (is_text_value(v)) take_text(v, take);
            }
        }
        return true;
    }
    if (!is_item_series(data)) return false;
    gc::Local series(*data);
    int32_t n = block_actions::length_from_head(&series);
    for (int32_t i = 0; i < n; i++) {
        const Cell* v = block_actions::cell_at(cell::series_node(&series), cell::series_index(&series) + i);
        if (is_text_value(v)) take_text(v, take);
    }
    return true;
}

int32_t length_of(const Cell* series) { return block_actions::length_from_head(series); }

// Items in the control's font are as wide as their text plus a margin.
constexpr int32_t extent_margin = 4;

void widen_for(win::WindowId window, const std::string& text) {
    int32_t w = win::controls::text_width(window, text) + extent_margin;
    if (w > win::controls::list_extent(window)) win::controls::list_set_extent(window, w);
}

bool is_combo(win::WindowId window) { return is_class(window, class_names::combo); }

void reset_items(win::WindowId window, bool combo) {
    if (combo) return win::controls::combo_reset(window);
    win::controls::list_reset(window);
    win::controls::list_set_extent(window, 0);
}

void insert_item(win::WindowId window, bool combo, int32_t index, const std::string& text) {
    if (combo) {
        win::controls::combo_insert(window, index, text);
    } else {
        win::controls::list_insert(window, index, text);
        widen_for(window, text);
    }
}

void delete_item(win::WindowId window, bool combo, int32_t index) {
    if (combo) win::controls::combo_delete(window, index);
    else win::controls::list_delete(window, index);
}

// After items went or came before it, a list's `selected` names the item
// the control's selection stays on, and none once that item is gone, so
// that what a script reads is what the user chose. A number the script set
// since the last update is its own, applied by that update.
void follow_selection(win::WindowId window, const Cell* face, bool combo) {
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) < 2) return;
    const Cell* changed = series_item(state, 1);
    constexpr int32_t selected_bit = int32_t(1u << (facet::selected - 1));
    if (cell::type(changed) == type_integer && (cell::get_integer(changed) & selected_bit)) return;
    const Cell* selected = facet_of(face, facet::selected);
    if (!selected || cell::type(selected) != type_integer || cell::get_integer(selected) <= 0) return;
    int32_t now = combo ? win::controls::combo_selection(window) : win::controls::list_selection(window);
    if (now + 1 == cell::get_integer(selected)) return;
    gc::Local value(Cell{});
    if (now >= 0) cell::make_integer(&value, now + 1);
    else cell::make_none(&value);
    set_facet_quiet(face, facet::selected, &value);
}

// What a combo's box shows: a drop-list's box its chosen item's text, or
// nothing with none chosen; a drop-down's box its edit, which keeps a text
// of its own when no item is chosen.
std::string box_text(win::WindowId window, bool drop_list) {
    if (!drop_list) return win::text_of(window);
    int32_t chosen = win::controls::combo_selection(window);
    return chosen >= 0 ? win::controls::combo_item(window, chosen) : std::string();
}

// A combo's `text` is what its box shows.
void follow_text(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    const Cell* text = facet_of(&face, facet::text);
    if (!text) return;
    bool drop_list = face_type_of(&face) == FaceType::drop_list;
    if (drop_list && win::controls::combo_selection(window) < 0) {
        if (cell::type(text) == type_none) return;
        gc::Local none(Cell{});
        cell::make_none(&none);
        set_facet_quiet(&face, facet::text, &none);
        return;
    }
    std::string shown = box_text(window, drop_list);
    if (is_text_value(text) ? string::to_utf8(text) == shown : shown.empty()) return;
    // The box's own text is the window's once an item is chosen.
    get_text_alt(&face);
}

}  // namespace

void fill_combo(win::WindowId window, const Cell* face_cell, bool drop_list) {
    gc::Local face(*face_cell);
    const Cell* data = facet_of(&face, facet::data);
    if (is_item_series(data) || (data && cell::type(data) == type_map)) {
        win::controls::combo_reset(window);
        std::vector<std::string> items;
        if (is_item_series(data)) items.reserve(size_t(std::max(length_of(data), 0)));
        each_text(data, [&](auto&& text) { items.emplace_back(std::forward<decltype(text)>(text)); });
        win::controls::combo_append(window, std::move(items));
    }
    const Cell* text = facet_of(&face, facet::text);
    bool has_text = text && cell::type(text) == type_string;
    const Cell* selected = facet_of(&face, facet::selected);
    int32_t chosen = -1;
    if (selected && cell::type(selected) == type_integer) {
        int64_t n = cell::get_integer(selected);
        chosen = n <= 0 || n > INT32_MAX ? -1 : int32_t(n - 1);
    }
    // A drop-down's text is its edit's, and names its chosen item when it
    // is that item's text, as `selected` set it.
    if (drop_list || !has_text || (chosen >= 0 && chosen < win::controls::combo_count(window) &&
                                   win::controls::combo_item(window, chosen) == string::to_utf8(text))) {
        if (selected && cell::type(selected) == type_integer) win::controls::combo_select(window, chosen);
    } else {
        win::set_text(window, string::to_utf8(text));
    }
}

void fill_list(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    win::controls::list_reset(window);
    win::controls::list_set_extent(window, 0);
    const Cell* data = facet_of(&face, facet::data);
    int32_t longest = 0;
    std::string widest;
    std::vector<std::string> items;
    if (is_item_series(data)) items.reserve(size_t(std::max(length_of(data), 0)));
    each_text(data, [&](auto&& text) {
        // A text of no more bytes than the longest has no more characters.
        if (int32_t(text.size()) > longest) {
            auto chars = int32_t(utf8::count(text));
            if (chars > longest) longest = chars, widest = text;
        }
        items.emplace_back(std::forward<decltype(text)>(text));
    });
    win::controls::list_append(window, std::move(items));
    if (longest > 0) widen_for(window, widest);
    apply_list_selected(window, &face);
}

void apply_list_selected(win::WindowId window, const Cell* face) {
    const Cell* selected = facet_of(face, facet::selected);
    if (selected && cell::type(selected) == type_integer) {
        int64_t n = cell::get_integer(selected);
        win::controls::list_select(window, n <= 0 || n > INT32_MAX ? -1 : int32_t(n - 1));
        // A number past the items highlights none, and names none: a list
        // filled again after its selected item went has none selected.
        if (n > win::controls::list_count(window)) {
            gc::Local none(Cell{});
            cell::make_none(&none);
            set_facet_quiet(face, facet::selected, &none);
        }
        return;
    }
    win::controls::list_select(window, -1);
    gc::Local none(Cell{});
    cell::make_integer(&none, -1);
    set_facet_quiet(face, facet::selected, &none);
}

namespace {

// Strings that came into `data` after it was set are owned as the ones
// there then are, so that their own later edits reach their items too.
void link_items(const Cell* data) {
    gc::Local owner(Cell{type_none, 0, 0, 0}), word(Cell{type_none, 0, 0, 0}), head(*data);
    cell::set_series_index(&head, 0);
    // The record holds until the table changes, which binding does.
    const ownership::Record* r = ownership::record_of(cell::series_node(&head));
    if (!r) return;
    owner = r->owner, word = r->word;
    if (cell::type(&owner) == type_object) ownership::bind(&head, &owner, &word);
}

// The control's items brought into step with the text values of `data`
// after a change that may have replaced or reordered any of them: only the
// items whose text differs are replaced, so the list keeps its place and
// the chosen index stays the one `selected` names. False when the count
// differs, which needs the list filled again.
bool sync_items(win::WindowId window, bool combo, const Cell* data) {
    gc::Local head(*data);
    cell::set_series_index(&head, 0);
    std::vector<std::string> texts;
    each_text(&head, [&](auto&& text) { texts.emplace_back(std::forward<decltype(text)>(text)); });
    int32_t count = combo ? win::controls::combo_count(window) : win::controls::list_count(window);
    if (size_t(count) != texts.size()) return false;
    int32_t chosen = combo ? win::controls::combo_selection(window) : win::controls::list_selection(window);
    bool chosen_replaced = false;
    for (int32_t i = 0; i < count; i++) {
        const std::string& now = texts[size_t(i)];
        if ((combo ? win::controls::combo_item(window, i) : win::controls::list_item(window, i)) == now) continue;
        delete_item(window, combo, i);
        insert_item(window, combo, i, now);
        chosen_replaced |= i == chosen;
    }
    // A drop-list shows its chosen item's text, which may be the new one.
    if (chosen >= 0 && (chosen_replaced || chosen != list_selected_index(window))) {
        if (combo) win::controls::combo_select(window, chosen);
        else win::controls::list_select(window, chosen);
    }
    return true;
}

// What an update of the items that kept the control's items leaves to do:
// a combo's text follows its box.
bool synced(win::WindowId window, const Cell* face, bool combo, bool kept) {
    if (kept && combo) follow_text(window, face);
    return kept;
}

}  // namespace

bool update_list_data(win::WindowId window, const Cell* face_cell, const Cell* action, const Cell* target,
                      int32_t index, int32_t part) {
    gc::Local face(*face_cell);
    const Cell* data = facet_of(&face, facet::data);
    if (!is_item_series(data) || !target) return false;
    bool combo = is_combo(window);
    gc::Local series(*data);
    // One item's own text changed: that item follows.
    if (is_text_value(target)) {
        link_items(&series);
        return synced(window, &face, combo, sync_items(window, combo, &series));
    }
    if (!is_item_series(target) || cell::series_node(target) != cell::series_node(&series)) return false;
    int32_t n = length_of(&series);
    constexpr WordKinds any = WordKinds::any;
    bool before = word_is(action, "remove", any) || word_is(action, "take", any) || word_is(action, "clear", any);
    bool after = word_is(action, "inserted", WordKinds::any) || word_is(action, "appended", WordKinds::any);
    if (!before && !after) {
        // A text-list's sort fills it again.
        if (!combo && (word_is(action, "sort", any) || word_is(action, "sorted", any))) return false;
        // Anything else replaces or reorders items in place (poke, change,
        // reverse, move, swap, random, trim, a path): reported before the
        // change nothing differs yet, after it the items follow.
        link_items(&series);
        return synced(window, &face, combo, sync_items(window, combo, &series));
    }
    if (word_is(action, "clear", WordKinds::any) && index <= 0) {
        reset_items(window, combo);
        follow_selection(window, &face, combo);
        return synced(window, &face, combo, true);
    }
    int32_t from = std::clamp(index, 0, n), to = std::min(n, from + std::max(part, 1));
    // When the list holds an item for every value the data held before
    // the change, every value before `from` has its item: no need to look.
    int32_t count = combo ? win::controls::combo_count(window) : win::controls::list_count(window);
    int32_t native = 0;
    if (count == (after ? n - (to - from) : n)) native = from;
    else
        for (int32_t i = 0; i < from; i++)
            if (is_text_value(series_item(&series, i))) native++;
    // A string put into the list is owned as the ones there when `data`
    // was set are, so that its own later edits reach the item.
    gc::Local owner(Cell{type_none, 0, 0, 0}), word(Cell{type_none, 0, 0, 0});
    if (after)
        if (const ownership::Record* r = ownership::record_of(cell::series_node(&series)))
            owner = r->owner, word = r->word;
    for (int32_t i = from; i < to; i++) {
        const Cell* v = series_item(&series, i);
        if (!is_text_value(v)) continue;
        if (before) {
            delete_item(window, combo, native);
            continue;
        }
        gc::Local item(*v);
        insert_item(window, combo, native++, string::to_utf8(&item));
        if (cell::type(&owner) == type_object) ownership::bind(&item, &owner, &word);
    }
    follow_selection(window, &face, combo);
    return synced(window, &face, combo, true);
}

int32_t list_selected_index(win::WindowId control) {
    return is_combo(control) ? win::controls::combo_selection(control) : win::controls::list_selection(control);
}

}  // namespace vum::view::gui

// ---- Routines ----

namespace vum::view::gui {

namespace {

// gui-test-list-state window [handle!]: a list box's item count, selected
// item (0-based, -1 none), horizontal extent, resets, first shown item and
// the items' texts; for a combo box 0 for the three list box numbers, and
// its open list's place from its top left and its size, or none.
routines::MachineValue list_state_routine(const routines::MachineValue* args, int32_t) {
    const Cell* h = args[0].cell;
    win::WindowId w = win::no_window;
    if (cell::type(h) == type_handle && cell::handle_kind(h) == handle::kind_window && win::running() &&
        win::is_window(win::WindowId(cell::handle_data(h))))
        w = win::WindowId(cell::handle_data(h));
    if (w == win::no_window) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    bool combo = is_combo(w);
    gc::Local block(Cell{});
    block_actions::make_at(&block, 7);
    int32_t count = combo ? win::controls::combo_count(w) : win::controls::list_count(w);
    for (int32_t v : {count, list_selected_index(w), combo ? 0 : win::controls::list_extent(w),
                      combo ? 0 : win::controls::list_resets(w), combo ? 0 : win::controls::list_top(w)}) {
        Cell n;
        cell::make_integer(&n, v);
        block_actions::append_copy(&block, &n);
    }
    gc::Local items(Cell{});
    block_actions::make_at(&items, 4);
    block_actions::append_copy(&block, &items);
    for (int32_t i = 0; i < count; i++) {
        std::string item = combo ? win::controls::combo_item(w, i) : win::controls::list_item(w, i);
        gc::Local text(string::from_utf8(item.c_str()));
        block_actions::append_copy(&items, &text);
    }
    // An open drop-down list: where it lies from the combo's top left, and its size.
    win::WindowId popup = combo ? win::controls::combo_popup(w) : win::no_window;
    Cell where;
    cell::make_none(&where);
    if (popup != win::no_window) {
        win::Point origin = win::to_screen(w, {0, 0}), at = win::to_screen(popup, {0, 0});
        win::Rect r = win::rect_of(popup);
        gc::Local corner(Cell{});
        pair_type::make_at(&corner, at.x - origin.x, at.y - origin.y);
        block_actions::append_copy(&block, &corner);
        pair_type::make_at(&corner, r.width, r.height);
        block_actions::append_copy(&block, &corner);
    } else {
        block_actions::append_copy(&block, &where);
    }
    *stack::result() = block;
    return {.integer = 0};
}

// gui-test-combo-text window [handle!]: what a combo box's box shows, or
// none for any other window.
routines::MachineValue combo_text_routine(const routines::MachineValue* args, int32_t) {
    const Cell* h = args[0].cell;
    gc::Local face(Cell{});
    if (cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_window || !win::running() ||
        !win::is_window(win::WindowId(cell::handle_data(h))) || !is_combo(win::WindowId(cell::handle_data(h))) ||
        !face_of(win::WindowId(cell::handle_data(h)), &face)) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    auto w = win::WindowId(cell::handle_data(h));
    *stack::result() = string::from_utf8(box_text(w, face_type_of(&face) == FaceType::drop_list).c_str());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_gui_test_list_state, vum::view::gui::list_state_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_combo_text, vum::view::gui::combo_text_routine)

// ---- The list kinds' row ----

namespace vum::view::gui {

void list_styles(Making& m) { m.style |= ws::vscroll | ws::tab_stop; }

void combo_styles(Making& m) {
    m.style |= ws::tab_stop;
    m.control = m.type == FaceType::drop_list ? win::controls::combo_style::drop_list
                                              : win::controls::combo_style::drop_down;
}

namespace {

// The edits' own procedure, in front of which a drop-down's edit has its own.
win::Procedure edit_procedure = nullptr;

// A drop-down's edit is part of its face: the pointer over it takes the
// face's `cursor` option as the arrow beside it does.
int64_t combo_edit_procedure(win::WindowId edit, const win::Message& message) {
    if (message.kind == win::msg::set_cursor) {
        win::WindowId combo = win::parent_of(edit);
        if (WindowExtra* e = extra_of(combo); e && (e->cursor_image || e->cursor_is_own)) {
            win::Message asked = message;
            asked.window = combo;
            return win::send_message(asked);
        }
    }
    return edit_procedure ? edit_procedure(edit, message) : win::default_procedure(edit, message);
}

}  // namespace

void list_fill(Making& m) { fill_list(m.window, m.face); }
void combo_fill(Making& m) {
    if (m.type == FaceType::drop_down)
        for (win::WindowId child : win::children_of(m.window)) {
            win::Procedure own = win::procedure_of(child);
            if (own == combo_edit_procedure) continue;
            edit_procedure = own;
            win::set_procedure(child, combo_edit_procedure);
        }
    fill_combo(m.window, m.face, m.type == FaceType::drop_list);
}
void list_data(win::WindowId window, const Cell* face, FaceType) { fill_list(window, face); }
void combo_data(win::WindowId window, const Cell* face, FaceType type) {
    fill_combo(window, face, type == FaceType::drop_list);
}
void list_selected(win::WindowId window, const Cell* face, FaceType) { apply_list_selected(window, face); }

void combo_selected(win::WindowId window, const Cell* face, FaceType type) {
    const Cell* selected = facet_of(face, facet::selected);
    if (selected && cell::type(selected) == type_integer) {
        int64_t n = cell::get_integer(selected);
        win::controls::combo_select(window, n <= 0 || n > INT32_MAX ? -1 : int32_t(n - 1));
    } else if (!selected || cell::type(selected) == type_none) {
        // No choice shows none: an empty box, the edit of a drop-down too.
        win::controls::combo_select(window, -1);
        if (type == FaceType::drop_down) win::set_text(window, "");
    }
    follow_text(window, face);
}

bool list_notified(const Notice& n) {
    if (n.code != notify::list_lost_focus) return false;
    make_event(n.event, 0, unfocus);
    return true;
}

// A combo hears of its focus going either way as one it lost.
bool combo_notified(const Notice& n) {
    if (n.code != notify::text_focus && n.code != notify::combo_lost_focus) return false;
    remember_control(n.control, n.face);
    make_event(n.event, 0, unfocus);
    return true;
}

}  // namespace vum::view::gui
