/*
 * Implements the object! datatype: make, copy, reflect, form and mold, path evaluation,
 * comparison, put, select and modify, all registered in one row by init. An object cell names a
 * context, which holds words and a series of values, together with a class id and an optional
 * change record. Making or copying an object copies the prototype's context, gives the copy its
 * own series and function bodies rebound to it, and then reads the on-change* and on-deep-change*
 * fields into a two-cell change record that the handler callers consult. Field writes set the
 * word's slot-changed flag, which reflect reports as `changed` and modify clears. While molding, a
 * stack of the bodies being molded lets code-like values be respelled so they still reach global
 * words.
 */
#include "datatypes/object.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::object_type {

namespace {

using namespace actions;
namespace rs = runtime_symbols;

// This holds the last class id handed out. init resets it, so the first id given after each init
// is first_class_id + 1.
uint32_t class_counter = first_class_id;
// select_word returns a pointer to this cell for absent fields and resets it to none on each such
// call, so a caller's write through that pointer does not reach the next lookup.
Cell shared_none = {type_none, 0, 0, 0};
const Cell none_value = {type_none, 0, 0, 0};

// ---- Small helpers ----

uint32_t values_node(uint32_t ctx) { return cell::context_values(context::context_cell(ctx)); }
// Field values: storage, never code.
Cell* slot(uint32_t ctx, int32_t i) { return series::cells_mut_untracked(values_node(ctx)) + i; }
// The values series can be shorter than the word list (push fills it only when it is empty), which
// is why so many loops bound themselves by both counts.
int32_t slot_count(uint32_t ctx) { return int32_t(nodes::buffer(values_node(ctx))->count()); }

// A never-written slot reads as unset!.
Cell read_slot(uint32_t ctx, int32_t i) {
    Cell v = *slot(ctx, i);
    // A slot of type 0 has never been written to.
    if (cell::type(&v) == 0) cell::make_unset(&v);
    return v;
}

// The word of field i as a plain word! bound to the object.
Cell field_word(uint32_t ctx, int32_t i) {
    // The word cell is copied with its binding intact, and only its type is forced to word!.
    Cell w = *context::word_at(ctx, i);
    w.header = type_word;
    return w;
}

int32_t canonical(int32_t symbol) { return symbols::resolve(symbol); }
int32_t on_change_symbol() { return canonical(cell::word_symbol(&rs::words[rs::word_on_change_star])); }
int32_t on_deep_symbol() { return canonical(cell::word_symbol(&rs::words[rs::word_on_deep_change_star])); }

bool is_handler_word(uint32_t ctx, int32_t i) {
    int32_t s = canonical(cell::word_symbol(context::word_at(ctx, i)));
    return s == on_change_symbol() || s == on_deep_symbol();
}

// The kinds make and copy give their own copy.
bool is_copied_series(uint8_t t) {
    switch (t) {
        case type_block: case type_paren: case type_string: case type_file: case type_url:
        case type_path: case type_lit_path: case type_set_path: case type_get_path:
        case type_tag: case type_email: case type_ref:
            return true;
        default:
            return false;
    }
}
bool can_copy(uint8_t t) { return datatype::is_registered(t) && datatype::handler(t, slot_copy) != nullptr; }

using string::put_char;
using string::put_indent;
using string::put_text;

// The context's owner cell holds a copy of the object cell. After the class or the change record
// changes, write_owner must run again, which is why construct and set_change_handlers call it
// last.
void write_owner(const Cell& object) { *context::owner_cell(cell::context_node(&object)) = object; }

// A cell of type 0 is reported as unset!.
Cell datatype_of(const Cell* v) { return cell::make_datatype(cell::type(v) ? cell::type(v) : uint8_t(type_unset)); }

Cell new_block(int32_t n) {
    Cell b = none_value;
    block_actions::make_at(&b, n);
    return b;
}
void append(const Cell* block, const Cell& value) {
    // The value is held as a gc::Local because alloc_tail may allocate.
    gc::Local v(value);
    *series::alloc_tail(block) = v;
}

// Copies the series value in place through its copy action.
void copy_series_value(Cell* v, bool deep) {
    // Only the listed series kinds that also have a registered copy action are copied; every other
    // value is left as it is.
    if (!is_copied_series(cell::type(v)) || !can_copy(cell::type(v))) return;
    gc::Local source(*v);
    call_copy(&source, v, nullptr, deep, nullptr);
}

// Each field's series copied; block kinds bound to the object.
void copy_fields(const Cell* object, bool deep) {
    uint32_t ctx = cell::context_node(object);
    gc::ProtectNode keep(&ctx);
    gc::Local v(none_value);
    // The slot is reached through slot() on each pass rather than through a held pointer, because
    // the copy can allocate and the values may move.
    for (int32_t i = 0; i < slot_count(ctx); i++) {
        v = *slot(ctx, i);
        if (!is_copied_series(cell::type(&v))) continue;
        copy_series_value(&v, deep);
        // Block kinds are bound to the object, so words inside them name the new object's fields
        // rather than the prototype's.
        if (is_any_block_type(cell::type(&v))) context::bind_block(&v, ctx, true);
        *slot(ctx, i) = v;
    }
}

// A function held by a derived object: a new function over the same spec
// whose body is a fresh clone, bound to the object and then to the
// function's own context again, so its arguments and locals still win over
// fields of the same name. Without this every copy's methods would work on
// the prototype's fields.
Cell copy_function(const Cell* function, uint32_t ctx) {
    gc::Local f(*function);
    gc::ProtectNode keep_ctx(&ctx);
    gc::Local spec({type_block, 0, cell::function_spec(&f), 0});
    const Cell* info = series::cells_head(cell::function_info(&f));
    gc::Local body(info[function::info_body]);
    // A function whose info holds no block body raises bad_func_def, naming its spec.
    if (cell::type(&body) != type_block) errors::raise(err::script::bad_func_def, &spec);
    // The code number is taken from the info when it holds an integer and is 0 otherwise. An
    // integer owner entry makes the new function owned by the object's context.
    int32_t code = cell::type(&info[function::info_code]) == type_integer
                       ? cell::get_integer(&info[function::info_code]) : 0;
    bool owned = cell::type(&info[function::info_owner]) == type_integer;
    // function::push leaves the new function on top of the value stack; it is copied out and
    // dropped, and its header is set from the source function.
    uint32_t own_ctx = function::push(&spec, &body, 0, code, owned ? ctx : 0, f.header);
    gc::ProtectNode keep_own(&own_ctx);
    gc::Local out(*stack::top_cell());
    stack::drop(1);
    out.header = f.header;
    Cell copy = series::cells_head(cell::function_info(&out))[function::info_body];
    context::bind_block(&copy, ctx, true);
    context::bind_block(&copy, own_ctx, false);
    return out;
}

// Every function! field of the object replaced by its own copy.
void copy_functions(const Cell* object) {
    uint32_t ctx = cell::context_node(object);
    gc::ProtectNode keep(&ctx);
    gc::Local v(none_value);
    for (int32_t i = 0; i < slot_count(ctx); i++) {
        // Only function! fields are recopied; routines and the other kinds keep the prototype's
        // value.
        if (cell::type(slot(ctx, i)) != type_function) continue;
        v = *slot(ctx, i);
        v = copy_function(&v, ctx);
        *slot(ctx, i) = v;
    }
}

// A new object context with the prototype's words and values, the same
// class id and header type; no change record yet.
Cell copy_object(const Cell* prototype) {
    gc::Local p(*prototype);
    int32_t n = context::word_count(cell::context_node(&p));
    uint32_t ctx = context::make(n, false, false, cell::context_node(&p), context::kind_object);
    gc::ProtectNode keep_ctx(&ctx);
    // The values come over in one move: the new context has room for n.
    int32_t have = std::min(n, slot_count(cell::context_node(&p)));
    SeriesBuffer* b = nodes::buffer(values_node(ctx));
    Cell* to = reinterpret_cast<Cell*>(b->tail_ptr());
    // have is capped at the prototype's values count, so a prototype with fewer values than words
    // gets unset in the remaining slots.
    if (have > 0) std::memcpy(static_cast<void*>(to), slot(cell::context_node(&p), 0), size_t(have) * sizeof(Cell));
    for (int32_t i = have; i < n; i++) to[i] = core_types::unset_cell;
    series::set_tail(b, b->tail + uint32_t(n) * sizeof(Cell));
    // A fresh copy starts with no changed fields, so later reflect `changed` shows only writes
    // made to the copy.
    clear_changed_marks(ctx);
    // Only the type bits of the prototype header are kept, together with its class id; the change
    // record starts empty.
    Cell out = {p.header & cell::type_mask, ctx, cell::object_class(&p), 0};
    write_owner(out);
    return out;
}

// Makes the object owner of the series in its fields.
void own_fields(const Cell* object) {
    gc::Local o(*object);
    for (int32_t i = 0; i < slot_count(cell::context_node(&o)); i++) {
        gc::Local w(field_word(cell::context_node(&o), i));
        // Each slot's series is given the pair (object, field word) as owner, and the context is
        // then flagged, which reflect `owner` reports.
        ownership::set_owner(slot(cell::context_node(&o), i), &o, &w);
    }
    context::context_cell(cell::context_node(&o))->header |= cell::flag_owner;
}

// Stores into field i: the changed mark, and on-change* for an object with a
// change record (never for the handler fields themselves).
void write_field(const Cell* object, int32_t i, const Cell* value) {
    gc::Local o(*object);
    gc::Local v(*value);
    // The old value is read before the store so that the handler receives both values.
    gc::Local old(read_slot(cell::context_node(&o), i));
    *slot(cell::context_node(&o), i) = v;
    // The changed mark is set on every write, whether or not there is a handler.
    context::word_at(cell::context_node(&o), i)->header |= cell::flag_slot_changed;
    // Writes to the on-change* and on-deep-change* fields themselves never call the handler.
    if (cell::change_record(&o) && !is_handler_word(cell::context_node(&o), i)) {
        gc::Local w(field_word(cell::context_node(&o), i));
        call_change_handler(&o, &w, &old, &v);
    }
}

// Record cell k: refreshes the local count when the function's spec changed.
void refresh_record(uint32_t record, int32_t k, const Cell* function) {
    uint32_t spec = 0;
    // count_locals runs on every call; the record cell is rewritten only when the function's spec
    // node differs from the one cached in w3. The position in w2's high half is kept, and only the
    // low-half local count is replaced.
    int32_t locals = services::current.count_locals(function, &spec);
    Cell* r = series::cells_mut_untracked(record) + k;  // a change record, never code
    if (r->w3 == spec) return;
    r->w2 = (r->w2 & 0xFFFF0000u) | (uint32_t(locals) & 0xFFFF);
    r->w3 = spec;
}

// A handler's error passes to the code that made the change, as any error
// of a call it made would.
void run_handler(const Cell* function, const Cell* name, const Cell* args, int32_t count, call::CallbackKind kind) {
    // The handler's result is discarded; only its effects and errors matter.
    gc::Local result(Cell{});
    call::Call c(function, name);
    c.callback_of(kind);
    for (int32_t i = 0; i < count; i++) c.arg(args + i);
    c.run(&result);
}

void context_change_hook(const Cell* owner, const Cell* word, const Cell* old_value, const Cell* new_value) {
    call_change_handler(owner, word, old_value, new_value);
}

[[noreturn]] void raise_path(err::Script id, const actions::PathStep& step, const Cell* element) {
    // A step with no path reports none in its place.
    Cell path = step.path ? *step.path : none_value;
    errors::raise(id, &path, element);
}

}  // namespace

