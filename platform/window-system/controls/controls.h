// The standard controls the window system draws itself, in one fixed light
// theme: the button family (BUTTON: push, check, three-state check, radio,
// push-like toggles and the group box), static text (STATIC) and the
// single-line edit (EDIT). Each reads what it is to be from its window's
// control style word (win::control_style_of), tells its parent of what the
// user did with `command` messages (a = the code, b = the control), and
// paints the colours and font it was given, or the theme's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window-system/window-messages.h"
#include "platform/window-system/windows.h"

typedef struct _PangoFontMap PangoFontMap;

namespace vum::win::controls {

// The class names, as create_window takes them.
constexpr const char* button_class = "BUTTON";
constexpr const char* static_class = "STATIC";
constexpr const char* edit_class = "EDIT";
constexpr const char* scroll_bar_class = "SCROLLBAR";
constexpr const char* track_bar_class = "TRACKBAR";
constexpr const char* progress_class = "PROGRESS";
constexpr const char* list_box_class = "ListBox";
constexpr const char* combo_box_class = "ComboBox";
constexpr const char* month_calendar_class = "SysMonthCal32";
constexpr const char* tab_control_class = "SysTabControl32";

// A button's control style: its kind in the low four bits, then options.
namespace button_style {
enum : uint32_t {
    push = 0x0,
    default_push = 0x1,
    check = 0x2,             // checks only when told
    auto_check = 0x3,        // a click toggles it
    radio = 0x4,             // checks only when told
    three_state = 0x5,       // checks only when told
    auto_three_state = 0x6,  // a click moves it on: unchecked, checked, indeterminate
    group_box = 0x7,
    auto_radio = 0x9,
    kind_mask = 0xF,
    left_text = 0x20,
    // Where the text lies: left, right or centre across (0: the kind's own,
    // centred on a push button, left beside a box), top, bottom or middle
    // down (0: middle).
    left = 0x100,
    right = 0x200,
    center = 0x300,
    horizontal_mask = 0x300,
    top = 0x400,
    bottom = 0x800,
    vertical_center = 0xC00,
    vertical_mask = 0xC00,
    push_like = 0x1000,  // a check drawn as a push button, pressed while checked
    multi_line = 0x2000,
    tab_stop = 0x10000,
};
}

// An edit's control style.
namespace edit_style {
enum : uint32_t {
    center = 0x1,             // the text centred while it fits, else scrolled as usual
    right = 0x2,              // ... put against the right
    multi_line = 0x4,       // many lines, scrolled through the window's own bars
    auto_vscroll = 0x40,
    password = 0x20,        // shows the password character for every character
    auto_hscroll = 0x80,    // the text scrolls sideways to keep the caret in view (many lines: no wrapping)
    no_hide_selection = 0x100,
    center_vertically = 0x200,  // taken as given: one line is always centred down
    read_only = 0x800,
    tab_stop = 0x10000,
    client_edge = 0x1000000,  // a sunken one-pixel edge around it
};
}

// A scroll bar's, a track bar's and a progress bar's control styles.
namespace scroll_bar_style {
enum : uint32_t { vertical = 0x1 };
}
namespace track_bar_style {
enum : uint32_t {
    vertical = 0x2,
    down_is_left = 0x400,  // Down and Page Down move a vertical one towards its minimum
};
}
namespace progress_style {
enum : uint32_t { vertical = 0x4 };
}

// A combo box's control style.
namespace combo_style {
enum : uint32_t { drop_down = 0x2, drop_list = 0x3, kind_mask = 0x3 };
}

// Static text's control style.
namespace static_style {
enum : uint32_t {
    center = 0x1,
    right = 0x2,
    center_vertically = 0x200,
    end_ellipsis = 0x4000,  // one line, cut with an ellipsis where it does not fit
};
}

// Check states.
enum : int64_t { unchecked = 0, checked = 1, indeterminate = 2 };

// Notification codes in a `command` message's a.
namespace notify {
enum : uint64_t {
    clicked = 0,
    set_focus = 0x100,    // an edit took the keyboard focus
    kill_focus = 0x200,   // ... and lost it
    changed = 0x300,      // an edit's text changed by the user
    selection_changed = 1,  // the user picked another item of a list
    calendar_changed = uint64_t(-749),  // the user picked a day
    tab_changed = uint64_t(-551),       // the user selected another tab
    tab_changing = uint64_t(-552),      // ... is about to: an answer other than 0 keeps the tab
};
}

// The controls' messages, numbered from a base of their own.
namespace msg {
enum : uint32_t {
    get_check = 0x300,       // -> the check state
    set_check,               // a = the check state
    get_selection,           // -> start | end << 32, in characters
    set_selection,           // a = start, b = end (-1: the end of the text)
    set_limit,               // a = the most characters the user may type (0: no limit)
    get_limit,
    set_password_char,       // a = the code point shown for each character (0: the text itself)
    get_password_char,
    copy,                    // the selection to the clipboard
    cut,
    paste,                   // the clipboard's text over the selection, cut to the limit
    clear_selection,         // the selection deleted, as the user does
    // Track and progress bars: positions are integers in their range.
    set_range = 0x320,       // a = min, b = max
    get_range,               // -> min | max << 32
    set_position,            // a = the position, clamped to the range
    get_position,
    get_extent,              // an edit of many lines: -> its widest line | its text's height << 32, in pixels
    font_changed = 0x340,    // sent by set_look when the font differs: what was measured is stale
    style_changed,           // sent by set_control_style when the style differs; a = the old style
};
}

// Registers the classes (at the window system's start).
void register_controls();

// The font map text is laid out with (by default Pango's own); set once by
// the code that owns the fonts, before controls paint.
void set_font_map(PangoFontMap* map);

// How a control looks: its font (family, size in pixels, style) and its
// colours as 0xAARRGGBB, alpha 0 meaning the theme's. Forgotten with the
// window.
struct Look {
    std::string family = "Sans";
    double pixel_size = 12.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    uint32_t background = 0;
    uint32_t text_colour = 0;
    double scale = 1.0;  // pixels to a logical unit: boxes, marks and thumbs grow with it
};
void set_look(WindowId control, const Look& look);
Look look_of(WindowId control);

// Where a control's text puts its tab stops, in dialog units (a quarter of
// the average character width of the control's font): one value, a stop
// at every multiple of it; several, a stop at each and then on as far
// apart as the last two; none, every eight characters. Kept with the
// window, as its look is.
void set_tab_stops(WindowId control, std::vector<int32_t> dialog_units);

// The cue text an empty edit without the focus shows.
void set_cue(WindowId edit, const std::string& text);

// A scroll bar control's range, page and position (its own bar, as a
// window's bars have theirs): the position is clamped to what the page
// leaves of the range.
void set_scroll_bar_state(WindowId bar, const ScrollState& state);
ScrollState scroll_bar_state(WindowId bar);
// A list box's items, selection (-1: none) and horizontal extent in
// pixels. An index past the end inserts at the end. Changes made here are
// not told to the parent.
void list_reset(WindowId list);
int32_t list_insert(WindowId list, int32_t index, const std::string& text);  // -> where it went
// Many items added at the end at once: the bars follow once, not per item.
void list_append(WindowId list, std::vector<std::string> texts);
void list_delete(WindowId list, int32_t index);
int32_t list_count(WindowId list);
std::string list_item(WindowId list, int32_t index);
void list_select(WindowId list, int32_t index);
int32_t list_selection(WindowId list);
void list_set_extent(WindowId list, int32_t pixels);
int32_t list_extent(WindowId list);
int32_t list_resets(WindowId list);  // how often it was emptied by list_reset
int32_t list_top(WindowId list);     // the first item shown
// The item under a point of the screen, -1 when the point is outside the
// list's client area or below its last item, or the window holds no items.
int32_t list_item_at(WindowId list, Point screen);
// A combo box's items and selection, as a list box's; selecting an item
// puts its text in an editable combo's edit. combo_popup: its open list.
void combo_reset(WindowId combo);
int32_t combo_insert(WindowId combo, int32_t index, const std::string& text);
void combo_append(WindowId combo, std::vector<std::string> texts);  // at the end, at once
void combo_delete(WindowId combo, int32_t index);
int32_t combo_count(WindowId combo);
std::string combo_item(WindowId combo, int32_t index);
void combo_select(WindowId combo, int32_t index);
int32_t combo_selection(WindowId combo);
WindowId combo_popup(WindowId combo);

// A month calendar's selected day (the year clamped to 1601..9999, the
// month and day to the month).
void calendar_set(WindowId calendar, int32_t year, int32_t month, int32_t day);
bool calendar_get(WindowId calendar, int32_t* year, int32_t* month, int32_t* day);

// A tab control's tabs and selection (silent), and its display area in
// its client coordinates.
void tab_reset(WindowId tabs);
void tab_insert(WindowId tabs, int32_t index, const std::string& label);
int32_t tab_count(WindowId tabs);
void tab_select(WindowId tabs, int32_t index);
int32_t tab_selection(WindowId tabs);
// Selects a tab as a click on it does: the parent is asked first and told
// after, in the same notifications.
void tab_select_notifying(WindowId tabs, int32_t index);
Rect tab_display_area(WindowId tabs);

// A button's images: none, one for every state, or six, one per state in
// this order. Each is straight BGRA at the size it is drawn, centred.
namespace button_image {
enum : size_t { normal, hot, pressed, disabled, defaulted, stylus_hot, count };
}
struct ButtonImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};
void set_button_images(WindowId button, std::vector<ButtonImage> images);

// The text's width in pixels in the control's font.
int32_t text_width(WindowId control, const std::string& text);

// The theme.
constexpr uint32_t window_colour = 0xFFFFFFFF;
constexpr uint32_t button_face_colour = 0xFFF0F0F0;
constexpr uint32_t text_colour = 0xFF000000;
constexpr uint32_t grey_text_colour = 0xFF6D6D6D;

}  // namespace vum::win::controls
