// Pushing a face's changed facets to its window: one face at a time, or a
// block of faces whose moves and sizes under one parent go in one batch;
// series changed in place; the `rate` timer; and a face's windows let go.
// Also the routines of system/view/platform over them.
#include <cairo.h>
#include <strings.h>

#include <cstring>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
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
#include "platform/utf8.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "view/windows/backend-init.h"
#include "view/windows/widgets/base-face.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/dpi.h"
#include "view/windows/drawing/draw-session.h"
#include "view/windows/text/ascii-text.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/face-cleanup.h"
#include "view/windows/face-flags.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/text/font-map.h"
#include "view/windows/widgets/menus.h"
#include "view/windows/widgets/paras.h"
#include "view/windows/routine-entry.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/window-extra.h"
#include "view/windows/widgets/window-proc.h"

namespace vum::view::gui {

namespace {

constexpr int32_t bit(int32_t position) { return int32_t(1u << (position - 1)); }
constexpr int32_t geometry_bits = bit(facet::offset) | bit(facet::size) | bit(facet::visible);  // 0x206

// The changed-facets word, the second value of a realised face's state.
// The lengths are read in place: an update reads this word of every face.
Cell* changed_word(const Cell* face) {
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block) return nullptr;
    uint32_t node = cell::series_node(state);
    int32_t at = int32_t(cell::series_index(state)) + 1;
    if (at >= int32_t(nodes::buffer(node)->cell_count())) return nullptr;
    Cell* c = block_actions::cell_at_mut(node, at);
    return cell::type(c) == type_integer ? c : nullptr;
}

// A realised face's window and pending changes, read from its state in
// one pass (as face_handle and changed_word read them).
struct Realised {
    win::WindowId window = win::no_window;
    int32_t pending = 0;
    WindowExtra* extra = nullptr;  // the window's record, found with it
};

Realised realised(const Cell* face) {
    Realised out;
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block) return out;
    uint32_t node = cell::series_node(state);
    int32_t at = int32_t(cell::series_index(state));
    int32_t n = int32_t(nodes::buffer(node)->cell_count()) - at;
    if (n < 1) return out;
    const Cell* first = block_actions::cell_at(node, at);
    if (cell::type(first) != type_handle || cell::handle_kind(first) != handle::kind_window) return out;
    win::WindowId window = cell::handle_data(first);
    if (!live_extra(window, &out.extra)) return out;
    out.window = window;
    if (n >= 2) {
        const Cell* changed = block_actions::cell_at(node, at + 1);
        if (cell::type(changed) == type_integer) out.pending = cell::get_integer(changed);
    }
    return out;
}

int32_t changed_bits(const Cell* face) {
    const Cell* c = changed_word(face);
    return c ? cell::get_integer(c) : 0;
}

void set_changed_bits(const Cell* face, int32_t bits) {
    if (Cell* c = changed_word(face)) cell::make_integer(c, bits);
}

// A move gathered for a batch: which parts of the rectangle change.
struct BatchRecord {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool move = false, size = false;
    int8_t show = -1;  // 1 show, 0 hide, -1 as it is
};

int32_t pixels(double logical) {
    double p = logical * scale();
    return p > 1e6 ? 1000000 : p < -1e6 ? -1000000 : int32_t(p);
}

bool logic_true(const Cell* v) { return v && cell::type(v) == type_logic && cell::logic_value(v); }

win::WindowId inner_frame(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    return e && e->widget ? win::WindowId(e->widget) : win::no_window;
}

}  // namespace

void make_text_room(win::WindowId window, int64_t length) {
    int64_t limit = win::send(window, win::controls::msg::get_limit);
    if (limit <= 0) return;
    auto current = int64_t(win::text_length(window));
    if (limit < current + length)
        win::send(window, win::controls::msg::set_limit,
                  uint64_t(std::min<int64_t>(current + length + 32768, 0x7FFFFFFE)));
}

void drop_pending(const Cell* face, int32_t position) {
    if (Cell* c = changed_word(face)) cell::make_integer(c, cell::get_integer(c) & ~bit(position));
}

