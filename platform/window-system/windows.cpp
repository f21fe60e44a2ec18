/*
 * Keeps every window of the process in one System: records held in slots whose ids carry a
 * generation, the top-levels with their display surfaces, the registered classes, and the input,
 * queue and paint state that name windows by id. start() must run first; most calls look their
 * window up through record(), which turns a stale or unknown id into null, and then do nothing.
 * Creation links the record before sending created. Destruction marks the whole subtree, sends
 * destroying parents first, forgets every reference, then sends destroyed children first and frees
 * the slots. Every step that sends rechecks the window or the system's serial, since a procedure
 * may destroy the window or stop the system meanwhile.
 */
#include "platform/window-system/windows.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/event-script.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/menus.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/system-state.h"

namespace vum::win {

namespace detail {

// The record owns its invalid region and back buffer; drop_surface and forget_in_paint null these
// fields when they free them earlier, so nothing is freed twice.
WindowRecord::~WindowRecord() {
    if (invalid) cairo_region_destroy(invalid);
    if (back_buffer) cairo_surface_destroy(back_buffer);
}

}  // namespace detail

using detail::record;
using detail::System;
using detail::WindowRecord;

namespace {

// Counts every byte with the high bit set, which is each byte of a multi-byte UTF-8 sequence; "é"
// gives 2, and zero means the text is all ASCII.
size_t bytes_past_ascii(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += uint8_t(c) >= 0x80;
    return n;
}

// Ids carry a generation in their high half, so a stale id never reaches
// the record that took its slot.
constexpr uint32_t slot_bits = 16;
// 0xFFFF: the low half of an id is the slot plus one, so no id is ever no_window; slot 3 with
// generation 1 gives 0x10004.
constexpr uint32_t slot_mask = (1u << slot_bits) - 1;

// Null before start() and after stop(); record() and most calls treat null as "no windows".
std::unique_ptr<System> sys;
// Grows with each start(), so a new system's serial differs from every earlier one even when its
// ids repeat the old ones.
uint64_t last_serial = 0;
// Returned by reference for unknown windows, so it must outlive every call.
const std::vector<WindowId> no_children;

WindowRecord* make_record() {
    uint32_t slot;
    // Freed slots are reused last in, first out; otherwise a slot is appended, refused once there
    // are 0xFFFF so slot + 1 still fits the low half.
    if (!sys->free_slots.empty()) {
        slot = sys->free_slots.back();
        sys->free_slots.pop_back();
    } else {
        if (sys->slots.size() >= slot_mask) return nullptr;
        slot = uint32_t(sys->slots.size());
        sys->slots.emplace_back();
        sys->generations.push_back(0);
    }
    uint16_t generation = ++sys->generations[slot];
    // A generation that wraps to zero is bumped once more, so the high half of an id is never
    // zero.
    if (generation == 0) generation = ++sys->generations[slot];
    sys->slots[slot] = std::make_unique<WindowRecord>();
    sys->slots[slot]->id = (uint32_t(generation) << slot_bits) | (slot + 1);
    return sys->slots[slot].get();
}

// Resetting destroys the record; the slot's generation is kept, so the next make_record for it
// bumps it and record() rejects the old id.
void free_record(WindowRecord* rec) {
    uint32_t slot = (rec->id & slot_mask) - 1;
    sys->slots[slot].reset();
    sys->free_slots.push_back(slot);
}

void unlink_from_parent(WindowRecord* rec) {
    if (rec->parent != no_window) {
        // A parent already freed is skipped; the child simply drops out of nothing.
        if (WindowRecord* parent = record(rec->parent)) std::erase(parent->children, rec->id);
    } else {
        std::erase(sys->top_levels, rec->id);
    }
}

// The part a window covers in its parent, invalidated there (or, for a
// top-level, nothing: its surface goes with it).
void invalidate_in_parent(WindowRecord* rec, const Rect& area) {
    if (rec->parent == no_window || area.empty()) return;
    invalidate(rec->parent, &area);
}

void collect_subtree(WindowId window, std::vector<WindowId>& out) {
    // Preorder, each window before its children in stacking order; destroy_window relies on this
    // for parents-first and, reversed, children-first.
    out.push_back(window);
    if (WindowRecord* r = record(window))
        for (WindowId child : r->children) collect_subtree(child, out);
}

void make_surface(WindowRecord* rec) {
    // Negative minimum sizes reach the driver as 0; the owner is given as its top-level's surface,
    // so an owned child's owner counts as its top-level.
    SurfaceStyle look{.resizable = (rec->style & style::resizable) != 0,
                      .borderless = (rec->style & style::borderless) != 0,
                      .fullscreen = (rec->style & style::fullscreen) != 0,
                      .popup = (rec->style & style::popup) != 0,
                      .owner = surface_of(top_level_of(rec->owner)),
                      .minimize_button = !(rec->style & style::no_minimize),
                      .maximize_button = !(rec->style & style::no_maximize),
                      .close_button = !(rec->style & style::no_close),
                      .thin_border = (rec->style & style::thin_border) != 0,
                      .min_width = std::max(rec->minimum_size.x, 0),
                      .min_height = std::max(rec->minimum_size.y, 0)};
    rec->surface = sys->driver->create_surface(rec->rect, rec->text, look);
    size_back_buffer(rec->id);
    // A hidden top-level gets its surface but is shown only when visible; create_window discards
    // the record when the driver returns no surface.
    if (rec->visible) sys->driver->show_surface(rec->surface, true);
}

void drop_surface(WindowRecord* rec) {
    if (rec->surface) sys->driver->destroy_surface(rec->surface);
    // Zeroed so a second drop, or the record's destructor, does not free them again.
    rec->surface = 0;
    if (rec->back_buffer) cairo_surface_destroy(rec->back_buffer);
    rec->back_buffer = nullptr;
}

// A window leaving its top-level's painting: no caret, nothing invalid.
void forget_in_paint(WindowRecord* r) {
    detail::PaintState& paint = sys->paint;
    if (paint.caret.window == r->id) paint.caret = detail::Caret{};
    if (r->invalid) cairo_region_destroy(r->invalid);
    r->invalid = nullptr;
    // Also used by set_parent when a top-level becomes a child, since its invalid areas belonged
    // to the painting of a surface it no longer has.
    r->pending_invalid.clear();
}

// A window going away: nothing in the system refers to it any more (no
// messages are sent): not the input state, queued messages, timers, caret.
void forget_everywhere(WindowRecord* r) {
    // Runs for each window right after its destroying message, so that procedure could still use
    // the focus, timers and queue entries it held.
    WindowId window = r->id;
    detail::InputState& in = sys->input;
    if (in.capture == window) in.capture = no_window;
    if (in.focus == window) in.focus = no_window;
    if (in.active == window) in.active = no_window;
    if (in.leave_watch == window) in.leave_watch = no_window;
    if (in.last_press.window == window) in.last_press = {};
    if (in.scroll_drag.window == window) in.scroll_drag = {};
    detail::QueueState& queue = sys->queue;
    std::erase_if(queue.posted, [&](const Message& m) { return m.window == window; });
    std::erase_if(queue.input, [&](const Message& m) { return m.window == window; });
    queue.timers.kill_all(window);
    forget_in_paint(r);
    detail::menu_window_gone(window);
}

bool is_inside(WindowId window, WindowId ancestor) {
    // True also when window equals ancestor; a stale or unknown window matches only itself, since
    // parent_of gives no_window for it.
    for (WindowId w = window; w != no_window; w = parent_of(w))
        if (w == ancestor) return true;
    return false;
}

// A scroll bar held in a window that is hidden or disabled is let go
// without a message, its thumb drawn back where the position is.
void drop_scroll_drag_inside(WindowId window) {
    detail::ScrollDrag& drag = sys->input.scroll_drag;
    // Does nothing unless the held bar's window is the given one or inside it.
    if (drag.window == no_window || !is_inside(drag.window, window)) return;
    WindowId held = drag.window;
    // Cleared before invalidating, and both bars of the held window are invalidated since the drag
    // kept only the window.
    drag = {};
    if (WindowRecord* r = record(held)) {
        detail::Frame frame = detail::frame_of(*r);
        detail::invalidate_frame(held, &frame.vertical);
        detail::invalidate_frame(held, &frame.horizontal);
    }
}

}  // namespace

// ---- The system ----

void start(std::unique_ptr<DisplayDriver> driver) {
    // A running system is stopped first, so its windows hear destroying and destroyed before their
    // ids can be reused.
    if (sys) stop();
    auto fresh = std::make_unique<System>();
    fresh->serial = ++last_serial;
    fresh->driver = driver ? std::move(driver) : make_display_driver();
    std::vector<Monitor> monitors = fresh->driver->monitors();
    // The first monitor's scale, when positive, sets metrics_scale, which scroll_bar_size uses;
    // otherwise the System's own default stays.
    if (!monitors.empty() && monitors[0].scale > 0) fresh->metrics_scale = monitors[0].scale;
    sys = std::move(fresh);
    // After sys is set, since register_class refuses while no system runs.
    controls::register_controls();
    events::begin_from_environment();
}

void stop() {
    if (!sys) return;
    // Destroying sends messages, so procedures still see a whole system.
    // A procedure may stop it meanwhile, or start another whose ids may
    // equal the ones left in this list.
    uint64_t serial = sys->serial;
    // A copy, as destroy_window erases from top_levels; windows already destroyed through their
    // owner are ignored by destroy_window's own check.
    for (WindowId top : std::vector<WindowId>(sys->top_levels)) {
        destroy_window(top);
        // A procedure stopped this system, or started another; leaving at once keeps ids from
        // being applied to the new one.
        if (detail::current_serial() != serial) return;
    }
    sys.reset();
    // After the reset, so any post made by the last destroying procedures is dropped too.
    detail::drop_foreign_posts();
}

bool running() { return sys != nullptr; }

DisplayDriver& driver() {
    if (!sys) {
        // There is no driver to return a reference to, so the process ends with a message instead.
        std::fputs("vum: the window system's display driver was asked for before start\n", stderr);
        std::abort();
    }
    return *sys->driver;
}

// ---- Classes ----

bool register_class(const WindowClass& window_class) {
    // A missing procedure or name, or a name already taken, is refused; the copy lives in its own
    // allocation, so the pointer a window keeps stays valid as the map grows.
    if (!sys || !window_class.procedure || window_class.name.empty() || sys->classes.count(window_class.name))
        return false;
    sys->classes[window_class.name] = std::make_unique<WindowClass>(window_class);
    return true;
}

Procedure superclass(const std::string& name, const std::string& base, Procedure procedure) {
    const WindowClass* base_class = find_class(base);
    if (!base_class) return nullptr;
    // The derived class starts as a copy of the base: cursor, extra slots and direct handler all
    // come with it.
    WindowClass derived = *base_class;
    derived.name = name;
    if (procedure) {
        derived.procedure = procedure;
        derived.text_changed = nullptr;  // the new procedure may watch for it
    }
    if (!register_class(derived)) return nullptr;
    // The base's procedure is returned so the new procedure can pass on what it leaves unhandled;
    // null means nothing was registered.
    return base_class->procedure;
}

// Windows of the class keep their copy alive: a class in use stays.
bool unregister_class(const std::string& name) {
    if (!sys) return false;
    auto it = sys->classes.find(name);
    if (it == sys->classes.end()) return false;
    // Every slot is checked, dying windows included, since their records still point at the class.
    for (const auto& rec : sys->slots)
        if (rec && rec->window_class == it->second.get()) return false;
    sys->classes.erase(it);
    return true;
}

const WindowClass* find_class(const std::string& name) {
    if (!sys) return nullptr;
    auto it = sys->classes.find(name);
    return it == sys->classes.end() ? nullptr : it->second.get();
}

// ---- Records and tree ----

namespace detail {

System* current() { return sys.get(); }

uint64_t current_serial() { return sys ? sys->serial : 0; }

WindowRecord* record(WindowId window) {
    if (!sys || window == no_window) return nullptr;
    // The low half picks the slot; an id whose low half is 0 wraps to a huge slot and fails the
    // bounds test.
    uint32_t slot = (window & slot_mask) - 1;
    if (slot >= sys->slots.size() || !sys->slots[slot]) return nullptr;
    WindowRecord* found = sys->slots[slot].get();
    // The whole id must match: after slot 3 is reused with generation 2 (id 0x20004), the old id
    // 0x10004 finds the slot but gets null.
    return found->id == window ? found : nullptr;
}

}  // namespace detail

bool is_window(WindowId window) {
    WindowRecord* r = record(window);
    // False once destruction has begun, though record() still finds the window until its slot is
    // freed.
    return r && !r->being_destroyed;
}

void set_minimum_size(WindowId window, Point size) {
    WindowRecord* rec = record(window);
    if (!rec) return;
    rec->minimum_size = size;
    // The record keeps the size as given; only the driver sees negatives clamped to 0.
    if (rec->surface) sys->driver->set_minimum_size(rec->surface, std::max(size.x, 0), std::max(size.y, 0));
}

void set_closes_under_modal(WindowId window, bool closes) {
    if (WindowRecord* rec = record(window)) rec->closes_under_modal = closes;
}

bool closes_under_modal(WindowId window) {
    const WindowRecord* rec = record(window);
    return rec && rec->closes_under_modal;
}

WindowId create_window(const CreateParams& params) {
    if (!sys) return no_window;
    const WindowClass* window_class = find_class(params.class_name);
    if (!window_class) return no_window;
    // The style bit alone decides whether params.parent is used; a child needs a live parent, and
    // its owner is ignored.
    bool child = params.style & style::child;
    if (child && !is_window(params.parent)) return no_window;
    WindowRecord* rec = make_record();
    if (!rec) return no_window;
    rec->window_class = window_class;
    rec->procedure = window_class->procedure;
    rec->style = params.style;
    rec->control_style = params.control_style;
    rec->rect = params.rect;
    rec->text = params.text;
    // Character count and non-ASCII byte count are cached here and kept current by set_text and
    // replace_text.
    rec->text_chars = int32_t(utf8::count(rec->text));
    rec->text_wide_bytes = bytes_past_ascii(rec->text);
    // One zeroed slot per extra_slots of the class; a negative count gives none.
    rec->extra.assign(size_t(std::max(window_class->extra_slots, 0)), 0);
    rec->owner = child ? no_window : params.owner;
    rec->minimum_size = params.minimum_size;
    WindowId id = rec->id;
    if (child) {
        rec->parent = params.parent;
        // Appended last, which is the top of the stacking order: hit_in scans children from the
        // back.
        record(params.parent)->children.push_back(id);
    } else {
        // The record joins top_levels before its surface exists; both are undone below if the
        // driver gives none.
        sys->top_levels.push_back(id);
        make_surface(rec);
        // A top-level the display gives no surface to is no window (the
        // driver has told why), rather than one nothing can show.
        if (!rec->surface) {
            std::erase(sys->top_levels, id);
            free_record(rec);
            return no_window;
        }
    }
    // The procedure may destroy the window while handling created; then the caller gets no_window,
    // as for any failure.
    send(id, msg::created, uint64_t(params.create_data));
    if (!is_window(id)) return no_window;
    // Shown only after created, so the procedure is set up before it hears shown.
    if (params.visible) show_window(id, true);
    return id;
}

void destroy_window(WindowId window) {
    if (!is_window(window)) return;
    // Owned top-levels go first, whole.
    for (WindowId top : std::vector<WindowId>(sys->top_levels))
        if (WindowRecord* r = record(top); r && r->owner == window) destroy_window(top);
    // An owned window's procedure may have destroyed this one meanwhile.
    if (!is_window(window)) return;

    WindowRecord* rec = record(window);
    // Invalidated before anything is unlinked, while the parent still has it.
    if (rec->visible) invalidate_in_parent(rec, rec->rect);
    std::vector<WindowId> order;
    collect_subtree(window, order);
    WindowId owner = rec->owner;
    // Read now, because forget_everywhere clears the active window before activate_next runs.
    bool active_goes = rec->parent == no_window && sys->input.active == window;
    for (WindowId w : order) {
        // The whole subtree is marked first, so is_window is already false for every part of it
        // while any of them hears destroying.
        record(w)->being_destroyed = true;
        detail::end_loops_for(w);
    }
    // A procedure that stops the system takes these records with it.
    uint64_t serial = sys->serial;
    for (WindowId w : order) {
        // Parents first, in the preorder collect_subtree built.
        send_message(Message{.window = w, .kind = msg::destroying});
        if (detail::current_serial() != serial) return;
        forget_everywhere(record(w));
    }
    // Only the root is unlinked; its descendants are freed together with it.
    unlink_from_parent(record(window));
    // Children before parents; each record is still found here because slots are freed only after
    // their window's destroyed message.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        WindowRecord* r = record(*it);
        if (r->procedure) r->procedure(*it, Message{.window = *it, .kind = msg::destroyed});
        if (detail::current_serial() != serial) return;
        drop_surface(r);
        free_record(r);
    }
    if (active_goes) detail::activate_next(window, owner);
}

