// The routines of system/view/platform that end a face's windows, apply
// changes made in place, and run or end the message loop; and the one
// do-events names its loop's window by.
#include "datatypes/function.h"
#include "memory/cell-access.h"
#include "memory/interrupt.h"
#include "memory/value-stack.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-init.h"
#include "view/windows/face-access.h"
#include "memory/collector.h"
#include "view/windows/event.h"
#include "view/windows/routine-entry.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

namespace {

using routines::MachineValue;

// destroy-view face [object!] empty? [logic!]: with empty?, the loop that
// runs for the window is to end.
MachineValue destroy_view_routine(const MachineValue* args, int32_t) {
    if (win::running()) destroy_view(args[0].cell);
    if (args[1].integer) window_loop_ended();
    return unset_result();
}

// on-change-facet owner word value action new index part
MachineValue on_change_facet_routine(const MachineValue* args, int32_t) {
    if (win::running())
        update_facet(args[0].cell, args[1].cell, args[3].cell, args[4].cell, args[5].integer, args[6].integer,
                     args[2].cell);
    return unset_result();
}

// detach-image img [image!]: no image keeps a link to a face's window here.
MachineValue detach_image_routine(const MachineValue*, int32_t) { return unset_result(); }

// do-event-loop no-wait? [logic!] -> logic!
MachineValue do_event_loop_routine(const MachineValue* args, int32_t) {
    init();
    return {.integer = do_events(args[0].integer != 0) ? 1 : 0};
}

// exit-event-loop: the innermost blocking loop ends. With none running
// nothing is to end: no later loop takes it.
MachineValue exit_event_loop_routine(const MachineValue*, int32_t) {
    if (win::running()) end_innermost_loop();
    return unset_result();
}

// halt-on-if-signalled: called by the guard around an actor that stopped a
// halt. One a signal asked for goes on where no blocking loop will ask for
// it again as it ends (an actor run by view or a redraw): the code that
// ran the actor halts too.
MachineValue halt_on_if_signalled_routine(const MachineValue*, int32_t) {
    if (interrupt::take_last_halt_by_signal() && !in_blocking_loop()) interrupt::request_halt_by_signal();
    return unset_result();
}

// loop-for-window face [object! none!] viewed [logic!]: the next blocking
// loop runs for the face's window and ends when it goes; false when the
// window `view` named for its own loop stays named.
MachineValue loop_for_window_routine(const MachineValue* args, int32_t) {
    win::WindowId window = win::no_window;
    if (cell::type(args[0].cell) == type_object) {
        gc::Local face(*args[0].cell);
        window = face_handle(&face);
    }
    return {.integer = loop_for_window(window, args[1].integer != 0) ? 1 : 0};
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_destroy_view, vum::view::gui::destroy_view_routine)
VUM_VIEW_ROUTINE(vum_view_on_change_facet, vum::view::gui::on_change_facet_routine)
VUM_VIEW_ROUTINE(vum_view_detach_image, vum::view::gui::detach_image_routine)
VUM_VIEW_ROUTINE(vum_view_do_event_loop, vum::view::gui::do_event_loop_routine)
VUM_VIEW_ROUTINE(vum_view_exit_event_loop, vum::view::gui::exit_event_loop_routine)
VUM_VIEW_ROUTINE(vum_view_halt_on_if_signalled, vum::view::gui::halt_on_if_signalled_routine)
VUM_VIEW_ROUTINE(vum_view_loop_for_window, vum::view::gui::loop_for_window_routine)