void set_area_text(win::WindowId window, const Cell* face) {
    const Cell* text = facet_of(face, facet::text);
    std::string utf8 = text && cell::type(text) == type_string ? string::to_utf8(text) : "";
    auto length = int64_t(utf8::count(utf8));
    auto current = int64_t(win::text_length(window));
    auto raise = [&](int64_t to) {
        win::send(window, win::controls::msg::set_limit, uint64_t(std::min<int64_t>(to, 0x7FFFFFFE)));
    };
    make_text_room(window, length);
    win::set_text(window, utf8);
    if (!win::is_window(window)) return;
    int64_t limit = win::send(window, win::controls::msg::get_limit);
    if (limit > 0 && length >= limit) {
        raise(current + length + 16);
        win::set_text(window, utf8);
    }
    if (!win::is_window(window)) return;
    text_read_in_step(window, facet_of(face, facet::text));
    area_scrollbars(window, nullptr);
}

namespace {

void on_offset(win::WindowId window, const Cell* face, BatchRecord* rec) {
    Cell* offset = facet_of(face, facet::offset);
    double x = 0, y = 0;
    if (!xy_of(offset, &x, &y)) return;
    if (cell::type(offset) == type_pair) point_type::make_2d_at(offset, x, y);
    int32_t px = pixels(x), py = pixels(y);
    if (win::parent_of(window) == win::no_window && face_type_of(face) == FaceType::window) {
        win::Point at = desktop_pixels(x, y);
        px = at.x, py = at.y;
        if (WindowExtra* e = extra_of(window)) e->placed = true, e->placed_x = x, e->placed_y = y, e->placed_at = at;
    }
    if (rec) {
        rec->x = px, rec->y = py, rec->move = true;
        return;
    }
    win::Rect r = win::rect_of(window);
    win::move_window(window, {px, py, r.width, r.height});
}

void on_size(win::WindowId window, const Cell* face, FaceType type, BatchRecord* rec) {
    const Cell* size = facet_of(face, facet::size);
    double w = 0, h = 0;
    if (!xy_of(size, &w, &h)) return;
    if (WindowExtra* e = extra_of(window)) e->size_is_pair = cell::type(size) == type_pair;
    int32_t cx = pixels(w), cy = pixels(h);
    if (type == FaceType::window) {
        win::Rect r = win::rect_of(window), client = win::client_rect(window);
        cx += r.width - client.width, cy += r.height - client.height;
    }
    if (rec) {
        rec->cx = cx, rec->cy = cy, rec->size = true;
    } else {
        win::Rect r = win::rect_of(window);
        win::move_window(window, {r.x, r.y, cx, cy});
    }
    if (win::WindowId frame = inner_frame(window)) win::move_window(frame, {0, 0, cx, cy});
    if (type == FaceType::text) win::invalidate(window);
    if (type == FaceType::camera) resize_preview(window, cx, cy);
    if (type == FaceType::area) area_scrollbars(window, nullptr);
    if (type == FaceType::slider || type == FaceType::progress) {
        win::send(window, win::controls::msg::set_range, 0, int32_t(std::max(w, h)));
        ranged_data(window, face, type);
    }
    if (type == FaceType::tab_panel && !rec) place_pages(window, face);
}

// A `text` facet as UTF-8, an ASCII text copied as it stands. Not a
// string: "".
std::string text_utf8(const Cell* text) {
    if (!text || cell::type(text) != type_string) return {};
    std::string_view ascii;
    if (ascii_units(text, &ascii)) return std::string(ascii);
    return string::to_utf8(text);
}

void on_text(win::WindowId window, const Cell* face, FaceType type) {
    if (type == FaceType::base || type == FaceType::rich_text) {
        win::invalidate(window);
        return;
    }
    // Only a group box keeps an inner window, which shows its text.
    win::WindowId frame = type == FaceType::group_box ? inner_frame(window) : win::no_window;
    // A face that took its text from the control itself (what the user
    // typed) is shown again with it: set once more, the control would put
    // the caret and the selection back at the start under the user's hands.
    // Found without making the face's text anew, which a key into a long
    // text would pay for in full.
    if (holds_control_text(facet_of(face, facet::text), frame ? frame : window)) return;
    if (type == FaceType::area) {
        set_area_text(window, face);
        return;
    }
    win::WindowId shown = frame ? frame : window;
    win::set_text(shown, text_utf8(facet_of(face, facet::text)));
    if (!win::is_window(shown)) return;
    text_read_in_step(shown, facet_of(face, facet::text));
}

void on_visible(win::WindowId window, const Cell* face, BatchRecord* rec) {
    bool v = logic_true(facet_of(face, facet::visible));
    if (rec) {
        rec->show = v ? 1 : 0;
        return;
    }
    win::show_window(window, v);
}

void on_flags(win::WindowId window, const Cell* face, FaceType type) {
    gc::Local flags_facet(*facet_of(face, facet::flags));
    uint32_t flags = get_flags(&flags_facet);
    if (WindowExtra* e = extra_of(window)) e->face_flags = flags;
    if (type == FaceType::field) {
        win::send(window, win::controls::msg::set_password_char, (flags & face_flag::password) ? 0x25CF : 0);
        win::input::set_focus(window);
    }
}

// The children's windows stacked in their pane's order, the last on top.
void restack_pane(const Cell* face) {
    const Cell* pane = facet_of(face, facet::pane);
    if (!pane || cell::type(pane) != type_block) return;
    int32_t n = block_actions::length_from_head(pane);
    for (int32_t i = 0; i < n; i++) {
        const Cell* child = block_actions::cell_at(cell::series_node(pane), cell::series_index(pane) + i);
        win::WindowId w = cell::type(child) == type_object ? face_handle(child) : win::no_window;
        if (w != win::no_window && win::parent_of(w) != win::no_window) win::restack(w, true);
    }
}

// A camera whose `image` was set to none takes a snapshot into it.
void on_image(win::WindowId window, const Cell* face, FaceType type) {
    if (type == FaceType::button || type == FaceType::toggle) return set_button_images(window, face);
    if (type == FaceType::base) return redraw_base_face(window, face);
    const Cell* image = facet_of(face, facet::image);
    if (type != FaceType::camera || !image || cell::type(image) != type_none) return;
    gc::Local taken(Cell{});
    camera_snapshot(window, face, &taken);
}

// The options applied again as at the face's making: a field's or area's
// cue, the face's cursor, the tab stops of text.
void on_options(win::WindowId window, const Cell* face, FaceType type) {
    std::string hint;
    if (type == FaceType::field || type == FaceType::area)
        win::controls::set_cue(window, hint_option(face, &hint) ? hint : std::string());
    apply_cursor_option(window, face);
    apply_tab_stops(window, face, type);
}

// The face's type, from its window's record while its `type` word is the
// one the record last found the type of: a symbol names the same text
// for as long as the window lives.
FaceType type_of_realised(WindowExtra* extra, const Cell* face) {
    int32_t symbol = facet_symbol(face, facet::type);
    WindowExtra* e = symbol >= 0 ? extra : nullptr;
    if (e && e->type_symbol == symbol) return FaceType(e->face_type);
    FaceType type = face_type_of(face);
    if (e) e->type_symbol = symbol, e->face_type = int8_t(type);
    return type;
}

// Applies the face's pending changes: with a batch record only the
// geometry ones, gathered into the record; otherwise all but `keep`.
void apply_changes(const Cell* face_cell, const Realised& found, int32_t keep, BatchRecord* rec) {
    win::WindowId window = found.window;
    int32_t pending = found.pending;
    // The bits are cleared once their handlers have run: an error that
    // ends the update early leaves them set, for a later update to retry.
    int32_t apply = rec ? pending & geometry_bits : pending & ~keep;
    if (!apply) return;
    gc::Local face(*face_cell);
    // Nothing has run since the record was found with the window.
    FaceType type = type_of_realised(found.extra, &face);
    // Units become pixels at the DPI of the window's monitor.
    constexpr int32_t scaled_bits = geometry_bits | bit(facet::font) | bit(facet::para) | bit(facet::draw);
    std::optional<DpiScope> dpi;
    if (apply & scaled_bits) dpi.emplace(window);
    auto has = [&](int32_t position) { return (apply & bit(position)) != 0; };
    // The caller found the window alive; until a handler has run, nothing
    // can have ended it.
    bool unchecked = !(apply & (bit(facet::offset) | bit(facet::size)));
    auto alive = [&]() {
        if (!unchecked) return win::is_window(window);
        unchecked = false;
        return true;
    };
    if (has(facet::offset)) on_offset(window, &face, rec);
    if (has(facet::size)) on_size(window, &face, type, rec);
    // A tab panel's page keeps to the panel's display area.
    if ((has(facet::offset) || has(facet::size)) && !rec && alive() && type == FaceType::panel) {
        const Cell* up = facet_of(&face, facet::parent);
        win::WindowId tabs = win::parent_of(window);
        if (up && cell::type(up) == type_object && face_type_of(up) == FaceType::tab_panel && tabs != win::no_window)
            place_page(&face, tabs);
    }
    if (has(facet::text) && alive()) on_text(window, &face, type);
    const WidgetKind& kind = widget_kind(type);
    if (has(facet::data) && kind.data && alive()) kind.data(window, &face, type);
    if (has(facet::enabled) && alive()) win::enable_window(window, !(cell::type(facet_of(&face, facet::enabled)) ==
                                                                         type_logic &&
                                                                     !logic_true(facet_of(&face, facet::enabled))));
    if (has(facet::visible) && alive()) on_visible(window, &face, rec);
    if (has(facet::selected) && kind.selected && alive()) kind.selected(window, &face, type);
    if (has(facet::flags) && alive()) on_flags(window, &face, type);
    // A rich text's own fields past the face's (its tabs and line spacing)
    // lay its text out anew.
    bool relaid = type == FaceType::rich_text && (apply & ~int32_t((1u << face_field_count) - 1));
    if ((has(facet::draw) || has(facet::color) || has(facet::font) || has(facet::para) || relaid) && alive()) {
        // A new para object aligns the control as a changed one does.
        if (has(facet::para)) apply_para_styles(window, &face);
        apply_look(window, &face);
        // A colour made see-through composites over what lies under it.
        if (type == FaceType::base || type == FaceType::rich_text) redraw_base_face(window, &face);
        else win::invalidate(window);
    }
    if (has(facet::pane) && alive()) restack_pane(&face);
    if (has(facet::rate) && alive()) apply_rate(window, &face);
    if (has(facet::image) && alive()) on_image(window, &face, type);
    if (has(facet::menu) && alive() && type == FaceType::window) update_menu_bar(window, &face);
    if (has(facet::options) && alive()) on_options(window, &face, type);
    if (!rec)
        if (Cell* c = changed_word(&face)) cell::make_integer(c, cell::get_integer(c) & ~apply);
}

// The commonest update, a control retitled and nothing else changed, taken
// without the general dispatch: the face's `type` and `text` read in one
// look at its values, the type the window's record keeps for that word,
// the text handed over in place when it is ASCII. False leaves the face
// to apply_changes (another type word, a type whose text is not its
// window's title, a face too short to be one).
bool retitle_alone(const Cell* face, const Realised& found) {
    WindowExtra* e = found.extra;
    if (found.pending != bit(facet::text) || !e || e->type_symbol < 0) return false;
    // The type sits before the text: with the text there, so is the type.
    const Cell* text = facet_of(face, facet::text);
    const Cell* kind = text - (facet::text - facet::type);
    if (!text || cell::type(kind) != type_word || cell::word_symbol(kind) != e->type_symbol) return false;
    switch (FaceType(e->face_type)) {
        case FaceType::base:
        case FaceType::rich_text:
        case FaceType::area:
        case FaceType::group_box:
        case FaceType::unknown: return false;
        default: break;
    }
    // The window may run a procedure, which may change the block of
    // faces: the face is kept apart from it and its state read again.
    gc::Local kept(*face);
    win::set_text(found.window, text_utf8(text));
    if (Cell* c = changed_word(&kept)) cell::make_integer(c, cell::get_integer(c) & ~bit(facet::text));
    return true;
}

void update_face(const Cell* face_cell, int32_t keep, BatchRecord* rec) {
    Realised r = realised(face_cell);
    if (r.window != win::no_window) apply_changes(face_cell, r, keep, rec);
}

// The parent whose batch a face's geometry joins, or none.
win::WindowId batch_parent(const Cell* face, const Realised& found) {
    if (!(found.pending & geometry_bits)) return win::no_window;
    switch (face_type_of(face)) {
        case FaceType::window:
        case FaceType::tab_panel:
        case FaceType::group_box:
        case FaceType::area:
        case FaceType::camera: return win::no_window;
        default: break;
    }
    WindowExtra* e = found.extra;
    if (e && e->owns_caret) return win::no_window;
    // A tab panel's pages are placed one by one over its display area.
    const Cell* up = facet_of(face, facet::parent);
    if (up && cell::type(up) == type_object && face_type_of(up) == FaceType::tab_panel) return win::no_window;
    return win::parent_of(found.window);
}

}  // namespace

