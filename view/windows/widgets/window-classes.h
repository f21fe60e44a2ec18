// The backend's window classes: five of its own and eleven made from the
// window system's controls, each carrying the window extra record, some
// with a thin procedure in front of the control's own.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window-system/windows.h"

namespace vum::view::gui {

// The classes' names, spelled here alone. The window system finds a class
// whatever the case of its letters, and so does is_class.
namespace class_names {
inline constexpr const char window[] = "VumWindow";
inline constexpr const char panel[] = "VumPanel";
inline constexpr const char base[] = "VumBase";
inline constexpr const char base_internal[] = "VumBaseInternal";
inline constexpr const char camera[] = "VumCamera";
inline constexpr const char button[] = "VumButton";
inline constexpr const char list_box[] = "VumListBox";
inline constexpr const char progress[] = "VumProgress";
inline constexpr const char slider[] = "VumSlider";
inline constexpr const char scroller[] = "VumScroller";
inline constexpr const char tab_panel[] = "VumTabPanel";
inline constexpr const char combo[] = "VumCombo";
inline constexpr const char face[] = "VumFace";
inline constexpr const char calendar[] = "VumCalendar";
inline constexpr const char area[] = "VumArea";
inline constexpr const char field[] = "VumField";
}  // namespace class_names

// Whether the window's class is the one named.
bool is_class(const win::WindowClass* c, const char* name);
bool is_class(win::WindowId window, const char* name);

// Registers every class; a second call registers what is still missing
// (a control class the window system has gained since). A superclass
// whose base is unknown and that has no procedure of its own is not
// registered, so creating a window of it fails as any failed creation
// does; one with a procedure in front is registered over no base and
// passes what it does not handle to win::default_procedure.
void register_classes();
// Unregisters them, VumScroller excepted, in their fixed order; a class
// with windows alive stays.
void unregister_classes();

// `base` under the new name, `procedure` (when given) in front; the
// base's procedure is returned for the front one to pass messages to. A
// system control as base (`system`) gets room for the extra record above
// its own slots; a class of ours has it already. A base the window system
// does not know leaves the class unregistered and returns null. The
// base's direct text_changed handler is kept only when the procedure in
// front passes that message on untouched (`passes_text`).
win::Procedure superclass(const std::string& name, const std::string& base, win::Procedure procedure, bool system,
                          bool passes_text = false);

// The extra record's lifecycle, which every procedure of ours runs first:
// at `created` the record is made and the face the creation passed (the
// address of its cell in create_data, or 0) attached; at `destroyed` the
// face's slot is freed and the record dropped; both then go on as any
// message does. A face timer's tick makes a `time` event: true, with the
// result, for a message handled here alone.
bool lifecycle(win::WindowId window, const win::Message& message, int64_t* result);

// The procedures in front of the controls (exposed for the tests).
int64_t static_procedure(win::WindowId window, const win::Message& message);
int64_t text_procedure(win::WindowId window, const win::Message& message);
int64_t calendar_procedure(win::WindowId window, const win::Message& message);
int64_t combo_procedure(win::WindowId window, const win::Message& message);

}  // namespace vum::view::gui
