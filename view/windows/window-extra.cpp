#include "view/windows/window-extra.h"

#include <memory>
#include <vector>

#include "platform/window-system/windows.h"

namespace vum::view::gui {

namespace {

// The records alive, numbered from 1 in the window's slot. A number is
// checked against the table and the record against the window, so a slot
// of some other class's window (a test's, a foreign one) never reads as a
// record of ours, and finding one costs no hashing.
struct Table {
    std::vector<std::unique_ptr<WindowExtra>> records;
    std::vector<int64_t> free;  // numbers of records released, for reuse
};

Table& table() {
    static Table t;
    return t;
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
    int64_t number = win::extra(window, slot);
    Table& t = table();
    if (number < 1 || uint64_t(number) > t.records.size()) return nullptr;
    WindowExtra* e = t.records[size_t(number - 1)].get();
    return e && e->window == window ? e : nullptr;
}

WindowExtra* attach_extra(win::WindowId window) {
    if (WindowExtra* e = extra_of(window)) return e;
    int32_t slot = win::is_window(window) ? record_slot(window) : -1;
    if (slot < 0) return nullptr;
    Table& t = table();
    int64_t number;
    if (!t.free.empty()) {
        number = t.free.back();
        t.free.pop_back();
    } else {
        t.records.emplace_back();
        number = int64_t(t.records.size());
    }
    auto& kept = t.records[size_t(number - 1)];
    kept = std::make_unique<WindowExtra>();
    kept->window = window;
    win::set_extra(window, slot, number);
    return kept.get();
}

void release_extra(win::WindowId window) {
    WindowExtra* e = extra_of(window);
    if (!e) return;
    int64_t number = win::extra(window, record_slot(window));
    win::set_extra(window, record_slot(window), 0);
    Table& t = table();
    t.records[size_t(number - 1)].reset();
    t.free.push_back(number);
}

}  // namespace vum::view::gui
