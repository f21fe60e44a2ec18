/*
 * Implements the argument and call stacks that every call and the interpreter share through the
 * global state `s`. `init` places both stacks in external series and registers them as collector
 * roots. Frame pushes and pops move the argument base, and an interpreted function's frame also
 * saves its context's value pointer so that each pop or unwind can put it back. Break, continue,
 * return and throw search down the call stack for a target frame kind, reset both stacks to it and
 * leave through `sys::throw_code`. Errors that reach no try frame are reported and end the
 * process.
 */
#include "memory/value-stack.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/console-output.h"
#include "base/error-box.h"
#include "base/system-throw.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "platform/runtime-thread.h"

namespace vum::stack {

// Shared with the inline pushes and pops of the header; its pointers are null until `init` runs,
// which is what `initialised` tests.
State s{};

namespace {
// A copy of the error in flight, kept apart from the argument stack and marked by `mark_frames` as
// long as its type is nonzero.
Cell thrown{};
uint32_t arg_node = 0;
uint32_t call_node = 0;

// Frames without a function context have `function_context` 0, so nothing is written for them; for
// the rest the context's value pointer (w2) goes back to the value saved at push.
void restore_context(const Frame* f) {
    if (f->kind() == kind_function && f->function_context)
        context::context_cell(f->function_context)->w2 = f->saved_values;
}

bool hidden(const Frame* f) { return f->symbol == s.hidden_symbol_1 || f->symbol == s.hidden_symbol_2; }
}  // namespace

bool initialised() { return s.args_begin != nullptr; }

// For example, 1 MiB / 2048 gives 512 frames; 256 KiB gives 128, raised to the minimum of 256; 64
// MiB gives 32768, cut to `call_capacity`.
int32_t call_frames_for(size_t machine_stack) {
    if (machine_stack == 0) return call_capacity;
    const size_t frames = machine_stack / machine_stack_per_frame;
    return int32_t(std::clamp<size_t>(frames, min_call_frames, size_t(call_capacity)));
}

void init() {
    arg_node = memory::alloc_external_series(arg_capacity, 16, 0);
    // The call series is sized in bytes for the full capacity, though `calls_limit` below may
    // allow fewer frames than that.
    call_node = memory::alloc_external_series(call_capacity * int32_t(sizeof(Frame)), 1, 0);
    SeriesBuffer* a = nodes::buffer(arg_node);
    SeriesBuffer* c = nodes::buffer(call_node);
    s.args_begin = reinterpret_cast<Cell*>(a->data());
    s.args_limit = s.args_begin + arg_capacity;
    s.args = s.args_top = s.args_begin;
    s.calls_begin = reinterpret_cast<Frame*>(c->data());
    s.calls_limit = s.calls_begin + call_frames_for(platform::running_stack_size());
    s.calls_top = s.calls_begin;
    s.error_position = nullptr;
    thrown = Cell{};
    s.hidden_symbol_1 = symbols::make("<body>");
    s.hidden_symbol_2 = symbols::make("<anon>");
    // Registering both series as roots keeps the collector from freeing them.
    gc::roots.arg_stack = arg_node;
    gc::roots.call_stack = call_node;
    context::stack_slot = stack_context_slot;
    // When the root block exists, both stacks are also appended to it as a block and a binary
    // value.
    if (gc::roots.root_block.w2) {
        Cell b;
        cell::make_series(&b, type_block, arg_node);
        *series::alloc_tail(&gc::roots.root_block) = b;
        cell::make_series(&b, type_binary, call_node);
        *series::alloc_tail(&gc::roots.root_block) = b;
    }
}

// Overflow leaves room to report it: the top moves back five cells.
void overflow() {
    // Moving back five cells, but never below the start, leaves room for the raise to push its own
    // cells.
    s.args_top = s.args_top - 5 < s.args_begin ? s.args_begin : s.args_top - 5;
    cycles::reset();
    errors::raise(err::internal::stack_overflow);
}

// Dropping more cells than the stack holds leaves it empty rather than pointing below its start.
void drop(int32_t n) { s.args_top = s.args_top - n < s.args_begin ? s.args_begin : s.args_top - n; }

// On an empty stack the first cell is returned instead of a pointer before it.
Cell* top_cell() { return s.args_top > s.args_begin ? s.args_top - 1 : s.args_begin; }

void reset_to_base() { s.args_top = s.args; }
void keep_result_only() { s.args_top = s.args + 1; }
void set_result(const Cell* c) { *s.args = *c; }

// The value pointer is read after `push_frame`, so the frame records the pointer as it was before
// the call changes it.
void push_function_frame(const Cell* word, uint32_t function_context) {
    push_frame(word, kind_function << kind_shift);
    if (function_context) {
        Frame* f = s.calls_top - 1;
        f->function_context = function_context;
        f->saved_values = context::context_cell(function_context)->w2;
    }
}

void push_native_frame_hidden(const Cell* word) { push_frame(word, kind_native << kind_shift | flag_hidden); }

void push_try_frame(const Cell* word) { push_frame(word, kind_try << kind_shift); }
void push_catch_frame(const Cell* word) { push_frame(word, kind_catch << kind_shift); }
void push_loop_frame(const Cell* word) { push_frame(word, kind_loop << kind_shift); }

void restore_function_context(const Frame* f) { restore_context(f); }

// The context is restored before the pop, while the frame is still the top one; `pop_frame` then
// keeps the result cell above the caller's base.
void pop_function_frame() {
    restore_context(s.calls_top - 1);
    pop_frame();
}

void hide_top_frame() {
    if (s.calls_top > s.calls_begin) s.calls_top[-1].header |= flag_hidden;
}

// Flags the frame below the top; returns null when there are fewer than two frames or the flag is
// already set, so only the call that set it clears it.
Frame* mark_caller_frame_trace() {
    if (s.calls_top - s.calls_begin < 2) return nullptr;
    Frame* f = s.calls_top - 2;
    if (f->header & flag_trace) return nullptr;
    f->header |= flag_trace;
    return f;
}

void clear_frame_trace(Frame* f) {
    if (f) f->header &= ~uint32_t(flag_trace);
}

Frame* current_frame() { return s.calls_top > s.calls_begin ? s.calls_top - 1 : nullptr; }

int32_t depth() { return int32_t(s.calls_top - s.calls_begin); }

// Pops frames, restoring each one's context, until one of the given kind, a body frame or the
// bottom frame is reached. With `keep` the found frame stays; without it `s.args` moves to the
// found frame's caller while `calls_top` is left above the found frame.
void unwind_to_kind(FrameKind kind, bool keep) {
    Frame* found = nullptr;
    while (s.calls_top > s.calls_begin) {
        found = --s.calls_top;
        restore_context(found);
        if (found == s.calls_begin || found->kind() == kind || found->kind() == kind_body) break;
    }
    if (keep && found) s.calls_top++;
    if (!found) {
        // With no frames at all only the current base's result cell is kept.
        s.args_top = s.args + 1;
    } else if (s.calls_top == s.calls_begin) {
        s.args = s.args_top = s.args_begin;
    } else {
        // The top is taken from the base current on entry, before `s.args` is replaced.
        s.args_top = s.args + 1;
        s.args = s.calls_top->caller_args;
    }
    if (!keep && found) s.calls_top++;
}

void throw_error(const Cell* error, bool note_files) {
    Cell e = *error;
    bool had_frames = s.calls_top > s.calls_begin;
    if (had_frames) {
        // The where and stack fields are filled in before unwinding, while the frames they are
        // read from still exist.
        if (cell::type(&e) == type_error && errors::values_ready) {
            Cell where = frame_name_for_error();
            services::current.error_values->set_where(&e, &where);
            if (note_files) services::current.error_values->note_stack(&e, depth());
        }
        // The unwind lowers the top; putting back the entry top keeps the cells above it intact
        // when the copy is pushed below.
        Cell* top = s.args_top;
        unwind_to_kind(kind_try, false);
        // Pops the found frame itself, which `unwind_to_kind` left counted.
        s.calls_top--;
        s.args_top = top;
    }
    FrameKind bottom = s.calls_begin->kind();
    // Uncatchable when there were no frames, or when unwinding reached the bottom frame and that
    // frame is neither a try nor a body.
    if (!had_frames || (s.calls_top == s.calls_begin && bottom != kind_try && bottom != kind_body)) {
        // Nothing can catch it: report and end the process. Start-up that
        // ran out of memory says so as such.
        if (sys::starting && errors::last_raised.id &&
            errors::last_raised.category == err::internal::no_memory.category &&
            std::strcmp(errors::last_raised.id, "no-memory") == 0)
            sys::start_up_out_of_memory();
        std::string report = cell::type(&e) == type_error && errors::values_ready
                                 ? services::current.error_values->form_report(&e)
                                 : std::string("*** error");
        report += "\n";
        // Pending output is flushed first so the report follows it on the terminal.
        output::flush();
        ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
        (void)ignored;
        // The trailing newline is only for the stream; the error box gets the text without it.
        report.pop_back();
        sys::show_error_box(sys::app_title(), report.c_str());
        sys::exit_process(-2);
    }
    // Kept here as a root, because the guards of the frames the throw crosses may lower the top
    // below the pushed copy.
    thrown = e;
    push_copy(&e);
    sys::throw_code(sys::code_language_error);
}

namespace {
// A break, continue, return or throw that finds no target inside the
// current body is an error of the throw category.
[[noreturn]] void no_target(err::Throw what, Cell* args, Cell* top, Frame* calls, const Cell* value = nullptr) {
    // Puts back the state from entry, so the error is raised where the exit began.
    s.args = args;
    s.args_top = top;
    s.calls_top = calls;
    errors::raise(what, value);
}
}  // namespace

void unwind_break(bool with_value, bool is_continue) {
    Cell* args = s.args;
    Cell* top = s.args_top;
    Frame* calls = s.calls_top;
    err::Throw what = is_continue ? err::throw_::continue_ : err::throw_::break_;
    // Cell 0 of the current frame is read before the stacks move.
    Cell value = *args;
    // The top frame is skipped before the search starts.
    if (s.calls_top > s.calls_begin) s.calls_top--;
    Frame* f = s.calls_top - 1;
    for (; f >= s.calls_begin; f--) {
        // A compiled function's body is no barrier: a loop outside it may
        // be left from a block it was given.
        if (f->kind() == kind_body && !(f->header & flag_compiled)) no_target(what, args, top, calls);
        if (f->kind() == kind_loop) break;
    }
    if (f < s.calls_begin) no_target(what, args, top, calls);
    // The loop frame stays; its own base is the `caller_args` of the frame pushed above it, and
    // cell 0 there receives the value, or unset when there is none.
    s.calls_top = f + 1;
    s.args = s.args_top = f[1].caller_args;
    if (with_value) *s.args = value; else cell::make_unset(s.args);
    s.args_top = s.args + 1;
    sys::throw_code(is_continue ? sys::code_continue : sys::code_break);
}

void unwind_return(bool with_value, bool already_popped) {
    Cell* args = s.args;
    Cell* top = s.args_top;
    Frame* calls = s.calls_top;
    Cell value = *args;
    if (!already_popped && s.calls_top > s.calls_begin) s.calls_top--;
    Frame* f = s.calls_top - 1;
    // A compiled function is left only by a return in its own code: one in
    // a block it was given meets its frame as a barrier.
    uint32_t code = gc::roots.current_expression.node;
    // True only when the current expression's series is flagged as compiled code.
    bool own = code && (nodes::buffer(code)->flags & series_flags::compiled_code);
    for (; f >= s.calls_begin; f--) {
        if ((f->header & flag_compiled) && !(f->kind() == kind_body && own))
            no_target(err::throw_::return_, args, top, calls);
        if (f->kind() == kind_body) break;
    }
    if (f < s.calls_begin) no_target(err::throw_::return_, args, top, calls);
    s.calls_top = f + 1;
    s.args = s.args_top = f[1].caller_args;
    if (with_value) *s.args = value; else cell::make_unset(s.args);
    s.args_top = s.args + 1;
    // A return with a value signals return; one without signals exit.
    sys::throw_code(with_value ? sys::code_return : sys::code_exit);
}

void unwind_throw(uint32_t code) {
    Cell* args = s.args;
    Cell* top = s.args_top;
    Frame* calls = s.calls_top;
    // The thrown value is in cell 0 and its name in cell 1.
    Cell value = args[0];
    Cell name = args[1];
    if (s.calls_top > s.calls_begin) s.calls_top--;
    // Set only once, so `frame_name_for_error` names the frame where the throw started.
    if (!s.error_position) s.error_position = s.calls_top;
    Frame* f = s.calls_top - 1;
    for (; f >= s.calls_begin; f--) {
        // A throw passes the bodies of the functions it leaves, on its way
        // to a caller's catch.
        if (f->kind() == kind_body && (f->header & flag_throw_barrier)) no_target(err::throw_::throw_, args, top, calls, &value);
        if (f->kind() == kind_catch) break;
    }
    if (f < s.calls_begin) no_target(err::throw_::throw_, args, top, calls, &value);
    s.calls_top = f + 1;
    s.args = s.args_top = f[1].caller_args;
    // The value and then the name land at the catch frame's base, in that order.
    push_copy(&value);
    push_copy(&name);
    sys::throw_code(code);
}

namespace {
// Frames that name a call a user made: not the interpreter's own, not the
// anonymous ones.
bool visible(const Frame* f) { return !hidden(f) && f->symbol != 0 && !(f->header & flag_hidden); }

// The word a frame was called by, bound where it was found.
Cell frame_word(const Frame* f) {
    // The slot (w3) stays -1 when the frame has no word context.
    Cell w = {type_word, f->word_context, uint32_t(f->symbol), uint32_t(-1)};
    if (f->word_context) {
        int32_t slot = context::find_word(f->word_context, f->symbol, true);
        w.w3 = uint32_t(slot);
        // A symbol missing from its context leaves the word unbound, with context 0.
        if (slot < 0) w.w1 = 0;
    }
    return w;
}
}  // namespace

Cell frame_name_for_error() {
    // `error_position` is used once and cleared, so later errors start from the top frame again.
    Frame* f = s.error_position ? s.error_position : s.calls_top - 1;
    s.error_position = nullptr;
    for (; f >= s.calls_begin; f--)
        if (visible(f)) return frame_word(f);
    // No visible frame: the runtime's not-found word stands in.
    return runtime_symbols::words[runtime_symbols::word_not_found];
}

void collect_trace(const Cell* block) {
    gc::Local target(*block);
    // The frames keep the contexts of their words alive while the block
    // grows (and growing it pushes no frame).
    for (const Frame* f = s.calls_begin; f < s.calls_top; f++) {
        // A call's own frame, not the body, try or loop frames inside it.
        if (!visible(f) || (f->kind() != kind_function && f->kind() != kind_native)) continue;
        Cell word = frame_word(f);
        Cell base;
        // A frame's own base is stored in the frame above it, or is `s.args` for the top frame;
        // for example, if the frame above was pushed with `s.args` at cell 40, the entry records
        // 40.
        cell::make_integer(&base, int32_t(index_of(f + 1 < s.calls_top ? f[1].caller_args : s.args)));
        *series::alloc_tail(&target) = word;
        *series::alloc_tail(&target) = base;
    }
}

Cell* thrown_value() { return &thrown; }

void mark_frames() {
    if (cell::type(&thrown) != 0) gc::mark_cells(&thrown, &thrown + 1);
    for (Frame* f = s.calls_begin; f < s.calls_top; f++) {
        if (f->word_context) {
            // For the self symbol, the word's context is marked as a series of cells rather than
            // as a context.
            if (f->symbol && f->symbol == runtime_symbols::id(runtime_symbols::sym_self))
                gc::mark_series_cells(f->word_context);
            else
                gc::mark_context(f->word_context);
        }
        if (f->function_context) {
            gc::mark_context(f->function_context);
            // Saved values of stack contexts are skipped, since they live on the argument stack,
            // which is itself a root.
            if (f->saved_values && !context::is_stack(f->function_context)) gc::mark_series_cells(f->saved_values);
        }
    }
}

}  // namespace vum::stack
