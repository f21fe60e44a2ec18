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
}  // namespace

WindowExtra* extra_of(win::WindowId window) {
    if (!win::running() || !win::is_window(window)) return nullptr;
    auto* e = reinterpret_cast<WindowExtra*>(win::extra(window, 0));
    return e && live().count(e) ? e : nullptr;
}

WindowExtra* attach_extra(win::WindowId window) {
    if (WindowExtra* e = extra_of(window)) return e;
    const win::WindowClass* c = win::is_window(window) ? win::class_of(window) : nullptr;
    if (!c || c->extra_slots < extra_slots) return nullptr;
    auto* e = new WindowExtra();
    live().insert(e);
    win::set_extra(window, 0, reinterpret_cast<int64_t>(e));
    return e;
}

void release_extra(win::WindowId window) {
    // At `destroyed` the window no longer counts as one (is_window is
    // false), but its slots are still there to read.
    if (!win::running()) return;
    auto* e = reinterpret_cast<WindowExtra*>(win::extra(window, 0));
    if (!e || !live().count(e)) return;
    win::set_extra(window, 0, 0);
    live().erase(e);
    delete e;
}

}  // namespace vum::view::gui
