/*
 * Implements the function! and routine! datatypes: the handler rows they register (make, reflect,
 * form, mold, compare), the checks a spec must pass, and the building of function and routine
 * values on the value stack. Making a function runs check_spec, then push, which allocates the
 * info block, makes or takes the context, and stores a bound deep copy of the body; make_function
 * first runs collect_locals to produce a rewritten spec. Routines name their code by entry number
 * in a process-wide table that register_routine fills, and routines::push refuses any number the
 * table does not hold. The compiled switch is shared state read by function::push: while it is on,
 * each function pushed gets the compiled mark, and so does each block of its body copy.
 */
#include "datatypes/function.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/system-throw.h"
#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/runtime-symbols.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"

namespace vum {

namespace {

using namespace actions;

// A none! cell with all payload words zero. It fills look-ahead past a series' end, empty body
// slots and local slots.
constexpr Cell none_cell = {type_none, 0, 0, 0};

// Element count of a series node, cast to int32 so loops can compare it signed against positions
// taken from w1.
int32_t count_of(uint32_t node) { return int32_t(nodes::buffer(node)->count()); }
Cell cell_at(uint32_t node, int32_t i) { return series::cells_head(node)[i]; }
uint8_t type_at(uint32_t node, int32_t i) { return cell::type(series::cells_head(node) + i); }

// The name test used throughout: the symbol in w2 resolved to its canonical form, so spellings
// that resolve alike match.
int32_t canonical(const Cell* word) { return symbols::resolve(int32_t(word->w2)); }
// Interning may allocate: callers take these before holding any address.
int32_t canonical_of(const char* text) { return symbols::resolve(symbols::make(text)); }

bool is_argument_word(uint8_t t) { return t == type_word || t == type_lit_word || t == type_get_word; }

// put appends text within a form/mold limit and returns the limit left; used_up says when that
// limit is spent, so a molder can stop early.
int32_t put(uint32_t buffer, const char* text, const Cell* arg, int32_t limit) {
    return string::put_limited(buffer, text, arg, limit);
}

bool used_up(const Cell* arg, int32_t limit) { return string::limit_used(arg, limit); }

// Cell index of a value's info block, whose node is held in w3.
Cell info_cell(const Cell* value, int32_t index) { return cell_at(value->w3, index); }

// A new series of n unset cells.
uint32_t unset_block(int32_t n) {
    // The new series starts empty, and each alloc_tail_cell appends one unset cell, so the result
    // holds exactly n cells.
    uint32_t node = memory::alloc_cells(n);
    for (int32_t i = 0; i < n; i++) cell::make_unset(series::alloc_tail_cell(node));
    return node;
}

// The spec as stored: from index 0, copied when the given block starts past
// its head.
Cell stored_spec(const Cell* spec) {
    Cell s = *spec;
    // A spec already at its head is returned as is, sharing its series with the caller.
    if (s.w1 == 0) return s;
    // Clamped at 0 for a position past the tail: with count 3 and position 5, n is 0 and a fresh
    // empty block is stored.
    int32_t n = std::max(count_of(s.w2) - int32_t(s.w1), 0);
    uint32_t node = n > 0 ? series::copy_part(s.w2, int32_t(s.w1), n) : memory::alloc_cells(1);
    return {type_block, 0, node, 0};
}

// ---- Handlers ----

void function_make(const Cell*, const Cell* spec, int32_t, Cell* result) {
    gc::Local argument(*spec);
    if (cell::type(&argument) != type_block || series::length_from_head(&argument) < 2)
        errors::raise(err::script::bad_func_def, &argument);
    // The spec and body are the first two cells from the argument's position, as in make function!
    // [[a] [a + 1]]. They are protected because check_spec and push allocate and may run a
    // collection.
    Cell parts[2] = {cell_at(argument.w2, int32_t(argument.w1)), cell_at(argument.w2, int32_t(argument.w1) + 1)};
    gc::Protect keep_parts(parts, 2);
    if (cell::type(&parts[0]) != type_block || cell::type(&parts[1]) != type_block)
        errors::raise(err::script::bad_func_def, &argument);
    uint32_t flags = function::check_spec(&parts[0]);
    // push leaves the new value on the value stack; it is copied into result and dropped, so the
    // stack ends as it began.
    function::push(&parts[0], &parts[1], 0, 0, 0, flags);
    *result = *stack::top_cell();
    stack::drop(1);
}

void function_reflect(const Cell* value, int32_t field_symbol, Cell* result) {
    gc::Local v(*value);
    int32_t field = symbols::resolve(field_symbol);
    // Field names are interned and compared canonically. A routine's spec comes back as a deep
    // copy from copy_code_spec; a function's spec comes back as a block on its stored series
    // itself.
    if (field == canonical_of("spec")) {
        if (cell::type(&v) == type_routine) function::copy_code_spec(cell::function_spec(&v), result);
        else *result = {type_block, 0, v.w2, 0};
        return;
    }
    if (field == canonical_of("body")) {
        *result = info_cell(&v, function::info_body);
        return;
    }
    // A copy of the context's word list with each copy given the function's context in w1 and its
    // own position in w3: for spec [a b], a carries 0 and b carries 1.
    if (field == canonical_of("words")) {
        uint32_t ctx = v.w1;
        int32_t n = context::word_count(ctx);
        // A context without words still yields a fresh, empty block.
        uint32_t node = n > 0 ? series::copy_part(context::words_node(ctx), 0, n) : memory::alloc_cells(1);
        Cell* w = series::cells_mut_untracked(node);  // the fresh copy
        for (int32_t i = 0; i < n; i++) {
            w[i].w1 = ctx;
            w[i].w3 = uint32_t(i);
        }
        *result = {type_block, 0, node, 0};
        return;
    }
    // Any field other than spec, body and words raises not-done.
    errors::raise_not_done();
}

int32_t function_form(const Cell*, uint32_t buffer, const Cell* arg, int32_t limit) {
    return put(buffer, "?function?", arg, limit);
}

int32_t routine_form(const Cell*, uint32_t buffer, const Cell* arg, int32_t limit) {
    return put(buffer, "?routine?", arg, limit);
}

// "func " or "routine ", the spec, then the body: a block follows the
// spec's bracket directly, anything else after a space.
int32_t mold_with(const char* prefix, const Cell* value, uint32_t buffer, bool all, bool flat, const Cell* arg,
                  int32_t limit, int32_t indent) {
    // The value is copied to a local and the buffer node protected, because each put and call_mold
    // may allocate.
    gc::Local v(*value);
    gc::ProtectNode keep_buffer(&buffer);
    limit = put(buffer, prefix, arg, limit);
    if (used_up(arg, limit)) return limit;
    gc::Local spec({type_block, 0, v.w2, 0});
    limit = call_mold(&spec, buffer, false, all, flat, arg != nullptr, limit, indent);
    if (used_up(arg, limit)) return limit;
    gc::Local body(info_cell(&v, function::info_body));
    // For func [a] [a] the text is "func [a][a]": a block body follows the spec's bracket at once,
    // while a routine's none body gives "routine [...] none".
    if (cell::type(&body) != type_block) {
        limit = put(buffer, " ", arg, limit);
        if (used_up(arg, limit)) return limit;
    }
    return call_mold(&body, buffer, false, all, flat, arg != nullptr, limit, indent);
}

int32_t function_mold(const Cell* value, uint32_t buffer, bool, bool all, bool flat, const Cell* arg, int32_t limit,
                      int32_t indent) {
    return mold_with("func ", value, buffer, all, flat, arg, limit, indent);
}

int32_t routine_mold(const Cell* value, uint32_t buffer, bool, bool all, bool flat, const Cell* arg, int32_t limit,
                     int32_t indent) {
    return mold_with("routine ", value, buffer, all, flat, arg, limit, indent);
}

// Only the codes from op_equal to op_strict_equal, from op_sort to op_same, and op_find can
// compare functions; other codes give not_comparable.
bool is_sameness_op(int32_t op) {
    return (op >= op_equal && op <= op_strict_equal) || (op >= op_sort && op <= op_same) || op == op_find;
}

// Two function values are the same function when they share the info block:
// copies of one value do, separately made ones never do.
int32_t function_compare(const Cell* a, const Cell* b, int32_t op) {
    // A function! never compares with a routine!. Distinct info nodes are ordered by their numbers
    // read as signed integers, which gives sort a consistent order while the nodes live.
    if (cell::type(a) != cell::type(b) || !is_sameness_op(op)) return not_comparable;
    if (a->w3 == b->w3) return 0;
    return int32_t(a->w3) < int32_t(b->w3) ? -1 : 1;
}

// ---- Spec walking ----

Cell refinement_named(const char* text) { return {type_refinement, 0, uint32_t(symbols::make(text)), uint32_t(-1)}; }

}  // namespace

namespace function_type {

// function! registers with parent context! and its own handlers; routine! takes function!'s
// reflect handler, has its own form and mold, and shares function_compare.
void init() {
    Row f(type_function, "function!", type_context);
    f.set<slot_make>(function_make)
        .set<slot_reflect>(function_reflect)
        .set<slot_form>(function_form)
        .set<slot_mold>(function_mold)
        .set<slot_compare>(function_compare);
    datatype::register_type(f);

    Row r(type_routine, "routine!", type_function);
    r.inherit<slot_reflect>()
        .set<slot_form>(routine_form)
        .set<slot_mold>(routine_mold)
        .set<slot_compare>(function_compare);
    datatype::register_type(r);
}

}  // namespace function_type

namespace function {

// Always raises bad-func-def naming the given spec; it never returns to its caller.
[[noreturn]] void raise_bad_spec(const Cell* spec) { errors::raise(err::script::bad_func_def, spec); }

// Both names are interned before the loop, since interning may allocate. Other words are accepted
// and ignored: [trace catch] gives flag_trace. A non-word gives -1 so check_spec can raise naming
// the whole spec.
int32_t spec_attribute_flags(const Cell* attributes) {
    int32_t trace = canonical_of("trace");
    int32_t no_trace = canonical_of("no-trace");
    int32_t flags = 0;
    int32_t n = count_of(attributes->w2);
    for (int32_t i = int32_t(attributes->w1); i < n; i++) {
        Cell c = cell_at(attributes->w2, i);
        if (cell::type(&c) != type_word) return -1;
        if (canonical(&c) == trace) flags |= int32_t(cell::flag_trace);
        if (canonical(&c) == no_trace) flags |= int32_t(cell::flag_no_trace);
    }
    return flags;
}

void check_type_block(const Cell* types) {
    gc::Local t(*types);
    // A word entry is checked by its value, so [integer!] passes because integer! holds a
    // datatype; a word whose value is another word passes too.
    for (int32_t i = int32_t(t.w1); i < count_of(t.w2); i++) {
        gc::Local entry(cell_at(t.w2, i));
        Cell value = cell::type(&entry) == type_word ? word::value_of(&entry) : entry;
        uint8_t vt = cell::type(&value);
        if (vt != type_datatype && vt != type_typeset && vt != type_word)
            errors::raise(err::script::invalid_type_spec, &entry);
    }
}

void check_duplicate_words(const Cell* spec) {
    // Specs are short: the words seen so far are searched in a small array
    // (every function made at start-up passes here), in a set past it.
    constexpr size_t few = 32;
    int32_t first[few];
    size_t count = 0;
    std::unordered_set<int32_t> seen;
    auto is_new = [&](int32_t word) {
        if (count < few) {
            for (size_t k = 0; k < count; k++)
                if (first[k] == word) return false;
            first[count++] = word;
            return true;
        }
        // The 33rd distinct word seeds the set with the first 32, and the set answers from then
        // on.
        if (seen.empty()) seen.insert(first, first + few);
        return seen.insert(word).second;
    };
    for (int32_t i = int32_t(spec->w1); i < count_of(spec->w2); i++) {
        gc::Local c(cell_at(spec->w2, i));
        uint8_t t = cell::type(&c);
        // Argument words and refinements are checked, including plain words after /local;
        // set-words such as return: and strings are skipped. [a /b a] raises naming the second a.
        if (!is_argument_word(t) && t != type_refinement) continue;
        if (!is_new(canonical(&c))) errors::raise(err::script::dup_vars, &c);
    }
}

// From the spec's position: an optional attribute block first, then argument words each with an
// optional type block, doc strings anywhere, at most one return: with its block before /local,
// only /local after return:, and only plain words after /local.
uint32_t check_spec(const Cell* given) {
    gc::Local spec(*given);
    if (cell::type(&spec) != type_block) raise_bad_spec(&spec);
    const int32_t local = symbols::resolve(runtime_symbols::id(runtime_symbols::sym_local));
    const int32_t return_word = symbols::resolve(runtime_symbols::id(runtime_symbols::sym_return));
    const uint32_t node = spec.w2;
    const int32_t n = count_of(node);
    int32_t i = int32_t(spec.w1);
    uint32_t flags = 0;
    if (i < n && type_at(node, i) == type_block) {
        Cell attributes = cell_at(node, i);
        int32_t f = spec_attribute_flags(&attributes);
        if (f < 0) raise_bad_spec(&spec);
        flags = uint32_t(f);
        i++;
    }
    bool after_local = false;
    bool after_return = false;
    // Checking a type block reads word values and allocates nothing, so the
    // spec's length stays put; the cells are read afresh all the same.
    for (; i < n; i++) {
        Cell c = cell_at(node, i);
        uint8_t t = cell::type(&c);
        // At the spec's end next is none, so every look-ahead test fails there.
        uint8_t next = i + 1 < n ? type_at(node, i + 1) : uint8_t(type_none);
        bool has_next = i + 1 < n;
        if (is_argument_word(t)) {
            if (after_local && t != type_word) raise_bad_spec(&spec);
            if (after_return && !after_local) raise_bad_spec(&spec);
            // A doc string goes after the type block, never before it.
            if (has_next && next == type_string && i + 2 < n && type_at(node, i + 2) == type_block)
                raise_bad_spec(&spec);
            if (has_next && next == type_block) {
                Cell types = cell_at(node, i + 1);
                check_type_block(&types);
                // Skips the type block just checked, so it is not read as a spec entry.
                i++;
            }
        } else if (t == type_string) {
            continue;
        } else if (t == type_set_word) {
            // The only set-word allowed is return:, once, and before /local.
            if (canonical(&c) != return_word || after_return || after_local) raise_bad_spec(&spec);
            if (!has_next || next != type_block) raise_bad_spec(&spec);
            if (i + 2 < n) {
                uint8_t after = type_at(node, i + 2);
                // return: [integer!] may be followed only by a refinement or a doc string.
                if (after != type_refinement && after != type_string) raise_bad_spec(&spec);
            }
            after_return = true;
            i++;
        } else if (t == type_refinement) {
            if (canonical(&c) == local)
                after_local = true;
            else if (after_local || after_return)
                raise_bad_spec(&spec);
            // A refinement may be followed by an argument word, another refinement, return: or a
            // string; /x [integer!] raises, because a refinement takes no type block.
            if (has_next && !is_argument_word(next) && next != type_refinement && next != type_set_word &&
                next != type_string)
                raise_bad_spec(&spec);
        } else {
            raise_bad_spec(&spec);
        }
    }
    // Duplicates are checked last, over the same range from the spec's position.
    check_duplicate_words(&spec);
    return flags;
}

namespace {
// The process-wide switch read by push; set_making_compiled turns it on and off.
bool compiled_switch = false;

// Marks the blocks of a compiled function's body copy, nested ones too,
// with an explicit stack: bodies may nest deeper than the machine stack
// allows. Allocates nothing.
void mark_compiled_code(uint32_t body) {
    // A node is marked before its nested blocks are queued and a marked node is skipped, so shared
    // or cyclic blocks are visited once; hash blocks are neither marked nor entered.
    std::vector<uint32_t> pending{body};
    while (!pending.empty()) {
        SeriesBuffer* b = nodes::buffer(pending.back());
        pending.pop_back();
        if (b->flags & series_flags::compiled_code) continue;
        b->flags |= series_flags::compiled_code;
        const Cell* cells = reinterpret_cast<const Cell*>(b->head_ptr());
        for (uint32_t i = 0, n = b->count(); i < n; i++)
            if (is_any_block_but_hash_type(cell::type(cells + i))) pending.push_back(cells[i].w2);
    }
}
}  // namespace

void set_making_compiled(bool on) { compiled_switch = on; }
bool making_compiled() { return compiled_switch; }
bool is_compiled_code(uint32_t node) { return node && (nodes::buffer(node)->flags & series_flags::compiled_code); }

uint32_t push(const Cell* spec_in, const Cell* body_in, uint32_t ctx, int32_t code, uint32_t owner, uint32_t flags) {
    // The caller's flags gain the compiled mark while the switch is on.
    if (compiled_switch) flags |= cell::flag_compiled;
    gc::Local body(*body_in);
    gc::Local spec(stored_spec(spec_in));
    bool has_body = cell::type(&body) == type_block;
    // The body position is clamped to its tail: position 7 in a 4-cell block becomes 4.
    if (has_body) body.w1 = uint32_t(std::min(int32_t(body.w1), count_of(body.w2)));

    uint32_t info = unset_block(info_size);
    // The info block and context are protected by address from creation, and the value is on the
    // stack and in the context's owner cell before the body clone, which allocates, runs.
    gc::ProtectNode keep_info(&info);
    bool made_here = ctx == 0;
    if (made_here) ctx = context::make_from_block(&spec, true, false, context::kind_function);
    gc::ProtectNode keep_ctx(&ctx);

    // Of flags, only the trace, no-trace and compiled bits reach the header.
    Cell value = {uint32_t(type_function) | (flags & (cell::flag_trace | cell::flag_no_trace | cell::flag_compiled)),
                  ctx, spec.w2, info};
    stack::push_copy(&value);
    *context::owner_cell(ctx) = value;

    gc::Local copy(none_cell);
    if (has_body) {
        block_actions::clone(&body, true, true, &copy);
        // The copy is bound only to a context made here; with a given ctx it keeps the bindings it
        // had.
        if (made_here) context::bind_block(&copy, ctx, false);
        if (flags & cell::flag_compiled) mark_compiled_code(copy.w2);
    }
    Cell* cells = series::cells_mut_untracked(info);  // the function's fresh info record
    cells[info_body] = copy;
    // code and owner of 0 leave their info cells unset.
    if (code) cell::make_integer(&cells[info_code], code);
    if (owner) cell::make_integer(&cells[info_owner], int32_t(owner));
    return ctx;
}

void collect_locals(const Cell* spec_in, const Cell* body_in, Cell* result) {
    gc::Local spec(*spec_in);
    gc::Local body(*body_in);
    if (cell::type(&spec) != type_block) raise_bad_spec(&spec);
    const int32_t local = canonical_of("local");
    const int32_t extern_word = canonical_of("extern");
    const int32_t foreach = canonical_of("foreach");
    const int32_t remove_each = canonical_of("remove-each");
    const int32_t repeat = canonical_of("repeat");
    gc::Local out(none_cell);
    // out starts at the spec's position, so its index 0 is spec index w1, as the past_extern test
    // below assumes.
    block_actions::clone(&spec, false, false, &out);

    std::vector<int32_t> excluded;
    // The found words, retyped to word!. Their contexts stay reachable from
    // the spec and the body, which are protected.
    std::vector<Cell> found;
    // excluded is seeded with every name in the spec and grows with each local found, so each name
    // is added at most once.
    auto is_excluded = [&](int32_t k) { return std::find(excluded.begin(), excluded.end(), k) != excluded.end(); };
    auto name = [&](Cell w) {
        int32_t k = canonical(&w);
        if (is_excluded(k)) return;
        excluded.push_back(k);
        cell::set_type(&w, type_word);
        cell::clear_new_line(&w);
        found.push_back(w);
    };

    int32_t extern_at = -1;
    for (int32_t i = 0; i < count_of(out.w2); i++) {
        Cell c = cell_at(out.w2, i);
        if (cell::type(&c) == type_refinement && canonical(&c) == extern_word) {
            extern_at = i;
            break;
        }
    }

    // Everything the spec names is excluded; after /extern only names may
    // stand.
    std::vector<Cell> extern_locals;
    bool in_extern_locals = false;
    // With spec [a /extern b /local c] and body [b: 1 d: 2], extern_at is 1, c becomes a local, b
    // stays excluded, and the result is [a /local c d].
    for (int32_t i = int32_t(spec.w1); i < count_of(spec.w2); i++) {
        gc::Local c(cell_at(spec.w2, i));
        uint8_t t = cell::type(&c);
        bool past_extern = extern_at >= 0 && i - int32_t(spec.w1) > extern_at;
        if (is_argument_word(t) || t == type_set_word || t == type_refinement) {
            if (past_extern && in_extern_locals && is_argument_word(t)) extern_locals.push_back(c);
            if (past_extern && t == type_refinement && canonical(&c) == local) in_extern_locals = true;
            excluded.push_back(canonical(&c));
        } else if (t != type_block && t != type_string && extern_at >= 0) {
            errors::raise(err::script::bad_func_extern, &c);
        }
    }
    for (Cell& c : extern_locals) {
        cell::set_type(&c, type_word);
        cell::clear_new_line(&c);
        found.push_back(c);
    }
    // The cut drops /extern and everything after it; words from there return only through found.
    if (extern_at >= 0) block_actions::set_tail_at(&out, extern_at);

    // The body, blocks and parens included, walked without recursion and
    // each series once, so deep or cyclic nesting cannot exhaust the stack.
    if (cell::type(&body) == type_block || cell::type(&body) == type_paren) {
        struct Position {
            uint32_t node;
            int32_t index;
        };
        std::vector<Position> pending{{body.w2, int32_t(body.w1)}};
        // walked holds every series entered, so a block reachable twice or in a cycle is walked
        // once.
        std::unordered_set<uint32_t> walked{body.w2};
        while (!pending.empty()) {
            Position& p = pending.back();
            int32_t n = count_of(p.node);
            if (p.index >= n) {
                pending.pop_back();
                continue;
            }
            int32_t i = p.index++;
            uint32_t node = p.node;
            Cell c = cell_at(node, i);
            uint8_t t = cell::type(&c);
            Cell next = i + 1 < n ? cell_at(node, i + 1) : none_cell;
            uint8_t nt = cell::type(&next);
            // Set-words count at any depth. After foreach or remove-each, a word block names each
            // word in it, so foreach [k v] names k and v; a single word or set-word is named
            // directly.
            if (t == type_set_word) {
                name(c);
            } else if (t == type_word && (canonical(&c) == foreach || canonical(&c) == remove_each)) {
                if (nt == type_block) {
                    for (int32_t j = int32_t(next.w1); j < count_of(next.w2); j++) {
                        Cell w = cell_at(next.w2, j);
                        if (is_argument_word(cell::type(&w))) name(w);
                    }
                } else if (nt == type_word || nt == type_set_word) {
                    name(next);
                }
            } else if (t == type_word && canonical(&c) == repeat) {
                if (nt == type_word || nt == type_set_word) name(next);
            } else if ((t == type_block || t == type_paren) && walked.insert(c.w2).second) {
                pending.push_back({c.w2, int32_t(c.w1)});  // p is not used past this point
            }
        }
    }

    // A word spelled local is never collected, since it would name the refinement itself.
    found.erase(std::remove_if(found.begin(), found.end(), [&](const Cell& w) { return canonical(&w) == local; }),
                found.end());
    if (!found.empty()) {
        // /local is added only when the cut spec lacks one; the found words go at the tail, after
        // any words it already lists.
        bool has_local = false;
        for (int32_t i = 0; i < count_of(out.w2); i++) {
            Cell c = cell_at(out.w2, i);
            if (cell::type(&c) == type_refinement && canonical(&c) == local) has_local = true;
        }
        if (!has_local) {
            Cell refinement = refinement_named("local");
            *series::alloc_tail_cell(out.w2) = refinement;
        }
        for (const Cell& w : found) *series::alloc_tail_cell(out.w2) = w;
    }
    *result = out;
}

int32_t count_locals(uint32_t spec, int32_t start, bool strict) {
    // The spec node is protected because canonical_of may allocate.
    gc::ProtectNode keep(&spec);
    const int32_t local = canonical_of("local");
    int32_t n = count_of(spec);
    int32_t i = std::max(start, 0);
    for (; i < n; i++) {
        Cell c = cell_at(spec, i);
        if (cell::type(&c) == type_refinement && canonical(&c) == local) break;
    }
    // Only word! cells count after /local: spec [a /local x "s" y] from 0 gives 1 + 2 = 3.
    if (i >= n) return strict ? -1 : 0;
    int32_t count = 1;
    for (i++; i < n; i++)
        if (type_at(spec, i) == type_word) count++;
    return count;
}

// The counterpart of count_locals: for n 3 it pushes false, none, none.
void push_none_locals(int32_t n) {
    if (n <= 0) return;
    cell::make_logic(stack::push_cell(), false);
    for (int32_t i = 1; i < n; i++) *stack::push_cell() = none_cell;
}

void make_func(const Cell* spec_in, const Cell* body_in, Cell* result) {
    gc::Local spec(*spec_in);
    gc::Local body(*body_in);
    // A body that is not a block raises bad-func-def naming the body, not the spec.
    if (cell::type(&body) != type_block) raise_bad_spec(&body);
    uint32_t flags = check_spec(&spec);
    push(&spec, &body, 0, 0, 0, flags);
    *result = *stack::top_cell();
    stack::drop(1);
}

void copy_code_spec(uint32_t spec, Cell* result) {
    // The whole series from index 0 is copied, nested blocks and paths included.
    Cell whole = {type_block, 0, spec, 0};
    block_actions::clone(&whole, true, true, result);
}

void make_function(const Cell* spec_in, const Cell* body_in, Cell* result) {
    gc::Local body(*body_in);
    gc::Local spec(none_cell);
    // collect_locals rewrites the spec, and make_func then validates it, so its result can still
    // fail check_spec.
    collect_locals(spec_in, &body, &spec);
    make_func(&spec, &body, result);
}

}  // namespace function

namespace routines {

namespace {

// One routine table entry: its name and the code behind it.
struct Entry {
    std::string name;
    RoutineFn fn;
};
std::vector<Entry>& table() {
    // Built on first use and kept for the process; entry numbers are positions in it plus 1.
    static std::vector<Entry> entries;
    return entries;
}

// A routine's argument is marshalled by the word its type block starts with.
bool is_type_block(const Cell* types) {
    // Fails for a non-block or an empty block, as with [] or [42].
    if (cell::type(types) != type_block || series::length_from_head(types) < 1) return false;
    Cell first = cell_at(types->w2, int32_t(types->w1));
    return cell::type(&first) == type_word;
}

}  // namespace

// Numbers count from 1 so that find can give 0 for unknown. Registering a name again keeps its
// number, so routines already made with it call the new code.
int32_t register_routine(const char* name, RoutineFn fn) {
    // Only the program's own code registers routines: a nameless or empty
    // entry is a fault in it, not in a script.
    if (!name || !*name || !fn) sys::terminate(98, sys::caller_address());
    std::vector<Entry>& t = table();
    for (size_t i = 0; i < t.size(); i++)
        if (t[i].name == name) {
            t[i].fn = fn;
            return int32_t(i) + 1;
        }
    t.push_back({name, fn});
    return int32_t(t.size());
}

int32_t find(const char* name) {
    const std::vector<Entry>& t = table();
    for (size_t i = 0; i < t.size(); i++)
        if (t[i].name == name) return int32_t(i) + 1;
    return 0;
}

RoutineFn entry(int32_t index) {
    const std::vector<Entry>& t = table();
    // 0, negative numbers and numbers past the table's end give nullptr.
    return index >= 1 && index <= int32_t(t.size()) ? t[size_t(index) - 1].fn : nullptr;
}

int32_t count() { return int32_t(table().size()); }
void clear() { table().clear(); }

void count_arguments(Cell* routine) {
    int32_t n = 0;
    // Counts word! cells over the whole spec from index 0; type-block words sit in nested blocks
    // and are not counted: [a [integer!] b [float!] return: [float!]] gives 2.
    for (int32_t i = 0; i < count_of(routine->w2); i++)
        if (type_at(routine->w2, i) == type_word) n++;
    if (n > max_arguments) {
        gc::Local spec({type_block, 0, routine->w2, 0});
        function::raise_bad_spec(&spec);
    }
    // Only the argument-count bits change; the rest of the header is kept.
    routine->header =
        (routine->header & ~uint32_t(cell::routine_arg_count_mask)) | uint32_t(n) << cell::routine_arg_count_shift;
}

int32_t argument_count(const Cell* routine) {
    // Reads back the bits count_arguments wrote.
    return int32_t((routine->header & cell::routine_arg_count_mask) >> cell::routine_arg_count_shift);
}

void push(const Cell* spec_in, const Cell* body_in, int32_t code, int32_t result_type, bool direct) {
    gc::Local body(*body_in);
    gc::Local spec(*spec_in);
    if (cell::type(&spec) != type_block) function::raise_bad_spec(&spec);
    // A spec positioned past its head is copied from there first, as for functions.
    spec = stored_spec(&spec);
    if (!entry(code)) {
        Cell c = {type_integer, 0, uint32_t(code), 0};
        errors::raise(err::script::invalid_arg, &c);
    }
    if (result_type != result_none && result_type != type_logic && result_type != type_integer &&
        result_type != type_float) {
        Cell c = {type_integer, 0, uint32_t(result_type), 0};
        errors::raise(err::script::invalid_arg, &c);
    }
    const int32_t return_word = canonical_of("return");
    // Each string is skipped alone; any other entry must be a typed word or return: with its
    // block, and the pair is consumed together by the i++.
    for (int32_t i = 0, n = count_of(spec.w2); i < n; i++) {
        Cell c = cell_at(spec.w2, i);
        Cell next = i + 1 < n ? cell_at(spec.w2, i + 1) : none_cell;
        uint8_t t = cell::type(&c);
        if (t == type_string) continue;
        bool typed_word = t == type_word && is_type_block(&next);
        bool result_spec = t == type_set_word && canonical(&c) == return_word && cell::type(&next) == type_block;
        if (!typed_word && !result_spec) function::raise_bad_spec(&spec);
        i++;
    }

    uint32_t info = unset_block(function::info_size);
    gc::ProtectNode keep_info(&info);
    // A routine always gets a fresh context made from its spec; there is no body to bind.
    uint32_t ctx = context::make_from_block(&spec, true, false, context::kind_function);
    gc::ProtectNode keep_ctx(&ctx);
    Cell value = {uint32_t(type_routine) | (direct ? cell::flag_routine_direct : 0u), ctx, spec.w2, info};
    count_arguments(&value);
    stack::push_copy(&value);
    *context::owner_cell(ctx) = value;
    Cell* cells = series::cells_mut_untracked(info);  // the routine's fresh info record
    // An unset body is stored as none.
    cells[function::info_body] = cell::type(&body) == type_unset ? none_cell : body;
    cell::make_integer(&cells[function::info_code], code);
    cell::make_integer(&cells[function::info_result_type], result_type);
}

int32_t result_type(const Cell* routine) {
    // Info cell 4 holds the result type; anything but an integer! there reads as result_none.
    const Cell* c = series::cells_head(routine->w3) + function::info_result_type;
    return cell::type(c) == type_integer ? cell::get_integer(c) : result_none;
}

}  // namespace routines

}  // namespace vum
