// The conditional and loop natives: if, unless, either, any, all, switch,
// case, and the loops while, until, loop, repeat, forever, foreach, forall,
// remove-each.
//
// Every loop pushes a loop frame named <body>, the frame break and continue
// look for, and runs each evaluation of its blocks under a catch point of
// the loop threshold. The break and continue unwinders leave that frame
// current with its cell 0 holding the value the exit carries; any other
// code caught there (return, exit, throw) is passed on untouched.
//
// Loops are hot paths: an iteration allocates nothing of its own and opens
// only the catch point (free until something is thrown). The cells a loop
// walks (its copy of the series, its words) live on the value stack below
// the loop frame, where the collector sees them and nothing moves them.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/system-throw.h"
#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "datatypes/series.h"
#include "datatypes/text-literals.h"
#include "datatypes/word.h"
#include "engine/code-reach.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "memory/catch-errors.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/hash-table.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"

namespace vum::natives {

namespace {


// ---- Truthiness ----

// The plain test: none and false are false; everything else, unset
// included, is true.
inline bool truthy(const Cell* c) {
    uint8_t t = cell::type(c);
    return t != type_none && !(t == type_logic && c->w1 == 0);
}

// The checked test: the plain test, except that a block that gave no value
// is an error rather than a silent true.
inline bool truthy_checked(const Cell* c) {
    if (cell::type(c) == type_unset) errors::raise_script(err::script::no_return);
    return truthy(c);
}

// ---- Loop frames ----

// A loop's frame: break and continue stop at it, and its cell 0 holds the
// body's last value or the value a break leaves.
class LoopFrame {
public:
    LoopFrame() {
        stack::push_loop_frame(&runtime_symbols::words[runtime_symbols::word_body]);
        frame_ = stack::current_frame();
        base_ = stack::s.args;
        cell::make_unset(stack::push_cell());
    }
    LoopFrame(const LoopFrame&) = delete;
    LoopFrame& operator=(const LoopFrame&) = delete;

    Cell* result() const { return base_; }

    // Evaluates the block into the frame's cell 0. Answers 0 when it ran to
    // its end, else sys::code_break or sys::code_continue (cleared); every
    // other code goes on to the next catch point.
    uint32_t run(const Cell* block) {
        // The frame holds only its result: the body runs in it directly.
        uint32_t code = errors::catch_codes(sys::catch_loop, [&] { eval::eval_in_current_frame(block); });
        return finish(code);
    }
    uint32_t run(eval::RepeatedBlock& block) {
        uint32_t code = errors::catch_codes(sys::catch_loop, [&] { block.run(); });
        return finish(code);
    }
    // The same through the block's compiled form; `again` after its first run.
    uint32_t run_compiled(const Cell* block, bool again) {
        uint32_t code =
            errors::catch_codes(sys::catch_loop, [&] { eval::eval_in_current_frame_compiled(block, again); });
        return finish(code);
    }

    // The rest of a block a compiled loop handed over at `position`.
    uint32_t run_rest(const Cell* block, int32_t position) {
        uint32_t code =
            errors::catch_codes(sys::catch_loop, [&] { eval::eval_rest_in_current_frame(block, position); });
        return finish(code);
    }

private:
    uint32_t finish(uint32_t code) {
        if (code == 0) return 0;
        if (code != sys::code_break && code != sys::code_continue) sys::rethrow();
        sys::clear_thrown();
        // Guards of the C++ frames the exit crossed may have put the tops
        // back above this frame; the unwinder left the value in cell 0.
        stack::s.calls_top = frame_ + 1;
        stack::s.args = base_;
        stack::s.args_top = base_ + 1;
        return code;
    }

public:
    // Pops the frame; its cell 0 becomes the native's result.
    void close() {
        stack::pop_frame_return();
        stack::keep_result_only();
    }