void apply_rate(win::WindowId window, const Cell* face) {
    const Cell* rate = facet_of(face, facet::rate);
    if (!rate) return;
    switch (cell::type(rate)) {
        case type_none: stop_face_timer(window); return;
        case type_integer: {
            int32_t n = cell::get_integer(rate);
            if (n < 1) break;
            // Above 1000 ticks a second the interval would divide to nothing.
            start_face_timer(window, uint64_t(std::max(1, 1000 / n)));
            return;
        }
        case type_time: {
            double seconds = cell::get_double(rate);
            if (!(seconds > 0)) break;
            double ms = seconds * 1000.0;
            start_face_timer(window, ms >= 9.2e18 ? uint64_t(INT64_MAX) : std::max<uint64_t>(1, uint64_t(ms)));
            return;
        }
        default: break;
    }
    gc::Local value(*rate);
    errors::raise(err::script::invalid_facet_type, &value);
}

namespace {

// An image a face's draw block drew may have changed in place since, which
// no facet tells: the face paints again.
void repaint_changed_images(const Cell* face) {
    win::WindowId window = face_handle(face);
    if (window != win::no_window && draw::drawn_images_changed(window)) win::invalidate(window);
}

}  // namespace

void update_view(const Cell* face) {
    gc::Local kept(*face);
    update_face(&kept, 0, nullptr);
    repaint_changed_images(&kept);
}