WindowId parent_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->parent : no_window;
}

namespace {

// Climbs parents to the top-level; null when any link in the chain no longer resolves.
WindowRecord* top_record(WindowRecord* r) {
    while (r && r->parent != no_window) r = record(r->parent);
    return r;
}

}  // namespace

WindowId top_level_of(WindowId window) {
    WindowRecord* r = top_record(record(window));
    return r ? r->id : no_window;
}

// Unlike rect_of(top_level_of(window)), tells a dying or unknown window apart by returning false
// and leaving *rect alone.
bool live_top_level_rect(WindowId window, Rect* rect) {
    WindowRecord* r = record(window);
    if (!r || r->being_destroyed) return false;
    r = top_record(r);
    *rect = r ? r->rect : Rect{};  // as rect_of(top_level_of(window))
    return true;
}

const std::vector<WindowId>& children_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->children : no_children;
}

std::vector<WindowId> top_levels() { return sys ? sys->top_levels : std::vector<WindowId>{}; }

WindowId window_of_surface(SurfaceId surface) {
    if (!sys || surface == 0) return no_window;
    // A linear search over the top-levels; surface 0 never matches.
    for (WindowId top : sys->top_levels)
        if (record(top)->surface == surface) return top;
    return no_window;
}

std::vector<WindowId> subtree(WindowId window) {
    std::vector<WindowId> out;
    if (record(window)) collect_subtree(window, out);
    return out;
}

