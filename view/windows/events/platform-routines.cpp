// The routines of system/view/platform this file answers for, and the one
// the view engine's init starts the backend through. Each is a thin
// adapter over the backend.
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "memory/cell-access.h"
#include "memory/value-stack.h"
#include "view/windows/backend-init.h"
#include "view/windows/drawing/render-target.h"
#include "view/windows/routine-entry.h"

namespace vum::view::gui {

namespace {

using routines::MachineValue;

MachineValue nothing() {
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// view-backend-init: the backend started, once.
MachineValue backend_init(const MachineValue*, int32_t) {
    init();
    return nothing();
}

// make-null-handle: a handle! of the null class holding 0.
MachineValue make_null_handle(const MachineValue*, int32_t) {
    handle::set_result(handle::kind_null, 0);
    return {.integer = 0};
}

// set-dark-mode face [object!] dark? [logic!]: a window themes itself dark
// only where dark mode is supported, which it never is here.
MachineValue set_dark_mode(const MachineValue*, int32_t) {
    init();
    return nothing();
}

// support-dark-mode? [logic!]
MachineValue support_dark_mode_q(const MachineValue*, int32_t) {
    init();
    return {.integer = support_dark_mode() ? 1 : 0};
}

// toggle-GPU: the devices made again; every window stays drawable.
MachineValue toggle_gpu(const MachineValue*, int32_t) {
    init();
    render::toggle_gpu();
    return nothing();
}

}  // namespace

}  // namespace vum::view::gui

VUM_VIEW_ROUTINE(vum_view_backend_init, vum::view::gui::backend_init)
VUM_VIEW_ROUTINE(vum_view_make_null_handle, vum::view::gui::make_null_handle)
VUM_VIEW_ROUTINE(vum_view_set_dark_mode, vum::view::gui::set_dark_mode)
VUM_VIEW_ROUTINE(vum_view_support_dark_mode_q, vum::view::gui::support_dark_mode_q)
VUM_VIEW_ROUTINE(vum_view_toggle_gpu, vum::view::gui::toggle_gpu)