// ------------------------------------------------------------ class ids

uint32_t next_class_id() { return ++class_counter; }

// ------------------------------------------------------------ fields

int32_t field_index(const Cell* object, const Cell* word) {
    return context::find_word(cell::context_node(object), cell::word_symbol(word), true);
}

Cell* select_word(const Cell* object, const Cell* word) {
    int32_t i = field_index(object, word);
    // A word that is not found, or whose index lies past the values, gives the shared none cell.
    if (i < 0 || i >= slot_count(cell::context_node(object))) {
        shared_none = none_value;
        return &shared_none;
    }
    return slot(cell::context_node(object), i);
}

Cell* values_head(const Cell* context) { return series::cells_mut_untracked(cell::context_values(context)); }
int32_t word_count(const Cell* object) { return context::word_count(cell::context_node(object)); }
Cell* first_word(const Cell* object) { return context::word_at(cell::context_node(object), 0); }

void clear_new_line_marks(uint32_t node) {
    Cell* c = series::cells_mut(node);
    for (const Cell* end = series::cells_tail(node); c < end; c++) cell::clear_new_line(c);
}

// This runs after make and copy so that only later writes count as changes, and again for `modify
// obj 'changed none`.
void clear_changed_marks(uint32_t ctx) {
    for (int32_t i = 0, n = context::word_count(ctx); i < n; i++)
        context::word_at(ctx, i)->header &= ~uint32_t(cell::flag_slot_changed);
}

namespace {
// While the environment loads, its functions and routines stand for code
// bound into the slots of its objects, and binding them marks the slots
// changed as any assignment does: the object maker's clearing must not
// take that away.
void mark_code_fields(uint32_t ctx) {
    for (int32_t i = 0, n = std::min(context::word_count(ctx), slot_count(ctx)); i < n; i++) {
        uint8_t t = cell::type(slot(ctx, i));
        if (t == type_function || t == type_routine) context::word_at(ctx, i)->header |= cell::flag_slot_changed;
    }
}
}  // namespace

