#include "view/windows/widgets/window-classes.h"

#include <strings.h>

#include "memory/cell.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "platform/utf8.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/input-routing.h"
#include "view/windows/backend-state.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/widgets/base-face.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/text-sync.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/window-extra.h"
#include "view/windows/widgets/window-proc.h"

namespace vum::view::gui {

namespace {

// The classes made from the window system's controls, in registration
// order. `front` names the procedure put in front of the control's; the
// kept base procedure of each is in `kept`.
enum Front { none, combo, face_static, calendar, text };

struct Superclass {
    const char* name;
    const char* base;
    Front front;
};

namespace cn = class_names;
namespace controls = win::controls;

constexpr Superclass superclasses[] = {
    {cn::button, controls::button_class, none},
    {cn::list_box, controls::list_box_class, none},
    {cn::progress, controls::progress_class, none},
    {cn::slider, controls::track_bar_class, none},
    {cn::scroller, controls::scroll_bar_class, none},
    {cn::tab_panel, controls::tab_control_class, none},
    {cn::combo, controls::combo_box_class, combo},
    {cn::face, controls::static_class, face_static},
    {cn::calendar, controls::month_calendar_class, calendar},
    {cn::area, controls::edit_class, text},
};
constexpr int32_t superclass_count = int32_t(sizeof superclasses / sizeof superclasses[0]);

}  // namespace

struct ClassState {
    // The base procedure each superclass passes on to, by its row above;
    // null while the base is missing, and then win::default_procedure
    // serves.
    win::Procedure kept[superclass_count] = {};
};

namespace {

win::Procedure* kept() { return part_of(backend_state().classes).kept; }

int64_t pass_on(int32_t row, win::WindowId window, const win::Message& message) {
    win::Procedure base = kept()[row];
    return base ? base(window, message) : win::default_procedure(window, message);
}

int32_t row_of(Front front) {
    for (int32_t i = 0; i < superclass_count; i++)
        if (superclasses[i].front == front) return i;
    return 0;
}

// A superclass with nothing in front of the control but the extra record.
template <int32_t Row>
int64_t record_only(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    return pass_on(Row, window, message);
}

constexpr win::Procedure record_only_procedures[] = {record_only<0>, record_only<1>, record_only<2>,
                                                     record_only<3>, record_only<4>, record_only<5>};

// The classes of this module's own procedures.
struct OwnClass {
    const char* name;
    win::Procedure procedure;
    uint32_t background;
};

constexpr uint32_t button_face = 0xFFF0F0F0;  // the panel colour
const OwnClass own_classes[] = {
    {cn::window, window_procedure, button_face},  {cn::panel, window_procedure, button_face},
    {cn::base, base_procedure, button_face},      {cn::base_internal, base_internal_procedure, button_face},
    {cn::camera, camera_procedure, 0xFF000000},
};

// Unregistered in this order; the scroller's class stays.
constexpr const char* unregister_order[] = {
    cn::window,   cn::base,      cn::base_internal, cn::camera, cn::button, cn::field, cn::combo,    cn::list_box,
    cn::progress, cn::slider,    cn::tab_panel,     cn::panel,  cn::face,   cn::area,  cn::calendar,
};

win::Procedure front_procedure(Front front) {
    switch (front) {
        case combo: return combo_procedure;
        case face_static: return static_procedure;
        case calendar: return calendar_procedure;
        case text: return text_procedure;
        default: return nullptr;
    }
}

bool multi_line(win::WindowId window) { return is_class(window, cn::area); }

bool has_face(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    return e && e->face_slot != 0;
}

}  // namespace

bool is_class(const win::WindowClass* c, const char* name) { return c && strcasecmp(c->name.c_str(), name) == 0; }

bool is_class(win::WindowId window, const char* name) { return is_class(win::class_of(window), name); }

win::Procedure superclass(const std::string& name, const std::string& base, win::Procedure procedure, bool system,
                          bool passes_text) {
    const win::WindowClass* base_class = win::find_class(base);
    if (!base_class) return nullptr;
    win::WindowClass derived = *base_class;
    win::Procedure base_procedure = base_class->procedure;
    derived.name = name;
    if (system) derived.extra_slots = (base_class->extra_slots > 0 ? base_class->extra_slots : 0) + extra_slots;
    if (procedure) derived.procedure = procedure;
    if (procedure && !passes_text) derived.text_changed = nullptr;
    if (!win::register_class(derived)) return nullptr;
    return base_procedure;
}

void register_classes() {
    for (const OwnClass& c : own_classes)
        if (!win::find_class(c.name))
            win::register_class(win::WindowClass{.name = c.name,
                                                 .procedure = c.procedure,
                                                 .class_style = win::class_style::double_clicks,
                                                 .background = c.background,
                                                 .cursor = win::Cursor::arrow,
                                                 .extra_slots = extra_slots});
    for (int32_t i = 0; i < superclass_count; i++) {
        const Superclass& s = superclasses[i];
        if (win::find_class(s.name)) continue;
        win::Procedure front = s.front == none ? record_only_procedures[i] : front_procedure(s.front);
        if (win::find_class(s.base)) {
            // Neither the record's lifecycle nor a label's mouse handling
            // looks at text_changed, so a retitle may skip them.
            kept()[i] = gui::superclass(s.name, s.base, front, true, s.front == none || s.front == face_static);
        } else if (s.front != none) {
            // No control to stand in front of: the procedure serves alone.
            kept()[i] = nullptr;
            win::register_class(win::WindowClass{.name = s.name,
                                                 .procedure = front,
                                                 .class_style = 0,
                                                 .background = button_face,
                                                 .cursor = win::Cursor::arrow,
                                                 .extra_slots = extra_slots});
        }
    }
    // A single-line text control keeps the text procedure of the area.
    if (!win::find_class(cn::field) && win::find_class(cn::area)) gui::superclass(cn::field, cn::area, nullptr, false);
}

void unregister_classes() {
    for (const char* name : unregister_order) win::unregister_class(name);
}

bool lifecycle(win::WindowId window, const win::Message& message, int64_t* result) {
    switch (message.kind) {
        case win::msg::created: {
            WindowExtra* e = attach_extra(window);
            if (e) {
                e->dpi = window_dpi(window);
                if (message.a) attach_face(window, reinterpret_cast<const Cell*>(message.a));
            }
            return false;
        }
        case win::msg::destroyed:
            if (WindowExtra* e = extra_of(window); e && e->cursor_image) {
                win::driver().destroy_color_cursor(uint32_t(e->cursor_image));
                e->cursor_image = 0;
            }
            forget_window_under_pointer(window);
            stop_face_timer(window);
            detach_face(window);
            release_extra(window);
            return false;
        case win::msg::set_cursor: {
            // A face's `cursor` option wins over its control's own pointer
            // (a field's I-beam, the class's arrow).
            WindowExtra* e = extra_of(window);
            if (e && e->cursor_image) win::driver().set_color_cursor(uint32_t(e->cursor_image));
            else if (e && e->cursor_is_own) win::driver().set_cursor(win::Cursor(e->cursor));
            else return false;
            *result = 1;
            return true;
        }
        case win::msg::timer:
            if (message.a != face_timer_id) return false;
            timer_callback(window, message);
            *result = 0;
            return true;
        default:
            return false;
    }
}

// ---- The procedures in front of controls ----

// A label takes the mouse: it holds the capture while its button is down.
int64_t static_procedure(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    switch (message.kind) {
        case win::msg::button_down:
            if (message.a != win::button::left) break;
            win::input::set_capture(window);
            return 0;
        case win::msg::button_up:
            if (message.a != win::button::left) break;
            if (win::input::capture() == window) win::input::release_capture();
            return 0;
        case win::msg::hit_test: return win::hit::client;
        default: break;
    }
    return pass_on(row_of(face_static), window, message);
}

int64_t calendar_procedure(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    if (message.kind == win::msg::button_down && message.a == win::button::left) win::input::set_focus(window);
    return pass_on(row_of(calendar), window, message);
}

// Menus and their selections reach a combo's parent through the menus'
// own code; nothing here stands in front of the control yet.
int64_t combo_procedure(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    return pass_on(row_of(combo), window, message);
}

namespace {

// Ctrl+V, Shift+Insert or a paste asked for: the edit limit is raised first
// to take the whole clipboard text, which is never cut short.
bool pastes(const win::Message& message) {
    if (message.kind == controls::msg::paste) return true;
    if (message.kind == win::msg::character) return message.a == 22;
    return message.kind == win::msg::key_down && message.a == win::key::insert &&
           (message.modifiers & (win::modifier::shift | win::modifier::control)) == win::modifier::shift;
}

void make_room_for_paste(win::WindowId window) {
    clip::Content content;
    if (win::driver().clipboard().read(content) != clip::ReadStatus::ok ||
        content.kind != clip::Content::Kind::text)
        return;
    make_text_room(window, int64_t(utf8::count(content.text)));
}

}  // namespace

int64_t text_procedure(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    if (pastes(message)) make_room_for_paste(window);
    switch (message.kind) {
        case win::msg::character:
            // Enter and Tab neither type nor beep in a single line; their
            // key events came from the loop already.
            if (!multi_line(window) && (message.a == 13 || message.a == 9)) return 0;
            break;
        case win::msg::key_up:
        case win::msg::button_up:
            if (message.kind == win::msg::button_up && message.a != win::button::left) break;
            if (!has_face(window)) break;
            {
                gc::Local face(Cell{});
                if (face_of(window, &face)) read_selection(window, &face);
                win::Message m = message;
                m.window = window;
                make_event(m, uint32_t(-1), select);
            }
            if (!win::is_window(window)) return 0;
            break;
        default: break;
    }
    return pass_on(row_of(text), window, message);
}

}  // namespace vum::view::gui
