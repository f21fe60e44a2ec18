// The kinds of widget a face can be, one row each: the face's type word,
// the window class its window is made of, and what its making, its updates
// and its control's notifications do beyond what every face's do. The
// creation, the updates and the window procedure read the row instead of
// asking the type at each step, so a new widget is a row here and a file of
// its own holding the row's hooks.
#pragma once
#include <cstdint>
#include <string>

#include "memory/cell.h"
#include "platform/window-system/windows.h"

namespace vum::view::gui {

// The face types the backend knows, by their type word; a kind's row
// stands at its type's place in the table.
enum class FaceType : int8_t {
    unknown = -1, window, panel, base, rich_text, button, toggle, check, radio, group_box, text, field, area,
    text_list, drop_down, drop_list, progress, slider, scroller, tab_panel, camera, calendar, screen, count
};
FaceType face_type_of(const Cell* face);

struct WindowExtra;

// A face's window in the making, as the hooks of its kind see it.
struct Making {
    const Cell* face;  // kept by the maker for as long as the hooks run
    FaceType type;
    uint32_t flags;  // the face's get-flags mask
    win::WindowId parent;
    bool disabled, no_border;
    double w, h;  // the size in face units
    bool size_is_pair;
    // Picked before the window is made: the row's class to start with, the
    // styles every face takes.
    const char* class_name;
    uint32_t style, ex_style, control;
    // Once it is made.
    win::WindowId window = win::no_window;
    WindowExtra* extra = nullptr;
    std::string title{};
    double scale = 1;
};

// A control's notification as the kind of its face hears it.
struct Notice {
    win::WindowId control;
    const Cell* face;
    FaceType type;
    uint64_t code;
    win::Message& event;  // the event to make, at the control
};

struct WidgetKind {
    const char* type_word;
    const char* class_name;  // null: no window class stands for the type
    // The control takes the face's font and colours (apply_look).
    bool takes_look;
    // Before the window is made: styles beyond the class's.
    void (*styles)(Making&);
    // Once it is made, before it takes the face's look; then, after the
    // look, its contents. `relook`: the filling made windows or items of
    // their own, which take the look again.
    void (*set_up)(Making&);
    void (*fill)(Making&);
    bool relook;
    // The face's `data` or `selected` changed.
    void (*data)(win::WindowId window, const Cell* face, FaceType type);
    void (*selected)(win::WindowId window, const Cell* face, FaceType type);
    // True when the kind made what it makes of a notification; false
    // leaves it to what any control's notification makes.
    bool (*notified)(const Notice&);
};

// The row of a face type (FaceType::unknown has an empty one).
const WidgetKind& widget_kind(FaceType type);

// Whether the class is one of the controls that take a face's look (the
// rows that say so, and the window system's button, a group box's frame).
bool takes_look(const win::WindowClass* c);

// The root window's face remembers the control it last heard from.
void remember_control(win::WindowId control, const Cell* face);

// ---- The hooks, by the file of their kinds ----

// widget-create.cpp: windows, panels, group boxes and drawn faces.
void window_styles(Making&);
void panel_styles(Making&);
void base_styles(Making&);
void group_box_set_up(Making&);

// widget-buttons.cpp: buttons, toggles, checks and radios.
void button_styles(Making&);
void toggle_styles(Making&);
void check_styles(Making&);
void radio_styles(Making&);
void check_set_up(Making&);
void button_fill(Making&);
void check_data(win::WindowId window, const Cell* face, FaceType type);
bool button_notified(const Notice&);
bool check_notified(const Notice&);
bool radio_notified(const Notice&);

// widget-text.cpp: fields and areas.
void field_styles(Making&);
void area_styles(Making&);
void field_set_up(Making&);
void area_set_up(Making&);
void text_selected(win::WindowId window, const Cell* face, FaceType type);
bool area_notified(const Notice&);

// widget-ranged.cpp: progress bars, sliders and scrollers.
void ranged_styles(Making&);
void ranged_set_up(Making&);
void scroller_set_up(Making&);
void ranged_data(win::WindowId window, const Cell* face, FaceType type);
void scroller_selected(win::WindowId window, const Cell* face, FaceType type);

// widget-lists.cpp: text-lists, drop-lists and drop-downs.
void list_styles(Making&);
void combo_styles(Making&);
void list_fill(Making&);
void combo_fill(Making&);
void list_data(win::WindowId window, const Cell* face, FaceType type);
void combo_data(win::WindowId window, const Cell* face, FaceType type);
void list_selected(win::WindowId window, const Cell* face, FaceType type);
void combo_selected(win::WindowId window, const Cell* face, FaceType type);
bool list_notified(const Notice&);
bool combo_notified(const Notice&);

// widget-calendar.cpp, widget-tabs.cpp, camera.cpp.
void calendar_fill(Making&);
void calendar_data(win::WindowId window, const Cell* face, FaceType type);
void tab_panel_styles(Making&);
void tab_panel_fill(Making&);
void tab_panel_data(win::WindowId window, const Cell* face, FaceType type);
void tab_panel_selected(win::WindowId window, const Cell* face, FaceType type);
void camera_set_up(Making&);
void camera_selected(win::WindowId window, const Cell* face, FaceType type);

// widget-update.cpp: a window face's `selected` focuses the face it names.
void window_selected(win::WindowId window, const Cell* face, FaceType type);
// A rich-text face's `data` shows when it repaints.
void rich_text_data(win::WindowId window, const Cell* face, FaceType type);

}  // namespace vum::view::gui
