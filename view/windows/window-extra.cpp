#include "view/windows/window-extra.h"

#include <unordered_set>

#include "platform/window-system/windows.h"

namespace vum::view::gui {

namespace {
// The records alive: a slot 0 of some other class's window (a test's, a
// foreign one) never reads as a record of ours.
std::unordered_set<WindowExtra*>& live() {
    static std::unordered_set<WindowExtra*> set;
    return set;
}
// The record's slot is the class's last: a class made from a control
// keeps the slots below it for the control's own use.
int32_t record_slot(win::WindowId window) {
    const win::WindowClass* c = win::class_of(window);
    return c && c->extra_slots >= extra_slots ? c->extra_slots - 1 : -1;
}

}  // namespace

WindowExtra* extra_of(win::WindowId window) {
    // A window being destroyed still has its record: its clean-up reads it
    // and `destroyed` frees it. An id that names no record reads 0.
    if (!win::running()) return nullptr;
    int32_t slot = record_slot(window);
    if (slot < 0) return nullptr;
    auto* e = reinterpret_cast<WindowExtra*>(win::extra(window, slot));
    return e && live().count(e) ? e : nullptr;
}

WindowExtra* attach_extra(win::WindowId window) {
    if (WindowExtra* e = extra_of(window)) return e;
    int32_t slot = win::is_window(window) ? record_slot(window) : -1;
    if (slot < 0) return nullptr;
    auto* e = new WindowExtra();
    live().insert(e);
    win::set_extra(window, slot, reinterpret_cast<int64_t>(e));
    return e;
}

void release_extra(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    if (!e) return;
    win::set_extra(window, record_slot(window), 0);
    live().erase(e);
    delete e;
}

}  // namespace vum::view::gui
