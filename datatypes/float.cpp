/*
 * Implements the float! datatype: conversion from other values, text forms, arithmetic, rounding,
 * random values, comparison and registration. The action handlers work on cells on the value
 * stack. do_math first hands a right operand of another kind (tuple, pair, vector, money) to that
 * type. Otherwise it computes with apply_op and overwrites the left argument, so the left cell is
 * the result. Rounding goes from round_value through round_by to round_quotient. to_text formats
 * into one static buffer, shaped by the shared pretty flag. init puts the handlers into a Row;
 * make and to both use float_to.
 */
#include "datatypes/float.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/float-text.h"
#include "datatypes/actions.h"
#include "datatypes/integer.h"
#include "datatypes/money-math.h"
#include "datatypes/number-scanners.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "datatypes/tuple.h"
#include "datatypes/random.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/value-stack.h"

namespace vum::float_type {

// When set, to_text prints values within epsilon of zero as a plain zero and reformats long texts
// ending in binary noise with fewer digits.
bool pretty = false;
bool full = false;

namespace {

using namespace actions;

// memcpy reinterprets the bytes without breaking aliasing rules; from_bits does the reverse.
uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The kinds whose cells number_of can read: integer and char through their integer words, the rest
// as stored doubles.
bool is_number_type(uint8_t t) {
    return t == type_integer || t == type_char || t == type_float || t == type_percent || t == type_time;
}

// Doubles mapped to integers that order like them: negative values by
// two's-complement negation, the others with the top bit set. -0.0 and 0.0
// meet at the same point.
uint64_t ordered(double x) {
    // Example: 1.0 (0x3FF0...) maps to 0xBFF0..., and -1.0 (0xBFF0...) maps to 0x4010..., which
    // sorts below it. -0.0 (0x8000...) and 0.0 both map to 0x8000....
    uint64_t b = bits_of(x);
    return b >> 63 ? 0 - b : b | 1ULL << 63;
}

// The same mapping for 32-bit floats, used by almost_equal32.
uint32_t ordered32(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b >> 31 ? 0 - b : b | 1u << 31;
}

// A float text read the way number literals are, through the lexer's own
// shape check: a comma is a decimal point and single apostrophes group
// digits. False when the text is not wholly a number the lexer would load.
bool scan_float(const std::string& text, double* out) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    // Text without a point or an exponent is an integer's token to the
    // lexer: what its rule refuses, this refuses.
    if (text.find_first_of(".,eE") == std::string::npos) {
        // The integer reading only decides whether the text is accepted; its outputs are
        // discarded, and float_text overwrites out below.
        int32_t n = 0;
        bool is_float = false;
        if (!scan::integer_text(s, s + text.size(), &n, out, &is_float)) return false;
    }
    // Read as a float even so, so that "-0" keeps its sign.
    return scan::float_text(s, s + text.size(), out);
}

// [mantissa exponent] of integers or floats.
double from_block(uint8_t target, const Cell* spec) {
    // Exactly two items must follow the current position (w1 indexes the series w2). The exponent
    // is truncated, so [15 -2] gives 0.15 and [1 2.7] gives 100.0.
    if (series::length_from_head(spec) != 2) errors::raise_bad_to(target, spec);
    const Cell* items = series::cells_head(spec->w2) + spec->w1;
    for (int i = 0; i < 2; i++) {
        uint8_t t = cell::type(items + i);
        if (t != type_integer && t != type_float) errors::raise_bad_to(target, spec);
    }
    double mantissa = number_of(items), exponent = std::trunc(number_of(items + 1));
    return mantissa * std::pow(10.0, exponent);
}

// Up to eight bytes from the current position are read big-endian into the bit pattern, and later
// bytes are ignored. Fewer bytes fill only the low end: a single byte 01 gives pattern 1, the
// smallest positive subnormal. Empty input gives 0.0.
double from_binary(const Cell* spec) {
    SeriesBuffer* b = nodes::buffer(spec->w2);
    int32_t length = int32_t(b->tail - b->head) - int32_t(spec->w1);
    const uint8_t* bytes = b->head_ptr() + spec->w1;
    uint64_t pattern = 0;
    for (int32_t i = 0; i < length && i < 8; i++) pattern = pattern << 8 | bytes[i];
    return from_bits(pattern);
}

// Serves both make and to. The result is percent! only when percent is asked for, and float!
// otherwise. A char gives its code point.
void float_to(const Cell*, const Cell* spec, int32_t type, Cell* result) {
    uint8_t target = type == type_percent ? type_percent : type_float;
    uint8_t t = cell::type(spec);
    double x = 0;
    switch (t) {
        case type_block: case type_paren: case type_hash:
            x = from_block(target, spec);
            break;
        case type_char:
            x = double(spec->w2);
            break;
        case type_integer:
            x = double(cell::get_integer(spec));
            break;
        case type_float: case type_percent: case type_time:
            x = cell::get_double(spec);
            break;
        case type_binary:
            x = from_binary(spec);
            break;
        case type_money:
            x = money_type::to_float(spec);
            break;
        default:
            // percent! reads its text through the loader, which knows "%".
            if (!is_any_string_type(t) || target == type_percent || !scan_float(string::to_utf8(spec), &x))
                errors::raise_bad_to(target, spec);
    }
    cell::make_header(result, target);
    cell::set_double(result, x);
}

// With seed, the generator is seeded from the value's w2 and w3 words XORed together, and the
// result is unset.
void float_random(Cell* value, bool seed, bool secure, bool, Cell* result) {
    if (seed) {
        integer_type::random_seed(value->w2 ^ value->w3);
        cell::make_unset(result);
        return;
    }
    // Copying the cell keeps its type header; only the number is replaced by a draw between 0 and
    // the value.
    Cell out = *value;
    cell::set_double(&out, random_up_to(cell::get_double(value), secure));
    *result = out;
}

// form uses to_text's 16-digit double form; form and mold both pass through append_limited, which
// applies the limit.
int32_t float_form(const Cell* value, uint32_t buffer, const Cell* arg, int32_t limit) {
    return integer_type::append_limited(buffer, to_text(cell::get_double(value), kind_double), arg, limit);
}

int32_t float_mold(const Cell* value, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    return integer_type::append_limited(buffer, floats::form_text(cell::get_double(value), 0, 1), arg, limit);
}

// Clears the sign bit directly rather than using arithmetic, so -0.0 becomes 0.0 and a NaN loses
// its sign too. The result replaces argument 0 in place.
void float_absolute() {
    Cell* v = stack::arg(0);
    cell::set_double(v, from_bits(bits_of(cell::get_double(v)) & ~(1ULL << 63)));
}

// Because 0.0 - 0.0 is +0.0, negating either zero yields +0.0, never -0.0.
void float_negate() {
    Cell* v = stack::arg(0);
    cell::set_double(v, 0.0 - cell::get_double(v));
}

// The op is fixed at compile time, so each arithmetic slot gets its own handler with no arguments.
template <int32_t Op>
void float_math() {
    do_math(Op);
}

// The parity of the whole part; infinities and NaN have none.
int32_t parity(double x) {
    // Odd or even comes from the truncated whole part: 2.7 gives 2, even, and -3.5 gives -3, whose
    // fmod is -1, odd.
    if (!std::isfinite(x)) return -1;
    return std::fmod(std::trunc(x), 2.0) == 0.0 ? 0 : 1;
}
bool float_even(const Cell* value) { return parity(cell::get_double(value)) == 0; }
bool float_odd(const Cell* value) { return parity(cell::get_double(value)) == 1; }

// The exponent is vetted by integer_type first; number_of lets an integer or a float serve as the
// exponent.
void float_power() {
    Cell* base = stack::arg(0);
    const Cell* exponent = stack::arg(1);
    integer_type::check_power_exponent(exponent);
    cell::set_double(base, std::pow(cell::get_double(base), number_of(exponent)));
}

void float_round(const Cell* value, const Cell* scale, bool even, bool down, bool half_down, bool floor,
                 bool ceiling, bool half_ceiling, Cell* result) {
    round_value(cell::get_double(value), cell::type(value), scale, even, down, half_down, floor, ceiling,
                half_ceiling, result);
}

// The rounded quotient of round.
double round_quotient(double f, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling) {
    // down, floor and ceiling apply to any fraction; only exact halves reach the later modes.
    // Halves: even gives 2.5 → 2 and 3.5 → 4; half_down goes toward zero (-2.5 → -2); half_ceiling
    // goes upward (-2.5 → -2); the default goes away from zero (-2.5 → -3).
    double t = std::fabs(f), low = std::floor(t), midpoint = low + 0.5;
    if (down) return std::copysign(low, f);
    if (floor) return std::floor(f);
    if (ceiling) return std::ceil(f);
    if (t > midpoint) return std::copysign(std::ceil(t), f);
    if (t < midpoint) return std::copysign(low, f);
    if (even) return std::copysign(std::fmod(t, 2.0) >= 1.0 ? std::ceil(t) : low, f);
    if (half_down) return std::copysign(low, f);
    if (half_ceiling) return std::ceil(f);
    return std::copysign(std::ceil(t), f);
}

double round_by(double x, double scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
                bool half_ceiling) {
    // A zero scale rounds nothing. A value so large that its 53-bit mantissa has no digits as fine
    // as the scale is returned as is; for example, 2^60 with scale 1 gives 2^60 × 2^-53 = 128 > 1.
    if (scale == 0.0 || std::fabs(x) * 0x1p-53 > scale) return x;
    // The mantissa frexp gives lies in [0.5, 1), so the recursive call takes the inverse branch
    // below.
    if (scale < 0x1p-1021) {
        // The inverse of a subnormal scale overflows: round on its mantissa
        // with the value brought up by the scale's exponent, then back down.
        int exponent = 0;
        double mantissa = std::frexp(scale, &exponent);
        double r = round_by(std::ldexp(x, -exponent), mantissa, even, down, half_down, floor, ceiling, half_ceiling);
        return std::ldexp(r, exponent);
    }
    // A scale of 1 or more divides directly. Example: 7.5 by 2 gives 3.75, which rounds to 4,
    // times 2 is 8. A finite value whose result reaches DBL_MAX or infinity raises overflow.
    if (scale >= 1.0) {
        double d = round_quotient(x / scale, even, down, half_down, floor, ceiling, half_ceiling);
        double r = d * scale;
        if (std::isfinite(x) && (std::fabs(r) == DBL_MAX || std::isinf(r)))
            errors::raise(err::math::overflow);
        return r;
    }
    // Scales below 1 multiply by the inverse and divide back. Example: 2.25 with scale 0.1 gives
    // 22.5 × 10, which rounds to 23, divided by 10 is 2.3.
    double inverse = 1.0 / scale;
    return round_quotient(x * inverse, even, down, half_down, floor, ceiling, half_ceiling) / inverse;
}

}  // namespace