// ------------------------------------------------------------ makers

void make_at(Cell* target, int32_t n) {
    // The object starts with no class id; construct and make assign one afterwards.
    uint32_t ctx = context::make(n, false, false, 0, context::kind_object);
    *target = {type_object, ctx, 0, 0};
    write_owner(*target);
}

Cell* push(uint32_t ctx, uint32_t class_id) {
    gc::ProtectNode keep(&ctx);
    // A context whose values series is still empty gets one unset per word, so both counts agree
    // before the object is used; a series that already has values is left as it is.
    if (slot_count(ctx) == 0)
        for (int32_t i = 0, n = context::word_count(ctx); i < n; i++)
            cell::make_unset(series::alloc_tail_cell(values_node(ctx)));
    Cell* c = stack::push_cell();
    *c = {type_object, ctx, class_id, 0};
    write_owner(*c);
    return c;
}

uint32_t make_change_record(int32_t on_change, int32_t on_change_locals, uint32_t on_change_spec, int32_t on_deep,
                            int32_t on_deep_locals, uint32_t on_deep_spec) {
    auto packed = [](int32_t position, int32_t locals) {
        // The high 16 bits hold the handler's field position (or no_handler) and the low 16 bits
        // its local count: position 3 with 2 locals packs as 0x00030002.
        uint32_t p = position < 0 ? no_handler : uint32_t(position) & 0xFFFF;
        return p << 16 | (uint32_t(locals) & 0xFFFF);
    };
    // Cell 0 serves on-change* and cell 1 on-deep-change*; the callers and has_deep_handler read
    // them by those indices.
    uint32_t record = memory::alloc_cells(2);
    *series::alloc_tail_cell(record) = {type_pair, 0, packed(on_change, on_change_locals), on_change_spec};
    *series::alloc_tail_cell(record) = {type_pair, 0, packed(on_deep, on_deep_locals), on_deep_spec};
    return record;
}

void set_change_handlers(Cell* object) {
    uint32_t ctx = cell::context_node(object);
    gc::ProtectNode keep(&ctx);
    int32_t position[2] = {-1, -1}, locals[2] = {0, 0};
    uint32_t spec[2] = {0, 0};
    for (int32_t i = 0, n = context::word_count(ctx); i < n; i++) {
        int32_t s = canonical(cell::word_symbol(context::word_at(ctx, i)));
        int32_t k = s == on_change_symbol() ? 0 : s == on_deep_symbol() ? 1 : -1;
        if (k < 0) continue;
        Cell v = read_slot(ctx, i);
        // A handler field holding anything other than a function or routine raises bad_field_set,
        // naming the field and the type it holds.
        if (cell::type(&v) != type_function && cell::type(&v) != type_routine) {
            Cell w = field_word(ctx, i);
            Cell type = datatype_of(&v);
            errors::raise(err::script::bad_field_set, &w, &type);
        }
        position[k] = i;
        locals[k] = services::current.count_locals(&v, &spec[k]);
    }
    // Any old record is dropped first, so an object with neither handler field ends up with none.
    cell::set_change_record(object, 0);
    if (position[0] >= 0 || position[1] >= 0)
        cell::set_change_record(object,
                                make_change_record(position[0], locals[0], spec[0], position[1], locals[1], spec[1]));
    write_owner(*object);
    // Fields are made owned only when there is an on-deep-change* handler.
    if (position[1] >= 0) own_fields(object);
}

bool has_deep_handler(uint32_t ctx) {
    const Cell* owner = context::owner_cell(ctx);
    if (!is_any_object_type(cell::type(owner)) || cell::change_record(owner) == 0) return false;
    // The high half of cell 1's w2 holds the deep handler's position.
    return (series::cells_head(cell::change_record(owner))[1].w2 >> 16) != no_handler;
}

void copy_values(uint32_t prototype_ctx, const Cell* object, bool copy_all) {
    uint32_t from = prototype_ctx;
    uint32_t ctx = cell::context_node(object);
    gc::ProtectNode keep_from(&from);
    gc::ProtectNode keep_ctx(&ctx);
    gc::Local v(none_value);
    // Copying a series runs no code: neither context gains words meanwhile.
    const int32_t count = std::min(context::word_count(from), slot_count(from));
    const int32_t in_ctx = std::min(context::word_count(ctx), slot_count(ctx));
    int32_t i = 0;
    while (i < count) {
        // An object made from the prototype starts with its words in the
        // same order and its values: the fields that are no series and
        // still hold the prototype's value are passed over in one run,
        // the addresses read again after each step that may allocate.
        const Cell* from_words = context::word_at(from, 0);
        const Cell* ctx_words = context::word_at(ctx, 0);
        const Cell* from_slots = slot(from, 0);
        const Cell* ctx_slots = slot(ctx, 0);
        // A field is in place when the target has the same word at the same index.
        auto in_place = [&](int32_t k) {
            return k < in_ctx && cell::word_symbol(&ctx_words[k]) == cell::word_symbol(&from_words[k]);
        };
        while (i < count && in_place(i) && !is_copied_series(cell::type(&from_slots[i])) &&
               std::memcmp(&ctx_slots[i], &from_slots[i], sizeof(Cell)) == 0)
            i++;
        if (i >= count) break;
        // Otherwise the word is looked up by symbol, and a prototype word missing from the target
        // is skipped. copy_all selects deep copies of series.
        int32_t at = in_place(i) ? i : context::find_word(ctx, cell::word_symbol(&from_words[i]), true);
        if (at >= 0) {
            v = *slot(from, i);
            copy_series_value(&v, copy_all);
            if (is_any_block_type(cell::type(&v))) context::bind_block(&v, ctx, true);
            *slot(ctx, at) = v;
        }
        i++;
    }
}

namespace {

// The spec's set-word runs and the values after them: each run's words get
// the value that follows it; a run at the end gets `tail` (or stays as it
// is when tail is null). Words are added to the object when missing.
template <class Convert>
void assign_runs(const Cell* object, const Cell* spec, const Cell* tail, Convert convert) {
    gc::Local o(*object);
    gc::Local s(*spec);
    gc::Local v(none_value);
    int32_t run_start = -1;
    int32_t total = block_actions::buffer_length(cell::series_node(&s));
    // The loop runs to total inclusive so a run of set-words at the end is also closed. For [a: b:
    // 1 c:], a and b get 1 and c gets the tail value.
    for (int32_t i = cell::series_index(&s); i <= total; i++) {
        bool at_end = i == total;
        if (!at_end && cell::type(block_actions::cell_at(cell::series_node(&s), i)) == type_set_word) {
            if (run_start < 0) run_start = i;
            continue;
        }
        if (run_start < 0) continue;  // a value with no set-word before it
        if (at_end) {
            if (!tail) break;
            v = *tail;
        } else {
            v = *block_actions::cell_at(cell::series_node(&s), i);
            // Only values taken from the spec go through convert; the tail value is stored as
            // given.
            convert(&v);
        }
        for (int32_t k = run_start; k < i; k++) {
            int32_t symbol = cell::word_symbol(block_actions::cell_at(cell::series_node(&s), k));
            // add_word gives the word's index in the object, adding the word when it is missing,
            // so assigning an existing field overwrites it.
            int32_t at = context::add_word(cell::context_node(&o), symbol);
            *slot(cell::context_node(&o), at) = v;
        }
        run_start = -1;
    }
}

}  // namespace

