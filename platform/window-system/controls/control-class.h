// One control class: where each of its windows keeps its state (in the
// window's record, so that it goes with the window and with the system
// that holds it), and the cases every control's procedure shares. A
// control is a struct of static members:
//   name                      its class's name; class_style and cursor when not 0 and the arrow
//   paint(window, cr)         its client area, the context saved around it
//   message(window, m)        every message not shared, ending in default_procedure
// and, where a control does more or other than the shared case:
//   enabled(window), resized(window)   in place of a repaint
//   destroyed(window)                  before what it kept goes
//   text_changed(window)               its class's text_changed (windows.h)
// Included only by the controls' own files.
#pragma once
#include <cairo.h>

#include <memory>

#include "platform/window-system/controls/control-common.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/system-state.h"

namespace vum::win::controls::detail {

using win::detail::ControlState;

// The window's state of this kind, or null when it has none.
template <class State>
State* find_control_state(WindowId window) {
    win::detail::WindowRecord* r = win::detail::record(window);
    if (!r) return nullptr;
    for (const std::unique_ptr<ControlState>& kept : r->control)
        if (auto* state = dynamic_cast<State*>(kept.get())) return state;
    return nullptr;
}

// The window's state of this kind, made on first use.
template <class State>
State& control_state(WindowId window) {
    if (State* state = find_control_state<State>(window)) return *state;
    win::detail::WindowRecord* r = win::detail::record(window);
    if (!r) {
        // The window went while a call of its own control was still on the
        // stack: what that call writes now goes nowhere.
        static State gone;
        gone = State{};
        return gone;
    }
    r->control.push_back(std::make_unique<State>());
    return static_cast<State&>(*r->control.back());
}

template <class Control>
int64_t control_procedure(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::paint:
            if (cairo_t* cr = paint_context()) {
                cairo_save(cr);
                Control::paint(window, cr);
                cairo_restore(cr);
            }
            return 0;
        case win::msg::destroyed:
            if constexpr (requires { Control::destroyed(window); }) Control::destroyed(window);
            forget(window);
            break;
        case win::msg::enabled:
            if constexpr (requires { Control::enabled(window); }) Control::enabled(window);
            else invalidate(window);
            break;
        case win::msg::resized:
            if constexpr (requires { Control::resized(window); }) Control::resized(window);
            else invalidate(window);
            break;
        default: return Control::message(window, m);
    }
    return default_procedure(window, m);
}

// Registers the control's class; `procedure` stands in front of the
// control's own when one class holds two controls told apart by style.
template <class Control>
void register_control(Procedure procedure = control_procedure<Control>) {
    WindowClass window_class{.name = Control::name, .procedure = procedure};
    if constexpr (requires { Control::class_style; }) window_class.class_style = Control::class_style;
    if constexpr (requires { Control::cursor; }) window_class.cursor = Control::cursor;
    if constexpr (requires { Control::text_changed(no_window); }) window_class.text_changed = Control::text_changed;
    register_class(window_class);
}

}  // namespace vum::win::controls::detail