void window_selected(win::WindowId window, const Cell* face, FaceType) {
    const Cell* selected = facet_of(face, facet::selected);
    win::WindowId target = selected ? face_handle(selected) : win::no_window;
    if (selected && cell::type(selected) == type_none) target = window;
    if (target != win::no_window) win::input::set_focus(target);
}

void rich_text_data(win::WindowId window, const Cell*, FaceType) { win::invalidate(window); }

namespace {

// The block's length from its head, read in place (as length_from_head).
inline int32_t length_in_place(const Cell* block) {
    return int32_t(nodes::buffer(cell::series_node(block))->cell_count()) - int32_t(cell::series_index(block));
}

}  // namespace

void update_views(const Cell* block_cell) {
    gc::Local block(*block_cell);
    int32_t n = length_in_place(&block);
    for (int32_t i = 0; i < n; i++) {
        const Cell* v = series_item(&block, i);
        if (cell::type(v) != type_object) {
            Cell type = cell::make_datatype(cell::type(v));
            errors::raise(err::script::invalid_type, &type);
        }
    }
    // First every change but the batched geometry, remembering each face's
    // batch parent.
    std::vector<win::WindowId> parents(size_t(n), win::no_window);
    gc::Local face(Cell{});
    for (int32_t i = 0; i < n && i < length_in_place(&block); i++) {
        face = *series_item(&block, i);
        Realised r = realised(&face);
        if (r.window == win::no_window || retitle_alone(&face, r)) continue;
        parents[size_t(i)] = batch_parent(&face, r);
        apply_changes(&face, r, parents[size_t(i)] != win::no_window ? geometry_bits : 0, nullptr);
        repaint_changed_images(&face);
    }
    // Then the geometry of consecutive faces of one parent, moved together.
    int32_t i = 0;
    while (i < n && i < length_in_place(&block)) {
        win::WindowId parent = parents[size_t(i)];
        if (parent == win::no_window) {
            i++;
            continue;
        }
        win::MoveBatch batch;
        std::vector<std::pair<win::WindowId, int8_t>> shows;
        int32_t j = i;
        for (; j < n && parents[size_t(j)] == parent && j < length_in_place(&block); j++) {
            face = *series_item(&block, j);
            win::WindowId window = face_handle(&face);
            if (window == win::no_window) continue;
            BatchRecord rec;
            update_face(&face, 0, &rec);
            set_changed_bits(&face, changed_bits(&face) & ~geometry_bits);
            if (!win::is_window(window)) continue;
            win::Rect r = win::rect_of(window);
            if (rec.move) r.x = rec.x, r.y = rec.y;
            if (rec.size) r.width = rec.cx, r.height = rec.cy;
            if (rec.move || rec.size) batch.add(window, r);
            if (rec.show >= 0) shows.push_back({window, rec.show});
        }
        batch.apply();
        for (auto [window, show] : shows) win::show_window(window, show == 1);
        i = j;
    }
}

