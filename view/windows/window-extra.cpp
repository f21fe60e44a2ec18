#include "view/windows/window-extra.h"

#include <memory>
#include <vector>

#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"

namespace vum::view::gui {

// The records alive, numbered from 1 in the window's slot. A number is
// checked against the table and the record against the window, so a slot
// of some other class's window (a test's, a foreign one) never reads as a
// record of ours, and finding one costs no hashing. Records are made in
// blocks and a released one is reused, so a window's record costs no
// allocation of its own.
struct ExtraTable {
    static constexpr size_t block = 256;
    std::vector<std::unique_ptr<WindowExtra[]>> blocks;
    std::vector<WindowExtra*> records;  // by number - 1
    std::vector<int64_t> free;          // numbers of records released
};

namespace {

ExtraTable& table() { return part_of(backend_state().extras); }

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
    // The class's last slot, as record_slot names it: a window's slots
    // are as many as its class asks for.
    int64_t number = win::last_extra(window);
    ExtraTable& t = table();
    if (number < 1 || uint64_t(number) > t.records.size()) return nullptr;
    WindowExtra* e = t.records[size_t(number - 1)];
    return e->window == window ? e : nullptr;
}

bool live_extra(win::WindowId window, WindowExtra** extra) {
    int64_t number = 0;
    // Without a window system no window is live.
    if (!win::live_last_extra(window, &number)) return false;
    ExtraTable& t = table();
    WindowExtra* e = number < 1 || uint64_t(number) > t.records.size() ? nullptr : t.records[size_t(number - 1)];
    *extra = e && e->window == window ? e : nullptr;
    return true;
}

WindowExtra* attach_extra(win::WindowId window) {
    if (WindowExtra* e = extra_of(window)) return e;
    int32_t slot = win::is_window(window) ? record_slot(window) : -1;
    if (slot < 0) return nullptr;
    ExtraTable& t = table();
    int64_t number;
    WindowExtra* e;
    if (!t.free.empty()) {
        number = t.free.back();
        t.free.pop_back();
        e = t.records[size_t(number - 1)];
        *e = WindowExtra{};
    } else {
        // Made by their constructor alone (every field has its initial
        // value), not zeroed first as make_unique's value would be.
        size_t n = t.records.size();
        if (n % ExtraTable::block == 0) t.blocks.emplace_back(new WindowExtra[ExtraTable::block]);
        e = &t.blocks.back()[n % ExtraTable::block];
        t.records.push_back(e);
        number = int64_t(n + 1);
    }
    e->window = window;
    win::set_extra(window, slot, number);
    return e;
}

void release_extra(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    if (!e) return;
    int64_t number = win::extra(window, record_slot(window));
    win::set_extra(window, record_slot(window), 0);
    e->window = win::no_window;  // read as no record until reused
    table().free.push_back(number);
}

}  // namespace vum::view::gui