const WindowClass* class_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->window_class : nullptr;
}

Procedure procedure_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->procedure : nullptr;
}

WindowId owner_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->owner : no_window;
}

uint32_t style_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->style : 0;
}

SurfaceId surface_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->surface : 0;
}

Procedure set_procedure(WindowId window, Procedure procedure) {
    WindowRecord* r = record(window);
    // A null procedure is refused and gives null; otherwise the old one is returned so the new one
    // can pass messages on.
    if (!r || !procedure) return nullptr;
    Procedure old = r->procedure;
    r->procedure = procedure;
    return old;
}

int64_t extra(WindowId window, int32_t slot) {
    WindowRecord* r = record(window);
    // Out-of-range slots read as 0; set_extra likewise ignores them.
    if (!r || slot < 0 || size_t(slot) >= r->extra.size()) return 0;
    return r->extra[size_t(slot)];
}

int64_t last_extra(WindowId window) {
    WindowRecord* r = record(window);
    return r && !r->extra.empty() ? r->extra.back() : 0;
}

// Like last_extra, but false, and *last untouched, for a dying or unknown window.
bool live_last_extra(WindowId window, int64_t* last) {
    WindowRecord* r = record(window);
    if (!r || r->being_destroyed) return false;
    *last = r->extra.empty() ? 0 : r->extra.back();
    return true;
}