void construct(const Cell* prototype, const Cell* spec, bool only, Cell* result) {
    gc::Local s(*spec);
    if (!is_any_block_type(cell::type(&s))) errors::raise(err::syntax::malconstruct, &s);
    gc::Local out(none_value);
    bool with_prototype = prototype && is_any_object_type(cell::type(prototype));
    if (with_prototype) {
        // With a prototype, the copy's series are copied shallowly, its functions are rebound to
        // it, and its handlers are read from the copied fields before the spec is applied. Without
        // one, a fresh class id is assigned.
        out = copy_object(prototype);
        copy_fields(&out, false);
        copy_functions(&out);
        set_change_handlers(&out);
    } else {
        make_at(&out, 4);
        cell::set_object_class(&out, next_class_id());
    }
    int32_t yes[] = {rs::id(rs::sym_true), rs::id(rs::sym_yes), rs::id(rs::sym_on)};
    int32_t no[] = {rs::id(rs::sym_false), rs::id(rs::sym_no), rs::id(rs::sym_off)};
    int32_t none_symbol = canonical(rs::id(rs::sym_none));
    // Unless only is set, the words true, yes and on become true, false, no and off become false,
    // and none becomes none; other words stay words, so `a: yes` stores true. The spec is never
    // evaluated.
    auto convert = [&](Cell* v) {
        if (only || cell::type(v) != type_word) return;
        int32_t symbol = canonical(cell::word_symbol(v));
        for (int32_t y : yes)
            if (symbol == canonical(y)) *v = core_types::true_cell;
        for (int32_t n : no)
            if (symbol == canonical(n)) *v = core_types::false_cell;
        if (symbol == none_symbol) *v = none_value;
    };
    // Trailing set-words with no value after them get none.
    assign_runs(&out, &s, &none_value, convert);
    write_owner(out);
    *result = out;
}

void set_words(const Cell* target, const Cell* value, bool any, bool only, bool some) {
    gc::Local o(*target);
    gc::Local src(*value);
    int32_t n = slot_count(cell::context_node(&o));
    uint8_t t = cell::type(&src);
    bool from_object = is_any_object_type(t) && !only;
    bool from_block = is_any_block_type(t) && !only;
    // A source that is neither an object nor a block, or any source when only is set, is written
    // to every field as it is.
    if (!from_object && !from_block) {
        for (int32_t i = 0; i < n; i++) write_field(&o, i, &src);
        return;
    }
    // An object gives the value of the target field's word (what is
    // written), so the pre-scan checks those and nothing else.
    auto source_at = [&](int32_t i, Cell* out) {
        if (from_object) {
            int32_t at = context::find_word(cell::context_node(&src),
                                            cell::word_symbol(context::word_at(cell::context_node(&o), i)), true);
            if (at < 0 || at >= slot_count(cell::context_node(&src))) return false;
            *out = read_slot(cell::context_node(&src), at);
            return true;
        }
        // From a block, field i takes the value at the block's index plus i. Past the block's end,
        // none is returned together with false.
        int32_t at = cell::series_index(&src) + i;
        if (at >= block_actions::buffer_length(cell::series_node(&src))) {
            *out = none_value;
            return false;
        }
        *out = *block_actions::cell_at(cell::series_node(&src), at);
        if (cell::type(out) == 0) cell::make_unset(out);
        return true;
    };
    gc::Local v(none_value);
    // Nothing is written when a value is missing.
    if (!some && !any) {
        // The pre-scan raises need_value before any field is written if a source value is unset.
        // For a block, the scan stops at the block's end.
        for (int32_t i = 0; i < n; i++) {
            if (!source_at(i, &v)) {
                if (from_object) continue;
                break;
            }
            if (cell::type(&v) == type_unset) {
                Cell w = field_word(cell::context_node(&o), i);
                errors::raise(err::script::need_value, &w);
            }
        }
    }
    // Fields that an object source lacks are left alone. Past a block's end, fields receive none:
    // `set obj [1]` on fields a and b gives a = 1 and b = none. With some set, none values are
    // skipped instead.
    for (int32_t i = 0; i < n; i++) {
        if (!source_at(i, &v) && from_object) continue;
        if (some && cell::type(&v) == type_none) continue;
        write_field(&o, i, &v);
    }
}

// ------------------------------------------------------------ change handlers

void call_change_handler(const Cell* object, const Cell* word, const Cell* old_value, const Cell* new_value) {
    if (!cell::change_record(object)) return;
    gc::Local o(*object);
    Cell args[3] = {*word, *old_value, *new_value};
    // The handler is told the field's word whatever kind of word set it
    // (a set-word of a block bound to the object): it keeps it as the word
    // that names the field, for its owner records among others.
    if (cell::type(&args[0]) != type_word && is_all_word_type(cell::type(&args[0])))
        cell::set_type(&args[0], type_word);
    gc::Protect keep_args(args, 3);
    // The high half of record cell 0's w2 holds the on-change* position.
    uint32_t position = series::cells_head(cell::change_record(&o))[0].w2 >> 16;
    if (position == no_handler) return;
    gc::Local function(read_slot(cell::context_node(&o), int32_t(position)));
    // A handler field that holds anything but a function! raises invalid_obj_evt here.
    if (cell::type(&function) != type_function)
        errors::raise(err::script::invalid_obj_evt, &function);
    refresh_record(cell::change_record(&o), 0, &function);
    // A word bound elsewhere, or left unbound, is rebound to the object before it is handed over.
    if (cell::word_context(&args[0]) != cell::context_node(&o) || cell::word_index(&args[0]) < 0)
        context::bind_word(cell::context_node(&o), &args[0]);
    gc::Local name(rs::words[rs::word_on_change_star]);
    run_handler(&function, &name, args, 3, call::callback_change);
}

