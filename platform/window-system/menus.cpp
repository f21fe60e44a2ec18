#include "platform/window-system/menus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/window-system/event-script.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/stable-text.h"
#include "platform/window-system/system-state.h"
#include "platform/window-system/windows.h"

namespace vum::win {

namespace {

using detail::current;
using detail::current_serial;
using detail::MenuLevel;
using detail::MenuRecord;
using detail::MenuTracking;

// The theme's colours, 0xRRGGBB, beside the scroll bars' light ones.
namespace menu_theme {
constexpr uint32_t bar = 0xF0F0F0;
constexpr uint32_t popup = 0xF9F9F9;
constexpr uint32_t border = 0x979797;
constexpr uint32_t hot = 0xCCE8FF;         // the selected item or entry
constexpr uint32_t hot_border = 0x99D1FF;
constexpr uint32_t text = 0x000000;
constexpr uint32_t disabled = 0x8C8C8C;
constexpr uint32_t separator = 0xD7D7D7;
}  // namespace menu_theme

constexpr const char* popup_class = "VumMenuPopup";
constexpr uint64_t hover_timer = 0x4D454E55;
constexpr const char* font_family = "DejaVu Sans";
constexpr double font_points = 9;

detail::MenuState& menu_state() { return current()->menus; }
MenuTracking& tracking_state() { return menu_state().tracking; }

double scale() { return current() ? current()->metrics_scale : 1.0; }
int32_t px(double logical) { return std::max(1, int32_t(std::lround(logical * scale()))); }

MenuRecord* find(MenuId menu) {
    if (!current() || menu == no_menu) return nullptr;
    auto it = menu_state().table.find(menu);
    return it == menu_state().table.end() ? nullptr : it->second.get();
}

// ---- Text ----

PangoContext* text_context() {
    // Made once for the process, as the view module's map is: a map made
    // again at every start would load the font list again each time.
    static PangoFontMap* const map = pango_cairo_font_map_new();
    detail::MenuText& t = menu_state().text;
    if (!t.context || t.context_scale != scale()) {
        if (t.context) g_object_unref(t.context);
        t.context = stable_context(map, 96.0 * scale());
        t.context_scale = scale();
    }
    return t.context;
}

struct Layout {
    PangoLayout* layout = nullptr;
    explicit Layout(const std::string& text) {
        layout = pango_layout_new(text_context());
        PangoFontDescription* font = new_font_description({.family = font_family, .size = font_points});
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, text.c_str(), int(text.size()));
    }
    ~Layout() { g_object_unref(layout); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    Point size() const {
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        return {w, h};
    }
};

int32_t line_height() {
    detail::MenuText& t = menu_state().text;
    if (t.height_scale != scale()) {
        t.line_height = Layout("Ag").size().y;
        t.height_scale = scale();
    }
    return t.line_height;
}

// A label and its shortcut text, split at the first tab.
std::pair<std::string, std::string> split_label(const std::string& text) {
    size_t tab = text.find('\t');
    if (tab == std::string::npos) return {text, {}};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

void set_colour(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void fill(cairo_t* cr, const Rect& r, uint32_t c) {
    if (r.empty()) return;
    set_colour(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
}

void outline(cairo_t* cr, const Rect& r, uint32_t c) {
    if (r.empty()) return;
    set_colour(cr, c);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1);
    cairo_stroke(cr);
}

void draw_text(cairo_t* cr, const std::string& text, int32_t x, int32_t y, uint32_t colour) {
    Layout l(text);
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_update_context(cr, text_context());
    pango_cairo_show_layout(cr, l.layout);
}

// ---- Geometry ----

int32_t bar_height() { return line_height() + px(7); }
int32_t item_height() { return line_height() + px(9); }
int32_t separator_height() { return px(7); }
int32_t popup_padding() { return px(3); }
int32_t gutter() { return px(26); }       // the check mark's column
int32_t arrow_room() { return px(22); }   // the submenu arrow's column
int32_t shortcut_gap() { return px(28); }

// The bar's entries in the window's own coordinates.
std::vector<Rect> bar_entries(const MenuRecord& bar) {
    std::vector<Rect> out;
    int32_t x = px(2), height = bar_height(), pad = px(7);
    for (const menus::Item& item : bar.items) {
        int32_t width = item.separator ? px(6) : Layout(split_label(item.text).first).size().x + 2 * pad;
        out.push_back({x, 0, width, height});
        x += width;
    }
    return out;
}

struct PopupGeometry {
    int32_t width = 0, height = 0;
    std::vector<Rect> rows;  // the items' rectangles in the popup's own coordinates
    int32_t shortcut_x = 0;  // where shortcut texts end (right-aligned)
};

PopupGeometry popup_geometry(const MenuRecord& menu) {
    PopupGeometry g;
    int32_t labels = 0, shortcuts = 0;
    for (const menus::Item& item : menu.items) {
        if (item.separator) continue;
        auto [label, shortcut] = split_label(item.text);
        labels = std::max(labels, Layout(label).size().x);
        if (!shortcut.empty()) shortcuts = std::max(shortcuts, Layout(shortcut).size().x);
    }
    int32_t inner = gutter() + labels + (shortcuts ? shortcut_gap() + shortcuts : 0) + arrow_room();
    g.width = std::max(inner, px(100)) + 2;
    int32_t y = 1 + popup_padding();
    for (const menus::Item& item : menu.items) {
        int32_t h = item.separator ? separator_height() : item_height();
        g.rows.push_back({1 + px(2), y, g.width - 2 - px(4), h});
        y += h;
    }
    g.height = y + popup_padding() + 1;
    g.shortcut_x = g.width - 1 - arrow_room();
    return g;
}

// The monitor holding a screen point, else the nearest.
Rect monitor_at(Point p) {
    std::vector<Monitor> all = driver().monitors();
    if (all.empty()) return {0, 0, 1 << 20, 1 << 20};
    const Monitor* best = &all[0];
    int64_t best_distance = -1;
    for (const Monitor& m : all) {
        if (m.area.contains(p)) return m.area;
        int64_t dx = p.x < m.area.x ? m.area.x - p.x : p.x >= m.area.right() ? p.x - m.area.right() + 1 : 0;
        int64_t dy = p.y < m.area.y ? m.area.y - p.y : p.y >= m.area.bottom() ? p.y - m.area.bottom() + 1 : 0;
        int64_t d = dx * dx + dy * dy;
        if (best_distance < 0 || d < best_distance) best = &m, best_distance = d;
    }
    return best->area;
}

// Keeps a popup of `size` on the monitor of `at`: flipped to the other
// side of `at` (or of the item it opens from, `flip_x` being that item's
// left edge) when it would leave it, then pushed inside.
Point place_on_monitor(Point at, Point size, int32_t flip_x, int32_t flip_y) {
    Rect m = monitor_at(at);
    Point p = at;
    if (p.x + size.x > m.right()) p.x = flip_x - size.x;
    if (p.y + size.y > m.bottom()) p.y = flip_y - size.y;
    p.x = std::max(m.x, std::min(p.x, m.right() - size.x));
    p.y = std::max(m.y, std::min(p.y, m.bottom() - size.y));
    return p;
}

// ---- The tracking ----

bool choosable(const menus::Item& item) { return !item.separator && !item.disabled; }

void select(size_t level, int32_t position) {
    MenuTracking& t = tracking_state();
    if (level >= t.levels.size()) return;
    MenuLevel& l = t.levels[level];
    if (l.selected == position) return;
    l.selected = position;
    invalidate(l.window);
    if (position >= 0 && t.owner != no_window) send(t.owner, msg::menu_select, uint64_t(position), int64_t(l.menu));
}

void close_levels_from(size_t level) {
    MenuTracking& t = tracking_state();
    if (t.hover_level >= int32_t(level)) t.hover_level = t.hover_position = -1;
    while (t.levels.size() > level) {
        WindowId w = t.levels.back().window;
        t.levels.pop_back();
        destroy_window(w);
        if (!current()) return;
    }
}

void redraw_bar_of(WindowId top) {
    detail::WindowRecord* r = detail::record(top);
    if (!r) return;
    detail::Frame f = detail::frame_of(*r);
    detail::invalidate_frame(top, &f.band);
}

int64_t popup_procedure(WindowId window, const Message& m);

void ensure_popup_class() {
    if (find_class(popup_class)) return;
    register_class(WindowClass{.name = popup_class, .procedure = popup_procedure, .background = 0xFF000000 | menu_theme::popup});
}

// Opens `menu` as a new level at a screen point; the item it opens from
// (screen coordinates, or empty for a root) decides where it flips to.
bool open_level(MenuId menu, Point at, const Rect& from, bool select_first) {
    MenuTracking& t = tracking_state();
    MenuRecord* r = find(menu);
    if (!r) return false;
    PopupGeometry g = popup_geometry(*r);
    // A root menu flips about its point, a bar entry's menu to above the
    // entry, a submenu to the left of its menu, its bottom at the item's.
    int32_t flip_x = from.empty() ? at.x : t.levels.empty() ? from.right() : from.x;
    int32_t flip_y = from.empty() ? at.y : t.levels.empty() ? from.y : from.bottom() + popup_padding() + 1;
    Point p = place_on_monitor(at, {g.width, g.height}, flip_x, flip_y);
    ensure_popup_class();
    WindowId owner = t.owner != no_window ? top_level_of(t.owner) : no_window;
    WindowId w = create_window(CreateParams{.class_name = popup_class,
                                            .style = style::popup,
                                            .rect = {p.x, p.y, g.width, g.height},
                                            .owner = owner,
                                            .visible = true});
    if (w == no_window) return false;
    t.levels.push_back(MenuLevel{menu, w, -1});
    if (select_first) {
        for (int32_t i = 0; i < int32_t(r->items.size()); i++)
            if (!r->items[size_t(i)].separator) {
                select(t.levels.size() - 1, i);
                break;
            }
    }
    return true;
}

// The screen rectangle of an item of an open level.
Rect item_on_screen(size_t level) {
    MenuTracking& t = tracking_state();
    const MenuLevel& l = t.levels[level];
    MenuRecord* r = find(l.menu);
    if (!r || l.selected < 0) return {};
    PopupGeometry g = popup_geometry(*r);
    Rect w = rect_of(l.window);
    return g.rows[size_t(l.selected)].moved(w.x, w.y);
}

// Opens the submenu of the selected item of `level`, when it has one.
bool open_submenu(size_t level, bool select_first) {
    MenuTracking& t = tracking_state();
    if (level >= t.levels.size()) return false;
    MenuRecord* r = find(t.levels[level].menu);
    int32_t s = t.levels[level].selected;
    if (!r || s < 0 || s >= int32_t(r->items.size())) return false;
    const menus::Item& item = r->items[size_t(s)];
    if (item.submenu == no_menu || item.disabled) return false;
    if (t.levels.size() > level + 1 && t.levels[level + 1].menu == item.submenu) {
        if (select_first && t.levels[level + 1].selected < 0) {
            close_levels_from(level + 1);
        } else {
            return true;
        }
    }
    close_levels_from(level + 1);
    Rect from = item_on_screen(level);
    Rect popup = rect_of(t.levels[level].window);
    return open_level(item.submenu, {popup.right() - px(3), from.y - popup_padding() - 1},
                      {popup.x + px(3), from.y, from.width, from.height}, select_first);
}

// The bar entry's menu opened below it (nothing for an entry without one).
void open_bar_entry(int32_t entry, bool select_first) {
    MenuTracking& t = tracking_state();
    close_levels_from(0);
    MenuRecord* bar = find(menus::bar_of(t.bar_window));
    if (!bar || entry < 0 || entry >= int32_t(bar->items.size())) return;
    const menus::Item& item = bar->items[size_t(entry)];
    if (item.submenu == no_menu || item.disabled) return;
    Rect e = bar_entries(*bar)[size_t(entry)];
    Rect top = rect_of(t.bar_window);
    Rect on_screen = e.moved(top.x, top.y);
    open_level(item.submenu, {on_screen.x, on_screen.bottom()}, on_screen, select_first);
}

void select_bar_entry(int32_t entry) {
    MenuTracking& t = tracking_state();
    if (t.bar_entry == entry) return;
    t.bar_entry = entry;
    redraw_bar_of(t.bar_window);
    if (entry >= 0) send(t.owner, msg::menu_select, uint64_t(entry), int64_t(menus::bar_of(t.bar_window)));
}

// Input routed while the tracking loop waits is taken in that wait and
// gives it no message of its own: a release that chooses an item already
// selected, or an Escape, is the last the display may send. Ending the
// loop is what returns the wait, whatever the input ended the menus.
void finish(int32_t chosen) {
    MenuTracking& t = tracking_state();
    t.chosen = chosen;
    t.active = false;
    if (t.loop) t.loop->end();
}

void choose(size_t level, int32_t position) {
    MenuTracking& t = tracking_state();
    MenuRecord* r = find(t.levels[level].menu);
    if (!r || position < 0 || position >= int32_t(r->items.size())) return;
    const menus::Item& item = r->items[size_t(position)];
    if (!choosable(item)) return;
    if (item.submenu != no_menu) {
        select(level, position);
        open_submenu(level, false);
        return;
    }
    select(level, position);
    finish(item.id);
}

void choose_bar_entry(int32_t entry) {
    MenuTracking& t = tracking_state();
    MenuRecord* bar = find(menus::bar_of(t.bar_window));
    if (!bar || entry < 0 || entry >= int32_t(bar->items.size())) return;
    const menus::Item& item = bar->items[size_t(entry)];
    if (!choosable(item) || item.submenu != no_menu) return;
    select_bar_entry(entry);
    finish(item.id);
}

// The next item of a level from `from` in direction `step`, skipping
// separators and wrapping; -1 when it has none.
int32_t next_item(const MenuRecord& r, int32_t from, int32_t step) {
    int32_t n = int32_t(r.items.size());
    if (n == 0) return -1;
    int32_t i = from;
    for (int32_t k = 0; k < n; k++) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (!r.items[size_t(i)].separator) return i;
    }
    return -1;
}

int32_t next_bar_entry(int32_t step) {
    MenuTracking& t = tracking_state();
    MenuRecord* bar = find(menus::bar_of(t.bar_window));
    if (!bar) return -1;
    return next_item(*bar, t.bar_entry, step);
}

// Left or Right along the bar: the next entry, its menu opened when one was.
void move_along_bar(int32_t step) {
    MenuTracking& t = tracking_state();
    bool was_open = !t.levels.empty();
    int32_t entry = next_bar_entry(step);
    if (entry < 0) return;
    close_levels_from(0);
    select_bar_entry(entry);
    if (was_open) open_bar_entry(entry, true);
}

// Keys the bar answers while it is selected with no menu open; any other
// key is typing, which the selected bar hands back to the focus.
bool bar_key(uint32_t k) {
    switch (k) {
    case key::escape:
    case key::f1 + 9:
    case key::left_alt:
    case key::right_alt:
    case key::up:
    case key::down:
    case key::left:
    case key::right:
    case key::enter:
    case key::keypad_enter: return true;
    default: return false;
    }
}

// False when the key is not the menus' own: the menus have closed and the
// key goes on to the focus as if they had never been selected.
bool route_key(const RawEvent& e) {
    MenuTracking& t = tracking_state();
    bool bar = t.bar_window != no_window;
    size_t depth = t.levels.size();
    // A bar selected from the keyboard, no menu of it on screen, keeps no
    // typed key from the input: the selection ends and the key (its text
    // and its release too) goes where it would have gone.
    if (bar && depth == 0 &&
        (e.kind == RawEvent::Kind::text || (e.kind == RawEvent::Kind::key_down && !bar_key(e.key)))) {
        finish(-1);
        return false;
    }
    if (e.kind != RawEvent::Kind::key_down) return true;
    MenuRecord* deepest = depth ? find(t.levels.back().menu) : nullptr;
    switch (e.key) {
    case key::escape:
        // The Escape that closes the last open menu gives the keyboard
        // back, whether a click or a key opened it.
        if (depth > 1) close_levels_from(depth - 1);
        else finish(-1);
        return true;
    case key::f1 + 9:
    case key::left_alt:
    case key::right_alt:
        finish(-1);
        return true;
    case key::up:
    case key::down:
        if (deepest) {
            int32_t i = next_item(*deepest, t.levels.back().selected, e.key == key::down ? 1 : -1);
            if (i >= 0) {
                close_levels_from(depth);
                select(depth - 1, i);
            }
        } else if (bar && e.key == key::down) {
            open_bar_entry(t.bar_entry, true);
        }
        return true;
    case key::enter:
    case key::keypad_enter:
        if (deepest) {
            int32_t s = t.levels.back().selected;
            if (s >= 0 && deepest->items[size_t(s)].submenu != no_menu) open_submenu(depth - 1, true);
            else if (s >= 0) choose(depth - 1, s);
        } else if (bar) {
            MenuRecord* b = find(menus::bar_of(t.bar_window));
            if (b && t.bar_entry >= 0 && b->items[size_t(t.bar_entry)].submenu != no_menu)
                open_bar_entry(t.bar_entry, true);
            else
                choose_bar_entry(t.bar_entry);
        }
        return true;
    case key::right:
        if (deepest && t.levels.back().selected >= 0 &&
            deepest->items[size_t(t.levels.back().selected)].submenu != no_menu) {
            open_submenu(depth - 1, true);
        } else if (bar) {
            move_along_bar(1);
        }
        return true;
    case key::left:
        if (depth > 1) close_levels_from(depth - 1);
        else if (bar) move_along_bar(-1);
        return true;
    default: return true;
    }
}

// The deepest open level whose popup holds a screen point, or -1.
int32_t level_at(Point screen) {
    MenuTracking& t = tracking_state();
    for (int32_t i = int32_t(t.levels.size()) - 1; i >= 0; i--)
        if (rect_of(t.levels[size_t(i)].window).contains(screen)) return i;
    return -1;
}

int32_t row_at(size_t level, Point screen) {
    MenuTracking& t = tracking_state();
    MenuRecord* r = find(t.levels[level].menu);
    if (!r) return -1;
    Rect w = rect_of(t.levels[level].window);
    Point p{screen.x - w.x, screen.y - w.y};
    PopupGeometry g = popup_geometry(*r);
    for (size_t i = 0; i < g.rows.size(); i++)
        if (g.rows[i].contains(p)) return r->items[i].separator ? -1 : int32_t(i);
    return -1;
}

// The bar entry under a screen point while a bar is tracked, or -1.
int32_t bar_entry_on_screen(Point screen) {
    MenuTracking& t = tracking_state();
    if (t.bar_window == no_window) return -1;
    Rect top = rect_of(t.bar_window);
    return menus::bar_entry_at(t.bar_window, {screen.x - top.x, screen.y - top.y});
}

void hover(size_t level, int32_t row) {
    MenuTracking& t = tracking_state();
    // What lies beyond the level no longer follows the selection.
    if (t.levels.size() > level + 1) {
        MenuRecord* r = find(t.levels[level].menu);
        bool same = r && row >= 0 && r->items[size_t(row)].submenu == t.levels[level + 1].menu;
        if (!same) close_levels_from(level + 1);
    }
    select(level, row);
    MenuRecord* r = find(t.levels[level].menu);
    if (r && row >= 0 && r->items[size_t(row)].submenu != no_menu && t.levels.size() == level + 1) {
        t.hover_level = int32_t(level);
        t.hover_position = row;
        set_timer(t.levels[level].window, hover_timer, menus::hover_open_ms);
    }
}

void route_mouse(const RawEvent& e) {
    MenuTracking& t = tracking_state();
    WindowId top = window_of_surface(e.surface);
    if (top == no_window) return;
    Rect surface = rect_of(top);
    Point screen{surface.x + e.position.x, surface.y + e.position.y};
    int32_t level = level_at(screen);
    int32_t row = level >= 0 ? row_at(size_t(level), screen) : -1;
    int32_t entry = level < 0 ? bar_entry_on_screen(screen) : -1;
    using K = RawEvent::Kind;
    switch (e.kind) {
    case K::mouse_move:
        if (level >= 0) {
            if (row >= 0 || t.levels.size() == size_t(level) + 1) hover(size_t(level), row);
        } else if (entry >= 0 && entry != t.bar_entry && (!t.levels.empty() || t.left_held)) {
            select_bar_entry(entry);
            open_bar_entry(entry, false);
        }
        return;
    case K::button_down:
        if (e.button != button::left) {
            if (level < 0 && entry < 0) finish(-1);
            return;
        }
        t.left_held = true;
        if (level >= 0) {
            if (row >= 0) hover(size_t(level), row);
        } else if (entry >= 0) {
            if (entry == t.bar_entry && !t.levels.empty()) {
                finish(-1);  // a second press on the open entry closes it
            } else {
                select_bar_entry(entry);
                open_bar_entry(entry, false);
            }
        } else {
            finish(-1);  // outside: closed, no command
        }
        return;
    case K::button_up:
        if (e.button != button::left || !t.left_held) return;
        t.left_held = false;
        if (level >= 0 && row >= 0) choose(size_t(level), row);
        else if (entry >= 0 && entry == t.bar_entry) choose_bar_entry(entry);
        return;
    default: return;
    }
}

void hover_due(WindowId window) {
    MenuTracking& t = tracking_state();
    kill_timer(window, hover_timer);
    if (!t.active || t.hover_level < 0 || size_t(t.hover_level) >= t.levels.size()) return;
    size_t level = size_t(t.hover_level);
    if (t.levels[level].window != window || t.levels[level].selected != t.hover_position) return;
    t.hover_level = t.hover_position = -1;
    open_submenu(level, false);
}

void paint_popup(WindowId window) {
    MenuTracking& t = tracking_state();
    cairo_t* cr = paint_context();
    const MenuLevel* level = nullptr;
    for (const MenuLevel& l : t.levels)
        if (l.window == window) level = &l;
    if (!cr || !level) return;
    MenuRecord* r = find(level->menu);
    if (!r) return;
    PopupGeometry g = popup_geometry(*r);
    fill(cr, {0, 0, g.width, g.height}, menu_theme::popup);
    outline(cr, {0, 0, g.width, g.height}, menu_theme::border);
    int32_t text_y = (item_height() - line_height()) / 2;
    for (size_t i = 0; i < r->items.size(); i++) {
        const menus::Item& item = r->items[i];
        Rect row = g.rows[i];
        if (item.separator) {
            fill(cr, {row.x + gutter() - px(2), row.y + row.height / 2, row.width - gutter() + px(2), 1},
                 menu_theme::separator);
            continue;
        }
        if (int32_t(i) == level->selected) {
            fill(cr, row, menu_theme::hot);
            outline(cr, row, menu_theme::hot_border);
        }
        uint32_t colour = item.disabled ? menu_theme::disabled : menu_theme::text;
        auto [label, shortcut] = split_label(item.text);
        draw_text(cr, label, gutter(), row.y + text_y, colour);
        if (!shortcut.empty()) {
            Layout l(shortcut);
            draw_text(cr, shortcut, g.shortcut_x - l.size().x, row.y + text_y, colour);
        }
        double cy = row.y + row.height / 2.0;
        set_colour(cr, colour);
        if (item.checked) {
            // A tick in the gutter.
            double s = scale(), cx = px(8) + row.x;
            cairo_set_line_width(cr, 1.6 * s);
            cairo_move_to(cr, cx, cy);
            cairo_line_to(cr, cx + 3 * s, cy + 3 * s);
            cairo_line_to(cr, cx + 9 * s, cy - 4 * s);
            cairo_stroke(cr);
        }
        if (item.submenu != no_menu) {
            double s = scale(), ax = g.width - 1 - arrow_room() / 2.0;
            cairo_move_to(cr, ax - 2 * s, cy - 4 * s);
            cairo_line_to(cr, ax + 2 * s, cy);
            cairo_line_to(cr, ax - 2 * s, cy + 4 * s);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
}

int64_t popup_procedure(WindowId window, const Message& m) {
    switch (m.kind) {
    case msg::paint: paint_popup(window); return 0;
    case msg::timer:
        if (m.a == hover_timer) hover_due(window);
        return 0;
    default: return default_procedure(window, m);
    }
}

// Runs the tracking loop: input is routed to the menus meanwhile.
int32_t run_tracking() {
    MenuTracking& t = tracking_state();
    uint64_t serial = current_serial();
    WindowId owner = t.owner;
    send(owner, msg::enter_menu_loop, t.bar_window == no_window ? 1 : 0);
    // With no person to answer (a virtual clock), the menu is answered by
    // the input queued for it: once none has come for a while of that
    // clock, it closes with no choice, whatever timers run meanwhile (they
    // fire at their rate until then). An event script answers it as a
    // person would, its waits included.
    bool queued_answers = driver().clock_is_virtual() && !events::scripted();
    uint64_t last_input = driver().now_ms(), routed = input_routed();
    // The menus end with their window, whoever removes it, and with the
    // loop they were opened from.
    Loop loop(owner);
    t.loop = &loop;
    while (current_serial() == serial && tracking_state().active) {
        Message m;
        Waited got = wait_message(m);
        if (current_serial() != serial) return -1;
        if (got == Waited::quit) break;
        if (got == Waited::nothing_left) break;
        if (!tracking_state().active) {
            // Input the menus handed back as they closed is the window's,
            // taken by the loop the menus return to.
            if (got == Waited::message) put_back_key(m);
            break;
        }
        dispatch(m);
        if (current_serial() != serial) return -1;
        if (input_routed() != routed) routed = input_routed(), last_input = driver().now_ms();
        if (queued_answers && tracking_state().active && driver().now_ms() - last_input >= menus::unanswered_ms) break;
    }
    if (current_serial() != serial) return -1;
    MenuTracking& done = tracking_state();
    int32_t chosen = done.active ? -1 : done.chosen;
    close_levels_from(0);
    if (current_serial() != serial) return -1;
    WindowId bar_window = done.bar_window;
    done = MenuTracking{};
    if (bar_window != no_window) redraw_bar_of(bar_window);
    send(owner, msg::menu_select, menus::menu_closed, 0);
    send(owner, msg::exit_menu_loop);
    if (chosen >= 0 && is_window(owner)) post(owner, msg::command, uint64_t(chosen), 0);
    return chosen;
}

void destroy_record(MenuId menu) {
    auto it = menu_state().table.find(menu);
    if (it == menu_state().table.end()) return;
    std::unique_ptr<MenuRecord> r = std::move(it->second);
    menu_state().table.erase(it);
    for (const menus::Item& item : r->items)
        if (item.submenu != no_menu) destroy_record(item.submenu);
}

}  // namespace

namespace menus {

MenuId create_bar() {
    if (!current()) return no_menu;
    MenuId id = menu_state().next++;
    auto r = std::make_unique<MenuRecord>();
    r->bar = true;
    menu_state().table[id] = std::move(r);
    return id;
}

MenuId create_popup() {
    if (!current()) return no_menu;
    MenuId id = menu_state().next++;
    menu_state().table[id] = std::make_unique<MenuRecord>();
    return id;
}

bool destroy(MenuId menu) {
    MenuRecord* r = find(menu);
    if (!r || r->attached) return false;
    for (auto it = menu_state().bars.begin(); it != menu_state().bars.end(); ++it)
        if (it->second == menu) {
            WindowId w = it->first;
            set_bar(w, no_menu);
            break;
        }
    if (tracking()) {
        MenuTracking& t = tracking_state();
        std::set<MenuId> inside;
        std::vector<MenuId> walk{menu};
        while (!walk.empty()) {
            MenuId m = walk.back();
            walk.pop_back();
            inside.insert(m);
            if (MenuRecord* x = find(m))
                for (const Item& item : x->items)
                    if (item.submenu != no_menu) walk.push_back(item.submenu);
        }
        for (size_t i = 0; i < t.levels.size(); i++)
            if (inside.count(t.levels[i].menu)) {
                close_levels_from(i);
                finish(-1);
                break;
            }
    }
    destroy_record(menu);
    return true;
}

bool is_menu(MenuId menu) { return find(menu) != nullptr; }

bool insert(MenuId menu, int32_t position, const Item& item) {
    MenuRecord* r = find(menu);
    if (!r) return false;
    if (item.submenu != no_menu) {
        MenuRecord* sub = find(item.submenu);
        if (!sub || sub->bar || sub->attached || item.submenu == menu) return false;
        for (const auto& [window, bar] : menu_state().bars)
            if (bar == item.submenu) return false;
        sub->attached = true;
    }
    Item copy = item;
    if (copy.separator) copy.submenu = no_menu;
    size_t at = position < 0 || size_t(position) > r->items.size() ? r->items.size() : size_t(position);
    r->items.insert(r->items.begin() + std::ptrdiff_t(at), copy);
    return true;
}

int32_t count(MenuId menu) {
    MenuRecord* r = find(menu);
    return r ? int32_t(r->items.size()) : -1;
}

bool item(MenuId menu, int32_t position, Item* out) {
    MenuRecord* r = find(menu);
    if (!r || position < 0 || size_t(position) >= r->items.size()) return false;
    *out = r->items[size_t(position)];
    return true;
}

size_t live_count() { return current() ? menu_state().table.size() : 0; }

bool set_bar(WindowId top_level, MenuId bar) {
    if (!current() || !is_window(top_level) || parent_of(top_level) != no_window) return false;
    if (bar != no_menu) {
        MenuRecord* r = find(bar);
        if (!r || !r->bar) return false;
    }
    if (tracking() && tracking_state().bar_window == top_level) cancel();
    if (bar == no_menu) menu_state().bars.erase(top_level);
    else menu_state().bars[top_level] = bar;
    set_menu_band_around_client(top_level, bar == no_menu ? 0 : bar_height());
    redraw_bar_of(top_level);
    return true;
}

MenuId bar_of(WindowId top_level) {
    if (!current()) return no_menu;
    auto it = menu_state().bars.find(top_level);
    return it == menu_state().bars.end() ? no_menu : it->second;
}

void redraw_bar(WindowId top_level) { redraw_bar_of(top_level); }

int32_t track_popup(MenuId menu, Point screen, WindowId owner) {
    MenuRecord* r = find(menu);
    if (!r || r->bar || tracking() || !is_window(owner)) return -1;
    MenuTracking& t = tracking_state();
    t = MenuTracking{};
    t.active = true;
    t.owner = owner;
    if (!open_level(menu, screen, {}, false)) {
        t = MenuTracking{};
        return -1;
    }
    return run_tracking();
}

int32_t track_bar(WindowId top_level, int32_t entry) {
    MenuRecord* bar = find(menus::bar_of(top_level));
    if (!bar || tracking() || bar->items.empty()) return -1;
    MenuTracking& t = tracking_state();
    t = MenuTracking{};
    t.active = true;
    t.owner = top_level;
    t.bar_window = top_level;
    if (entry >= 0 && entry < int32_t(bar->items.size())) {
        t.left_held = true;
        select_bar_entry(entry);
        open_bar_entry(entry, false);
    } else {
        select_bar_entry(next_item(*bar, -1, 1));
    }
    return run_tracking();
}

bool tracking() { return current() && tracking_state().active; }

void cancel() {
    if (tracking()) finish(-1);
}

int32_t bar_entry_at(WindowId top_level, Point p) {
    MenuRecord* bar = find(menus::bar_of(top_level));
    if (!bar) return -1;
    std::vector<Rect> entries = bar_entries(*bar);
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].contains(p) && !bar->items[i].separator) return int32_t(i);
    return -1;
}

Rect item_rect(MenuId menu, int32_t position) {
    MenuRecord* r = find(menu);
    if (!r || position < 0 || size_t(position) >= r->items.size()) return {};
    if (r->bar) {
        for (const auto& [window, bar] : menu_state().bars)
            if (bar == menu) {
                Rect top = rect_of(window);
                return bar_entries(*r)[size_t(position)].moved(top.x, top.y);
            }
        return {};
    }
    WindowId w = popup_window(menu);
    if (w == no_window) return {};
    Rect at = rect_of(w);
    return popup_geometry(*r).rows[size_t(position)].moved(at.x, at.y);
}

WindowId popup_window(MenuId menu) {
    if (!tracking()) return no_window;
    for (const MenuLevel& l : tracking_state().levels)
        if (l.menu == menu) return l.window;
    return no_window;
}

}  // namespace menus

namespace detail {

MenuText::~MenuText() {
    if (context) g_object_unref(context);
}

bool paint_menu_bar(cairo_t* cr, WindowId top_level) {
    MenuRecord* bar = find(menus::bar_of(top_level));
    WindowRecord* w = record(top_level);
    if (!bar || !w) return false;
    Frame f = frame_of(*w);
    fill(cr, f.band, menu_theme::bar);
    std::vector<Rect> entries = bar_entries(*bar);
    const MenuTracking& t = tracking_state();
    int32_t text_y = (bar_height() - line_height()) / 2;
    for (size_t i = 0; i < entries.size(); i++) {
        const menus::Item& item = bar->items[i];
        if (item.separator) continue;
        if (t.active && t.bar_window == top_level && t.bar_entry == int32_t(i)) {
            fill(cr, entries[i], menu_theme::hot);
            outline(cr, entries[i], menu_theme::hot_border);
        }
        draw_text(cr, split_label(item.text).first, entries[i].x + px(7), entries[i].y + text_y,
                  item.disabled ? menu_theme::disabled : menu_theme::text);
    }
    return true;
}

bool route_menu_input(const RawEvent& e) {
    if (!menus::tracking()) return false;
    using K = RawEvent::Kind;
    switch (e.kind) {
    case K::key_down:
    case K::key_up:
    case K::text:
        return route_key(e);
    case K::mouse_move:
    case K::button_down:
    case K::button_up:
        route_mouse(e);
        return true;
    case K::wheel:
    case K::mouse_left:
        return true;
    case K::focus_out: {
        // A press outside the program takes the focus from it, and the
        // press itself never comes here: the menus close as at any press
        // outside them. The focus's own routing goes on. Where the focus
        // follows the pointer, it leaves for the menu itself: the pointer
        // over one of the program's windows tells that.
        Point pointer = driver().pointer_position();
        for (WindowId top : top_levels())
            if (is_visible(top) && rect_of(top).contains(pointer)) return false;
        finish(-1);
        return false;
    }
    default: return false;
    }
}

void menu_window_gone(WindowId window) {
    if (!current()) return;
    MenuTracking& t = tracking_state();
    if (t.active) {
        if (window == t.owner || window == t.bar_window) {
            if (window == t.owner) t.owner = no_window;
            t.bar_window = no_window;
            finish(-1);
        }
        for (size_t i = 0; i < t.levels.size(); i++)
            if (t.levels[i].window == window) {
                // A popup went from under the tracking: what opened from it goes too.
                t.levels.resize(i);
                finish(-1);
                break;
            }
    }
    auto it = menu_state().bars.find(window);
    if (it != menu_state().bars.end()) {
        MenuId bar = it->second;
        menu_state().bars.erase(it);
        destroy_record(bar);
    }
}

bool menu_key(WindowId window, const Message& m) {
    if (!current()) return false;
    WindowId top = top_level_of(window);
    bool has_bar = menus::bar_of(top) != no_menu;
    uint32_t mods = m.modifiers & (modifier::shift | modifier::control | modifier::alt | modifier::super);
    if (m.kind == msg::key_down) {
        bool alt = m.a == key::left_alt || m.a == key::right_alt;
        menu_state().alt_alone = alt && (mods & ~modifier::alt) == 0;
        menu_state().alt_window = top;
        return has_bar && m.a == key::f1 + 9 && mods == 0;
    }
    if (m.kind == msg::key_up && (m.a == key::left_alt || m.a == key::right_alt)) {
        // An Alt let go in another window than it went down in (its
        // window closed by Alt+F4, the focus come here) is no tap here.
        bool alone = menu_state().alt_alone && menu_state().alt_window == top;
        menu_state().alt_alone = false;
        return has_bar && alone;
    }
    return false;
}

}  // namespace detail

}  // namespace vum::win