void set_extra(WindowId window, int32_t slot, int64_t value) {
    WindowRecord* r = record(window);
    if (r && slot >= 0 && size_t(slot) < r->extra.size()) r->extra[size_t(slot)] = value;
}

namespace {

// Tells the window its text changed: through its class's direct handler
// when no one stands in front of the class's procedure, else as the message.
inline void text_changed(WindowRecord* r) {
    const WindowClass* c = r->window_class;
    // The class's direct handler is used only while the window still runs the class's own
    // procedure; a procedure put in front of it gets the message instead.
    if (c && c->text_changed && r->procedure == c->procedure)
        c->text_changed(r->id);
    else
        send(r->id, msg::text_changed);
}

}  // namespace

void set_text(WindowId window, const std::string& text) {
    WindowRecord* r = record(window);
    if (!r) return;
    r->text = text;
    r->text_chars = int32_t(utf8::count(text));
    r->text_wide_bytes = bytes_past_ascii(text);
    // Marks the whole text as replaced since the last take_text_change.
    r->text_change.whole = true;
    // A top-level shows its text as the surface's title.
    if (r->surface) sys->driver->set_title(r->surface, text);
    text_changed(r);
}

void replace_text(WindowId window, size_t from, size_t to, const std::string& piece, int32_t from_char,
                  int32_t to_char) {
    WindowRecord* r = record(window);
    if (!r) return;
    // Byte range [from, to) and character range [from_char, to_char) must name the same span; each
    // is only clamped into the text on its own.
    to = std::min(to, r->text.size());
    from = std::min(from, to);
    to_char = std::clamp(to_char, 0, r->text_chars);
    from_char = std::clamp(from_char, 0, to_char);
    // What stays of the head and tail last taken: each edit can only
    // shorten them.
    TextChange& c = r->text_change;
    // Head and tail are how much of the start and end is unchanged since the last take. Example:
    // after taking "hello world" both are 11; replacing bytes 6 to 11 leaves head 6 and tail 0.
    c.head_bytes = std::min(c.head_bytes, from);
    c.head_chars = std::min(c.head_chars, from_char);
    c.tail_bytes = std::min(c.tail_bytes, r->text.size() - to);
    c.tail_chars = std::min(c.tail_chars, r->text_chars - to_char);
    r->text_wide_bytes += bytes_past_ascii(piece);
    // Computed before the replace below, while the old span is still in the text.
    r->text_wide_bytes -= bytes_past_ascii(std::string_view(r->text).substr(from, to - from));
    r->text.replace(from, to - from, piece);
    // The new count is the old one plus the piece's characters minus those of the removed span.
    r->text_chars += int32_t(utf8::count(piece)) - (to_char - from_char);
    if (r->surface) sys->driver->set_title(r->surface, r->text);
    text_changed(r);
}