// Returns either a literal or the one static buffer, so the text stays valid only until the next
// call. Significant digits depend on kind: 7 for float32, float32 percent and point; 13 for
// percent; 16 otherwise. Seconds use floats::form_text instead.
const char* to_text(double x, int32_t kind) {
    static char buffer[48];
    if (std::isnan(x)) return "1.#NaN";
    if (std::isinf(x)) return x < 0 ? "-1.#INF" : "1.#INF";
    bool percent = kind == kind_float32_percent || kind == kind_percent;
    if (pretty && std::fabs(x) < epsilon) return percent ? "0%" : kind == kind_point ? "0" : "0.0";
    auto format = [&](int32_t digits) {
        if (digits == 0)
            std::snprintf(buffer, sizeof buffer, "%s", floats::form_text(x, 6, 0));
        else
            std::snprintf(buffer, sizeof buffer, "%.*g", digits, x);
    };
    int32_t digits = kind == kind_seconds ? 0
                     : kind == kind_float32 || kind == kind_float32_percent || kind == kind_point ? 7
                     : kind == kind_percent ? 13
                                            : 16;
    format(digits);
    if (pretty) {
        // Binary noise at the end of a long text ("...0001", "...9999") is
        // formatted away once with fewer digits.
        const char* e = std::strchr(buffer, 'e');
        size_t body = e ? size_t(e - buffer) : std::strlen(buffer);
        const char* first = buffer[0] == '-' ? buffer + 1 : buffer;
        // A text with no exponent that starts with a 0 may be one character longer before it
        // counts as long.
        size_t longest = !e && first[0] == '0' ? 17 : 16;
        // Example: 1 + 1e-15 at 16 digits prints as "1.000000000000001", 17 characters ending in
        // "01". It is redone with 14 digits as "1", and the ".0" step below then makes it "1.0".
        if (body > longest && body >= 2) {
            const char* tail = buffer + body - 2;
            if (!std::strncmp(tail, "01", 2) || !std::strncmp(tail, "99", 2))
                format(kind == kind_float32 || kind == kind_seconds || kind == kind_point ? 5 : 14);
        }
    }
    // The C library's exponent "e+020" or "e-07" becomes "e20" or "e-7".
    if (char* e = std::strchr(buffer, 'e')) {
        char* out = e + 1;
        const char* in = e + 1;
        if (*in == '+') in++;
        else if (*in == '-') *out++ = *in++;
        while (in[0] == '0' && in[1]) in++;
        std::memmove(out, in, std::strlen(in) + 1);
    }
    size_t length = std::strlen(buffer);
    // The "%" is appended to the digits as they stand; the number is not scaled here.
    if (percent) {
        buffer[length] = '%';
        buffer[length + 1] = 0;
    } else if (kind != kind_seconds && kind != kind_point && !std::strchr(buffer, '.')) {
        char* e = std::strchr(buffer, 'e');
        size_t at = e ? size_t(e - buffer) : length;
        std::memmove(buffer + at + 2, buffer + at, length - at + 1);
        buffer[at] = '.';
        buffer[at + 1] = '0';
    }
    return buffer;
}

