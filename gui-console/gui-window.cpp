#include "gui-console/gui-window.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console-output.h"
#include "base/hooks.h"
#include "base/runtime-init.h"
#include "base/system-throw.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "engine/interpreter.h"
#include "gui-console/terminal-console.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/interval-ticker.h"

namespace vum::console::gui_window {

namespace {

using routines::MachineValue;

// The system's caret blink time, in milliseconds.
constexpr int32_t caret_blink_ms = 530;

// Printing needs this much stack left: the terminal's own code runs below
// the printing call, a forced redraw's paint below that, and an overflow
// inside them would leave the terminal's lines half added.
constexpr int32_t frames_kept = 100;
constexpr int32_t cells_kept = 1000;

// Where the text hook keeps its string: a cell at the tail of the root
// block (its index there), so the collector keeps what it holds.
int64_t text_cell_index = -1;

Cell* text_cell() {
    if (text_cell_index < 0 || !cell::series_node(&gc::roots.root_block)) return nullptr;
    return series::cells_mut(cell::series_node(&gc::roots.root_block)) + text_cell_index;
}

// gui-console-ctx/terminal/<name>, or an unset cell when any is missing.
Cell terminal_function(const char* name) {
    Cell none{};
    Cell* ctx = context::global_value_address(symbols::make("gui-console-ctx"));
    if (!ctx || cell::type(ctx) != type_object) return none;
    gc::Local object(*ctx);
    gc::Local word(context::load_word("terminal"));
    Cell* terminal = object_type::select_word(&object, &word);
    if (!terminal || cell::type(terminal) != type_object) return none;
    gc::Local term(*terminal);
    gc::Local fn_word(context::load_word(name));
    Cell* fn = object_type::select_word(&term, &fn_word);
    return fn ? *fn : none;
}

// The report of the terminal's last failure to print, shown once until a
// print succeeds again; set while that report prints.
std::string failure_shown;
bool reporting = false;

void value_hook(const Cell* value, int32_t newline) {
    if (stack::s.calls_top + frames_kept >= stack::s.calls_limit ||
        stack::s.args_top + cells_kept >= stack::s.args_limit)
        errors::raise(err::internal::stack_overflow);
    trace::Off untraced;
    gc::Local text(*value);
    gc::Local function(terminal_function("vprint"));
    if (cell::type(&function) != type_function) return;
    gc::Local name(context::load_word("vprint"));
    gc::Local flag(Cell{});
    cell::make_logic(&flag, newline != 0);
    // An error of the terminal's own code must not fail the print: the
    // caller (an actor's report, the console's loop) would meet it again
    // in its own print and never get past it. The program goes on, and
    // the error is shown where it can be, through the terminal itself,
    // whose line buffer takes the text before its arithmetic runs.
    // A Ctrl-C that comes meanwhile waits until the terminal has taken the
    // whole output and drawn it: halted halfway, its lines and their rows
    // would disagree for good, and a halt inside its paint would be lost
    // in the window's handler. It is taken here, after.
    gc::Local result(Cell{});
    bool printed = false;
    {
        interrupt::HaltHeld held;
        printed = call::Call(&function, &name).arg(&text).arg(&flag).run_protected(&result);
    }
    interrupt::poll();
    if (printed) {
        failure_shown.clear();
        return;
    }
    // Once per failure: a terminal broken for good (a core word the user
    // redefined) fails every print the same way, and its own report is
    // such a print. Not from inside the report either.
    if (reporting || cell::type(&result) != type_error) return;
    std::string report = error::form_report(&result);
    if (report == failure_shown) return;
    failure_shown = report;
    struct Reporting {
        Reporting() { reporting = true; }
        ~Reporting() { reporting = false; }
    } guard;
    gc::Local shown(string::from_utf8(report.c_str()));
    cell::make_logic(&flag, true);
    gc::Local ignored(Cell{});
    call::Call(&function, &name).arg(&shown).arg(&flag).run_protected(&ignored);
}

// The systems layer's own writes: UTF-8, any line ends.
void text_hook(const char* text, int32_t length, int32_t newline) {
    if (length < 0) length = int32_t(std::strlen(text));
    std::string unified;
    unified.reserve(size_t(length));
    for (int32_t i = 0; i < length; i++) {
        if (text[i] != '\r') {
            unified += text[i];
            continue;
        }
        unified += '\n';
        if (i + 1 < length && text[i + 1] == '\n') i++;
    }
    Cell made = string::from_utf8(unified.c_str());
    Cell* cell = text_cell();
    if (!cell) return;
    *cell = made;
    gc::Local held(*cell);
    value_hook(&held, newline);
}

// Installs the hooks once; the string they share lives at the tail of the
// root block.
MachineValue add_print(const MachineValue*, int32_t) {
    cell::make_unset(stack::result());
    if (text_cell_index >= 0 || !cell::series_node(&gc::roots.root_block)) return {.integer = 0};
    Cell unset{};
    cell::make_unset(&unset);
    *series::alloc_tail(&gc::roots.root_block) = unset;
    text_cell_index = int64_t(nodes::buffer(cell::series_node(&gc::roots.root_block))->count()) - 1;
    hooks::register_hooks(value_hook, text_hook);
    return {.integer = 0};
}

MachineValue caret_blink_time(const MachineValue*, int32_t) {
    cell::make_integer(stack::result(), caret_blink_ms);
    return {.integer = caret_blink_ms};
}

bool set_in_environment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

bool wanted() {
    if (set_in_environment("VUM_GUI_EVENTS")) return true;
    const char* display = std::getenv("VUM_DISPLAY");
    if (display && std::strcmp(display, "headless") == 0) return false;
    return set_in_environment("DISPLAY") && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

int run() {
    runtime::start_session();
    gc::Local object(Cell{});
    Cell* ctx = context::global_value_address(symbols::make("gui-console-ctx"));
    if (!ctx || cell::type(ctx) != type_object) return -1;
    object = *ctx;
    gc::Local word(context::load_word("launch"));
    gc::Local function(*object_type::select_word(&object, &word));
    gc::Local error(Cell{});
    bool ran = call::Call(&function, &word).run_protected(&error);
    // A halt taken in the loop's own steps between two inputs (an Escape
    // seen just after an Enter) finds no catch and leaves the loop as an
    // error: it halted nothing of the user's, and the console reads on.
    // Only this loop, which polls nowhere, is sure to see every such halt.
    gc::Local resume_word(context::load_word("resume"));
    while (!ran) {
        Cell* resume = object_type::select_word(&object, &resume_word);
        if (!resume || cell::type(resume) != type_function) break;
        gc::Local resume_function(*resume);
        gc::Local result(Cell{});
        // It hands back an error that is no such halt.
        if (call::Call(&resume_function, &resume_word).arg(&error).run_protected(&result)) {
            if (cell::type(&result) == type_error) error = result;
            break;
        }
        error = result;
    }
    // The console's checks of its input, if they started, end with it.
    platform::ticker::stop();
    if (ran) return 0;
    hooks::unregister(value_hook, text_hook);
    report(&error);
    return 1;
}

void register_routines() {
    routines::register_routine("get-caret-blink-time", caret_blink_time);
    routines::register_routine("gui-console-add-print", add_print);
}

}  // namespace vum::console::gui_window