int32_t text_length(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->text_chars : 0;
}

bool text_is_ascii(WindowId window) {
    WindowRecord* r = record(window);
    return !r || r->text_wide_bytes == 0;
}

TextChange take_text_change(WindowId window, uint64_t mark) {
    WindowRecord* r = record(window);
    if (!r) return {};
    TextChange was = r->text_change;
    // The text as it now stands counts as seen: head and tail each cover all of it until the next
    // edit shortens them.
    r->text_change = {.whole = false,
                      .head_bytes = r->text.size(),
                      .tail_bytes = r->text.size(),
                      .head_chars = r->text_chars,
                      .tail_chars = r->text_chars,
                      .taken_chars = r->text_chars,
                      .mark = mark};
    return was;
}

uint32_t control_style_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->control_style : 0;
}

void set_control_style(WindowId window, uint32_t style) {
    WindowRecord* r = record(window);
    // Nothing is sent when the style does not change; otherwise the old style goes out in a.
    if (!r || r->control_style == style) return;
    uint32_t was = r->control_style;
    r->control_style = style;
    // A control lays out by its style (alignment, wrapping): what it placed
    // and measured by the old one is stale.
    send_message(Message{.window = window, .kind = controls::msg::style_changed, .a = was});
}

const std::string& text_of(WindowId window) {
    static const std::string none;
    WindowRecord* r = record(window);
    return r ? r->text : none;
}

namespace {

// Scroll bars or a band that come or go change the client area's size.
void announce_client_size(WindowId window, const Rect& old_client) {
    Rect now = client_rect(window);
    // Only a change in width or height is announced, and not to a window whose procedure destroyed
    // it meanwhile.
    if (is_window(window) && (now.width != old_client.width || now.height != old_client.height))
        send_message(Message{.window = window, .kind = msg::resized, .point = {now.width, now.height}});
}

}  // namespace

void set_style(WindowId window, uint32_t new_style) {
    WindowRecord* r = record(window);
    if (!r) return;
    Rect old_client = client_rect(window);
    // Whether it is a child is fixed by its parent, not by the bits.
    r->style = (new_style & ~style::child) | (r->style & style::child);
    // The frame is invalidated even when the client size is unchanged, since borders or bars may
    // look different.
    detail::invalidate_frame(window);
    announce_client_size(window, old_client);
}

ScrollState scroll_state(WindowId window, bool vertical) {
    WindowRecord* r = record(window);
    return r ? r->scroll[vertical] : ScrollState{};
}

