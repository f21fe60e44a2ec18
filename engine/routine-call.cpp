#include "engine/routine-call.h"

#include "datatypes/function.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/typed-access.h"
#include "memory/value-stack.h"

namespace vum::eval {

namespace {

using routines::MachineValue;

// The canonical symbols of the type words that decide how an argument
// passes. Symbol ids belong to one runtime: init_routine_calls takes them
// afresh whenever the interpreter starts.
struct MachineWords {
    int32_t logic = 0;
    int32_t integer = 0;
    int32_t real = 0;
    int32_t any_type = 0;
} machine_words;

int32_t canonical_of(const char* text) { return symbols::resolve(symbols::make(text)); }

// The value a type word names, or null when it has none to read: an
// unbound word, or one of a context without storage of its own.
const Cell* type_word_value(const Cell* word) {
    uint32_t ctx = word->w1;
    int32_t index = int32_t(word->w3);
    if (ctx == 0 || index < 0) return nullptr;
    const Cell* c = context::context_cell(ctx);
    if (c->w2 == 0 || (c->header & cell::flag_stack_context)) return nullptr;
    if (index >= int32_t(nodes::buffer(c->w2)->count())) return nullptr;
    return series::cells_head(c->w2) + index;
}

bool accepts(const Cell* types, uint8_t t) {
    if (!types) return false;
    if (cell::type(types) == type_typeset) return typeset::has_type(types, t);
    return cell::type(types) == type_datatype && types->w1 == t;
}

[[noreturn]] void refuse(const Cell* name, const Cell* argument, const Cell* spec_word) {
    Cell type = cell::make_datatype(cell::type(argument));
    Cell word = *spec_word;
    word.header = type_word;
    errors::raise(err::script::expect_arg, name, &type, &word);
}

// The spec positions of the argument words: those before the first
// refinement or set-word. Returns how many there are.
int32_t argument_positions(uint32_t spec, int32_t (&positions)[routines::max_arguments]) {
    const Cell* cells = series::cells_head(spec);
    int32_t n = int32_t(nodes::buffer(spec)->count());
    int32_t k = 0;
    for (int32_t i = 0; i < n && k < routines::max_arguments; i++) {
        uint8_t t = cell::type(cells + i);
        if (t == type_refinement || t == type_set_word) break;
        if (t == type_word) positions[k++] = i;
    }
    return k;
}

// An argument's form, as its type word names it, and whether the argument
// is checked against that type (all but any-type!).
enum ArgumentForm : int32_t { as_cell, as_logic, as_integer, as_real, checked = 8 };

int32_t form_of_word(int32_t word) {
    int32_t check = word != machine_words.any_type ? checked : 0;
    if (word == machine_words.logic) return as_logic | check;
    if (word == machine_words.integer) return as_integer | check;
    if (word == machine_words.real) return as_real | check;
    return as_cell | check;
}

// Puts argument into *out in the given form.
inline void convert(int32_t form, const Cell* argument, MachineValue* out) {
    switch (form & ~checked) {
        case as_logic: out->integer = argument->w1 != 0; break;
        case as_integer: out->integer = cell::get_integer(argument); break;
        case as_real: out->real = cell::get_double(argument); break;
        default: out->cell = argument;
    }
}

// The routine's result, as its spec's return type asks.
inline void set_result(Cell* frame, int32_t result_type, MachineValue result) {
    switch (result_type) {
        case type_logic: cell::make_logic(frame, result.integer != 0); break;
        case type_integer: cell::make_integer(frame, result.integer); break;
        case type_float: cell::make_float(frame, result.real); break;
        default: break;  // the code set the result slot, or left it
    }
}

// The first cell of the type block after the argument word at `position`,
// or null where there is none (no block there, or an empty one); *types
// gets the cell after the word, null past the spec's end.
const Cell* first_type_cell(uint32_t spec, int32_t position, const Cell** types) {
    const Cell* cells = series::cells_head(spec);
    *types = position + 1 < int32_t(nodes::buffer(spec)->count()) ? cells + position + 1 : nullptr;
    const Cell* t = *types;
    if (!t || cell::type(t) != type_block ||
        cell::series_index(t) >= int32_t(nodes::buffer(cell::series_node(t))->count()))
        return nullptr;
    return series::cells_head(cell::series_node(t)) + cell::series_index(t);
}

// Checks argument a against the first word of its type block and puts it
// into *out in the form that word asks for. Nothing here allocates until
// an error is raised.
void marshal(const Cell* name, uint32_t spec, int32_t position, const Cell* argument, MachineValue* out) {
    const Cell* types;
    const Cell* first = first_type_cell(spec, position, &types);
    if (!first || cell::type(first) != type_word) {
        Cell bad = first ? *first : types ? *types : Cell{type_none, 0, 0, 0};
        errors::raise(err::script::invalid_type_spec, &bad);
    }
    int32_t form = form_of_word(symbols::resolve(cell::word_symbol(first)));
    if ((form & checked) && !accepts(type_word_value(first), cell::type(argument)))
        refuse(name, argument, series::cells_head(spec) + position);
    convert(form, argument, out);
}

}  // namespace

void init_routine_calls() {
    machine_words.logic = canonical_of("logic!");
    machine_words.integer = canonical_of("integer!");
    machine_words.real = canonical_of("float!");
    machine_words.any_type = canonical_of("any-type!");
}

void call_routine(const Cell* routine, const Cell* name) {
    routines::RoutineFn code =
        routines::entry(cell::get_integer(series::cells_head(routine->w3) + function::info_code));
    if (!code) errors::raise(err::internal::not_done);
    int32_t result_type = routines::result_type(routine);
    Cell* frame = stack::s.args;
    MachineValue args[routines::max_arguments];

    if (routine->header & cell::flag_routine_direct) {
        int32_t n = routines::argument_count(routine);
        for (int32_t i = 0; i < n; i++) args[i].cell = frame + i;
        MachineValue result = code(args, n);
        if (result.cell) *frame = *result.cell;
        return;
    }

    int32_t positions[routines::max_arguments];
    int32_t n = argument_positions(routine->w2, positions);
    for (int32_t a = n - 1; a >= 0; a--) marshal(name, routine->w2, positions[a], frame + a, &args[a]);
    set_result(frame, result_type, code(args, n));
}

bool plan_routine(const Cell* routine, std::vector<int32_t>& plan, std::vector<Cell>& words,
                  std::vector<uint32_t>& blocks) {
    uint32_t spec = cell::function_spec(routine);
    int32_t positions[routines::max_arguments];
    int32_t n = argument_positions(spec, positions);
    plan.assign(size_t(1 + 2 * n), 0);
    plan[0] = n;
    words.clear();
    blocks.assign(1, spec);
    for (int32_t a = 0; a < n; a++) {
        const Cell* types;
        const Cell* first = first_type_cell(spec, positions[a], &types);
        if (!first || cell::type(first) != type_word) return false;
        plan[size_t(1 + a)] = form_of_word(symbols::resolve(cell::word_symbol(first)));
        plan[size_t(1 + n + a)] = positions[a];
        words.push_back(*first);
        blocks.push_back(cell::series_node(types));
    }
    return true;
}

void call_planned_routine(const Cell* routine, const Cell* name, const int32_t* plan, const Cell* words) {
    routines::RoutineFn code =
        routines::entry(cell::get_integer(series::cells_head(cell::function_info(routine)) + function::info_code));
    if (!code) errors::raise(err::internal::not_done);
    int32_t result_type = routines::result_type(routine);
    Cell* frame = stack::s.args;
    MachineValue args[routines::max_arguments];
    int32_t n = plan[0];
    for (int32_t a = n - 1; a >= 0; a--) {
        int32_t form = plan[1 + a];
        if ((form & checked) && !accepts(type_word_value(words + a), cell::type(frame + a)))
            refuse(name, frame + a, series::cells_head(cell::function_spec(routine)) + plan[1 + n + a]);
        convert(form, frame + a, &args[a]);
    }
    set_result(frame, result_type, code(args, n));
}

}  // namespace vum::eval