// Loose equality: NaN never matches, and -0.0 equals 0.0 through ==. Otherwise two finite values
// are equal when within epsilon of each other or at most 10 steps apart in the ordered bit
// mapping.
bool almost_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    // An infinity is not near the largest finite double, however few steps
    // lie between their bit patterns.
    if (std::isinf(a) || std::isinf(b)) return false;
    if (std::fabs(a - b) < epsilon) return true;
    uint64_t x = ordered(a), y = ordered(b);
    uint64_t distance = x > y ? x - y : y - x;
    uint32_t hx = uint32_t(x >> 32), hy = uint32_t(y >> 32);
    uint32_t high_distance = hx > hy ? hx - hy : hy - hx;
    return high_distance <= 1 && distance <= 10;
}

// Away from the limits, two floats match within 10 ordered steps. When either is infinite or
// ±FLT_MAX, both need the same sign and raw magnitude bits differing by less than 2^20; so FLT_MAX
// and infinity, one bit pattern apart, count as equal here.
bool almost_equal32(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    auto at_limit = [](float x) { return std::isinf(x) || std::fabs(x) == FLT_MAX; };
    if (!at_limit(a) && !at_limit(b)) {
        if (a == 0 && b == 0) return true;
        uint32_t x = ordered32(a), y = ordered32(b);
        return (x > y ? x - y : y - x) <= 10;
    }
    if (std::signbit(a) != std::signbit(b)) return false;
    uint32_t ma, mb;
    float fa = std::fabs(a), fb = std::fabs(b);
    std::memcpy(&ma, &fa, sizeof ma);
    std::memcpy(&mb, &fb, sizeof mb);
    return (ma > mb ? ma - mb : mb - ma) < 0x100000;
}