void set_scroll_state(WindowId window, bool vertical, const ScrollState& state) {
    WindowRecord* r = record(window);
    if (!r) return;
    ScrollState s = state;
    // The page is clamped to the range and the position so the page fits. Example: min 0, max 99,
    // page 10: page stays 10 and position is at most 90, so 95 becomes 90.
    if (s.max < s.min) s.max = s.min;
    s.page = std::clamp(s.page, 0, s.max - s.min + 1);
    s.position = std::clamp(s.position, s.min, std::max(s.min, s.max - std::max(s.page - 1, 0)));
    r->scroll[vertical] = s;
    detail::Frame frame = detail::frame_of(*r);
    // Only the bar that changed is invalidated.
    detail::invalidate_frame(window, vertical ? &frame.vertical : &frame.horizontal);
}

// ---- Geometry ----

Rect rect_of(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->rect : Rect{};
}

Rect client_rect(WindowId window) {
    WindowRecord* r = record(window);
    if (!r) return {};
    Rect client = detail::client_of(*r);
    // The client area in its own coordinates, so its origin is always 0,0.
    return {0, 0, client.width, client.height};
}

Point to_screen(WindowId window, Point point) {
    // A point in the window's client coordinates gains each window's client offset and rect origin
    // up to and including the top-level, whose rect is its place on the screen.
    for (WindowRecord* r = record(window); r; r = record(r->parent)) {
        Rect client = detail::client_of(*r);
        point.x += r->rect.x + client.x;
        point.y += r->rect.y + client.y;
    }
    return point;
}

Point from_screen(WindowId window, Point point) {
    Point origin = to_screen(window, {0, 0});
    return {point.x - origin.x, point.y - origin.y};
}

Point map_point(WindowId from, WindowId to, Point point) { return from_screen(to, to_screen(from, point)); }

// A child shows only inside its parent's client area.
Rect visible_rect_in_top_level(WindowId window) {
    WindowRecord* r = record(window);
    if (!r) return {};
    // A top-level shows all of itself in its own surface.
    if (r->parent == no_window) return {0, 0, r->rect.width, r->rect.height};
    WindowRecord* parent = record(r->parent);
    Point parent_origin = detail::origin_in_surface(r->parent);
    Rect parent_client = detail::client_of(*parent).moved(parent_origin.x, parent_origin.y);
    Point origin = detail::origin_in_surface(window);
    // Recursive: what the parent shows, cut to its client area, cut to the child's rect in surface
    // coordinates.
    return intersect(intersect(visible_rect_in_top_level(r->parent), parent_client),
                     {origin.x, origin.y, r->rect.width, r->rect.height});
}

namespace detail {

Point origin_in_surface(WindowId window) {
    WindowRecord* r = record(window);
    // A top-level's origin is 0,0 of its own surface; a child's is its parent's client origin plus
    // its rect's corner.
    if (!r || r->parent == no_window) return {};
    Point parent = client_origin_in_surface(r->parent);
    return {parent.x + r->rect.x, parent.y + r->rect.y};
}

Point client_origin_in_surface(WindowId window) {
    WindowRecord* r = record(window);
    if (!r) return {};
    Point origin = origin_in_surface(window);
    Rect client = client_of(*r);
    return {origin.x + client.x, origin.y + client.y};
}

}  // namespace detail

namespace {

// Applies a new rectangle; the caller sends the messages.
void place(WindowRecord* r, const Rect& rect) {
    Rect old = r->rect;
    r->rect = rect;
    // A top-level is placed by the driver; its back buffer is resized only when the size changes,
    // not for a move.
    if (r->parent == no_window) {
        if (!r->surface) return;
        sys->driver->place_surface(r->surface, rect);
        if (old.width != rect.width || old.height != rect.height) size_back_buffer(r->id);
        return;
    }
    // A hidden child has nothing to uncover or draw, so nothing is invalidated for it.
    if (r->visible) {
        invalidate_in_parent(r, old);
        invalidate_in_parent(r, rect);
        detail::invalidate_frame(r->id);
    }
}

// `resized` tells the client area's new size.
void announce_move(WindowId window, const Rect& old, const Rect& now) {
    if (old.x != now.x || old.y != now.y)
        send_message(Message{.window = window, .kind = msg::moved, .point = {now.x, now.y}});
    // resized carries the client size, not the rect's, so a window with a frame hears a smaller
    // size.
    if (old.width != now.width || old.height != now.height) {
        Rect client = client_rect(window);
        send_message(Message{.window = window, .kind = msg::resized, .point = {client.width, client.height}});
    }
}

}  // namespace

void move_window(WindowId window, const Rect& rect) {
    WindowRecord* r = record(window);
    if (!r) return;
    Rect old = r->rect;
    place(r, rect);
    announce_move(window, old, rect);
}

void MoveBatch::apply() {
    std::vector<std::pair<WindowId, Rect>> olds;
    // Every window is placed before any is told, so each procedure sees all the others already at
    // their new places.
    for (const Move& m : moves_) {
        WindowRecord* r = record(m.window);
        if (!r) continue;
        olds.push_back({m.window, r->rect});
        place(r, m.rect);
    }
    for (const auto& [window, old] : olds)
        if (is_window(window)) announce_move(window, old, rect_of(window));
    moves_.clear();
}