    // Pops the frame and drops its value (before raising from the native).
    void discard() {
        stack::pop_frame();
        stack::keep_result_only();
    }

private:
    stack::Frame* frame_;
    Cell* base_;
};

// ---- Loop steps ----

// A float! count becomes an integer! by truncation toward zero; beyond the
// 32-bit range it stops at the limit (NaN counts as 0).
void normalize_count_arg(Cell* count) {
    if (cell::type(count) != type_float) return;
    double d = std::trunc(cell::get_double(count));
    int32_t n = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
    cell::make_integer(count, n);
}

// Whether the series has an element at its index.
int32_t walk_length(const Cell* series);
inline bool has_element(const Cell* series) { return int32_t(series->w1) < walk_length(series); }

// The element at buffer index `at` of the series (none beyond its tail): a
// cell as it stands in a block, else what pick gives.
void element_at(const Cell* series, int32_t at, Cell* out) {
    if (is_any_block_type(cell::type(series))) {
        if (at < block_actions::buffer_length(series->w2)) *out = *block_actions::cell_at(series->w2, at);
        else cell::make_none(out);
        return;
    }
    Cell position = *series;
    position.w1 = uint32_t(at);
    Cell one{};
    cell::make_integer(&one, 1);
    actions::lookup<actions::slot_pick>(&position)(&position, &one, 1, out);
}

// Sets a loop word. A word of no context has nowhere to keep the value.
// A word that already names its slot in a context without change
// notification is stored into directly: this runs once per iteration.
// put(slot) writes the value into the slot; value is read only where the
// general setter takes it.
template <class Put>
[[gnu::always_inline]] inline void set_word_with(Cell* word, const Cell* value, Put put) {
    const uint32_t ctx = word->w1;
    if (ctx == 0) errors::raise_script(err::script::not_defined, word);
    const Cell* c = context::context_cell(ctx);
    if (!context::notifies(ctx) && int32_t(word->w3) >= 0 && cell::context_values(c) != 0) {
        // Values kept in a series of their own are reached as value_slot
        // reaches them, without its calls: this runs once per iteration.
        if (!context::is_stack_cell(c)) {
            put(series::cells_mut_untracked(cell::context_values(c)) + int32_t(word->w3));
            return;
        }
        put(context::word_value_address(word, ctx));
        return;
    }
    context::set_word_value(word, value);
}

void set_word(Cell* word, const Cell* value) {
    set_word_with(word, value, [value](Cell* slot) { *slot = *value; });
}

// Elements a loop walks: an image's pixels, else the buffer's elements.
int32_t walk_length(const Cell* series) {
    if (cell::type(series) == type_image) return image::pixel_count(series);
    return series_actions::buffer_length(series);
}

// foreach with one word: sets it to the element at the index and moves on.
bool foreach_step_single(Cell* series, Cell* word) {
    int32_t index = int32_t(series->w1);
    if (index >= walk_length(series)) return false;
    Cell value{};
    element_at(series, index, &value);
    series->w1 = uint32_t(index + 1);
    set_word(word, &value);
    return true;
}

// foreach with a block of n words: sets them to the n elements from the
// index (none past the tail) and moves on by n. The words are checked on
// every step, all of them before any is set: the body may change their
// block.
Cell loop_word(const Cell* words, int32_t i) {
    int32_t at = int32_t(words->w1) + i;
    if (at >= block_actions::buffer_length(words->w2)) errors::raise_script(err::script::invalid_arg, words);
    Cell w = *block_actions::cell_at(words->w2, at);
    uint8_t t = cell::type(&w);
    if (!is_any_word_type(t)) errors::raise_script(err::script::invalid_arg, &w);
    return w;
}

bool foreach_step(Cell* series, const Cell* words, int32_t n) {
    int32_t index = int32_t(series->w1);
    if (n < 1 || index >= walk_length(series)) return false;
    if (cell::type(series) == type_map) {
        if (n != 2) errors::raise_script(err::script::invalid_arg, words);
        return map_type::foreach_step(series, words, n, set_word);
    }
    for (int32_t i = 0; i < n; i++) loop_word(words, i);
    for (int32_t i = 0; i < n; i++) {
        // Setting a word may allocate: the buffers are read afresh each time.
        gc::Local value(Cell{});
        element_at(series, index + i, &value);
        Cell w = loop_word(words, i);
        set_word(&w, &value);
    }
    series->w1 = uint32_t(index + n);
    return true;
}

// After a remove-each body: a true value removes the n elements the step
// just walked past; the series copy takes the index remove gives back.
void remove_each_step(Cell* series, int32_t n, const Cell* result) {
    if (!truthy(result)) return;
    int32_t index = int32_t(series->w1) - n;
    series->w1 = uint32_t(index < 0 ? 0 : index);
    if (cell::type(series) == type_image) {
        // What remove itself says of an image, named as its own call names it.
        Cell action = actions::word(actions::slot_remove), parameter = context::load_word("series");
        Cell datatype_value = {type_datatype, type_image, 0, 0};
        errors::raise(err::script::expect_arg, &action, &datatype_value, &parameter);
    }
    Cell part{};
    cell::make_integer(&part, n);
    actions::lookup<actions::slot_remove>(series)(series, n > 1 ? &part : nullptr, nullptr, series);
}

// ---- Conditionals ----

// Evaluates the chosen block in the conditional's own frame: its arguments
// are done with once the block's cell is held aside, so the frame serves
// the branch and its result slot takes the branch's value.
void run_branch(const Cell* block) {
    gc::Local b(*block);
    eval::eval_in_current_frame(&b);
}

void if_native(const int32_t*) {
    if (truthy(stack::arg(0))) run_branch(stack::arg(1));
    else cell::make_none(stack::arg(0));
}

void unless_native(const int32_t*) {
    if (!truthy(stack::arg(0))) run_branch(stack::arg(1));
    else cell::make_none(stack::arg(0));
}

void either_native(const int32_t*) { run_branch(stack::arg(truthy_checked(stack::arg(0)) ? 1 : 2)); }

// any and all: one expression at a time into the result slot; the block
// stays in a cell of the frame above it.
template <bool StopWhenTrue>
void any_all(const int32_t*) {
    Cell* block = stack::push_copy(stack::arg(0));
    int32_t position = int32_t(block->w1);
    bool evaluated = false;
    while (position < block_actions::buffer_length(block->w2)) {
        position = eval::eval_next(block, position, block_actions::buffer_length(block->w2), false);
        evaluated = true;
        if (truthy(stack::arg(0)) == StopWhenTrue) {
            if (!StopWhenTrue) cell::make_none(stack::arg(0));
            stack::keep_result_only();
            return;
        }
    }
    if (StopWhenTrue || !evaluated) cell::make_none(stack::arg(0));
    stack::keep_result_only();
}

// The block that follows a match at position i, or null when none does.
const Cell* block_after(const Cell* cases, int32_t i) {
    const uint32_t node = cell::series_node(cases);
    for (int32_t j = i + 1; j < block_actions::buffer_length(node); j++) {
        const Cell* c = block_actions::cell_at(node, j);
        if (cell::type(c) == type_block) return c;
    }
    return nullptr;
}

// Whether switch can settle an equal of this type without the comparison
// action: words (all of them compare by their case-folded symbol, whatever
// the sigil), integers and logic by their value, a datatype by the type it
// names, none by its type. The answers are those of the word, integer,
// logic and datatype comparisons.
inline bool switch_compares_inline(uint8_t type) {
    return is_all_word_type(type) || type == type_integer || type == type_logic || type == type_none ||
           type == type_datatype;
}

inline bool same_inline(const Cell* value, const Cell* candidate, uint8_t type) {
    switch (type) {
        case type_none: return true;
        case type_logic: return cell::logic_value(value) == cell::logic_value(candidate);
        case type_integer: return cell::get_integer(value) == cell::get_integer(candidate);
        case type_datatype: return value->w1 == candidate->w1;
        default: return false;
    }
}

// Finds the matching case without allocating, so the block's buffer is read
// in place. Answers the index of the match, or -1.
int32_t switch_find_inline(const Cell* value, const Cell* cases) {
    const uint8_t type = cell::type(value);
    const uint32_t node = cell::series_node(cases);
    const int32_t end = block_actions::buffer_length(node);
    const Cell* cells = block_actions::cell_at(node, 0);
    if (is_all_word_type(type)) {
        const int32_t symbol = symbols::resolve(cell::word_symbol(value));
        for (int32_t i = cell::series_index(cases); i < end; i++)
            if (cell::type(cells + i) == type && symbols::resolve(cell::word_symbol(cells + i)) == symbol) return i;
    } else {
        for (int32_t i = cell::series_index(cases); i < end; i++)
            if (cell::type(cells + i) == type && same_inline(value, cells + i, type)) return i;
    }
    return -1;
}

void switch_native(const int32_t* refinements) {
    Cell* const value = stack::arg(0);
    Cell* const cases = stack::arg(1);
    const uint8_t type = cell::type(value);
    if (switch_compares_inline(type)) {
        int32_t i = switch_find_inline(value, cases);
        if (const Cell* block = i < 0 ? nullptr : block_after(cases, i)) {
            gc::Local chosen(*block);
            eval::eval_block(&chosen, true);
            return;
        }
    } else if (type != type_block) {
        const uint32_t node = cell::series_node(cases);
        gc::Local candidate({type_none, 0, 0, 0});
        // Comparing may allocate: the buffer is read afresh at every step.
        for (int32_t i = cell::series_index(cases); i < block_actions::buffer_length(node); i++) {
            if (cell::type(block_actions::cell_at(node, i)) != type) continue;
            candidate = *block_actions::cell_at(node, i);
            if (!actions::compare(value, &candidate, actions::op_equal)) continue;
            if (const Cell* block = block_after(cases, i)) {
                candidate = *block;
                eval::eval_block(&candidate, true);
                return;
            }
            break;  // a match with no block after it matches nothing
        }
    }
    if (used(refinements, refine::switch_::default_))
        eval::eval_block(stack::arg(refinements[refine::switch_::default_]), true);
    else cell::make_none(stack::arg(0));
}

void case_native(const int32_t* refinements) {
    const bool all = used(refinements, refine::case_::all);
    Cell* const cases = stack::arg(0);
    int32_t position = int32_t(cases->w1);
    if (position >= block_actions::buffer_length(cases->w2)) {
        cell::make_none(stack::arg(0));
        return;
    }
    stack::push_native_frame(&runtime_symbols::words[runtime_symbols::word_anon]);
    Cell* const slot = stack::s.args;
    cell::make_unset(stack::push_cell());
    bool taken = false;
    while (position < block_actions::buffer_length(cases->w2)) {
        if (all) taken = false;
        position = eval::eval_next(cases, position, block_actions::buffer_length(cases->w2), false);
        if (position >= block_actions::buffer_length(cases->w2))
            errors::raise_script(err::script::need_value, &runtime_symbols::global_words[runtime_symbols::global_case]);
        if (!truthy_checked(slot)) {
            position++;
            continue;
        }
        Cell branch = *block_actions::cell_at(cases->w2, position);
        if (cell::type(&branch) == type_block) {
            position++;
            eval::eval_block(&branch, true);
        } else {
            position = eval::eval_next(cases, position, block_actions::buffer_length(cases->w2), false);
        }
        if (!all) {
            stack::pop_frame_return();
            stack::keep_result_only();
            return;
        }
        taken = true;
    }
    if (!taken) cell::make_none(slot);
    stack::pop_frame_return();
    stack::keep_result_only();
}

// ---- Loops ----

void while_native(const int32_t*) {
    Cell* const cond = stack::arg(0);
    Cell* const body = stack::arg(1);
    LoopFrame loop;
    // Iterations run compiled as a whole while both blocks are computed
    // steps; once the walk has had to take over, block by block.
    bool whole = true;
    for (bool again = false;; again = true) {
        eval::LoopStop stop{eval::LoopStop::not_run, 0};
        if (whole) {
            stop = eval::run_while_compiled(cond, body, loop.result(), again);
            // Tried once forms could exist (the second run); one that did
            // not start will not start later.
            if (stop.kind != eval::LoopStop::not_run || again) whole = false;
        }
        if (stop.kind != eval::LoopStop::in_body) {
            if (stop.kind != eval::LoopStop::condition_done) {
                uint32_t code = stop.kind == eval::LoopStop::in_condition ? loop.run_rest(cond, stop.position)
                                                                          : loop.run_compiled(cond, again);
                if (code != 0) {
                    loop.discard();
                    errors::raise(err::throw_::while_cond);
                }
            }
            if (!truthy_checked(loop.result())) break;
        }
        uint32_t code = stop.kind == eval::LoopStop::in_body ? loop.run_rest(body, stop.position)
                                                             : loop.run_compiled(body, again);
        if (code == sys::code_break) break;
    }
    cell::make_unset(loop.result());
    loop.close();
}

void until_native(const int32_t*) {
    Cell* const body = stack::arg(0);
    LoopFrame loop;
    eval::RepeatedBlock repeated(body);
    for (;;) {
        uint32_t code = loop.run(repeated);
        if (code == sys::code_break) break;
        if (code == sys::code_continue) continue;
        if (truthy_checked(loop.result())) break;
    }
    loop.close();
}

void loop_native(const int32_t*) {
    normalize_count_arg(stack::arg(0));
    const int32_t count = cell::get_integer(stack::arg(0));
    Cell* const body = stack::arg(1);
    if (count < 1) {
        cell::make_none(stack::arg(0));
        return;
    }
    LoopFrame loop;
    eval::RepeatedBlock repeated(body);
    for (int32_t i = 0; i < count; i++)
        if (loop.run(repeated) == sys::code_break) break;
    loop.close();
}

void repeat_native(const int32_t*) {
    Cell* const word = stack::arg(0);
    normalize_count_arg(stack::arg(1));
    const int32_t count = cell::get_integer(stack::arg(1));
    Cell* const body = stack::arg(2);
    if (count < 1) {
        cell::make_none(stack::arg(0));
        return;
    }
    LoopFrame loop;
    eval::RepeatedBlock repeated(body);
    Cell counter{};
    for (int64_t i = 1; i <= count; i++) {
        cell::make_integer(&counter, int32_t(i));
        // The counter's cell made whole and stored at once: copied from
        // `counter`, it was read by one wide load right after the narrow
        // stores that made it, and every step stalled there.
        set_word_with(word, &counter, [i](Cell* slot) { cell::store_whole_integer(slot, int32_t(i)); });
        if (loop.run(repeated) == sys::code_break) break;
    }
    loop.close();
}

void forever_native(const int32_t*) {
    Cell* const body = stack::arg(0);
    LoopFrame loop;
    eval::RepeatedBlock repeated(body);
    while (loop.run(repeated) != sys::code_break) {
    }
    loop.close();
}

void foreach_native(const int32_t*) {
    Cell* const words = stack::arg(0);
    Cell* const body = stack::arg(2);
    Cell* const series = stack::push_copy(stack::arg(1));
    Cell* const word = stack::push_copy(words);
    const bool single = cell::type(word) != type_block;
    int32_t n = 1;
    if (single) {
        if (cell::type(series) == type_map) errors::raise_script(err::script::invalid_arg, word);
    } else {
        n = block_actions::length_from_head(word);
        if (n < 1) errors::raise_script(err::script::invalid_arg, word);
    }
    LoopFrame loop;
    // A body of computed steps alone (a sum into a local, say), over a
    // block with one plain word, runs its steps without a call from its
    // second element until a guard fails; other bodies run through their
    // trees, which take calls faster than the steps hand them to the walk,
    // kept from one step to the next as loop keeps them.
    eval::RepeatedBlock repeated(body);
    bool whole = single;
    for (bool again = false;; again = true) {
        if (whole && again) {
            whole = false;
            eval::LoopStop stop = eval::run_foreach_compiled(series, word, body, loop.result(), true);
            if (stop.kind == eval::LoopStop::finished) break;
            if (stop.kind == eval::LoopStop::in_body) {
                if (loop.run_rest(body, stop.position) == sys::code_break) break;
                continue;
            }
        }
        bool stepped = single ? foreach_step_single(series, word) : foreach_step(series, word, n);
        if (!stepped || loop.run(repeated) == sys::code_break) break;
    }
    loop.close();
}

void forall_native(const int32_t*) {
    Cell* const word = stack::arg(0);
    Cell* const body = stack::arg(1);
    Cell* const start = stack::push_cell();
    *start = word::value_of(word);
    if (!is_series_type(cell::type(start))) {
        const stack::Frame* self = stack::current_frame();
        Cell name = {type_word, 0, uint32_t(self->symbol), uint32_t(-1)};
        Cell type = {type_datatype, cell::type(start), 0, 0};
        Cell parameter = context::load_word("word");
        errors::raise_script(err::script::expect_arg, &name, &type, &parameter);
    }
    LoopFrame loop;
    bool at_end = !has_element(start);
    while (!at_end) {
        if (loop.run(body) == sys::code_break) {
            loop.close();
            return;  // the word stays where the break left it
        }
        Cell* now = word::value_address(word);
        if (!is_series_type(cell::type(now)) || now->w2 != start->w2) {
            Cell changed = *now;
            errors::raise_script(err::script::bad_loop_series, &changed);
        }
        if (cell::type(now) == type_image) {
            if (has_element(now)) now->w1++;
            at_end = !has_element(now);
        } else {
            at_end = series_actions::advance_head(now, 1);
        }
    }
    set_word(word, start);
    loop.close();
}

// ---- remove-each over a block, linear ----
//
// Removing each element as its verdict comes moves the rest of the block
// every time: quadratic. When nothing the body does can read the block, the
// kept elements are instead copied down behind the walk and the gap they
// leave is closed once, at the end (or when the loop is left any other
// way): no one can tell the difference. A body can read the block only
// through a word, a path, a function of its own or a native that looks
// words up or runs code it is handed, so a body made of the loop's words,
// literal data, and natives, actions and operators that work on their
// arguments alone (and nested blocks of the same) qualifies; any other body
// removes as it goes. An element that could hold the block (a block, an
// object ...) closes the gap before the body sees it.

// The series remove-each compacts: lists of cells, and those whose
// elements are plain data (characters, bytes, numbers).
bool compactable_type(uint8_t t) {
    switch (t) {
        case type_block: case type_paren: case type_hash: case type_vector: case type_binary: case type_string:
        case type_file: case type_url: case type_tag: case type_email:
            return true;
        default:
            return false;
    }
}

bool body_cannot_read(const Cell* series, const Cell* words, const Cell* body) {
    uint8_t t = cell::type(series);
    if (!compactable_type(t) || ownership::series_may_have_owner(series) || trace::running()) return false;
    // A hash! whose index stands for another buffer is left to remove.
    if (t == type_hash && (!cell::hash_table(series) ||
                           hashtable::record(cell::hash_table(series))->keys != cell::series_node(series)))
        return false;
    code_reach::Check check;
    check.walked = cell::series_node(series);
    auto add_word = [&](const Cell* w) {
        if (!is_any_word_type(cell::type(w)) || !cell::word_context(w) || cell::word_index(w) < 0) return false;
        if (context::notifies(cell::word_context(w))) return false;  // setting it runs a handler
        check.loop_words.push_back(*w);
        return true;
    };
    if (cell::type(words) == type_block) {
        int32_t length = block_actions::buffer_length(cell::series_node(words));
        for (int32_t i = cell::series_index(words); i < length; i++)
            if (!add_word(block_actions::cell_at(cell::series_node(words), i))) return false;
    } else if (!add_word(words)) {
        return false;
    }
    return check.block_ok(cell::series_node(body));
}

// The walk's kept elements lie at [0, kept); the step being judged starts at
// `step`; between them lies what was removed. Closing the gap makes the
// series what removing as the walk went would have made it. A hash!'s index
// is stale while a gap is open (nothing can read it then) and is made again
// when the gap closes.
struct Compaction {
    uint32_t node;
    uint32_t table;  // the hash!'s index, or 0
    int32_t kept;
    int32_t step;
    int32_t close() {
        SeriesBuffer* b = nodes::buffer(node);
        uint32_t unit = b->unit() ? b->unit() : 1;
        int32_t length = int32_t((b->tail - b->head) / unit);
        // The last step of several words may reach past the tail.
        int32_t gap = std::min(step, length) - kept;
        if (gap > 0) {
            series::close_gap(b, kept, kept + gap);
            if (table) hashtable::rebuild(table, length - gap);
        }
        step = kept;
        return gap;
    }
};

// Whether the body could reach the series through an element it is given.
bool holds_nothing(const Cell* series, int32_t from, int32_t n) {
    if (!is_any_block_type(cell::type(series))) return true;
    int32_t length = block_actions::buffer_length(cell::series_node(series));
    for (int32_t i = from; i < from + n && i < length; i++)
        if (!code_reach::inert_type(cell::type(block_actions::cell_at(cell::series_node(series), i)))) return false;
    return true;
}

void remove_each_compacting(Cell* series, Cell* word, bool single, int32_t n, const Cell* body) {
    SeriesBuffer* b = nodes::buffer(cell::series_node(series));
    const uint32_t unit = b->unit() ? b->unit() : 1;
    const int32_t length = int32_t((b->tail - b->head) / unit);
    if (cell::series_index(series) > length) cell::set_series_index(series, length);
    uint32_t table = cell::type(series) == type_hash ? cell::hash_table(series) : 0;
    Compaction c{cell::series_node(series), table, cell::series_index(series), cell::series_index(series)};
    struct CloseOnExit {
        Compaction& c;
        ~CloseOnExit() {
            // Left by an error: the index may find no memory to be made
            // again in; it is then marked stale, made again at its next
            // search, rather than let a second error out of here.
            try {
                c.close();
            } catch (...) {
                if (c.table) hashtable::record(c.table)->stamp = uint32_t(gc::state.collections) + 1 + (1u << 31);
            }
        }
    } close_on_exit{c};
    LoopFrame loop;
    for (;;) {
        c.step = cell::series_index(series);
        bool stepped = single ? foreach_step_single(series, word) : foreach_step(series, word, n);
        if (!stepped) break;
        if (c.step > c.kept && !holds_nothing(series, c.step, n))
            cell::set_series_index(series, cell::series_index(series) - c.close());
        uint32_t code = loop.run(body);
        if (code == sys::code_break) break;
        SeriesBuffer* now = nodes::buffer(c.node);
        int32_t walked = std::min(c.step + n, int32_t((now->tail - now->head) / unit)) - c.step;
        if (code == 0 && truthy(loop.result())) continue;  // removed: it stays in the gap
        if (c.kept != c.step) {
            series::note_change(now);
            std::memmove(now->head_ptr() + size_t(c.kept) * unit, now->head_ptr() + size_t(c.step) * unit,
                         size_t(walked) * unit);
        }
        c.kept += walked;
    }
    loop.close();
    c.close();
}

void remove_each_native(const int32_t*) {
    Cell* const body = stack::arg(2);
    Cell* const series = stack::push_copy(stack::arg(1));
    Cell* const word = stack::push_copy(stack::arg(0));
    const bool single = cell::type(word) != type_block;
    int32_t n = 1;
    if (!single) {
        n = block_actions::length_from_head(word);
        if (n < 1) errors::raise_script(err::script::invalid_arg, word);
    }
    // The compacting walk edits the text in place, past remove's check.
    text_literal::EditGuard guard(series);
    if (body_cannot_read(series, word, body)) {
        remove_each_compacting(series, word, single, n, body);
        guard.check();
        *stack::arg(0) = *stack::arg(1);
        return;
    }
    // An image is walked pixel by pixel like foreach walks it; its remove
    // refuses it, so the error comes only when the body asks for a removal.
    LoopFrame loop;
    for (;;) {
        bool stepped = single ? foreach_step_single(series, word) : foreach_step(series, word, n);
        if (!stepped) break;
        uint32_t code = loop.run(body);
        if (code == sys::code_break) break;
        // A continue leaves its values in place: it gave no verdict.
        if (code == 0) remove_each_step(series, n, loop.result());
    }
    loop.close();
    guard.check();
    *stack::arg(0) = *stack::arg(1);
}

}  // namespace

int32_t conditional_of(void (*code)(const int32_t*)) {
    return code == if_native ? 1 : code == unless_native ? 2 : code == either_native ? 3 : 0;
}

void register_control_natives() {
    set_native(native::if_, if_native);
    set_native(native::unless, unless_native);
    set_native(native::either, either_native);
    set_native(native::any, any_all<true>);
    set_native(native::all, any_all<false>);
    set_native(native::while_, while_native);
    set_native(native::until, until_native);
    set_native(native::loop, loop_native);
    set_native(native::repeat, repeat_native);
    set_native(native::forever, forever_native);
    set_native(native::foreach, foreach_native);
    set_native(native::forall, forall_native);
    set_native(native::remove_each, remove_each_native);
    set_native(native::switch_, switch_native);
    set_native(native::case_, case_native);
}

}  // namespace vum::natives