void call_deep_change_handler(const Cell* owner, const Cell* word, const Cell* target, const Cell* action,
                              const Cell* new_value, int32_t index, int32_t part) {
    gc::Local o(*owner);
    // Calling this for an owner without a change record raises invalid_obj_evt; an absent handler,
    // or a non-function in its field, is passed over silently.
    if (!cell::change_record(&o)) errors::raise(err::script::invalid_obj_evt, &o);
    uint32_t position = series::cells_head(cell::change_record(&o))[1].w2 >> 16;
    if (position == no_handler) return;
    gc::Local function(read_slot(cell::context_node(&o), int32_t(position)));
    if (cell::type(&function) != type_function) return;
    refresh_record(cell::change_record(&o), 1, &function);
    // The handler receives the owner, the word, the target, the action, the new value (or none),
    // the index and the part, in that order.
    Cell args[7] = {o, *word, *target, *action, new_value ? *new_value : none_value, none_value, none_value};
    cell::make_integer(&args[5], index);
    cell::make_integer(&args[6], part);
    gc::Protect keep_args(args, 7);
    gc::Local name(rs::words[rs::word_on_deep_change_star]);
    run_handler(&function, &name, args, 7, call::callback_deep);
}

// ------------------------------------------------------------ text

namespace {

// The contexts whose bodies are being molded, outermost first. `make
// object!` binds its whole body, nested blocks too, to the new object, so
// in a nested body every field name of every enclosing object stands for
// that field, not for the function or value the word names globally.
std::vector<uint32_t> molding_bodies;

bool names_a_field(std::string_view name) {
    // This is true when any body currently being molded, not only the innermost, has a field of
    // that name.
    int32_t symbol = symbols::make_from_utf8(name.data(), int32_t(name.size()));
    for (uint32_t ctx : molding_bodies)
        if (context::find_word(ctx, symbol, true) >= 0) return true;
    return false;
}

// The spelling that reaches the global meaning of a word inside the bodies
// being molded, or an empty text when no spelling does.
std::string global_spelling(std::string_view name) {
    // Inside a body with a field named `print`, "print" becomes "system/words/print". If any
    // enclosing body has a field `system` or `words`, no spelling reaches the global word.
    if (!names_a_field(name)) return std::string(name);
    if (names_a_field("system") || names_a_field("words")) return {};
    return "system/words/" + std::string(name);
}

bool is_word_char(char c) {
    // Any character other than a space, newline, bracket, parenthesis, double quote or '{'
    // continues a word.
    return c != ' ' && c != '[' && c != ']' && c != '(' && c != ')' && c != '\n' && c != '"' && c != '{';
}

}  // namespace

// These are the kinds that mold_field_value passes through respell_code inside a body rather than
// molding plainly.
bool molds_as_code(uint8_t type) {
    switch (type) {
        case type_none: case type_logic: case type_unset: case type_datatype: case type_typeset:
        case type_object: case type_error: case type_port: case type_function: case type_native:
        case type_action: case type_op: case type_routine: case type_bitset: case type_image:
        case type_vector: case type_hash: case type_handle: case type_event:
            return true;
        default: return false;
    }
}

namespace {

[[noreturn]] void no_literal(uint8_t type) {
    Cell t = cell::make_datatype(type);
    errors::raise(err::script::no_literal, &t);
}

// Rewrites the leading words of a value's code (the first, and the second
// after `make`) so that they keep their global meaning in the body.
bool respell_code(std::string& text) {
    size_t first_end = 0;
    while (first_end < text.size() && is_word_char(text[first_end])) first_end++;
    std::string first = text.substr(0, first_end);
    // Empty leading text, or text beginning with '#', is kept as written.
    if (first.empty() || first[0] == '#') return true;
    std::string rest = text.substr(first_end);
    // After `make` and a space, the second word is respelled as well: inside a body with a field
    // `make`, "make object! [...]" becomes "system/words/make object! [...]".
    if (first == "make" && rest.size() > 1 && rest[0] == ' ') {
        size_t second_end = 1;
        while (second_end < rest.size() && is_word_char(rest[second_end])) second_end++;
        std::string second = rest.substr(1, second_end - 1);
        std::string spelled = global_spelling(second);
        // An empty spelling means no spelling reaches the global word, and the caller then falls
        // back as described above.
        if (spelled.empty()) return false;
        rest = " " + spelled + rest.substr(second_end);
    }
    std::string spelled = global_spelling(first);
    if (spelled.empty()) return false;
    text = spelled + rest;
    return true;
}

}  // namespace

// The constructor pushes the context and the destructor pops it, so nested bodies form a stack
// that is exact for as long as a MoldingBody lives.
MoldingBody::MoldingBody(uint32_t ctx) { molding_bodies.push_back(ctx); }
MoldingBody::~MoldingBody() { molding_bodies.pop_back(); }

// How a field's value is written so that evaluating the molded body gives
// the value back and runs nothing: a word as a lit-word, a path as a
// lit-path; the other kinds of word and path and a paren, which have no
// literal that evaluates to them, through `quote`; a set-word in a block
// picked by `first`, since after `quote` it would be taken for one more
// field; and a value written as code with its words spelled so that no
// field of the bodies around it takes their place. Where no spelling
// reaches the global words (fields named `system` or `words` as well),
// `mold/all` refuses and plain mold leaves the value in a block, inert.
int32_t mold_field_value(const Cell* value, uint32_t buffer, bool all, bool flat, bool limited, int32_t limit,
                         int32_t indent) {
    gc::Local v(*value);
    gc::ProtectNode keep_buffer(&buffer);
    uint8_t type = cell::type(&v);
    std::string before, after;
    switch (type) {
        // A word or path is prefixed with ' so that evaluating it gives the word or path back.
        case type_word: case type_path: before = "'"; break;
        // A set-word is written as "first [a:]", or with whatever spelling of first reaches the
        // global word.
        case type_set_word: before = global_spelling("first"); after = "]"; if (!before.empty()) before += " ["; break;
        case type_lit_word: case type_get_word: case type_paren: case type_lit_path: case type_set_path:
        case type_get_path:
            before = global_spelling("quote");
            if (!before.empty()) before += " ";
            break;
        default:
            // Kinds that are not code, or any value molded outside every body, go through the
            // ordinary mold.
            if (!molds_as_code(type) || molding_bodies.empty()) {
                return call_mold(&v, buffer, false, all, flat, limited, limit, indent);
            } else {
                // The value is molded into a scratch string first so its text can be respelled
                // before it reaches the buffer.
                uint32_t scratch = memory::alloc_units(16, 1);
                gc::ProtectNode keep_scratch(&scratch);
                int32_t left = call_mold(&v, scratch, false, all, flat, limited, limit, indent);
                std::string text = string::node_to_utf8(scratch);
                if (!respell_code(text)) {
                    if (all) no_literal(type);
                    text = "[" + text + "]";
                }
                string::append_utf8(buffer, text.data(), int32_t(text.size()));
                auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
                int32_t written = unicode::count_utf8_chars(bytes, bytes + text.size());
                int32_t plain = string::length(scratch);
                // The limit is further reduced by the characters that respelling added. If the
                // scratch mold left 90 of 100 after writing 10 characters and the respelled text
                // is 23 characters long, 90 - 13 = 77 is returned.
                return left - (written - plain);
            }
    }
    // When no reachable spelling of quote or first exists, mold/all raises no_literal and plain
    // mold wraps the value in a block.
    if (before.empty() && type != type_word && type != type_path) {
        if (all) no_literal(type);
        before = "[";
        after = "]";
    }
    string::put_text(buffer, before.c_str(), &limit);
    limit = call_mold(&v, buffer, false, all, flat, limited, limit, indent);
    string::put_text(buffer, after.c_str(), &limit);
    return limit;
}

