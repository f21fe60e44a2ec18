#include "datatypes/percent.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/float-text.h"
#include "datatypes/actions.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/number-scanners.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/series.h"
#include "memory/value-stack.h"

namespace vum::percent_type {

namespace {

using namespace actions;

// float!'s make and to, which build a percent! when asked for one.
MakeFn float_make = nullptr;
MakeFn float_to = nullptr;

// Text is read the way source is, so "50%" is a half; a bare number in the
// text is taken as the fraction itself, as make percent! 0.5 takes it.
bool from_text(const Cell* spec, double* out) {
    std::string text = string::to_utf8(spec);
    Cell loaded = {type_none, 0, 0, 0};
    if (!services::current.load_first_value(text.data(), int32_t(text.size()), &loaded))
        return false;
    switch (cell::type(&loaded)) {
        case type_integer:
            *out = double(cell::get_integer(&loaded));
            return true;
        case type_float: case type_percent:
            *out = cell::get_double(&loaded);
            return true;
        default:
            return false;
    }
}

template <int32_t Slot>
void percent_make(const Cell* prototype, const Cell* spec, int32_t, Cell* result) {
    if (is_any_string_type(cell::type(spec))) {
        double x = 0;
        if (!from_text(spec, &x)) {
            Cell target = cell::make_datatype(type_percent);
            errors::raise(err::script::bad_to_arg, &target, spec);
        }
        make_at(result, x);
        return;
    }
    (Slot == slot_make ? float_make : float_to)(prototype, spec, type_percent, result);
}

// The shortest digits that read back to the fraction itself, written with
// the exponent two higher: the loader lowers it by two again, so the text
// reads back to the same bits (x100 in floating point would not).
std::string exact_text(double x) {
    int exponent = 0, negative = 0, count = 0;
    std::string digits = floats::to_digits(x, 0, &exponent, &negative, &count, 0);
    std::string out = negative ? "-" : "";
    if (negative) digits.erase(0, 1);
    if (exponent == floats::zero_exponent) return out + "0%";
    int32_t point = exponent + 2;  // digits before the point
    int32_t n = int32_t(digits.size());
    if (point > 21 || point < -5) {
        out += digits[0];
        if (n > 1) out += "." + digits.substr(1);
        return out + "e" + std::to_string(point - 1) + "%";
    }
    if (point <= 0) return out + "0." + std::string(size_t(-point), '0') + digits + "%";
    if (point >= n) return out + digits + std::string(size_t(point - n), '0') + "%";
    return out + digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point)) + "%";
}

// A fraction above the largest double over 100 is finite all the same: its
// text is written from its own digits, not from an infinite product.
std::string text_of(const Cell* value) {
    double x = cell::get_double(value);
    if (std::isfinite(x) && !std::isfinite(x * 100.0)) return exact_text(x);
    return float_type::to_text(x * 100.0, float_type::kind_percent);
}

int32_t percent_form(const Cell* value, uint32_t buffer, const Cell* arg, int32_t limit) {
    return integer_type::append_limited(buffer, text_of(value).c_str(), arg, limit);
}

// The display text where it reads back as the same value, else the exact
// one: a mold, like a float's, loads back as what was molded.
int32_t percent_mold(const Cell* value, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit,
                     int32_t) {
    double x = cell::get_double(value);
    std::string text = text_of(value);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    double back = 0;
    bool exact = !std::isfinite(x) || (n > 1 && text[n - 1] == '%' && scan::float_text(s, s + n - 1, &back, -2) &&
                 std::memcmp(&back, &x, sizeof x) == 0);
    return integer_type::append_limited(buffer, (exact ? text : exact_text(x)).c_str(), arg, limit);
}

}  // namespace

Cell* make_at(Cell* c, double fraction) {
    cell::make_header(c, type_percent);
    c->w1 = 0;
    cell::set_double(c, fraction);
    return c;
}

Cell* push(double fraction) { return make_at(stack::push_cell(), fraction); }

Cell* push_raw(uint32_t low, uint32_t high) {
    Cell* c = stack::push_cell();
    *c = {type_percent, 0, low, high};
    return c;
}

void push_new(uint32_t block, double fraction) { make_at(series::alloc_tail_cell(block), fraction); }

double value(const Cell* c) { return cell::get_double(c); }

void init() {
    float_make = actions::handler<slot_make>(type_float);
    float_to = actions::handler<slot_to>(type_float);
    Row r(type_percent, "percent!", type_float);
    r.set<slot_make>(percent_make<slot_make>)
        .set<slot_to>(percent_make<slot_to>)
        .set<slot_form>(percent_form)
        .set<slot_mold>(percent_mold)
        .inherit<slot_random, slot_compare, slot_absolute, slot_add, slot_divide, slot_multiply, slot_negate,
                 slot_power, slot_remainder, slot_round, slot_subtract, slot_even_q, slot_odd_q>();
    datatype::register_type(r);
}

}  // namespace vum::percent_type