double apply_op(double a, double b, int32_t op) {
    switch (op) {
        case integer_type::math_add: return a + b;
        case integer_type::math_subtract: return a - b;
        case integer_type::math_multiply: return a * b;
        case integer_type::math_divide: return a / b;
        case integer_type::math_remainder:
            // A NaN divisor gives NaN. An infinite divisor leaves a finite dividend unchanged (5
            // by infinity gives 5) and gives NaN for an infinite one.
            if (std::isnan(b)) return b;
            if (std::isinf(b)) return std::isfinite(a) ? a : std::nan("");
            return std::fmod(a, b);
        default: {
            // The bitwise ops have no float meaning and raise cannot-use with the action's word
            // and float!.
            int32_t slot = op == integer_type::math_or ? slot_or : op == integer_type::math_and ? slot_and : slot_xor;
            Cell name = word(slot), type = cell::make_datatype(type_float);
            errors::raise(err::script::cannot_use, &name, &type);
        }
    }
}

// The right operand's type picks the road: tuple, pair, point, vector and money each hand over to
// their own type. The number case writes into the left argument cell.
void do_math(int32_t op) {
    Cell* left = stack::arg(0);
    const Cell* right = stack::arg(1);
    uint8_t tl = cell::type(left), tr = cell::type(right);
    if (tr == type_tuple) return tuple_type::do_math(op);
    if ((tr == type_pair || tr == type_point2d || tr == type_point3d) && tl != type_time)
        return pair_type::number_first_math(op);
    if (tr == type_vector && tl != type_time) return vector_type::math_with_number_first(op);
    if (tr == type_money) return money_type::do_math(op);
    // The right operand must be a number kind, and a char cannot be combined with a time or
    // percent on the left.
    if (!is_number_type(tr) || (tr == type_char && (tl == type_time || tl == type_percent))) {
        Cell type = cell::make_datatype(tr);
        errors::raise(err::script::invalid_type, &type);
    }
    double a = number_of(left), b = number_of(right);
    // An integer on the left promotes to float. Time on exactly one side makes the result time,
    // and a percent on the left keeps percent unless the right is percent. Example: a percent plus
    // an integer stays percent, and a float plus a time is time.
    if (tl == type_integer) tl = type_float;
    uint8_t type = tl;
    if ((tl == type_time) != (tr == type_time)) type = type_time;
    else if (tl == type_percent && tr != type_percent) type = type_percent;
    double x = apply_op(a, b, op);
    cell::make_header(left, type);
    cell::set_double(left, x);
}