int32_t mold_body(const Cell* object, uint32_t buffer, bool only, bool all, bool flat, bool form, const Cell* arg,
                  int32_t limit, int32_t indent) {
    gc::Local o(*object);
    gc::ProtectNode keep_buffer(&buffer);
    gc::Local v(none_value);
    // The Visit marks this context while its fields are molded, the same mark that compare checks
    // with cycles::find.
    cycles::Visit visit(cell::context_node(&o));
    std::optional<MoldingBody> molding;
    // Form registers no molding body, so nothing is respelled while forming.
    if (!form) molding.emplace(cell::context_node(&o));
    bool line_per_field = !form && !only && !flat;
    uint32_t separator = flat ? ' ' : '\n';
    int32_t n = context::word_count(cell::context_node(&o));
    int32_t written = 0;
    for (int32_t i = 0; i < n && i < slot_count(cell::context_node(&o)); i++) {
        // With a limit argument, output stops once the limit is used up.
        if (arg && limit <= 0) break;
        // Handler fields are hidden unless all is set.
        if (!all && is_handler_word(cell::context_node(&o), i)) continue;
        // Never-written slots are turned into unset in the object itself, not only in the output.
        if (cell::type(slot(cell::context_node(&o), i)) == 0) cell::make_unset(slot(cell::context_node(&o), i));
        if (line_per_field) {
            if (written == 0) put_char(buffer, '\n', &limit);
            put_indent(buffer, indent + 1, &limit);
        } else if (written > 0) {
            put_char(buffer, separator, &limit);
        }
        written++;
        // The name is copied out: appending may move the symbol table's text.
        int32_t length = 0;
        const char* text = symbols::text(cell::word_symbol(context::word_at(cell::context_node(&o), i)), &length);
        std::string name(text, size_t(length));
        string::append_utf8(buffer, name.data(), length);
        auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
        limit -= unicode::count_utf8_chars(bytes, bytes + length);
        put_text(buffer, ": ", &limit);
        v = *slot(cell::context_node(&o), i);
        if (form) {
            // Form writes a word value with a leading ' but calls mold directly, without the other
            // wrappings.
            if (cell::type(&v) == type_word) put_text(buffer, "'", &limit);
            limit = call_mold(&v, buffer, false, all, flat, arg != nullptr, limit, indent + 1);
        } else {
            limit = mold_field_value(&v, buffer, all, flat, arg != nullptr, limit, indent + 1);
        }
        if (line_per_field) put_char(buffer, '\n', &limit);
    }
    // When line_per_field is set, each field starts on its own line, indented one level deeper,
    // and ends with a newline. A nested body at indent 1 or more then indents its closing bracket
    // back to its own level.
    if (line_per_field && written > 0 && indent >= 1) put_indent(buffer, indent, &limit);
    return limit;
}

int32_t form(const Cell* value, uint32_t buffer, const Cell* arg, int32_t limit) {
    // When emit_ellipsis answers true it has already written the output and adjusted the limit, so
    // nothing more is written.
    if (block_actions::emit_ellipsis(value, buffer, &limit, false)) return limit;
    return mold_body(value, buffer, false, false, false, true, arg, limit, 0);
}

int32_t mold(const Cell* value, uint32_t buffer, bool only, bool all, bool flat, const Cell* arg, int32_t limit,
             int32_t indent) {
    if (block_actions::emit_ellipsis(value, buffer, &limit, true)) return limit;
    gc::Local o(*value);
    gc::ProtectNode keep_buffer(&buffer);
    if (!only) put_text(buffer, "make object! [", &limit);
    limit = mold_body(&o, buffer, only, all, flat, false, arg, limit, indent);
    // The closing bracket is left off when the limit ran out.
    if (!only && !(arg && limit <= 0)) put_text(buffer, "]", &limit);
    return limit;
}

// ------------------------------------------------------------ handlers

void make(const Cell* prototype, const Cell* spec, int32_t type, Cell* result) {
    (void)type;
    gc::Local p(*prototype);
    gc::Local s(*spec);
    gc::Local out(none_value);
    // Only an object! prototype counts here; any other kind of prototype makes a fresh object.
    bool with_prototype = cell::type(&p) == type_object;
    uint8_t st = cell::type(&s);
    bool block_spec = st == type_block;
    if (!block_spec && !is_any_object_type(st)) errors::raise(err::syntax::malconstruct, &s);
    if (with_prototype) {
        out = copy_object(&p);
        // An object spec used with a prototype has its copied fields given their own series before
        // the spec's values are put in.
        if (!block_spec) copy_fields(&out, false);
    } else {
        make_at(&out, 4);
    }
    bool added = false;
    if (!block_spec) {
        // Each of the spec object's fields is put into the new object; if the word count grew, the
        // object has new words.
        int32_t before = context::word_count(cell::context_node(&out));
        for (int32_t i = 0; i < context::word_count(cell::context_node(&s)) && i < slot_count(cell::context_node(&s));
             i++) {
            gc::Local v(read_slot(cell::context_node(&s), i));
            context::put_word_value(cell::context_node(&out),
                                    cell::word_symbol(context::word_at(cell::context_node(&s), i)), &v);
        }
        added = context::word_count(cell::context_node(&out)) > before;
        copy_fields(&out, false);
        copy_functions(&out);
    } else {
        // A block spec has its set-words collected as words, is bound to the object and is then
        // evaluated. With a prototype, its values are copied (series shallowly) and its functions
        // rebound before evaluation, so the spec sees them.
        added = context::collect_set_words(cell::context_node(&out), &s);
        context::bind_block(&s, cell::context_node(&out), true);
        if (with_prototype) {
            copy_values(cell::context_node(&p), &out, false);
            copy_functions(&out);
        }
        services::current.evaluate_spec(&s);
    }
    // Marks are cleared after evaluation, so the spec's own assignments do not count as changes.
    clear_changed_marks(cell::context_node(&out));
    if (function::making_compiled()) mark_code_fields(cell::context_node(&out));
    clear_new_line_marks(values_node(cell::context_node(&out)));
    // The prototype's class is kept only when no words were added: `make proto [a: 2]` shares
    // proto's class, while `make proto [z: 1]` with a new word z gets a fresh one.
    cell::set_object_class(&out, with_prototype && !added ? cell::object_class(&p) : next_class_id());
    set_change_handlers(&out);
    *result = out;
}