bool set_parent(WindowId window, WindowId parent) {
    WindowRecord* r = record(window);
    if (!r || r->being_destroyed) return false;
    // A parent inside the window, the window itself included, would make a cycle and is refused.
    if (parent != no_window && (!is_window(parent) || is_inside(parent, window))) return false;
    if (r->visible) invalidate_in_parent(r, r->rect);
    bool was_top = r->parent == no_window;
    unlink_from_parent(r);
    r->parent = parent;
    if (parent == no_window) {
        r->style &= ~style::child;
        sys->top_levels.push_back(window);
        // A hidden child turned top-level gets no surface here; show_window makes one when it is
        // shown.
        if (!was_top && r->visible) make_surface(r);
    } else {
        r->style |= style::child;
        // Children have no owner; a child made a top-level again keeps none.
        r->owner = no_window;
        record(parent)->children.push_back(window);
        if (was_top) drop_surface(r);
        // The caret and invalid areas belonged to the old top-level's painting.
        forget_in_paint(r);
    }
    if (r->visible) detail::invalidate_frame(window);
    return true;
}

void restack(WindowId window, bool to_top) {
    WindowRecord* r = record(window);
    if (!r || r->parent == no_window) return;
    // The back of the children list is the top of the stack.
    auto& siblings = record(r->parent)->children;
    std::erase(siblings, window);
    if (to_top)
        siblings.push_back(window);
    else
        siblings.insert(siblings.begin(), window);
    if (r->visible) invalidate_in_parent(r, r->rect);
}

void show_window(WindowId window, bool shown) {
    WindowRecord* r = record(window);
    if (!r || r->visible == shown) return;
    r->visible = shown;
    if (r->parent == no_window) {
        // A top-level without a surface gets one on being shown; hiding one that has none only
        // records it.
        if (!r->surface && shown) make_surface(r);
        else if (r->surface) sys->driver->show_surface(r->surface, shown);
    } else {
        invalidate_in_parent(r, r->rect);
    }
    if (shown) detail::invalidate_frame(window);
    if (!shown) {
        // A hidden window keeps neither the focus nor the capture.
        if (is_inside(input::focus(), window)) input::set_focus(no_window);
        if (is_inside(input::capture(), window)) input::release_capture();
        drop_scroll_drag_inside(window);
    }
    send(window, msg::shown, shown ? 1 : 0);
    // Checked after the message, whose procedure may have destroyed the window or given it a
    // parent.
    if (!shown && is_window(window) && parent_of(window) == no_window && input::active() == window) {
        input::set_active(no_window);
        detail::activate_next(window, owner_of(window));
    }
}

bool is_visible(WindowId window) {
    // Visible only when it and every ancestor are; an unknown window is not.
    for (WindowRecord* r = record(window); r; r = record(r->parent))
        if (!r->visible) return false;
    return record(window) != nullptr;
}

void enable_window(WindowId window, bool enabled) {
    WindowRecord* r = record(window);
    if (!r || r->enabled == enabled) return;
    r->enabled = enabled;
    if (!enabled) {
        if (is_inside(input::focus(), window)) input::set_focus(no_window);
        if (is_inside(input::capture(), window)) input::release_capture();
        drop_scroll_drag_inside(window);
    }
    send(window, msg::enabled, enabled ? 1 : 0);
    // The controls inside draw themselves grey while any window holding
    // them is disabled, so every one of them is painted again, or a button
    // stays grey after the modal dialog that disabled its window is gone.
    std::vector<WindowId> inside(children_of(window).begin(), children_of(window).end());
    // An explicit stack walks every descendant; a child freed meanwhile is skipped.
    while (!inside.empty()) {
        WindowId w = inside.back();
        inside.pop_back();
        if (!record(w)) continue;
        invalidate(w);
        const std::vector<WindowId>& below = children_of(w);
        inside.insert(inside.end(), below.begin(), below.end());
    }
}

bool is_enabled(WindowId window) {
    for (WindowRecord* r = record(window); r; r = record(r->parent))
        if (!r->enabled) return false;
    return record(window) != nullptr;
}

namespace {

// The deepest window under a point of the window's own coordinates. Its
// non-client part is always its own; a child shows only in the client area.
WindowId hit_in(WindowId window, Point point) {
    WindowRecord* r = record(window);
    // The point is in the window's own coordinates; outside the window, or hidden, it hits
    // nothing.
    if (!r || !r->visible || !Rect{0, 0, r->rect.width, r->rect.height}.contains(point)) return no_window;
    Rect client = detail::client_of(*r);
    if (!client.contains(point)) return window;
    point = {point.x - client.x, point.y - client.y};
    // Topmost child first.
    std::vector<WindowId> children = r->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        WindowRecord* c = record(*it);
        if (!c || !c->visible || !c->rect.contains(point)) continue;
        WindowId hit = hit_in(*it, {point.x - c->rect.x, point.y - c->rect.y});
        if (hit != no_window) return hit;
    }
    Message probe{.window = window, .kind = msg::hit_test, .point = point};
    // A transparent answer gives no_window, so the caller goes on to the siblings beneath.
    if (send_message(probe) == hit::transparent) return no_window;
    return window;
}

}  // namespace