// The default scale is 1, or 0.01 for a percent. A given scale must be integer, float, percent or
// time (money raises not-related), and its type becomes the result type. Only its magnitude
// counts, and for a percent value it is divided by 100. Example: 7.5 with integer scale 2 gives
// integer 8.
void round_value(double x, uint8_t type, const Cell* scale, bool even, bool down, bool half_down, bool floor,
                 bool ceiling, bool half_ceiling, Cell* result) {
    double s = type == type_percent ? 0.01 : 1.0;
    uint8_t result_type = type;
    if (scale) {
        uint8_t ts = cell::type(scale);
        if (ts == type_money) {
            Cell name = word(slot_round), money = cell::make_datatype(type_money);
            errors::raise(err::script::not_related, &name, &money);
        }
        if (ts != type_integer && ts != type_float && ts != type_percent && ts != type_time)
            errors::raise(err::script::invalid_arg, scale);
        s = std::fabs(number_of(scale));
        if (type == type_percent) s /= 100.0;
        result_type = ts;
        // An integer scale of 0 rounds nothing: the value keeps its type.
        if (ts == type_integer && s == 0.0) result_type = type;
    }
    double r = round_by(x, s, even, down, half_down, floor, ceiling, half_ceiling);
    if (result_type == type_integer) {
        // The range test runs before the cast; NaN fails both comparisons, so it raises overflow
        // too.
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) errors::raise(err::math::overflow);
        cell::make_integer(result, int32_t(r));
        return;
    }
    cell::make_header(result, result_type);
    cell::set_double(result, r);
}

double random_up_to(double x, bool secure) {
    // Draws are never negative, so the fraction lies in [0, 1] and the
    // result between 0 and x, on x's side of zero.
    // Near the largest floats x times the draw overflows: the fraction is
    // taken first there; elsewhere the product comes first, which keeps the
    // values a given seed yields.
    if (!secure) {
        double draw = double(random::mt_next());
        double r = x * draw / 2147483647.0;
        return std::isinf(r) && !std::isinf(x) ? x * (draw / 2147483647.0) : r;
    }
    // The secure source gives 31 bits a draw; two draws fill the mantissa.
    double r1 = double(random::secure_integer());
    double r2 = double(random::secure_integer());
    double r = x * (r2 + r1 / 2147483647.0) / 2147483648.0;
    return std::isinf(r) && !std::isinf(x) ? x * ((r2 + r1 / 2147483647.0) / 2147483648.0) : r;
}