void reflect(const Cell* value, int32_t field_symbol, Cell* result) {
    gc::Local o(*value);
    int32_t field = canonical(field_symbol);
    uint32_t ctx = cell::context_node(&o);
    int32_t n = context::word_count(ctx);
    gc::Local b(none_value);
    // `changed` lists the words whose slot-changed flag is set, in field order.
    if (field == canonical(cell::word_symbol(&rs::words[rs::word_changed]))) {
        b = new_block(n);
        for (int32_t i = 0; i < n; i++)
            if (context::word_at(ctx, i)->header & cell::flag_slot_changed) append(&b, field_word(ctx, i));
    } else if (field == canonical(rs::id(rs::sym_class))) {
        cell::make_integer(&b, int32_t(cell::object_class(&o)));
    } else if (field == canonical(rs::id(rs::sym_words))) {
        b = new_block(n);
        for (int32_t i = 0; i < n; i++) append(&b, field_word(ctx, i));
    } else if (field == canonical(rs::id(rs::sym_values))) {
        b = new_block(n);
        for (int32_t i = 0; i < n && i < slot_count(ctx); i++) append(&b, read_slot(ctx, i));
    } else if (field == canonical(rs::id(rs::sym_body))) {
        // `body` puts a new-line set-word before each value and turns word and path values into
        // lit forms, so evaluating the block gives the values back.
        b = new_block(2 * n);
        for (int32_t i = 0; i < n && i < slot_count(ctx); i++) {
            Cell w = field_word(ctx, i);
            w.header = uint32_t(type_set_word) | cell::flag_new_line;
            append(&b, w);
            Cell v = read_slot(ctx, i);
            if (cell::type(&v) == type_word) cell::set_type(&v, type_lit_word);
            if (cell::type(&v) == type_path) cell::set_type(&v, type_lit_path);
            append(&b, v);
        }
    } else if (field == canonical(rs::id(rs::sym_owner))) {
        cell::make_logic(&b, (context::context_cell(ctx)->header & cell::flag_owner) != 0);
    } else if (field == canonical(rs::id(rs::sym_events_q))) {
        // `events?` is true when the object has a change record.
        cell::make_logic(&b, cell::change_record(&o) != 0);
    } else {
        // Any other reflector raises not_done.
        errors::raise(err::internal::not_done);
    }
    *result = b;
}

// The slot of the field that a path's word names (a word already bound to
// the object names its slot), or -1. Objects of one kind lay their fields
// out alike, so the slot found last for a word is tried next; the word
// found there must still be the one asked for.
int32_t path_field(uint32_t ctx, const Cell* element) {
    struct Hint {
        int32_t symbol;
        int32_t index;
    };
    // The hint table is one table shared by all objects, indexed by the symbol's low byte. A
    // colliding symbol simply overwrites its entry.
    static Hint hints[256];
    int32_t n = slot_count(ctx);
    int32_t symbol = cell::word_symbol(element);
    int32_t index = cell::word_index(element);
    // A word already bound to this object at a valid index is trusted when the canonical symbols
    // match, which lets differently cased words in bound code hit directly.
    if (cell::word_context(element) == ctx && index >= 0 && index < n &&
        canonical(cell::word_symbol(context::word_at(ctx, index))) == canonical(symbol))
        return index;
    Hint& hint = hints[uint32_t(symbol) & 255];
    // A hint is used only when the same raw symbol sits at the hinted index in this object.
    if (hint.symbol == symbol && hint.index >= 0 && hint.index < n &&
        cell::word_symbol(context::word_at(ctx, hint.index)) == symbol)
        return hint.index;
    index = context::find_word(ctx, symbol, true);
    // A miss is remembered as well, index -1 included; an index at or past the values count is
    // reported as -1.
    hint = {symbol, index};
    return index < n ? index : -1;
}

bool read_field(const Cell* object, const Cell* word, Cell* out) {
    uint32_t ctx = cell::context_node(object);
    int32_t index = path_field(ctx, word);
    if (index < 0) return false;
    *out = read_slot(ctx, index);
    // An unset value counts as absent.
    return cell::type(out) != type_unset;
}

int32_t path_field_index(const Cell* object, const Cell* word) { return path_field(cell::context_node(object), word); }

bool read_field_at(const Cell* object, const Cell* word, int32_t index, Cell* out) {
    uint32_t ctx = cell::context_node(object);
    // The caller's remembered index is tried first and is accepted only if the same raw symbol
    // still sits there.
    if (index >= 0 && index < slot_count(ctx) &&
        cell::word_symbol(context::word_at(ctx, index)) == cell::word_symbol(word)) {
        *out = read_slot(ctx, index);
        return cell::type(out) != type_unset;
    }
    return read_field(object, word, out);
}

bool read_slot_of(const Cell* object, int32_t index, Cell* out) {
    uint32_t ctx = cell::context_node(object);
    if (index < 0 || index >= slot_count(ctx)) return false;
    *out = read_slot(ctx, index);
    return cell::type(out) != type_unset;
}

void eval_path(const actions::PathStep& step, Cell* result) {
    gc::Local o(*step.parent);
    gc::Local element(*step.element);
    // The path element must be a word of some kind; anything else raises invalid_path.
    if (!is_any_word_type(cell::type(&element))) raise_path(err::script::invalid_path, step, &element);
    uint32_t ctx = cell::context_node(&o);
    int32_t n = slot_count(ctx);
    int32_t index = path_field(ctx, &element);
    // A missing or unset field makes the result unset when the step is both reserved and
    // notifying. Otherwise it raises invalid_path when notifying and unset_path when not.
    auto absent = [&]() {
        if (step.reserved && step.notify) {
            cell::make_unset(result);
            return;
        }
        raise_path(step.notify ? err::script::invalid_path : err::script::unset_path, step, &element);
    };
    if (index < 0 || index >= n) return absent();
    if (!step.value) {
        Cell v = read_slot(ctx, index);
        if (cell::type(&v) == type_unset) return absent();
        *result = v;
        return;
    }
    gc::Local v(*step.value);
    gc::Local old(read_slot(ctx, index));
    gc::Local w(field_word(ctx, index));
    // The store goes through set_in, and the on-change* handler runs only when there is a change
    // record.
    context::set_in(&w, &v, ctx, false);
    if (cell::change_record(&o)) call_change_handler(&o, &w, &old, &v);
    *result = v;
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!is_any_object_type(cell::type(b))) return not_comparable;
    uint32_t x = cell::context_node(a), y = cell::context_node(b);
    // Two cells that share a context are always equal.
    if (x == y) return 0;
    // For op_same only the identical context counts, so distinct objects compare unequal straight
    // away.
    if (op == op_same) return -1;
    // A context already being compared further up the stack equals the other only if that one is
    // also being visited, which ends the recursion on cycles.
    if (cycles::find(x)) return cycles::find(y) ? 0 : -1;
    int32_t nx = context::word_count(x), ny = context::word_count(y);
    // Objects with fewer words sort first.
    if (nx != ny) return nx < ny ? -1 : 1;
    gc::ProtectNode keep_x(&x);
    gc::ProtectNode keep_y(&y);
    cycles::Visit visit_x(x);
    cycles::Visit visit_y(y);
    gc::Local va(none_value);
    gc::Local vb(none_value);
    for (int32_t i = 0; i < nx; i++) {
        int32_t sa = canonical(cell::word_symbol(context::word_at(x, i)));
        int32_t sb = canonical(cell::word_symbol(context::word_at(y, i)));
        // Words are compared by canonical symbol id, not by spelling.
        if (sa != sb) return sa < sb ? -1 : 1;
        va = i < slot_count(x) ? read_slot(x, i) : core_types::unset_cell;
        vb = i < slot_count(y) ? read_slot(y, i) : core_types::unset_cell;
        uint8_t ta = cell::type(&va), tb = cell::type(&vb);
        int32_t r;
        // Values of the same type, two words of any kind, or two numbers go through their compare
        // action; mixed types order by type number.
        if (ta == tb || (is_all_word_type(ta) && is_all_word_type(tb)) || (is_number_type(ta) && is_number_type(tb))) {
            r = call_compare(&va, &vb, op);
            if (r == not_comparable) {
                // A kind without its own comparison: equal when the cells
                // are, else in a fixed order of their words.
                auto order = [](uint32_t m, uint32_t n) { return m < n ? -1 : m > n ? 1 : 0; };
                r = order(va.w1, vb.w1);
                if (!r) r = order(va.w2, vb.w2);
                if (!r) r = order(va.w3, vb.w3);
            }
        } else {
            r = ta < tb ? -1 : 1;
        }
        if (r != 0) return r;
    }
    return 0;
}

