/*
 * Shared services for every control: one Pango context for all of them, a look and tab stops kept
 * per window, layouts made from those, a cache of one long text's layout, long lines cut into
 * parts measured and drawn separately, small cairo helpers, notices to the parent, range messages
 * and the item list's edits. Each window's data lives as ControlState entries in its record, found
 * by type, and `forget` drops them all. `make_layout` reads the kept look and tab stops.
 * `kept_layout` and `parts_of_line` compare against the look and stops they were last built with,
 * so they rebuild after a change. `set_look` and `set_tab_stops` send font_changed so that
 * controls measure again.
 */
#include "platform/window-system/controls/control-common.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/stable-text.h"

namespace vum::win::controls {

using detail::ControlState;

namespace {

// Set by set_font_map; null means Pango's default cairo font map.
PangoFontMap* chosen_map = nullptr;
// Made on demand by context() and dropped whenever the font map changes, so the next call builds
// it on the new map.
PangoContext* shared_context = nullptr;
// A look is kept as a control's state is, for any window it is given to.
struct KeptLook : ControlState {
    Look look;
};

// The tab stops a control's text was given, and the average character
// width of the font they were last measured in.
struct KeptTabs : ControlState {
    // Each unit is a quarter of `average`, so with an average of 7168 Pango units (7 px) a stop of
    // 16 lies at 28672 units, 28 px.
    std::vector<int32_t> dialog_units;
    std::string family;
    // The font `average` was measured in; an average of 0 means not yet measured. It is in Pango
    // units.
    double pixel_size = 0;
    bool bold = false, italic = false;
    double average = 0;
};

// One context for every control, so a control's pixels are the same on
// every machine and match measured text.
PangoContext* context() {
    // Resolution 96 is passed, so pixel sizes map to pixels the same way whatever the display
    // reports.
    if (!shared_context)
        shared_context = stable_context(chosen_map ? chosen_map : pango_cairo_font_map_get_default(), 96.0);
    return shared_context;
}

}  // namespace

void register_controls() {
    detail::register_button();
    detail::register_static();
    detail::register_edit();
    detail::register_scroll_bar();
    detail::register_track_bar();
    detail::register_progress();
    detail::register_list_box();
    detail::register_combo_box();
    detail::register_month_calendar();
    detail::register_tab_control();
}

void set_font_map(PangoFontMap* map) {
    // Nothing happens for the same map; otherwise the context is released so that context() makes
    // a new one on the next layout.
    if (map == chosen_map) return;
    chosen_map = map;
    if (shared_context) g_object_unref(shared_context);
    shared_context = nullptr;
}

void set_look(WindowId control, const Look& look) {
    if (!is_window(control)) return;
    // The old look is read before it is replaced. Only a change of family, size, bold or italic
    // sends font_changed; a change to any other field just repaints.
    Look was = look_of(control);
    detail::control_state<KeptLook>(control).look = look;
    invalidate(control);
    if (was.family != look.family || was.pixel_size != look.pixel_size || was.bold != look.bold ||
        was.italic != look.italic)
        send_message(Message{.window = control, .kind = msg::font_changed});
}

void set_tab_stops(WindowId control, std::vector<int32_t> dialog_units) {
    if (!is_window(control)) return;
    const KeptTabs* kept = detail::find_control_state<KeptTabs>(control);
    // A window without kept stops counts as having none, so setting an empty list there does
    // nothing and makes no state.
    if ((kept ? kept->dialog_units : std::vector<int32_t>{}) == dialog_units) return;
    // The measured average is left as it is: make_layout measures again only when the font differs
    // from the one it was measured in.
    detail::control_state<KeptTabs>(control).dialog_units = std::move(dialog_units);
    invalidate(control);
    // What the control measured of its text is stale, as after a new font.
    send_message(Message{.window = control, .kind = msg::font_changed});
}


Look look_of(WindowId control) {
    const KeptLook* kept = detail::find_control_state<KeptLook>(control);
    // A window never given a look gets a default Look.
    return kept ? kept->look : Look{};
}

namespace detail {

void set_source(cairo_t* cr, uint32_t argb) {
    // The value is packed as alpha, red, green, blue from the high byte down; each byte is scaled
    // to 0..1.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

void fill_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t argb) {
    // An empty or negative area draws nothing.
    if (w <= 0 || h <= 0) return;
    set_source(cr, argb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void frame_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t argb) {
    if (w <= 0 || h <= 0) return;
    set_source(cr, argb);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset puts the one-pixel line on pixel centres, and w-1 by h-1 keeps it
    // inside the given rectangle.
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

PangoLayout* make_layout(WindowId control, const std::string& text, bool multi_line, int32_t width) {
    Look look = look_of(control);
    PangoLayout* layout = pango_layout_new(context());
    // The pixel size is floored at 1, so a default Look with size 0 still gives a usable font.
    PangoFontDescription* d = new_font_description({.family = look.family,
                                                     .size = std::max(1.0, look.pixel_size),
                                                     .unit = FontRequest::pixels,
                                                     .bold = look.bold,
                                                     .italic = look.italic});
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    // An attribute list is attached only when underline or strike is set.
    if (look.underline || look.strike) {
        PangoAttrList* attributes = pango_attr_list_new();
        if (look.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (look.strike) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    if (KeptTabs* tabs = detail::find_control_state<KeptTabs>(control); tabs && !tabs->dialog_units.empty()) {
        // Measure again when never measured or when the font has changed since; this same layout
        // is borrowed for the measuring.
        if (tabs->average <= 0 || tabs->family != look.family || tabs->pixel_size != look.pixel_size ||
            tabs->bold != look.bold || tabs->italic != look.italic) {
            // The average width of the letters, as dialog units count it.
            static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
            pango_layout_set_text(layout, letters, -1);
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            // The 52 letters' logical width divided by 52, in Pango units.
            tabs->average = double(logical.width) / 52.0;
            tabs->family = look.family, tabs->pixel_size = look.pixel_size;
            tabs->bold = look.bold, tabs->italic = look.italic;
        }
        // FALSE means the positions are in Pango units. Each stop is at least 1 unit, and its
        // position is capped at 1e9 before rounding, so it stays in int range.
        PangoTabArray* array = pango_tab_array_new(int(tabs->dialog_units.size()), FALSE);
        for (size_t i = 0; i < tabs->dialog_units.size(); i++)
            pango_tab_array_set_tab(
                array, int(i), PANGO_TAB_LEFT,
                int(std::lround(std::min(std::max(1, tabs->dialog_units[i]) * tabs->average / 4.0, 1e9))));
        pango_layout_set_tabs(layout, array);
        pango_tab_array_free(array);
    }
    // Wrapping applies only to multi-line text with a positive width; otherwise each paragraph
    // stays one unwrapped line.
    if (multi_line && width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    // The text is set last because the measuring above left the letters in this layout.
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

namespace {

// Shorter texts cost less to lay out again than to compare.
constexpr size_t kept_from_bytes = 1024;

// Holds its own reference to the last long layout made for the window; the destructor drops it
// when `forget` clears the window's state.
struct KeptLayout : ControlState {
    KeptLayout() = default;
    KeptLayout(const KeptLayout&) = delete;
    KeptLayout& operator=(const KeptLayout&) = delete;
    ~KeptLayout() override {
        if (layout) g_object_unref(layout);
    }
    PangoLayout* layout = nullptr;
    std::string text;
    bool multi_line = false;
    int32_t width = 0;
    Look look;
    std::vector<int32_t> tabs;
    double average = 0;
};

// Other fields of Look are not compared.
bool same_look(const Look& a, const Look& b) {
    return a.family == b.family && a.pixel_size == b.pixel_size && a.bold == b.bold && a.italic == b.italic &&
           a.underline == b.underline && a.strike == b.strike;
}

}  // namespace

PangoLayout* kept_layout(WindowId control, const std::string& text, bool multi_line, int32_t width) {
    win::detail::WindowRecord* record = win::detail::record(control);
    // Short texts, and windows with no record, get a fresh layout each time; in every case the
    // caller owns one reference to what is returned.
    if (text.size() < kept_from_bytes || !record) return make_layout(control, text, multi_line, width);
    KeptLayout* kept = detail::find_control_state<KeptLayout>(control);
    if (!kept) {
        record->control.push_back(std::make_unique<KeptLayout>());
        kept = static_cast<KeptLayout*>(record->control.back().get());
    }
    Look look = look_of(control);
    const KeptTabs* tabs = detail::find_control_state<KeptTabs>(control);
    std::vector<int32_t> units = tabs ? tabs->dialog_units : std::vector<int32_t>{};
    // The cheap fields are checked before the text itself; a hit returns an added reference, so
    // the caller unrefs it just as it would a fresh layout.
    if (kept->layout && kept->multi_line == multi_line && kept->width == width && same_look(kept->look, look) &&
        kept->tabs == units && kept->average == (tabs ? tabs->average : 0) && kept->text == text)
        return static_cast<PangoLayout*>(g_object_ref(kept->layout));
    PangoLayout* made = make_layout(control, text, multi_line, width);
    // Making it may have measured the tabs' letters.
    tabs = detail::find_control_state<KeptTabs>(control);
    if (kept->layout) g_object_unref(kept->layout);
    // The cache takes a reference of its own; the one from make_layout goes to the caller.
    kept->layout = static_cast<PangoLayout*>(g_object_ref(made));
    kept->text = text, kept->multi_line = multi_line, kept->width = width, kept->look = look;
    kept->tabs = std::move(units);
    kept->average = tabs ? tabs->average : 0;
    return made;
}

namespace {

struct KeptParts : ControlState {
    std::string line;
    std::vector<TextPart> parts;
    int64_t width = 0;
    Look look;
    std::vector<int32_t> tabs;
    std::unordered_map<std::string, int64_t> widths;  // each part's, by its text
};

}  // namespace

namespace {

// A long line of plain letters is cut after spaces where the text before
// says so, whatever came before it, so that an edit changes the parts it
// touches and no others: a part then costs a layout only when its text is
// new. Shaping does not cross a space between such letters.
constexpr size_t plain_line_bytes = 4096;
constexpr size_t least_part_bytes = 256;
constexpr size_t most_part_bytes = 4096;

// Only bytes 0x20 to 0x7E count, so a plain line is one byte per character with no control codes.
bool plain_letters(const std::string& line) {
    for (char c : line)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return false;
    return true;
}

// Where the part of a plain line that starts at `from` ends: after the
// first space at least least_part_bytes on whose eight bytes before hash
// to a mark, or past most_part_bytes after the first space at all.
size_t plain_part_end(const std::string& line, size_t from) {
    // A cut is looked for only from least_part_bytes past the part's start. A space ends the part
    // when the hash of its eight bytes before has its low five bits zero, about one space in 32,
    // or once the part reaches most_part_bytes. Because the test reads only those nearby bytes, an
    // earlier edit shifts no cut beyond the next one.
    for (size_t i = from + least_part_bytes; i < line.size(); i++) {
        if (line[i] != ' ') continue;
        uint32_t h = 2166136261u;
        for (size_t k = i - 8; k < i; k++) h = (h ^ uint8_t(line[k])) * 16777619u;
        if ((h & 31) == 0 || i - from >= most_part_bytes) return i + 1;
    }
    // With no such space the rest of the line is one part.
    return line.size();
}

}  // namespace

const std::vector<TextPart>& parts_of_line(WindowId control, const std::string& line, int64_t* width) {
    // An empty list tells the caller to lay the line out whole.
    static const std::vector<TextPart> whole;
    // Lines no longer than tabs_laid_out_whole bytes, and controls with more than one tab stop,
    // are laid out whole.
    if (line.size() <= size_t(tabs_laid_out_whole)) return whole;
    if (const KeptTabs* tabs = detail::find_control_state<KeptTabs>(control); tabs && tabs->dialog_units.size() > 1)
        return whole;
    win::detail::WindowRecord* record = win::detail::record(control);
    if (!record) return whole;
    // Text that Pango breaks into more lines by itself is laid out whole.
    if (line.find_first_of("\n\r") != std::string::npos || line.find("\u2028") != std::string::npos ||
        line.find("\u2029") != std::string::npos)
        return whole;
    int32_t tabs = 0;
    for (char c : line) tabs += c == '\t';
    // Parts are made for a line with more tabs than tabs_laid_out_whole, or for a tab-free line of
    // over 4096 printable ASCII bytes.
    bool plain = tabs == 0 && line.size() > plain_line_bytes && plain_letters(line);
    if (tabs <= tabs_laid_out_whole && !plain) return whole;
    KeptParts* kept = detail::find_control_state<KeptParts>(control);
    if (!kept) {
        record->control.push_back(std::make_unique<KeptParts>());
        kept = static_cast<KeptParts*>(record->control.back().get());
    }
    Look look = look_of(control);
    const KeptTabs* stops = detail::find_control_state<KeptTabs>(control);
    std::vector<int32_t> units = stops ? stops->dialog_units : std::vector<int32_t>{};
    // After a change of look or stops no kept width is valid, so both the widths and the parts are
    // dropped.
    if (!same_look(kept->look, look) || kept->tabs != units) kept->widths.clear(), kept->parts.clear();
    if (kept->line != line || kept->parts.empty()) {
        kept->parts.clear();
        // A new map is filled with only this line's parts and then swapped in, so widths of parts
        // no longer present do not pile up.
        std::unordered_map<std::string, int64_t> widths;
        int64_t x = 0;
        size_t from = 0;
        while (from < line.size()) {
            size_t to = from;
            if (plain) {
                to = plain_part_end(line, from);
            } else {
                // A tabbed part ends just after its tabs_laid_out_whole-th tab, or at the line's
                // end.
                for (int32_t n = 0; to < line.size() && n < tabs_laid_out_whole; to++) n += line[to] == '\t';
            }
            std::string text = line.substr(from, to - from);
            int64_t w;
            if (auto found = kept->widths.find(text); found != kept->widths.end()) {
                w = found->second;
            } else {
                PangoLayout* layout = make_layout(control, text, false, 0);
                PangoRectangle logical;
                pango_layout_get_extents(layout, nullptr, &logical);
                g_object_unref(layout);
                // The width counts the logical x offset too, in Pango units; each part's x is the
                // sum of the widths before it.
                w = int64_t(logical.x) + logical.width;
            }
            widths.emplace(std::move(text), w);
            kept->parts.push_back({from, to, x});
            x += w;
            from = to;
        }
        kept->widths.swap(widths);
        kept->line = line;
        kept->width = x;
        kept->look = look;
        kept->tabs = std::move(units);
    }
    *width = kept->width;
    return kept->parts;
}

// Clearing the line and parts makes the next parts_of_line measure every part again.
void forget_parts(WindowId control) {
    if (KeptParts* kept = detail::find_control_state<KeptParts>(control))
        kept->parts.clear(), kept->line.clear(), kept->widths.clear();
}

PangoLayout* part_layout(WindowId control, const std::string& line, const TextPart& part) {
    return make_layout(control, line.substr(part.from, part.to - part.from), false, 0);
}

size_t part_at_byte(const std::vector<TextPart>& parts, size_t byte) {
    // The last part starting at or before the byte; a byte before the first part maps to part 0.
    auto it = std::upper_bound(parts.begin(), parts.end(), byte, [](size_t b, const TextPart& p) { return b < p.from; });
    return it == parts.begin() ? 0 : size_t(it - parts.begin()) - 1;
}

size_t part_at_x(const std::vector<TextPart>& parts, int64_t x) {
    // The same search done by x in Pango units.
    auto it = std::upper_bound(parts.begin(), parts.end(), x, [](int64_t v, const TextPart& p) { return v < p.x; });
    return it == parts.begin() ? 0 : size_t(it - parts.begin()) - 1;
}

int32_t parted_x(WindowId control, const std::string& line, const std::vector<TextPart>& parts, size_t byte) {
    const TextPart& part = parts[part_at_byte(parts, byte)];
    PangoLayout* layout = part_layout(control, line, part);
    PangoRectangle pos;
    // The byte is made relative to its part, the part's own x is added, and PANGO_PIXELS rounds
    // the sum to pixels.
    pango_layout_index_to_pos(layout, int(byte - part.from), &pos);
    g_object_unref(layout);
    return int32_t(PANGO_PIXELS(part.x + pos.x));
}

void parted_index(WindowId control, const std::string& line, const std::vector<TextPart>& parts, int32_t x,
                  int* index, int* trailing) {
    // Pixels are turned into Pango units; the offset into the part is clamped so that its
    // conversion to int stays in range.
    int64_t px = int64_t(x) * PANGO_SCALE;
    const TextPart& part = parts[part_at_x(parts, px)];
    PangoLayout* layout = part_layout(control, line, part);
    pango_layout_xy_to_index(layout, int(std::clamp<int64_t>(px - part.x, INT32_MIN / 2, INT32_MAX / 2)), 0, index,
                             trailing);
    g_object_unref(layout);
    *index += int(part.from);
}

namespace {
// The parts that show between the pixels left and right.
void draw_parts_between(cairo_t* cr, WindowId control, const std::string& line, const std::vector<TextPart>& parts,
                        int64_t width, double x, double y, double left, double right, uint32_t argb) {
    // The origin is rounded as draw_layout rounds it, so parted text lands where a whole layout
    // would.
    double origin = std::round(x);
    for (size_t i = 0; i < parts.size(); i++) {
        double at = origin + double(parts[i].x) / PANGO_SCALE;
        // A part reaches to the next part's start, or to the line's total width for the last part.
        double end = origin + double(i + 1 < parts.size() ? parts[i + 1].x : width) / PANGO_SCALE;
        // Only parts overlapping the span from left to right are laid out and drawn.
        if (end < left || at > right) continue;
        PangoLayout* layout = part_layout(control, line, parts[i]);
        cairo_save(cr);
        set_source(cr, argb);
        cairo_move_to(cr, at, std::round(y));
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
        g_object_unref(layout);
    }
}
}  // namespace

void draw_parts(cairo_t* cr, WindowId control, const std::string& line, const std::vector<TextPart>& parts,
                int64_t width, double x, double y, int32_t client_width, uint32_t argb) {
    draw_parts_between(cr, control, line, parts, width, x, y, 0, client_width, argb);
}

void draw_parts_selected(cairo_t* cr, WindowId control, const std::string& line, const std::vector<TextPart>& parts,
                         int64_t width, double x, double y, int32_t x0, int32_t x1, int32_t height, bool focused,
                         uint32_t argb) {
    cairo_save(cr);
    // The clip keeps the selected colouring inside the selection; the parts crossing its edges are
    // drawn here in full but show only within it.
    cairo_rectangle(cr, x + x0, y, x1 - x0, height);
    cairo_clip(cr);
    fill_rect(cr, x + x0, y, x1 - x0, height, focused ? 0xFF0078D7 : 0xFFCCCCCC);
    draw_parts_between(cr, control, line, parts, width, x, y, x + x0, x + x1, focused ? 0xFFFFFFFF : argb);
    cairo_restore(cr);
}

void layout_size(PangoLayout* layout, int32_t* width, int32_t* height) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    *width = logical.width;
    *height = logical.height;
}

void draw_layout(cairo_t* cr, PangoLayout* layout, double x, double y, uint32_t argb) {
    cairo_save(cr);
    set_source(cr, argb);
    cairo_move_to(cr, std::round(x), std::round(y));
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

void focus_rect(cairo_t* cr, double x, double y, double w, double h) {
    // A rectangle this small has no room for a dotted frame.
    if (w <= 2 || h <= 2) return;
    cairo_save(cr);
    set_source(cr, 0xFF000000);
    cairo_set_line_width(cr, 1.0);
    double dash[] = {1.0};
    // One dash length alternates one pixel on and one off.
    cairo_set_dash(cr, dash, 1, 0);
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void notify_parent(WindowId control, uint64_t code) {
    WindowId parent = parent_of(control);
    // The code goes in `a` and the control's id in `b`, which the combo reads back to tell which
    // child spoke.
    if (parent != no_window) send(parent, win::msg::command, code, int64_t(control));
}

void notify_scroll(WindowId control, uint64_t code, bool vertical, int32_t position) {
    WindowId parent = parent_of(control);
    if (parent == no_window) return;
    // The code is or-ed with the from_control flag and, for a vertical control, the vertical flag;
    // the position goes in point.x.
    send_message(Message{.window = parent,
                         .kind = win::msg::scroll,
                         .a = code | scroll::from_control | (vertical ? uint64_t(scroll::vertical) : 0),
                         .b = int64_t(control),
                         .point = {position, 0}});
}

bool range_message(WindowId window, Range& range, const Message& m, int64_t* result) {
    *result = 0;
    switch (m.kind) {
        case controls::msg::set_range:
            // max is raised to at least min, and the position is clamped into the new range.
            range.min = int32_t(int64_t(m.a));
            range.max = std::max(range.min, int32_t(m.b));
            range.position = std::clamp(range.position, range.min, range.max);
            invalidate(window);
            return true;
        // min goes in the low 32 bits, taken as unsigned so its sign does not fill the high half,
        // and max in the high 32: min -1 with max 10 gives 0x0000000AFFFFFFFF.
        case controls::msg::get_range: *result = int64_t(uint32_t(range.min)) | (int64_t(range.max) << 32); return true;
        case controls::msg::set_position:
            range.position = std::clamp(int32_t(int64_t(m.a)), range.min, range.max);
            invalidate(window);
            return true;
        case controls::msg::get_position: *result = range.position; return true;
        default: return false;
    }
}

void ItemList::clear() {
    items.clear();
    selected = -1;
}

int32_t ItemList::insert(int32_t index, const std::string& text) {
    // An index out of range, such as -1, appends; a selection at or after the index moves down
    // one, so it stays on the same item.
    if (!holds(index)) index = count();
    items.insert(items.begin() + index, text);
    if (selected >= index) selected++;
    return index;
}

void ItemList::append(std::vector<std::string> texts) {
    // An empty list takes the vector whole; the selection is left as it was either way.
    if (items.empty()) {
        items = std::move(texts);
        return;
    }
    items.reserve(items.size() + texts.size());
    for (std::string& text : texts) items.push_back(std::move(text));
}

bool ItemList::erase(int32_t index) {
    if (!holds(index)) return false;
    items.erase(items.begin() + index);
    // Deleting the selected item leaves nothing selected; a selection after it moves up one.
    if (selected == index) selected = -1;
    else if (selected > index) selected--;
    return true;
}

void forget(WindowId control) {
    // Drops every state kept for the control, its look, tab stops and cached layouts included, and
    // runs their destructors.
    if (win::detail::WindowRecord* r = win::detail::record(control)) r->control.clear();
}

}  // namespace detail

}  // namespace vum::win::controls