// Adds the largest double below 0.5, then truncates toward zero: 1.6 gives 2, 1.4 gives 1, and
// -1.4 gives 0. NaN gives 0, and out-of-range values clamp to INT_MIN or INT_MAX.
int32_t truncate_to_integer(double x) {
    double y = std::trunc(x + 0.49999999999999994);
    if (std::isnan(y)) return 0;
    if (y >= 2147483647.0) return INT_MAX;
    if (y <= -2147483648.0) return INT_MIN;
    return int32_t(y);
}

// Integer and char cells give their integer words; any other cell is read as a double, so callers
// pass only number kinds.
double number_of(const Cell* c) {
    switch (cell::type(c)) {
        case type_integer: return double(cell::get_integer(c));
        case type_char: return double(c->w2);
        default: return cell::get_double(c);
    }
}

// Each helper makes a float cell in a different place: a given cell, a new stack top, a new cell
// at a block's tail, or the call's result.
Cell* make_at(Cell* c, double x) { return cell::make_float(c, x); }
Cell* push(double x) { return make_at(stack::push_cell(), x); }
void push_new(uint32_t block, double x) { make_at(series::alloc_tail_cell(block), x); }
void set_result(double x) { make_at(stack::result(), x); }

// Equality ops give 0 for equal and 1 otherwise; ordering ops give -1, 0 or 1. Strict-equal, same
// and find treat differing types as unequal. Loose equality uses almost_equal. Strict and find use
// ==, so 0.0 equals -0.0 and NaN never matches. same compares bit patterns, so the two zeros
// differ.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    uint8_t ta = cell::type(a), tb = cell::type(b);
    if ((op == op_strict_equal || op == op_same || op == op_find) && ta != tb) return 1;
    double x = cell::get_double(a), y;
    switch (tb) {
        case type_integer: y = double(cell::get_integer(b)); break;
        case type_float: case type_percent: case type_time: y = cell::get_double(b); break;
        case type_money: return money_type::compare_number_first(a, b, op);
        default: return not_comparable;
    }
    switch (op) {
        case op_equal: case op_not_equal: case op_equal_path_10: case op_equal_path_11:
            return almost_equal(x, y) ? 0 : 1;
        case op_strict_equal: case op_find:
            return x == y ? 0 : 1;
        case op_same:
            return bits_of(x) == bits_of(y) ? 0 : 1;
        default:
            break;
    }
    bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) {
        switch (op) {
            case op_lesser: case op_lesser_equal: return 1;
            case op_greater: case op_greater_equal: return -1;
            // Sorting needs a total order: NaNs go after every number.
            default: return nx == ny ? 0 : nx ? 1 : -1;
        }
    }
    return (x > y) - (x < y);
}

// make and to share float_to. Add, subtract, multiply, divide and remainder are instances of
// float_math over do_math.
void init() {
    Row r(type_float, "float!");
    r.set<slot_make>(float_to)
        .set<slot_random>(float_random)
        .set<slot_to>(float_to)
        .set<slot_form>(float_form)
        .set<slot_mold>(float_mold)
        .set<slot_compare>(compare)
        .set<slot_absolute>(float_absolute)
        .set<slot_add>(float_math<integer_type::math_add>)
        .set<slot_divide>(float_math<integer_type::math_divide>)
        .set<slot_multiply>(float_math<integer_type::math_multiply>)
        .set<slot_negate>(float_negate)
        .set<slot_power>(float_power)
        .set<slot_remainder>(float_math<integer_type::math_remainder>)
        .set<slot_round>(float_round)
        .set<slot_subtract>(float_math<integer_type::math_subtract>)
        .set<slot_even_q>(float_even)
        .set<slot_odd_q>(float_odd);
    datatype::register_type(r);
}

}  // namespace vum::float_type