WindowId window_from_point(WindowId window, Point point) {
    WindowRecord* r = record(window);
    if (!r) return no_window;
    Rect client = detail::client_of(*r);
    // The point comes in client coordinates and hit_in works in the window's own, so the client
    // offset is added.
    return hit_in(window, {point.x + client.x, point.y + client.y});
}

WindowId window_at(WindowId top_level, Point point) {
    WindowId hit = hit_in(top_level, point);
    // Even when every window under the point is transparent, a live top-level still gets the hit.
    return hit == no_window && record(top_level) ? top_level : hit;
}

// ---- Top-level states ----

void set_window_state(WindowId window, SurfaceState state) {
    WindowRecord* r = record(window);
    if (!r || !r->surface || r->being_destroyed) return;
    // The driver is asked first; the record is then looked up again rather than trusting the
    // earlier pointer.
    sys->driver->set_surface_state(r->surface, state);
    // The window learns its new state before the call returns, as from the
    // user's own action: the display's report of it comes later, if ever,
    // and is then nothing new. A hidden window is not minimised by it.
    r = record(window);
    // No message when the state is unchanged, or when minimising a hidden window, which then keeps
    // its old state.
    if (!r || r->state == state || (state == SurfaceState::minimised && !r->visible)) return;
    r->state = state;
    send(window, msg::state_changed, uint64_t(state));
}

SurfaceState window_state(WindowId window) {
    WindowRecord* r = record(window);
    return r ? r->state : SurfaceState::restored;
}

bool is_size_moving(WindowId window) {
    WindowRecord* r = record(window);
    return r && r->size_moving;
}

// ---- The non-client area ----

int32_t scroll_bar_size() {
    double scale = sys ? sys->metrics_scale : 1.0;
    // 17 pixels at scale 1; at 1.5 lround(25.5) gives 26; never less than 1.
    return std::max(1, int32_t(std::lround(17 * scale)));
}

bool set_menu_band(WindowId top_level, int32_t height) {
    WindowRecord* r = record(top_level);
    if (!r || r->being_destroyed || r->parent != no_window) return false;
    // The outer rect stays, so a taller band shrinks the client area, and resized says so.
    height = std::max(height, 0);
    if (r->menu_band == height) return true;
    Rect old_client = client_rect(top_level);
    r->menu_band = height;
    detail::invalidate_frame(top_level);
    announce_client_size(top_level, old_client);
    return true;
}

bool set_menu_band_around_client(WindowId top_level, int32_t height) {
    WindowRecord* r = record(top_level);
    if (!r || r->being_destroyed || r->parent != no_window) return false;
    height = std::max(height, 0);
    if (r->menu_band == height) return true;
    Rect rect = r->rect;
    // The outer rect grows by the band's change so the client keeps its size: band 0 to 20 takes
    // height 300 to 320, and no resized is sent.
    rect.height = std::max(0, rect.height + height - r->menu_band);
    r->menu_band = height;
    place(r, rect);
    detail::invalidate_frame(top_level);
    return true;
}

int32_t menu_band_of(WindowId window) {
    WindowRecord* r = record(window);
    // Children have no band, so 0 for them and for unknown ids.
    return r && r->parent == no_window ? r->menu_band : 0;
}

// ---- Messages ----

int64_t send_message(const Message& message) {
    WindowRecord* r = record(message.window);
    // 0 for an unknown window or one without a procedure; a dying window still receives, as its
    // record exists.
    if (!r || !r->procedure) return 0;
    return r->procedure(message.window, message);
}

int64_t send(WindowId window, uint32_t kind, uint64_t a, int64_t b) {
    return send_message(Message{.window = window, .kind = kind, .a = a, .b = b});
}

int64_t default_procedure(WindowId window, const Message& message) {
    WindowRecord* r = record(window);
    if (!r) return 0;
    switch (message.kind) {
    case msg::close:
        destroy_window(window);
        return 0;
    case msg::hit_test:
        return hit::client;
    case msg::key_down:
    case msg::key_up:
        // Key messages need nothing here; F10 and a lone Alt are handled as they are dispatched.
        return 0;  // F10 and a lone Alt open the bar as the key is dispatched
    case msg::menu_bar:
        // a is read as signed, so -1 (from the keyboard) survives the trip through the unsigned
        // field.
        menus::track_bar(top_level_of(window), int32_t(int64_t(message.a)));
        return 0;
    case msg::set_cursor:
        // Returning 1 tells the caller the cursor was set.
        sys->driver->set_cursor(r->window_class->cursor);
        return 1;
    case msg::wheel:
        // Unhandled, the wheel scrolls whatever holds the window.
        if (r->parent != no_window) {
            Message up = message;
            up.window = r->parent;
            Rect client = detail::client_of(*r);
            // The point moves into the parent's client coordinates: a child at (10, 20) with no
            // frame turns (5, 5) into (15, 25).
            up.point = {message.point.x + r->rect.x + client.x, message.point.y + r->rect.y + client.y};
            return send_message(up);
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace vum::win