void copy(const Cell* series, Cell* result, const Cell* part, bool deep, const Cell* types) {
    // /part is refused for objects.
    if (part) {
        Cell word = block_actions::refinement_word("part");
        errors::raise(err::script::invalid_refine_arg, &word, part);
    }
    gc::Local p(*series);
    gc::Local kind(types ? *types : none_value);
    gc::Local out(copy_object(&p));
    // With /types, the values are copied through copy_nested_values filtered by the typeset. A
    // deep copy of a context already being visited raises no_cycle.
    if (types) {
        if (deep && cycles::find(cell::context_node(&p))) errors::raise(err::internal::no_cycle);
        gc::Local values({type_block, 0, values_node(cell::context_node(&out)), 0});
        if (deep) {
            cycles::Visit visit(cell::context_node(&p));
            block_actions::copy_nested_values(&values, 0, slot_count(cell::context_node(&out)), 1, true, &kind);
        } else {
            block_actions::copy_nested_values(&values, 0, slot_count(cell::context_node(&out)), 1, false, &kind);
        }
    } else if (deep) {
        // A deep copy without /types copies every field's series deeply. A shallow copy leaves the
        // fields sharing the prototype's series, but functions are still rebound and handlers
        // reread.
        copy_fields(&out, true);
    }
    copy_functions(&out);
    set_change_handlers(&out);
    *result = out;
}

void put(Cell* series, const Cell* key, const Cell* value, bool case_sensitive, Cell* result) {
    // Only word! keys are taken; any other key raises invalid_key_type with its type.
    if (cell::type(key) != type_word) {
        Cell type = datatype_of(key);
        errors::raise(err::script::invalid_key_type, &type);
    }
    // put has no path to name in its report of an absent word: the
    // object's datatype stands in for it ("cannot access zz in path object!").
    Cell where = datatype_of(series);
    actions::PathStep step{};
    step.parent = series;
    step.element = key;
    step.value = value;
    step.path = &where;
    step.index = -1;
    step.case_sensitive = case_sensitive;
    // notify is set and reserved is not, so putting a word the object lacks raises invalid_path
    // and never adds a field.
    step.notify = true;
    eval_path(step, result);
}

void select(const Cell* series, const Cell* value, const actions::FindOptions& options, Cell* result) {
    (void)options;
    if (!is_any_word_type(cell::type(value))) {
        Cell type = datatype_of(value);
        errors::raise(err::script::invalid_type, &type);
    }
    // A missing word selects none and a never-written field selects unset.
    Cell v = *select_word(series, value);
    if (cell::type(&v) == 0) cell::make_unset(&v);
    *result = v;
}

void modify(Cell* target, const Cell* field, const Cell* value, bool case_sensitive, Cell* result) {
    (void)case_sensitive;
    gc::Local o(*target);
    gc::Local v(*value);
    int32_t f = canonical(cell::word_symbol(field));
    if (f == canonical(cell::word_symbol(&rs::words[rs::word_changed]))) {
        // `changed` accepts only none, and it clears every changed mark.
        if (cell::type(&v) != type_none) errors::raise(err::script::invalid_arg, &v);
        clear_changed_marks(cell::context_node(&o));
    } else if (f == canonical(rs::id(rs::sym_owner))) {
        // `owner` makes the object own its fields, whatever the value is.
        own_fields(&o);
    } else if (f == canonical(rs::id(rs::sym_owned))) {
        if (cell::type(&v) == type_none) {
            for (int32_t i = 0; i < slot_count(cell::context_node(&o)); i++)
                ownership::unbind(slot(cell::context_node(&o), i));
        } else if (cell::type(&v) == type_block) {
            // `owned` with a block needs at least two values from its index: the owner and then
            // the word given to every slot. none unbinds every slot instead.
            if (block_actions::length_from_head(&v) < 2) errors::raise(err::script::invalid_arg, &v);
            gc::Local owner(*block_actions::cell_at(cell::series_node(&v), cell::series_index(&v)));
            gc::Local word(*block_actions::cell_at(cell::series_node(&v), cell::series_index(&v) + 1));
            for (int32_t i = 0; i < slot_count(cell::context_node(&o)); i++)
                ownership::bind(slot(cell::context_node(&o), i), &owner, &word);
        } else {
            errors::raise(err::script::invalid_arg, &v);
        }
    }
    *result = v;
}

// ------------------------------------------------------------ registration

void init() {
    // The class counter is reset, so class ids are handed out afresh from this point.
    class_counter = first_class_id;
    Row r(type_object, "object!");
    r.set<slot_make>(make)
        .set<slot_reflect>(reflect)
        .set<slot_form>(form)
        .set<slot_mold>(mold)
        .set<slot_eval_path>(eval_path)
        .set<slot_compare>(compare)
        .set<slot_copy>(copy)
        .set<slot_put>(put)
        .set<slot_select>(select)
        .set<slot_modify>(modify);
    datatype::register_type(r);
}

void offer_services(services::Services& s) {
    // These hooks give code outside this datatype access to the change handlers.
    s.change_handler = context_change_hook;
    s.deep_change_handler = call_deep_change_handler;
}

}  // namespace vum::object_type