void update_facet(const Cell* face_cell, const Cell* facet_word, const Cell* action, const Cell*, int32_t index,
                  int32_t part, const Cell* target) {
    gc::Local face(*face_cell);
    win::WindowId window = face_handle(&face);
    if (window == win::no_window) return;
    FaceType type = face_type_of(&face);
    // The action and facet names come as any kind of word.
    constexpr WordKinds any = WordKinds::any;
    if (type == FaceType::text_list && word_is(facet_word, "data", any)) {
        if (!update_list_data(window, &face, action, target, index, part)) fill_list(window, &face);
        return;
    }
    if ((type == FaceType::drop_list || type == FaceType::drop_down) && word_is(facet_word, "data", any)) {
        if (!update_list_data(window, &face, action, target, index, part))
            fill_combo(window, &face, type == FaceType::drop_list);
        return;
    }
    if (!word_is(facet_word, "pane", any)) {
        update_view(&face);
        return;
    }
    if (face_type_of(&face) == FaceType::tab_panel) return;
    bool detach = word_is(action, "remove", any) || word_is(action, "take", any) || word_is(action, "clear", any);
    bool attach = word_is(action, "inserted", any) || word_is(action, "poke", any) || word_is(action, "put", any) ||
                  word_is(action, "moved", any) || word_is(action, "changed", any);
    if (!detach && !attach) return;
    gc::Local pane(*facet_of(&face, facet::pane));
    if (cell::type(&pane) != type_block) return;
    int32_t n = block_actions::length_from_head(&pane);
    int32_t from = std::max(0, index), to = part > 0 ? std::min(n, from + part) : std::min(n, from + 1);
    if (word_is(action, "clear", any)) from = 0, to = n;
    gc::Local flag(Cell{});
    cell::make_logic(&flag, attach);
    gc::Local child(Cell{});
    for (int32_t i = from; i < to && i < block_actions::length_from_head(&pane); i++) {
        child = *series_item(&pane, i);
        if (cell::type(&child) != type_object) continue;
        win::WindowId w = face_handle(&child);
        if (w == win::no_window) continue;
        set_facet_quiet(&child, facet::visible, &flag);
        if (detach) {
            // Out of every window: hidden, and given no surface of its own.
            win::show_window(w, false);
            win::set_parent(w, win::no_window);
        } else {
            if (face_type_of(&face) == FaceType::tab_panel) continue;
            win::set_parent(w, window);
            win::show_window(w, true);
        }
    }
    if (attach && win::is_window(window)) restack_pane(&face);
}

