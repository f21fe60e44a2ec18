// The value stack: one argument stack of cells through which every native,
// action, function and the interpreter pass arguments and results, and a
// call stack of frames that name each active call and mark the targets of
// non-local exits (try, catch, loop, body).
//
// Both live in tracked-heap blocks that never move, so cells on the argument
// stack keep their addresses; a value that must survive an allocation lives
// here.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "memory/cell.h"

namespace vum::stack {

constexpr int32_t arg_capacity = 20000;   // cells
constexpr int32_t call_capacity = 12000;  // frames
// A smaller machine stack (under a limit on the address space) takes fewer
// frames: each call may cost the machine stack this much in the deepest
// ways the evaluator recurses, and the language's stack overflow must come
// before the machine's.
constexpr size_t machine_stack_per_frame = 2048;
constexpr int32_t min_call_frames = 256;
// The call frames a machine stack of that many bytes takes (0: unknown,
// all of them).
int32_t call_frames_for(size_t machine_stack);

enum FrameKind : uint32_t {
    kind_function = 1,
    kind_native = 2,
    kind_try = 4,
    kind_body = 5,
    kind_catch = 6,
    kind_eval = 7,
    kind_loop = 8,
};

// Frame header bits. The trace switch and the barrier of compiled functions
// are separate flags: one bit for both would let a traced interpreted
// function stop a return meant for its caller.
enum : uint32_t {
    kind_shift = 24,
    kind_mask = 0xFu << 24,
    flag_trace = 1u << 28,
    flag_compiled = 1u << 29,
    flag_throw_barrier = 1u << 30,  // a body frame that a throw does not pass (try/all's)
    flag_hidden = 1u << 31,
};

struct Frame {
    uint32_t header;
    int32_t symbol;            // the called word's symbol id, whole
    // The caller's base: the argument stack never moves, and a pointer is
    // what every push has at hand and every pop puts back.
    Cell* caller_args;
    uint32_t word_context;     // w1 of the called word's cell
    uint32_t function_context; // an interpreted function's own context, else 0
    uint32_t saved_values;     // that context's value pointer before the call
    FrameKind kind() const { return FrameKind((header & kind_mask) >> kind_shift); }
};
// push_frame_headed writes the header and the symbol as one word.
static_assert(offsetof(Frame, symbol) == 4 && std::endian::native == std::endian::little);

struct State {
    Cell* args_begin;
    Cell* args_limit;
    Cell* args_top;   // next free cell
    Cell* args;       // current frame: cell 0 the result, 1.. the arguments
    Frame* calls_begin;
    Frame* calls_limit;
    Frame* calls_top; // next free frame
    Frame* error_position;
    int32_t hidden_symbol_1;  // <body>
    int32_t hidden_symbol_2;  // <anon>
};
extern State s;

void init();
bool initialised();

// Raises stack overflow, for either stack running out.
[[noreturn]] void overflow();

// Pushes. A stale cell left above the top would be marked as if it were
// live, so every push writes its cell.
inline Cell* push_cell() {
    Cell* c = s.args_top++;
    if (s.args_top >= s.args_limit) [[unlikely]] overflow();
    cell::make_unset(c);
    return c;
}
inline Cell* push_copy(const Cell* c) {
    Cell copy = *c;
    Cell* top = s.args_top++;
    if (s.args_top >= s.args_limit) [[unlikely]] overflow();
    *top = copy;
    return top;
}
void drop(int32_t n);
Cell* top_cell();
void reset_to_base();
void keep_result_only();
void set_result(const Cell* c);
inline Cell* result() { return s.args; }
inline Cell* arg(int32_t i) { return s.args + i; }

// The header push_frame makes for the word's symbol.
constexpr uint32_t frame_header(uint32_t header, uint32_t symbol) { return header | (symbol & 0xFFFF) << 8; }
// A frame's header and symbol as its first eight bytes hold them.
constexpr uint64_t frame_head(uint32_t header, uint32_t symbol) {
    return frame_header(header, symbol) | uint64_t(symbol) << 32;
}
inline void push_frame(const Cell* word, uint32_t header) {
    if (s.calls_top >= s.calls_limit) [[unlikely]] overflow();
    int32_t symbol = word ? int32_t(word->w2) : 0;
    Frame* f = s.calls_top++;
    f->header = frame_header(header, uint32_t(symbol));
    f->symbol = symbol;
    f->caller_args = s.args;
    f->word_context = word ? word->w1 : 0;
    f->function_context = 0;
    f->saved_values = 0;
    s.args = s.args_top;
}
// push_frame for a word (its context given), the header and symbol made
// once by the caller (frame_head).
inline void push_frame_headed(uint32_t word_context, uint64_t head) {
    if (s.calls_top >= s.calls_limit) [[unlikely]] overflow();
    Frame* f = s.calls_top++;
    __builtin_memcpy(f, &head, 8);
    f->caller_args = s.args;
    f->word_context = word_context;
    f->function_context = 0;
    f->saved_values = 0;
    s.args = s.args_top;
}
void push_function_frame(const Cell* word, uint32_t function_context);
inline void push_native_frame(const Cell* word) { push_frame(word, kind_native << kind_shift); }
void push_native_frame_hidden(const Cell* word);
void push_try_frame(const Cell* word);
inline void push_body_frame(const Cell* word) { push_frame(word, kind_body << kind_shift); }
void push_catch_frame(const Cell* word);
inline void push_eval_frame(const Cell* word) { push_frame(word, kind_eval << kind_shift | flag_hidden); }
void push_loop_frame(const Cell* word);

// An interpreted function's frame puts its context's value storage back.
void restore_function_context(const Frame* f);

// Pops the top frame: the argument stack's top goes back to the frame's
// base and the base to the caller's.
inline void pop_frame_restore() {
    Frame* f = --s.calls_top;
    if (f->function_context) [[unlikely]] restore_function_context(f);
    if (s.calls_top == s.calls_begin) {
        s.args = s.args_top = s.args_begin;
    } else {
        s.args_top = s.args;
        s.args = f->caller_args;
    }
}
// pop_frame_restore for a frame its pusher made with push_frame (so without
// a function context to put back), the caller's base still at hand: the
// same tops, without reading them back from the frame.
inline void pop_frame_restore(Cell* caller) {
    if (--s.calls_top == s.calls_begin) [[unlikely]] {
        s.args = s.args_top = s.args_begin;
    } else {
        s.args_top = s.args;
        s.args = caller;
    }
}
// Pops the top frame, keeping its result cell above the caller's base.
inline void pop_frame() {
    Frame* f = --s.calls_top;
    s.args_top = s.args + 1;
    s.args = f->caller_args;
}
void pop_function_frame();
// Pops the top frame; its result goes to the caller's result slot.
inline void pop_frame_return() {
    Cell* callee = s.args;
    pop_frame();
    *s.args = *callee;
}
// pop_frame_return for a frame its pusher made, the caller's base at hand.
inline void pop_frame_return(Cell* caller) {
    Cell* callee = s.args;
    --s.calls_top;
    s.args_top = callee + 1;
    s.args = caller;
    *caller = *callee;
}

void hide_top_frame();
Frame* mark_caller_frame_trace();
void clear_frame_trace(Frame* f);
Frame* current_frame();
int32_t depth();

// Unwinding and exits.
void unwind_to_kind(FrameKind kind, bool keep);
// Without note_files the stack depth and source files are not recorded:
// recording them may allocate.
[[noreturn]] void throw_error(const Cell* error, bool note_files = true);
// The value of the error in flight (set by throw_error, kept as a root):
// catchers read it here, since the guards of the frames it crossed may
// have lowered the stack top below where throw_error pushed it.
Cell* thrown_value();
// Break and continue leave for the nearest loop frame; a body frame met
// first is an error, unless it is a compiled function's (flag_compiled).
[[noreturn]] void unwind_break(bool with_value, bool is_continue);
// Return and exit leave for the nearest body frame. A frame with the
// compiled mark met first is an error; a compiled function's body frame is
// the target only when the code being evaluated (the collector's current
// expression) is that function's own, marked as compiled code.
[[noreturn]] void unwind_return(bool with_value, bool already_popped);
[[noreturn]] void unwind_throw(uint32_t code);

// Reports and traces.
Cell frame_name_for_error();
// Appends to the block, for each visible function, native or routine call
// from the oldest on, the word it was called by and the argument-stack
// index of its first argument.
void collect_trace(const Cell* block);
void mark_frames();

// The argument cell `index` of a stack context whose value pointer is base.
inline Cell* stack_context_slot(uint32_t base, int32_t index) {
    if (base == 0) return nullptr;
    Cell* c = s.args_begin + (base - 1) + index;
    return c < s.args_limit ? c : nullptr;
}
inline uint32_t index_of(const Cell* c) { return uint32_t(c - s.args_begin); }

// Restores the argument stack's top and base, and the call stack's top, when
// a C++ scope is left by a non-local exit.
class Mark {
public:
    Mark() : top_(s.args_top), args_(s.args), calls_(s.calls_top) {}
    ~Mark() { restore(); }
    void restore() {
        s.args_top = top_;
        s.args = args_;
        s.calls_top = calls_;
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

private:
    Cell* top_;
    Cell* args_;
    Frame* calls_;
};

}  // namespace vum::stack
