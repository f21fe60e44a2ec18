// What the controls share: their looks, text laid out and drawn with Pango
// on the chosen font map, and the notification to the parent. Included only
// by the controls' own files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window-system/controls/controls.h"
#include "platform/window-system/windows.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace vum::win::controls::detail {

// The colour, or the fallback when the colour asks for the theme's.
inline uint32_t or_theme(uint32_t colour, uint32_t theme) { return (colour >> 24) ? colour : theme; }

void set_source(cairo_t* cr, uint32_t argb);
void fill_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t argb);
// A one-pixel frame inside the rectangle.
void frame_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t argb);

// A layout of the text in the control's font (the caller unrefs it);
// multi_line breaks at word ends within `width` pixels.
PangoLayout* make_layout(WindowId control, const std::string& text, bool multi_line, int32_t width);
// The same, the control's last long text's layout kept and given again
// while nothing it was made from changed: a key typed into a long line
// asks for its layout to measure it, to place the caret and to paint it.
// The caller unrefs it and sets nothing on it but what it always sets.
PangoLayout* kept_layout(WindowId control, const std::string& text, bool multi_line, int32_t width);
// A line of many tabs laid out whole costs Pango the square of their
// number (each tab adds up everything before it on the line). An unwrapped
// line of more than this many is laid out in parts, each ending just after
// a tab, so that it starts on a stop and, the control's stops lying a
// fixed step apart (one stop repeated, or Pango's own), is laid out alone
// as it is in the line. A long line of plain letters (no tab) is laid out
// in parts cut after spaces where its text says, so that a key typed into
// it lays out only the part it changed.
constexpr int32_t tabs_laid_out_whole = 32;

struct TextPart {
    size_t from, to;  // the line's bytes
    int64_t x;        // where it starts, in Pango units
};

// The unwrapped line's parts, or none when it is laid out whole; the
// control's last parted line's are kept. `width` is the line's, in Pango
// units.
const std::vector<TextPart>& parts_of_line(WindowId control, const std::string& line, int64_t* width);
// Lets the kept parts go (the control's look or stops changed).
void forget_parts(WindowId control);
// A part laid out alone (the caller unrefs it).
PangoLayout* part_layout(WindowId control, const std::string& line, const TextPart& part);
// The part holding a byte of the line, and the part under an x (Pango units).
size_t part_at_byte(const std::vector<TextPart>& parts, size_t byte);
size_t part_at_x(const std::vector<TextPart>& parts, int64_t x);
// The pixel x of a byte of the parted line (as pango_layout_index_to_pos
// gives it for the whole line).
int32_t parted_x(WindowId control, const std::string& line, const std::vector<TextPart>& parts, size_t byte);
// The byte (and trailing) under a pixel x of the parted line.
void parted_index(WindowId control, const std::string& line, const std::vector<TextPart>& parts, int32_t x,
                  int* index, int* trailing);
// The parts that show between client x 0 and `client_width`, drawn with
// the line's origin at (x, y): the origin rounded as a whole line's is,
// the parts placed within it as Pango places them.
void draw_parts(cairo_t* cr, WindowId control, const std::string& line, const std::vector<TextPart>& parts,
                int64_t width, double x, double y, int32_t client_width, uint32_t argb);
// The selection between the pixels x0 and x1 of a parted line drawn at x:
// its ground, and over it the parts it covers again, white when focused.
void draw_parts_selected(cairo_t* cr, WindowId control, const std::string& line, const std::vector<TextPart>& parts,
                         int64_t width, double x, double y, int32_t x0, int32_t x1, int32_t height, bool focused,
                         uint32_t argb);
// The layout's ink-independent extent in pixels.
void layout_size(PangoLayout* layout, int32_t* width, int32_t* height);
void draw_layout(cairo_t* cr, PangoLayout* layout, double x, double y, uint32_t argb);
// The dotted rectangle of the keyboard focus.
void focus_rect(cairo_t* cr, double x, double y, double w, double h);

// Tells the control's parent: a `command` message with the code.
void notify_parent(WindowId control, uint64_t code);

// All a control kept for its window (its state, its look), at its end.
void forget(WindowId control);

// Each control's class registration.
void register_button();
void register_static();
void register_edit();
// The procedure of an edit with many lines.
int64_t area_procedure(WindowId window, const Message& m);
void register_scroll_bar();
void register_track_bar();
void register_progress();

// The notification of a scroll bar or track bar to its parent: a `scroll`
// message with scroll::from_control, b = the control, point.x = the position.
void notify_scroll(WindowId control, uint64_t code, bool vertical, int32_t position);

// What a progress bar and a track bar measure out.
struct Range {
    int32_t min = 0, max = 100, position = 0;
};
// Answers the range and position messages both controls take; false for
// any other message.
bool range_message(WindowId window, Range& range, const Message& m, int64_t* result);
// The items a list box and a combo box hold, and the one selected (-1:
// none). Changes made here are told to no one: each control follows them
// its own way.
struct ItemList {
    std::vector<std::string> items;
    int32_t selected = -1;

    int32_t count() const { return int32_t(items.size()); }
    bool holds(int32_t index) const { return index >= 0 && index < count(); }
    // The item's text, or "" when there is no such item.
    std::string item(int32_t index) const { return holds(index) ? items[size_t(index)] : std::string(); }
    void clear();
    // At the index, or at the end when it is past it: where it went. The
    // selection stays on the item it was on.
    int32_t insert(int32_t index, const std::string& text);
    void append(std::vector<std::string> texts);
    // False when there is no such item.
    bool erase(int32_t index);
    // The item, or none when there is no such item.
    void select(int32_t index) { selected = holds(index) ? index : -1; }
};

void register_list_box();
void register_combo_box();
void register_month_calendar();
void register_tab_control();

}  // namespace vum::win::controls::detail