void destroy_view(const Cell* face_cell) {
    gc::Local face(*face_cell);
    win::WindowId window = face_handle(&face);
    bool top = face_type_of(&face) == FaceType::window;
    if (window != win::no_window) stop_face_timer(window);
    // A face whose window is gone already has its faces freed all the same.
    free_faces(&face, top);
    if (!top && window != win::no_window && win::is_window(window)) win::destroy_window(window);
}

// ---- What the window procedure asks of drawn windows ----

void paint_draw_block(win::WindowId window, const Cell* face) {
    gc::Local kept(*face);
    const Cell* cmds = facet_of(&kept, facet::draw);
    if (!cmds) return;
    gc::Local block(*cmds);
    draw::do_draw(window, nullptr, &block, draw::Options{.paint = true, .catch_errors = true}, &kept);
}

}  // namespace vum::view::gui

// ---- Routines ----

namespace vum::view::gui {

namespace {

using routines::MachineValue;

win::WindowId parent_window(const Cell* h) {
    if (cell::type(h) != type_handle || cell::handle_kind(h) != handle::kind_window) return win::no_window;
    win::WindowId w = cell::handle_data(h);
    return win::running() && win::is_window(w) ? w : win::no_window;
}

// make-view face [object!] parent [handle!]
MachineValue make_view_routine(const MachineValue* args, int32_t) {
    init();
    win::WindowId parent = parent_window(args[1].cell);
    win::WindowId window = make_view(args[0].cell, parent, create_view);
    if (window == win::no_window) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    handle::set_result(handle::kind_window, window);
    return {.integer = 0};
}

// update-view face [object! block!]
MachineValue update_view_routine(const MachineValue* args, int32_t) {
    const Cell* v = args[0].cell;
    if (cell::type(v) == type_block) {
        update_views(v);
    } else if (cell::type(v) == type_object) {
        if (face_type_of(v) != FaceType::screen) update_view(v);
    } else {
        Cell type = cell::make_datatype(cell::type(v));
        errors::raise(err::script::invalid_type, &type);
    }
    return unset_result();
}

// gui-test-native-style window [handle!]: the styles a face's window was made with.
MachineValue native_style_routine(const MachineValue* args, int32_t) {
    win::WindowId w = parent_window(args[0].cell);
    WindowExtra* e = w ? extra_of(w) : nullptr;
    gc::Local block(Cell{});
    block_actions::make_at(&block, 2);
    Cell n;
    cell::make_integer(&n, e ? int32_t(e->native_style) : 0);
    block_actions::append_copy(&block, &n);
    cell::make_integer(&n, e ? int32_t(e->native_ex_style) : 0);
    block_actions::append_copy(&block, &n);
    *stack::result() = block;
    return {.integer = 0};
}

// gui-test-image window [handle!]: what the window and its descendants
// show, as an image of the window's size.
MachineValue window_image_routine(const MachineValue* args, int32_t) {
    win::WindowId w = parent_window(args[0].cell);
    if (w == win::no_window) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    win::Rect r = win::rect_of(w);
    int32_t width = std::clamp(r.width, 1, 16384), height = std::clamp(r.height, 1, 16384);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    win::render_subtree(w, surface);
    cairo_surface_flush(surface);
    imaging::Pixels pixels;
    pixels.width = width, pixels.height = height;
    pixels.bgra.resize(size_t(width) * size_t(height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int32_t stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t p;
            std::memcpy(&p, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            uint32_t a = p >> 24;
            auto straight = [&](uint32_t c) { return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : 0; };
            uint8_t* out = pixels.bgra.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            out[0] = straight(p & 0xFF), out[1] = straight((p >> 8) & 0xFF), out[2] = straight((p >> 16) & 0xFF);
            out[3] = uint8_t(a);
        }
    cairo_surface_destroy(surface);
    image::make_from_pixels(stack::result(), std::move(pixels), 0, false, true);
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_make_view, vum::view::gui::make_view_routine)
VUM_VIEW_ROUTINE(vum_view_update_view, vum::view::gui::update_view_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_native_style, vum::view::gui::native_style_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_image, vum::view::gui::window_image_routine)
