/*
 * Keeps each window's invalid area and paints it into its top-level's back buffer. Invalidating
 * appends rectangles to a window's pending list, which settle_invalid folds into a Cairo region in
 * one union when the region is next read. repaint_top_level walks the top-level's subtree and
 * paints each window whose own invalid part, or anything already painted under it in the pass,
 * meets its visible rectangle; then it presents the extents of all it painted. paint_window clips
 * a context to the client part, fills the class background and sends the paint message, then draws
 * the non-client part and the menu band. The shared paint state (context, bounds, window, painting
 * flag, caret) is saved around each message and restored only while the system serial is
 * unchanged, since a procedure may stop the system.
 */
#include "platform/window-system/paint.h"

#include <cairo.h>

#include <algorithm>

#include "platform/window-system/system-state.h"
#include "platform/window-system/windows.h"

namespace vum::win {

namespace {

using detail::current_serial;
using detail::record;
using detail::WindowRecord;

// Dereferences current() unchecked, so it needs a running system.
detail::PaintState& paint_state() { return detail::current()->paint; }

cairo_rectangle_int_t to_cairo(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
Rect from_cairo(const cairo_rectangle_int_t& r) { return {r.x, r.y, r.width, r.height}; }

// A null region counts as empty, matching a valid window's null invalid pointer.
bool region_empty(const cairo_region_t* region) { return !region || cairo_region_is_empty(region); }

// Leaves the window wholly valid: the folded region and the unfolded list both go, so owes_paint
// turns false.
void drop_invalid(WindowRecord* r) {
    if (r->invalid) cairo_region_destroy(r->invalid);
    r->invalid = nullptr;
    r->pending_invalid.clear();
}

// Folds the areas invalidated since into the window's region.
void settle_invalid(WindowRecord* r) {
    if (r->pending_invalid.empty()) return;
    std::vector<cairo_rectangle_int_t> areas;
    areas.reserve(r->pending_invalid.size());
    for (const Rect& area : r->pending_invalid) areas.push_back(to_cairo(area));
    // One region built from every pending rectangle at once, so the union with the existing region
    // below is paid once per fold rather than once per area.
    cairo_region_t* more = cairo_region_create_rectangles(areas.data(), int(areas.size()));
    r->pending_invalid.clear();
    // With no region yet the new one is adopted as it is; otherwise it is merged in and freed.
    if (!r->invalid) {
        r->invalid = more;
        return;
    }
    cairo_region_union(r->invalid, more);
    cairo_region_destroy(more);
}

// Whether anything of the window waits to be painted.
bool owes_paint(const WindowRecord* r) { return !r->pending_invalid.empty() || !region_empty(r->invalid); }

// Adds every rectangle of the region to the path and clips once, so the clip is their union;
// callers only pass non-empty regions.
void clip_to(cairo_t* cr, const cairo_region_t* region) {
    for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
}

void fill_background(cairo_t* cr, const WindowRecord* r) {
    uint32_t colour = r->window_class->background;
    // The background is read as alpha in the top byte, then red, green and blue: 0xFF336699 gives
    // 0.2, 0.4, 0.6 at full alpha. Alpha 0 or a transparent style leaves the pixels painted
    // beneath.
    uint32_t alpha = colour >> 24;
    if (alpha == 0 || (r->style & style::transparent)) return;
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                          alpha / 255.0);
    // SOURCE replaces the pixels instead of blending, so a part-alpha background does not build up
    // over stale content; OVER is put back for the procedure.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void draw_caret(cairo_t* cr) {
    const Rect& c = paint_state().caret.rect;
    cairo_save(cr);
    // Difference with white inverts what lies under the rectangle, whose coordinates are the
    // client's because `cr` is translated to the client corner.
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, c.x, c.y, c.width, c.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Sends a paint message of `kind` with the context `cr` (at the part's
// corner, clipped to what is to be painted) and the part's bounds. False
// when the procedure stopped the system or destroyed the window.
bool send_paint(WindowId window, uint32_t kind, cairo_t* cr, const Rect& bounds) {
    // The outer values are kept so a paint sent while another runs hands the state back when it
    // returns.
    cairo_t* outer_context = paint_state().context;
    Rect outer_bounds = paint_state().bounds;
    WindowId outer_window = paint_state().window;
    paint_state().context = cr;
    paint_state().bounds = bounds;
    // A menu band's paint reports no window to painting_window.
    paint_state().window = kind == msg::paint ? window : no_window;
    uint64_t serial = current_serial();
    // Save and restore keep transforms and clip changes the procedure makes from reaching the
    // non-client drawing that follows.
    cairo_save(cr);
    send_message(Message{.window = window, .kind = kind});
    cairo_restore(cr);
    // A changed serial means the system stopped or restarted; paint_state() then belongs to
    // another system or none, so nothing is restored into it.
    if (current_serial() != serial) return false;
    paint_state().context = outer_context;
    paint_state().bounds = outer_bounds;
    paint_state().window = outer_window;
    // Also false when the window was destroyed during the message while the system lives on.
    return is_window(window);
}

// One window's paint onto `target`: of the region (target coordinates),
// the client part gets the class background and the procedure's paint
// message, then the non-client part is drawn in the theme and the menu
// band handed to the procedure. `origin` is the window's corner in the
// target.
void paint_window(cairo_surface_t* target, WindowRecord* r, const cairo_region_t* region, Point origin,
                  bool with_caret) {
    // `cr` holds its own reference to the target: a procedure may stop the
    // system and drop the back buffer meanwhile.
    cairo_t* cr = cairo_create(target);
    // The id is kept because the message may free `r`; the record is looked up again below.
    WindowId window = r->id;
    // The frame is taken once, before any message runs, so both parts use the layout seen at
    // entry.
    detail::Frame frame = detail::frame_of(*r);
    Rect client = frame.client.moved(origin.x, origin.y);
    cairo_rectangle_int_t client_box = to_cairo(client);
    cairo_region_t* part = cairo_region_copy(region);
    cairo_region_intersect_rectangle(part, &client_box);
    bool alive = true;
    if (!cairo_region_is_empty(part)) {
        cairo_save(cr);
        clip_to(cr, part);
        cairo_translate(cr, client.x, client.y);
        fill_background(cr, r);
        cairo_rectangle_int_t extents;
        cairo_region_get_extents(part, &extents);
        // Bounds are the part's extents in client coordinates: client at (10, 30), extents {15,
        // 40, 20, 10} give {5, 10, 20, 10}.
        alive = send_paint(window, msg::paint, cr, from_cairo(extents).moved(-client.x, -client.y));
        // The caret is drawn only after a paint that left the window alive, over what the
        // procedure drew.
        if (alive && with_caret && paint_state().caret.window == window && paint_state().caret.shown) draw_caret(cr);
        cairo_restore(cr);
    }
    cairo_region_destroy(part);
    r = alive ? record(window) : nullptr;
    // The non-client part exists only when the client area differs from the whole window; a plain
    // child with no bars or band skips it.
    if (r && client != Rect{origin.x, origin.y, r->rect.width, r->rect.height}) {
        part = cairo_region_copy(region);
        cairo_region_subtract_rectangle(part, &client_box);
        if (!cairo_region_is_empty(part)) {
            cairo_save(cr);
            clip_to(cr, part);
            cairo_translate(cr, origin.x, origin.y);
            detail::paint_non_client(cr, *r);
            cairo_rectangle_int_t band = to_cairo(frame.band.moved(origin.x, origin.y));
            // The region is narrowed to the band in target coordinates while the clip is narrowed
            // in window coordinates, since `cr` now sits at the window's corner.
            cairo_region_intersect_rectangle(part, &band);
            if (!cairo_region_is_empty(part)) {
                cairo_rectangle(cr, frame.band.x, frame.band.y, frame.band.width, frame.band.height);
                cairo_clip(cr);
                cairo_rectangle_int_t extents;
                cairo_region_get_extents(part, &extents);
                // A bar drawn by the menus takes the band; otherwise the procedure gets the band's
                // paint with bounds in window coordinates, and its result is not needed since
                // nothing follows.
                if (!detail::paint_menu_bar(cr, window))
                    send_paint(window, msg::paint_menu_band, cr, from_cairo(extents).moved(-origin.x, -origin.y));
            }
            cairo_restore(cr);
        }
        cairo_region_destroy(part);
    }
    cairo_destroy(cr);
}

void present(WindowRecord* top, const Rect& area) {
    // The flush makes Cairo finish its drawing into the image before the driver reads it.
    if (top->surface && top->back_buffer && top->visible && !area.empty()) {
        cairo_surface_flush(top->back_buffer);
        driver().present(top->surface, top->back_buffer, area);
    }
}

void invalidate_caret() {
    // Only a shown caret on a window has pixels to erase; callers invalidate before and after a
    // change, so both the old and the new place repaint.
    if (paint_state().caret.window != no_window && paint_state().caret.shown) invalidate(paint_state().caret.window, &paint_state().caret.rect);
}

}  // namespace

namespace {

// Whether the window and every window holding it are shown.
bool shown_in_tree(const WindowRecord* r) {
    // Climbs the parent chain; a parent with no record ends the walk as shown.
    for (; r; r = r->parent == no_window ? nullptr : record(r->parent))
        if (!r->visible) return false;
    return true;
}

void invalidate_record(WindowRecord* r, const Rect* rect);

}  // namespace

void invalidate(WindowId window, const Rect* rect) {
    WindowRecord* r = record(window);
    if (!r) return;
    Rect client = detail::client_of(*r);
    Rect area = client;
    // `rect` is in client coordinates, moved to window coordinates and cut to the client area:
    // client at (0, 20) of size 100x80 and rect {10, 10, 200, 5} give {10, 30, 90, 5}.
    if (rect) area = intersect(area, rect->moved(client.x, client.y));
    invalidate_record(r, &area);
}

void invalidate_again(WindowId window) {
    WindowRecord* r = record(window);
    if (!r) return;
    // The last area gathered holding the whole window holds whatever part
    // invalidate would add, so nothing changes; the walk up its parents
    // for visibility is what this saves (a transparent window's parent
    // must hear of it, so it takes the whole way).
    if (!r->pending_invalid.empty() && !(r->style & style::transparent)) {
        const Rect& last = r->pending_invalid.back();
        // The last area spans {0, 0, width, height} or more.
        if (last.x <= 0 && last.y <= 0 && last.right() >= r->rect.width && last.bottom() >= r->rect.height) return;
    }
    invalidate(window);
}

namespace detail {

void invalidate_frame(WindowId window, const Rect* rect) {
    // Window coordinates, frame included, with no cut to the client area.
    if (WindowRecord* r = record(window)) invalidate_record(r, rect);
}

}  // namespace detail

namespace {

// The invalid region is kept in the window's own coordinates.
void invalidate_record(WindowRecord* r, const Rect* rect) {
    // Destroyed windows and those under a hidden ancestor collect nothing.
    if (r->being_destroyed || !shown_in_tree(r)) return;
    Rect area = {0, 0, r->rect.width, r->rect.height};
    if (rect) area = intersect(area, *rect);
    if (area.empty()) return;
    // A control that is invalidated whole again (shown, then retitled)
    // adds nothing.
    bool covered = false;
    if (!r->pending_invalid.empty()) {
        // Only the last pending area is checked, which catches a whole window invalidated twice in
        // a row.
        covered = intersect(r->pending_invalid.back(), area) == area;
    } else if (r->invalid) {
        cairo_rectangle_int_t c = to_cairo(area);
        // With nothing pending, the folded region is asked; a partial overlap still adds the area.
        covered = cairo_region_contains_rectangle(r->invalid, &c) == CAIRO_REGION_OVERLAP_IN;
    }
    if (!covered) r->pending_invalid.push_back(area);
    // Folded now and then, so the list stays short while nothing paints.
    if (r->pending_invalid.size() >= 256) settle_invalid(r);
    // What shows through a transparent window is its parent's to paint.
    if ((r->style & style::transparent) && r->parent != no_window) {
        // The window's rectangle is in its parent's client coordinates, which invalidate() then
        // cuts to the parent's client area; a transparent parent passes it on in turn.
        Rect in_parent = area.moved(r->rect.x, r->rect.y);
        invalidate(r->parent, &in_parent);
    }
}

}  // namespace

void validate(WindowId window) {
    if (WindowRecord* r = record(window)) drop_invalid(r);
}

void validate_part(WindowId window, const Rect& area) {
    WindowRecord* r = record(window);
    if (!r) return;
    // Folding first lets the subtraction reach areas still pending.
    settle_invalid(r);
    if (!r->invalid) return;
    cairo_rectangle_int_t c = to_cairo(area);
    cairo_region_subtract_rectangle(r->invalid, &c);
    // An emptied region is freed so that null keeps meaning valid.
    if (cairo_region_is_empty(r->invalid)) drop_invalid(r);
}

bool has_invalid(WindowId top_level) {
    WindowRecord* top = record(top_level);
    // A hidden top-level reports nothing, whatever its windows hold.
    if (!top || !top->visible) return false;
    for (WindowId w : subtree(top_level))
        if (owes_paint(record(w))) return true;
    return false;
}

WindowId next_dirty_top_level() {
    // None while a pass runs, so a paint message cannot start another.
    if (!running() || paint_state().painting) return no_window;
    for (WindowId top : top_levels())
        if (has_invalid(top)) return top;
    return no_window;
}

void repaint_top_level(WindowId top_level) {
    WindowRecord* top = record(top_level);
    if (!top || !top->back_buffer || paint_state().painting) return;
    uint64_t serial = current_serial();
    paint_state().painting = true;
    cairo_region_t* painted = cairo_region_create();
    for (WindowId w : subtree(top_level)) {
        WindowRecord* r = record(w);
        if (!r) continue;
        // A hidden window's invalid area is dropped, not kept for later.
        if (!is_visible(w)) {
            drop_invalid(r);
            continue;
        }
        Point origin = detail::origin_in_surface(w);
        cairo_rectangle_int_t clip = to_cairo(visible_rect_in_top_level(w));
        // Its own invalid part, and whatever was painted under it in this pass.
        cairo_region_t* wanted = cairo_region_copy(painted);
        settle_invalid(r);
        if (r->invalid) {
            // The region is moved into surface coordinates in place; it is dropped right after, so
            // its coordinates no longer matter.
            cairo_region_translate(r->invalid, origin.x, origin.y);
            cairo_region_union(wanted, r->invalid);
            drop_invalid(r);
        }
        cairo_region_intersect_rectangle(wanted, &clip);
        if (!cairo_region_is_empty(wanted)) {
            paint_window(top->back_buffer, r, wanted, origin, true);
            cairo_region_union(painted, wanted);
        }
        cairo_region_destroy(wanted);
        // A procedure may destroy the top-level; the walk then stops and nothing is presented.
        top = record(top_level);
        if (!top) break;
    }
    if (top) {
        cairo_rectangle_int_t extents;
        // Presents the bounding box of all painted; when nothing was painted the extents are empty
        // and present skips.
        cairo_region_get_extents(painted, &extents);
        present(top, from_cairo(extents));
    }
    cairo_region_destroy(painted);
    // After a stop or restart the flag belongs to another system and is left alone.
    if (current_serial() == serial) paint_state().painting = false;
}

bool update_window(WindowId window) {
    WindowId top = top_level_of(window);
    // False without painting when no system runs, a pass is running or nothing is invalid.
    if (!running() || paint_state().painting || !has_invalid(top)) return false;
    repaint_top_level(top);
    return true;
}

void present_again(WindowId top_level) {
    if (WindowRecord* top = record(top_level)) present(top, {0, 0, top->rect.width, top->rect.height});
}

// Outside a paint message these return whatever the state holds, null context and empty bounds
// from the start.
cairo_t* paint_context() { return running() ? paint_state().context : nullptr; }
WindowId painting_window() { return running() ? paint_state().window : no_window; }
Rect paint_bounds() { return running() ? paint_state().bounds : Rect{}; }

cairo_surface_t* back_buffer(WindowId top_level) {
    WindowRecord* r = record(top_level);
    return r ? r->back_buffer : nullptr;
}

void size_back_buffer(WindowId top_level) {
    WindowRecord* r = record(top_level);
    // Only top-levels have back buffers.
    if (!r || r->parent != no_window) return;
    if (r->back_buffer) cairo_surface_destroy(r->back_buffer);
    r->back_buffer =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(r->rect.width, 1), std::max(r->rect.height, 1));
    detail::invalidate_frame(top_level);
}

namespace {

struct RenderItem {
    WindowId window;
    Point origin;
    Rect clip;
};

// The windows to render in painting order, each with its corner and the
// part of it that shows, in the target's coordinates.
void collect_render(WindowId window, Point origin, Rect clip, bool root, std::vector<RenderItem>& out) {
    WindowRecord* r = record(window);
    if (!r || (!root && !r->visible)) return;
    out.push_back({window, origin, clip});
    Rect client = detail::client_of(*r).moved(origin.x, origin.y);
    Rect inside = intersect(clip, client);
    for (WindowId child : r->children) {
        WindowRecord* c = record(child);
        if (!c) continue;
        Point at{client.x + c->rect.x, client.y + c->rect.y};
        collect_render(child, at, intersect(inside, {at.x, at.y, c->rect.width, c->rect.height}), false, out);
    }
}

}  // namespace

bool render_subtree(WindowId window, cairo_surface_t* surface) {
    WindowRecord* root = record(window);
    if (!root || root->being_destroyed || !surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return false;
    std::vector<RenderItem> items;
    collect_render(window, {0, 0}, {0, 0, root->rect.width, root->rect.height}, true, items);
    uint64_t serial = current_serial();
    // No repaint of the screen starts inside this one.
    bool was_painting = paint_state().painting;
    paint_state().painting = true;
    for (const RenderItem& item : items) {
        WindowRecord* r = record(item.window);
        if (!r || r->being_destroyed || item.clip.empty()) continue;
        cairo_rectangle_int_t c = to_cairo(item.clip);
        cairo_region_t* region = cairo_region_create_rectangle(&c);
        // No caret, so the render shows only what windows paint.
        paint_window(surface, r, region, item.origin, false);
        cairo_region_destroy(region);
        // After a stop or restart the flag set above is the old system's, so nothing is restored.
        if (current_serial() != serial) return false;
    }
    paint_state().painting = was_painting;
    cairo_surface_flush(surface);
    return true;
}

void create_caret(WindowId window, int32_t width, int32_t height) {
    if (!running()) return;
    // Only one caret: the old one is erased from its window first, and a new one starts hidden at
    // 0, 0.
    destroy_caret();
    if (!is_window(window)) return;
    paint_state().caret = detail::Caret{window, {0, 0, width, height}, false};
}

void set_caret_position(Point point) {
    if (!running()) return;
    invalidate_caret();
    paint_state().caret.rect.x = point.x;
    paint_state().caret.rect.y = point.y;
    invalidate_caret();
}

void show_caret(bool shown) {
    // Setting the state it already has does nothing, so no repaint is asked for.
    if (!running() || paint_state().caret.shown == shown) return;
    invalidate_caret();
    paint_state().caret.shown = shown;
    invalidate_caret();
}

void destroy_caret() {
    if (!running()) return;
    invalidate_caret();
    paint_state().caret = detail::Caret{};
}

WindowId caret_window() { return running() ? paint_state().caret.window : no_window; }
Rect caret_rect() { return running() ? paint_state().caret.rect : Rect{}; }

bool has_own_invalid(WindowId window) {
    WindowRecord* r = record(window);
    // Unlike has_invalid, checks this window alone and not whether it shows.
    return r && owes_paint(r);
}

}  // namespace vum::win
