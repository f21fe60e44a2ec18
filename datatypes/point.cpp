/*
 * Implements point2D! and point3D!, whose x, y and z live as single-precision float bits in a
 * cell's words w1, w2 and w3. Every handler reads components through component(), computes in
 * double, and writes back through set_component() or the make_*_at builders, which round with
 * to_float32. make and to share one builder that takes blocks, strings, numbers, pairs and points.
 * The arithmetic, absolute and negate handlers take no arguments and change arg(0) of the current
 * frame in place. compare serves identity, equality and ordering. init registers both types with
 * the same handler set.
 */
#include "datatypes/point.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/actions.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/collector.h"
#include "memory/hash-table.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"

namespace vum::point_type {

namespace {

using namespace actions;

// Copies the float's raw bits into a word with memcpy, which is well defined where a pointer cast
// would not be. Cells store components this way, and op_same compares these bits.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Maps component 0 to w1, 1 to w2 and any other index to w3; callers pass only 0 to
// dimensions()-1.
uint32_t& word_of(Cell* c, int32_t i) { return i == 0 ? c->w1 : i == 1 ? c->w2 : c->w3; }
uint32_t word_of(const Cell* c, int32_t i) { return i == 0 ? c->w1 : i == 1 ? c->w2 : c->w3; }

// The coordinates of a block spec: the first two or three values from its
// position, each an integer! or a float!.
void from_block(const Cell* spec, int32_t n, double* v) {
    // At least n values must follow the block's position, and any values beyond the first n are
    // ignored. w1 is that position within the buffer w2. For point2D!, [1 2.5 9] gives x = 1 and y
    // = 2.5, and [1 "a"] raises malconstruct.
    if (series::length_from_head(spec) < n) errors::raise(err::syntax::malconstruct, spec);
    const Cell* items = series::cells_head(spec->w2) + spec->w1;
    for (int32_t i = 0; i < n; i++) {
        uint8_t t = cell::type(items + i);
        if (t != type_integer && t != type_float) errors::raise(err::syntax::malconstruct, spec);
        v[i] = float_type::number_of(items + i);
    }
}

// A text spec is read by the loader, which makes the point itself.
void from_text(const Cell* spec, uint8_t target, Cell* result) {
    std::string text = string::to_utf8(spec);
    // Only the first value the loader finds counts, and it must already be the target type. "(1,
    // 2, 3)" asked for as point2D! is refused rather than cut down to two components.
    gc::Local loaded({type_none, 0, 0, 0});
    if (!services::current.load_first_value(text.data(), int32_t(text.size()), &loaded) ||
        cell::type(&loaded) != target)
        errors::raise_bad_to(target, spec);
    // The loaded value may carry a new-line flag from its text; it is cleared so the result does
    // not carry that flag.
    cell::clear_new_line(&loaded);
    *result = loaded;
}

void point_make(const Cell*, const Cell* spec, int32_t type, Cell* result) {
    // Any type code other than point3D!'s builds a point2D!.
    uint8_t target = type == type_point3d ? uint8_t(type_point3d) : uint8_t(type_point2d);
    int32_t n = dimensions(target);
    double v[3] = {0, 0, 0};
    uint8_t t = cell::type(spec);
    switch (t) {
        case type_block: case type_paren: case type_hash:
            from_block(spec, n, v);
            break;
        case type_string:
            from_text(spec, target, result);
            return;
        case type_integer: case type_float:
            // One number fills every component: make point3D! 2 gives (2, 2, 2). For point2D! only
            // v[0] and v[1] are used.
            v[0] = v[1] = v[2] = float_type::number_of(spec);
            break;
        case type_pair:
            // A pair gives x and y only, so point3D! gets z = 0: to point3D! 3x4 gives (3, 4, 0).
            v[0] = pair_type::x_of(spec);
            v[1] = pair_type::y_of(spec);
            break;
        case type_point2d: case type_point3d:
            // Dropping z is refused, while widening a point2D! to point3D! sets z to 0. Copying
            // the words directly skips a float round trip, so NaN payloads and signed zeros
            // survive.
            if (t == type_point3d && target == type_point2d) errors::raise_bad_to(target, spec);
            // Copied word for word: a value made from itself keeps its bits.
            *result = {target, spec->w1, spec->w2, t == type_point3d ? spec->w3 : 0};
            return;
        default:
            errors::raise_bad_to(target, spec);
    }
    // Both builders round every double to single precision on the way in.
    if (n == 2) make_2d_at(result, v[0], v[1]);
    else make_3d_at(result, v[0], v[1], v[2]);
}

// With seed, the n component words (4 bytes each) are hashed with murmur3 into the integer seed
// and the result is unset. w3 of a point2D! is read into the array but falls outside the 8 hashed
// bytes.
void point_random(Cell* value, bool seed, bool secure, bool, Cell* result) {
    int32_t n = dimensions(cell::type(value));
    if (seed) {
        uint32_t words[3] = {value->w1, value->w2, value->w3};
        integer_type::random_seed(hashtable::murmur3(words, 4 * n));
        cell::make_unset(result);
        return;
    }
    // The copy keeps the type and any zero component. Each non-zero component becomes a random
    // value up to itself, computed as float! does and rounded back to single precision.
    Cell out = *value;
    for (int32_t i = 0; i < n; i++) {
        float f = component(value, i);
        if (f != 0) set_component(&out, i, float_type::random_up_to(double(f), secure));
    }
    *result = out;
}

// Writes "(x, y)" or "(x, y, z)" with ", " between components, each widened to double and written
// in float!'s point style.
std::string text_of(const Cell* value) {
    std::string text = "(";
    for (int32_t i = 0, n = dimensions(cell::type(value)); i < n; i++) {
        if (i) text += ", ";
        text += float_type::to_text(double(component(value, i)), float_type::kind_point);
    }
    return text + ")";
}

int32_t point_form(const Cell* value, uint32_t buffer, const Cell* arg, int32_t limit) {
    return integer_type::append_limited(buffer, text_of(value).c_str(), arg, limit);
}

// mold ignores its flags and indent and writes the same text as form.
int32_t point_mold(const Cell* value, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    return point_form(value, buffer, arg, limit);
}

// 0, 1 or 2 for a word spelled x, y or z (z for point3D! only), else -1.
int32_t field_of_word(const Cell* word, int32_t n) {
    using runtime_symbols::id;
    // Both the word's symbol and the x, y, z symbols are resolved before comparing, so any
    // spelling that resolves to the same symbol selects the field.
    int32_t symbol = symbols::resolve(int32_t(word->w2));
    if (symbol == symbols::resolve(id(runtime_symbols::sym_x))) return 0;
    if (symbol == symbols::resolve(id(runtime_symbols::sym_y))) return 1;
    if (n == 3 && symbol == symbols::resolve(id(runtime_symbols::sym_z))) return 2;
    return -1;
}

// The 0-based component an index names, or -1.
int32_t field_of_index(const Cell* index, int32_t n) {
    // Indexes are 1-based: 1 gives 0 and 2 gives 1. 3 gives 2 only for point3D!, and 0 or
    // negatives give -1.
    int32_t k = cell::get_integer(index);
    return k >= 1 && k <= n ? k - 1 : -1;
}

// With no step.value this is a read such as p/x; otherwise it is an assignment such as p/x: 5.
void point_path(const PathStep& step, Cell* result) {
    Cell* parent = const_cast<Cell*>(step.parent);
    int32_t n = dimensions(cell::type(parent));
    uint8_t te = cell::type(step.element);
    // An integer or a bindable word selects the component. Any other element, an unknown word or
    // an out-of-range index ends in invalid_path, which is reported against the whole path when
    // there is one.
    int32_t field = te == type_integer ? field_of_index(step.element, n)
                    : is_bindable_word_type(te)  ? field_of_word(step.element, n)
                                        : -1;
    if (field < 0) {
        const Cell* where = step.path ? step.path : step.parent;
        errors::raise(err::script::invalid_path, where, step.element);
    }
    // A read always answers a float!, even for a component set from an integer: p/x of (3, 4)
    // gives 3.0.
    if (!step.value) {
        cell::make_float(result, double(component(parent, field)));
        return;
    }
    // The result is this copy of the assigned value, not the rounded component: p/x: 0.1 answers
    // 0.1 while x holds the nearest single-precision value.
    Cell v = *step.value;
    uint8_t tv = cell::type(&v);
    // Only integer! and float! may be assigned; a percent! or pair! raises invalid_type.
    if (tv != type_integer && tv != type_float) errors::raise_invalid_type(tv);
    // The point is held in its cell: the path evaluator stores the changed
    // parent back where it came from.
    set_component(parent, field, float_type::number_of(&v));
    *result = v;
    actions::field_set(step, &v);
}

// pick takes the same 1-based indexes and x/y/z words as paths, but its errors differ. A word that
// names no component raises cannot_use with the datatype. Any other index raises out_of_range, as
// does an integer outside 1..n: pick (1, 2) 3 raises out_of_range.
void point_pick(const Cell* value, const Cell* index, int32_t, Cell* result) {
    uint8_t t = cell::type(value);
    int32_t n = dimensions(t);
    uint8_t ti = cell::type(index);
    int32_t field = -1;
    if (ti == type_integer) {
        field = field_of_index(index, n);
    } else if (is_bindable_word_type(ti)) {
        field = field_of_word(index, n);
        if (field < 0) {
            Cell type = cell::make_datatype(t);
            errors::raise(err::script::cannot_use, index, &type);
        }
    }
    if (field < 0) errors::raise(err::script::out_of_range, index);
    cell::make_float(result, double(component(value, field)));
}

void point_absolute() {
    Cell* v = stack::arg(0);
    // Clearing the sign bit of each word works in place on arg(0) with no float arithmetic, so
    // -0.0 becomes +0.0 and a NaN loses its sign as well.
    for (int32_t i = 0, n = dimensions(cell::type(v)); i < n; i++) word_of(v, i) &= 0x7FFFFFFFu;
}

// 0 - x, as float! negates: a zero stays a positive zero.
void point_negate() {
    Cell* v = stack::arg(0);
    // Each component is negated in double and stored back into arg(0) in single precision.
    for (int32_t i = 0, n = dimensions(cell::type(v)); i < n; i++) set_component(v, i, 0.0 - double(component(v, i)));
}

// Fixes the operator at compile time so one argument-less handler per slot can hand it to do_math.
template <int32_t Op>
void point_math() {
    do_math(Op);
}

// Each component is rounded the way float! rounds, with one scale per component. round/to (1.26,
// 3.74) 0.5 gives (1.5, 3.5), and a scale of 0.5x2 on a point2D! uses 0.5 for x and 2 for y.
void point_round(const Cell* value, const Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
                 bool half_ceiling, Cell* result) {
    Cell v = *value;
    uint8_t t = cell::type(&v);
    int32_t n = dimensions(t);
    double scales[3] = {1, 1, 1};
    if (scale) {
        uint8_t ts = cell::type(scale);
        // money! is rejected before the numeric cases, with not_related naming round.
        if (ts == type_money) {
            Cell name = actions::word(slot_round), money = cell::make_datatype(type_money);
            errors::raise(err::script::not_related, &name, &money);
        }
        // A number applies to all components, a point of the same type gives one scale per
        // component, and a pair counts only for point2D!. Anything else, such as a pair with a
        // point3D!, raises invalid_arg.
        if (ts == type_integer || ts == type_float || ts == type_percent) {
            scales[0] = scales[1] = scales[2] = float_type::number_of(scale);
        } else if (ts == t) {
            for (int32_t i = 0; i < n; i++) scales[i] = double(component(scale, i));
        } else if (ts == type_pair && t == type_point2d) {
            scales[0] = pair_type::x_of(scale);
            scales[1] = pair_type::y_of(scale);
        } else {
            errors::raise(err::script::invalid_arg, scale);
        }
    }
    for (int32_t i = 0; i < n; i++) {
        Cell s, rounded;
        cell::make_float(&s, scales[i]);
        // The scale cell is passed only when a scale was given, so a plain round uses float!'s own
        // default.
        float_type::round_value(double(component(&v, i)), type_float, scale ? &s : nullptr, even, down, half_down,
                                floor, ceiling, half_ceiling, &rounded);
        set_component(&v, i, cell::get_double(&rounded));
    }
    *result = v;
}

// point2D! swaps x and y, point3D! x and z.
void point_reverse(Cell* value, const Cell*, const Cell*, Cell* result) {
    // The words are swapped directly, so each component keeps its exact bits.
    Cell v = *value;
    if (cell::type(&v) == type_point3d) std::swap(v.w1, v.w3);
    else std::swap(v.w1, v.w2);
    *result = v;
}

// Single-precision near-equality: the float32 twin of float!'s tolerance.
bool near(float a, float b) { return float_type::almost_equal32(a, b); }

}  // namespace

// Values past the float range become infinities explicitly, because converting an out-of-range
// double to float is undefined in C++: 1e39 gives +inf. NaN becomes a quiet float NaN.
float to_float32(double d) {
    if (std::isnan(d)) return std::nanf("");
    if (d > double(FLT_MAX)) return HUGE_VALF;
    if (d < -double(FLT_MAX)) return -HUGE_VALF;
    return float(d);
}

// Reads the stored bits back as a float with memcpy, the reverse of bits_of.
float component(const Cell* c, int32_t i) {
    uint32_t bits = word_of(c, i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void set_component(Cell* c, int32_t i, double value) { word_of(c, i) = bits_of(to_float32(value)); }

Cell* make_2d_at(Cell* c, double x, double y) {
    *c = {type_point2d, bits_of(to_float32(x)), bits_of(to_float32(y)), 0};
    return c;
}

Cell* make_3d_at(Cell* c, double x, double y, double z) {
    *c = {type_point3d, bits_of(to_float32(x)), bits_of(to_float32(y)), bits_of(to_float32(z))};
    return c;
}

// Only operators from add through remainder are accepted; any other raises cannot_use naming the
// action and the point type.
void do_math(int32_t op) {
    Cell* left = stack::arg(0);
    const Cell* right = stack::arg(1);
    uint8_t tl = cell::type(left), tr = cell::type(right);
    int32_t n = dimensions(tl);
    if (op < integer_type::math_add || op > integer_type::math_remainder) {
        Cell name = actions::word(integer_type::action_slot(op)), type = cell::make_datatype(tl);
        errors::raise(err::script::cannot_use, &name, &type);
    }
    double b[3];
    // A number applies to every component, a point of the same type works component by component,
    // and a pair counts only when the left operand is point2D!. (1, 2) + 3x4 gives (4, 6), and a
    // point3D! with a pair raises invalid_type.
    if (tr == type_integer || tr == type_float || tr == type_percent) {
        b[0] = b[1] = b[2] = float_type::number_of(right);
    } else if (tr == tl) {
        for (int32_t i = 0; i < n; i++) b[i] = double(component(right, i));
    } else if (tr == type_pair && tl == type_point2d) {
        b[0] = pair_type::x_of(right);
        b[1] = pair_type::y_of(right);
    } else {
        errors::raise_invalid_type(tr);
    }
    // The result overwrites arg(0), keeping the left operand's type. Each component is computed in
    // double by float!'s operator and stored in single precision.
    cell::make_header(left, tl);
    for (int32_t i = 0; i < n; i++)
        set_component(left, i, float_type::apply_op(double(component(left, i)), b[i], op));
}

// 0 means equal. For ordering ops, -1 or 1 gives the sign, and not_comparable marks a mismatched
// type. For the exact ops (strict-equal, same and find), any type mismatch, including a pair,
// simply answers 1 (unequal).
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    uint8_t ta = cell::type(a), tb = cell::type(b);
    bool exact_type = op == op_strict_equal || op == op_same || op == op_find;
    int32_t n = dimensions(ta);
    float x[3], y[3];
    for (int32_t i = 0; i < n; i++) x[i] = component(a, i);
    if (tb == ta) {
        for (int32_t i = 0; i < n; i++) y[i] = component(b, i);
    } else if (tb == type_pair && ta == type_point2d) {
        if (exact_type) return 1;
        // A pair compared with a point2D! is rounded to single precision first, so 3x4 equals (3,
        // 4).
        y[0] = float(pair_type::x_of(b));
        y[1] = float(pair_type::y_of(b));
    } else {
        return exact_type ? 1 : not_comparable;
    }
    switch (op) {
        case op_same:
            // Identity compares bits, so -0.0 and +0.0 differ, while two NaNs with the same bits
            // are the same.
            for (int32_t i = 0; i < n; i++)
                if (bits_of(x[i]) != bits_of(y[i])) return 1;
            return 0;
        case op_strict_equal: case op_find:
            // Strict equality uses float ==, so -0.0 equals +0.0 and a NaN never equals anything.
            for (int32_t i = 0; i < n; i++)
                if (!(x[i] == y[i])) return 1;
            return 0;
        case op_equal: case op_not_equal: case op_equal_path_10: case op_equal_path_11:
            // Loose equality accepts components within float32 tolerance in each position.
            for (int32_t i = 0; i < n; i++)
                if (!near(x[i], y[i])) return 1;
            return 0;
        default:
            break;
    }
    // Ordering is lexicographic and skips near-equal components: (1, 5) against (2, 0) gives -1 at
    // x, and (1, 5) against (1, 7) gives -1 at y.
    for (int32_t i = 0; i < n; i++) {
        if (near(x[i], y[i])) continue;
        bool nx = std::isnan(x[i]), ny = std::isnan(y[i]);
        // NaNs in the same position of both points count as tied, and the next component decides.
        if (nx && ny) continue;
        if (nx || ny) {
            switch (op) {
                // A lesser test gets 1 and a greater test gets -1, the sign opposite to the one
                // each asks for.
                case op_lesser: case op_lesser_equal: return 1;
                case op_greater: case op_greater_equal: return -1;
                // Sorting needs a total order: NaNs go after every number.
                default: return nx ? 1 : -1;
            }
        }
        return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

// Both types get the same handlers, with no parent row to inherit from. make and to share
// point_make, which chooses its dimension from the type argument.
void init() {
    for (uint8_t type : {type_point2d, type_point3d}) {
        Row r(type, type == type_point2d ? "point2D!" : "point3D!");
        r.set<slot_make>(point_make)
            .set<slot_random>(point_random)
            .set<slot_to>(point_make)
            .set<slot_form>(point_form)
            .set<slot_mold>(point_mold)
            .set<slot_eval_path>(point_path)
            .set<slot_compare>(compare)
            .set<slot_absolute>(point_absolute)
            .set<slot_add>(point_math<integer_type::math_add>)
            .set<slot_divide>(point_math<integer_type::math_divide>)
            .set<slot_multiply>(point_math<integer_type::math_multiply>)
            .set<slot_negate>(point_negate)
            .set<slot_remainder>(point_math<integer_type::math_remainder>)
            .set<slot_round>(point_round)
            .set<slot_subtract>(point_math<integer_type::math_subtract>)
            .set<slot_pick>(point_pick)
            .set<slot_reverse>(point_reverse);
        datatype::register_type(r);
    }
}

}  // namespace vum::point_type
