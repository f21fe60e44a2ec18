// SysMonthCal32: one month as a grid of six weeks from Sunday, a title of
// the month and year between arrows that page months, and one selected
// day. Years run from 1601 to 9999; a date outside is clamped when it is
// set. A day picked by the user (a click, or the arrow keys) is told to the
// parent as a `command` with the code calendar_changed; dates set from
// outside are not.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/civil-date.h"
#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace month_calendar {
namespace {

// A civil date with month 1–12 and day 1–31. Nothing here checks it, so dates from outside go
// through clamp_day, and the others are built by from_serial.
struct Day {
    int32_t year = 2000, month = 1, day = 1;
};

// The years the calendar accepts. clamp_day snaps a date to these ends, while show_month and pick
// ignore any date outside them.
constexpr int32_t first_year = 1601, last_year = 9999;
constexpr const char* month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* weekday_names[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

// Turns a day serial, as civil::days_from_civil counts it, back into a date. Callers step by
// adding to serials, so the conversion handles month and year ends: the serial of 31 January plus
// 1 gives 1 February.
Day from_serial(int64_t z) {
    civil::YearMonthDay c = civil::civil_from_days(z);
    return {c.year, c.month, c.day};
}

// 0 Sunday.
int32_t weekday(int32_t y, int32_t m, int32_t d) {
    // The formula maps serial 0 to 4, a Thursday when Sunday is 0. The extra +7 keeps negative
    // serials in 0–6: s = -1 gives ((-1 % 7) + 7 + 4) % 7 = 3.
    int64_t s = civil::days_from_civil(y, m, d);
    return int32_t(((s % 7) + 7 + 4) % 7);
}

// A year out of range gives the nearest end of the range as a whole date, ignoring the month and
// day. Otherwise the month is clamped first, so that the day is clamped to that month's length:
// 2023-02-30 becomes 2023-02-28.
Day clamp_day(Day d) {
    if (d.year < first_year) return {first_year, 1, 1};
    if (d.year > last_year) return {last_year, 12, 31};
    d.month = std::clamp(d.month, 1, 12);
    d.day = std::clamp(d.day, 1, civil::month_length(d.year, d.month));
    return d;
}

Day today() {
    // tm_year counts from 1900 and tm_mon from 0, hence the additions below. Clamping keeps a
    // clock outside 1601–9999 in range.
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return clamp_day({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

// A calendar starts on today.
struct CalendarState : ControlState {
    // Members are initialised in declaration order, so selected is set before the shown month and
    // year copy it.
    Day selected = today();
    int32_t shown_year = selected.year, shown_month = selected.month;
};

CalendarState& state_of(WindowId window) { return control_state<CalendarState>(window); }

// The height of a sample text in the window's font, at least 1, so that the bands built from it
// never collapse to zero.
int32_t line_height(WindowId window) {
    PangoLayout* layout = make_layout(window, "Xg", false, 0);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return std::max(1, h);
}

// The grid's geometry: a title band, a weekday band, then six rows.
struct Grid {
    double title, header, top, cell_w, cell_h;
};

// The title and header bands are each one line plus 6 pixels, and six rows share what remains, at
// least 1 each so that on_click never divides by zero. Example: a line of 14 gives bands of 20 and
// top 40, and a 210 by 220 client gives cells of 30 by 30.
Grid grid_of(WindowId window) {
    Rect area = client_rect(window);
    double h = line_height(window) + 6.0;
    double top = 2 * h;
    return {h, h, top, area.width / 7.0, std::max(1.0, (area.height - top) / 6.0)};
}

// The first day shown: the Sunday on or before the 1st of the shown month.
int64_t first_shown(const CalendarState& s) {
    int64_t first = civil::days_from_civil(s.shown_year, s.shown_month, 1);
    // Stepping back by the 1st's weekday lands on Sunday. If the 1st is a Wednesday (3), the grid
    // starts three days earlier, in the month before.
    return first - weekday(s.shown_year, s.shown_month, 1);
}

// Measures the layout and offsets it by half its size, so (cx, cy) is the text's centre. Bold
// replaces the plain text with the same text wrapped in bold markup.
void text_at(cairo_t* cr, WindowId window, const std::string& text, double cx, double cy, uint32_t colour,
             bool bold = false) {
    PangoLayout* layout = make_layout(window, text, false, 0);
    if (bold) pango_layout_set_markup(layout, ("<b>" + text + "</b>").c_str(), -1);
    int32_t w, h;
    layout_size(layout, &w, &h);
    draw_layout(cr, layout, cx - w / 2.0, cy - h / 2.0, colour);
    g_object_unref(layout);
}

struct MonthCalendar {
    static constexpr const char* name = month_calendar_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
};

void MonthCalendar::paint(WindowId window, cairo_t* cr) {
    CalendarState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    Grid g = grid_of(window);
    // A disabled calendar draws every text in grey.
    uint32_t ink = is_enabled(window) ? or_theme(look.text_colour, text_colour) : grey_text_colour;
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, button_face_colour));
    frame_rect(cr, 0, 0, area.width, area.height, 0xFFADADAD);
    std::string title = std::string(month_names[s.shown_month - 1]) + " " + std::to_string(s.shown_year);
    text_at(cr, window, title, area.width / 2.0, g.title / 2.0, ink, true);
    text_at(cr, window, "<", 10, g.title / 2.0, ink);
    text_at(cr, window, ">", area.width - 10, g.title / 2.0, ink);
    for (int32_t c = 0; c < 7; c++)
        text_at(cr, window, weekday_names[c], (c + 0.5) * g.cell_w, g.title + g.header / 2.0, ink);
    fill_rect(cr, 4, g.top - 1, area.width - 8, 1, 0xFFC0C0C0);
    int64_t first = first_shown(s);
    int64_t chosen = civil::days_from_civil(s.selected.year, s.selected.month, s.selected.day);
    // 42 cells are six weeks, enough for any month. A 31-day month whose 1st is a Saturday starts
    // at offset 6 and ends in cell 36.
    for (int32_t i = 0; i < 42; i++) {
        Day d = from_serial(first + i);
        double x = (i % 7) * g.cell_w, y = g.top + (i / 7) * g.cell_h;
        // Days of the neighbouring months in the grid are drawn grey.
        bool here = d.month == s.shown_month;
        // The highlight is a comparison of serials, so it appears only when the selected day is
        // among the 42 shown.
        if (first + i == chosen) fill_rect(cr, x + 1, y + 1, g.cell_w - 2, g.cell_h - 2, 0xFFCCE8FF);
        text_at(cr, window, std::to_string(d.day), x + g.cell_w / 2, y + g.cell_h / 2, here ? ink : grey_text_colour);
    }
}

// Carries month overflow into the year, so month 0 of 2024 becomes December 2023. A result outside
// the year range is dropped, so paging stops at January 1601 and December 9999. The selected day
// is left unchanged.
void show_month(WindowId window, int32_t year, int32_t month) {
    CalendarState& s = state_of(window);
    while (month < 1) month += 12, year--;
    while (month > 12) month -= 12, year++;
    if (year < first_year || year > last_year) return;
    s.shown_year = year, s.shown_month = month;
    invalidate(window);
}

// Rejects years out of range, so arrow keys at either end of the range do nothing. Showing the
// picked month means that a click on a grey day of a neighbouring month pages there.
void pick(WindowId window, Day d) {
    CalendarState& s = state_of(window);
    if (d.year < first_year || d.year > last_year) return;
    s.selected = d;
    s.shown_year = d.year, s.shown_month = d.month;
    invalidate(window);
    notify_parent(window, notify::calendar_changed);
}

void on_click(WindowId window, Point p) {
    CalendarState& s = state_of(window);
    Grid g = grid_of(window);
    Rect area = client_rect(window);
    // In the title band only the 24 pixels at each end page. The rest of the title and the weekday
    // band ignore clicks.
    if (p.y < g.title) {
        if (p.x < 24) show_month(window, s.shown_year, s.shown_month - 1);
        else if (p.x >= area.width - 24) show_month(window, s.shown_year, s.shown_month + 1);
        return;
    }
    if (p.y < g.top) return;
    // Clamping maps points on the right or bottom edge to the last column or row. With cells 30
    // wide, x = 75 gives column 2.
    int32_t col = std::clamp(int32_t(p.x / g.cell_w), 0, 6), row = std::clamp(int32_t((p.y - g.top) / g.cell_h), 0, 5);
    pick(window, from_serial(first_shown(s) + row * 7 + col));
}

int64_t MonthCalendar::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::button_down:
            // Buttons other than the left go to the default procedure.
            if (m.a != button::left) break;
            on_click(window, m.point);
            return 0;
        case win::msg::key_down: {
            CalendarState& s = state_of(window);
            // Keys step from the selected day's serial, so crossing a month end also moves the
            // shown month through pick.
            int64_t at = civil::days_from_civil(s.selected.year, s.selected.month, s.selected.day);
            switch (uint32_t(m.a)) {
                case key::left: pick(window, from_serial(at - 1)); break;
                case key::right: pick(window, from_serial(at + 1)); break;
                case key::up: pick(window, from_serial(at - 7)); break;
                case key::down: pick(window, from_serial(at + 7)); break;
                // Page keys change only the shown month, not the selection.
                case key::page_up: show_month(window, s.shown_year, s.shown_month - 1); break;
                case key::page_down: show_month(window, s.shown_year, s.shown_month + 1); break;
                default: break;
            }
            // Every key is consumed here, including those not handled above.
            return 0;
        }
        default: break;
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace month_calendar

void register_month_calendar() { register_control<month_calendar::MonthCalendar>(); }

}  // namespace vum::win::controls::detail

namespace vum::win::controls {

namespace month_calendar = detail::month_calendar;

// Sets the date silently: out-of-range parts are clamped, and the parent is not notified.
void calendar_set(WindowId calendar, int32_t year, int32_t month, int32_t day) {
    if (!is_window(calendar)) return;
    auto& s = month_calendar::state_of(calendar);
    s.selected = month_calendar::clamp_day({year, month, day});
    s.shown_year = s.selected.year, s.shown_month = s.selected.month;
    invalidate(calendar);
}

// A handle that is not a window leaves the outputs untouched and returns false.
bool calendar_get(WindowId calendar, int32_t* year, int32_t* month, int32_t* day) {
    if (!is_window(calendar)) return false;
    auto& s = month_calendar::state_of(calendar);
    *year = s.selected.year, *month = s.selected.month, *day = s.selected.day;
    return true;
}

}  // namespace vum::win::controls
