/*
 * Unit tests for the integer datatype's actions: arithmetic, conversion by to and make, power,
 * rounding to a scale, comparison, form and mold, predicates, random, and the decimal writer. Most
 * tests go through the IntegerTest fixture, whose helpers put one or two argument cells in a
 * frame, look up the action for the first argument's type, and call it. Errors are caught as cells
 * and compared by their id. The random-pair test checks add, subtract, multiply and divide against
 * 64-bit arithmetic, and the last two tests compare integer_type::write_decimal with
 * std::to_string.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "datatype-fixture.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"

using namespace vum;

namespace {

class IntegerTest : public DatatypeTest {
protected:

    // The action is looked up from the type of argument 0, so dispatch follows a's type; b stays
    // null for unary actions such as negate.
    static Cell call(actions::SlotOf<actions::FrameFn> slot, const Cell& a, const Cell* b = nullptr) {
        return in_frame(a, b, [&] { actions::lookup(stack::arg(0), slot)(); });
    }
    // Lets a second operand be passed by reference; it forwards that operand's address.
    static Cell call(actions::SlotOf<actions::FrameFn> slot, const Cell& a, const Cell& b) { return call(slot, a, &b); }

    // Runs the call under caught and returns only the error id, so a test can compare errors by
    // name.
    static std::string error_of(actions::SlotOf<actions::FrameFn> slot, const Cell& a, const Cell& b) {
        return error_id(caught([&] { call(slot, a, b); }));
    }

    // Calls integer's handler for the slot (to by default, make when asked) with an integer
    // datatype cell as the prototype, and returns what it wrote into out.
    static Cell to_integer(const Cell& spec, actions::SlotOf<actions::MakeFn> slot = actions::slot_to) {
        Cell proto = {type_datatype, type_integer, 0, 0}, out{};
        actions::handler(type_integer, slot)(&proto, &spec, type_integer, &out);
        return out;
    }

    // The six mode flags are positional; the tests set at most one. A null scale means no scale
    // was given.
    static Cell round(const Cell& v, const Cell* scale, bool even = false, bool down = false, bool half_down = false,
                      bool floor = false, bool ceiling = false, bool half_ceiling = false) {
        Cell out{};
        actions::lookup<actions::slot_round>(&v)(&v, scale, even, down, half_down, floor, ceiling, half_ceiling, &out);
        return out;
    }

    // Both the type and the exact value must match; floats are compared with ==, so no tolerance
    // is allowed.
    static void expect_integer(const Cell& c, int32_t n) {
        EXPECT_EQ(cell::type(&c), type_integer);
        EXPECT_EQ(cell::get_integer(&c), n);
    }
    static void expect_float(const Cell& c, double d) {
        EXPECT_EQ(cell::type(&c), type_float);
        EXPECT_EQ(cell::get_double(&c), d);
    }
};

// is_float marks results that leave the 32-bit range and must come back as floats. For example,
// INT_MAX + 1 gives float 2147483648.0 instead of wrapping, while INT_MIN - -1 = -2147483647 stays
// an integer. 7 / 2 gives float 3.5, but 6 / 2 gives integer 3.
TEST_F(IntegerTest, ArithmeticPromotesInsteadOfWrapping) {
    using namespace actions;
    struct Case {
        SlotOf<FrameFn> slot;
        int32_t a, b;
        bool is_float;
        double expected;
    } cases[] = {
        {slot_add, INT_MAX, 1, true, 2147483648.0},
        {slot_subtract, INT_MIN, 1, true, -2147483649.0},
        {slot_multiply, 65536, 65536, true, 4294967296.0},
        {slot_multiply, INT_MIN, -1, true, 2147483648.0},
        {slot_add, 2, 3, false, 5},
        {slot_subtract, INT_MIN, -1, false, -2147483647},
        {slot_divide, 7, 2, true, 3.5},
        {slot_divide, 6, 2, false, 3},
        {slot_divide, -7, 7, false, -1},
        {slot_remainder, 7, 2, false, 1},
        {slot_remainder, -7, 2, false, -1},
        {slot_and, 12, 10, false, 8},
        {slot_or, 12, 10, false, 14},
        {slot_xor, 12, 10, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " slot " << c.slot << " " << c.b);
        Cell r = call(c.slot, integer(c.a), integer(c.b));
        if (c.is_float) expect_float(r, c.expected);
        else expect_integer(r, int32_t(c.expected));
    }
}

// The other operand decides the result: a float gives a float, char 'a' (97) plus 1 gives integer
// 98, and 2 times time 1800 gives time 3600. none is invalid-type, and a bitwise and with a float
// is cannot-use.
TEST_F(IntegerTest, OtherOperandTypes) {
    using namespace actions;
    expect_float(call(slot_add, integer(1), real(0.5)), 1.5);
    Cell ch = {type_char, 0, 'a', 0};
    expect_integer(call(slot_add, integer(1), ch), 98);
    Cell t = call(slot_multiply, integer(2), typed(type_time, 1800));
    EXPECT_EQ(cell::type(&t), type_time);
    EXPECT_EQ(cell::get_double(&t), 3600.0);
    Cell none = core_types::none_cell;
    EXPECT_EQ(error_of(slot_add, integer(1), none), "invalid-type");
    EXPECT_EQ(error_of(slot_and, integer(1), real(1.0)), "cannot-use");
}

TEST_F(IntegerTest, MathErrors) {
    using namespace actions;
    Cell e = caught([&] { call(slot_divide, integer(1), integer(0)); });
    EXPECT_EQ(error_id(e), "zero-divide");
    EXPECT_NE(error::form_report(&e).find("attempt to divide by zero"), std::string::npos);
    EXPECT_EQ(error_of(slot_remainder, integer(1), integer(0)), "zero-divide");
    // The one whole quotient beyond 32 bits does not promote as a sum
    // does; its remainder, 0, is no overflow.
    EXPECT_EQ(error_of(slot_divide, integer(INT_MIN), integer(-1)), "overflow");
    // Dividing INT_MIN by -1 overflows, but its remainder is 0, with no error.
    expect_integer(call(slot_remainder, integer(INT_MIN), integer(-1)), 0);
    expect_integer(call(slot_remainder, integer(INT_MIN), integer(1)), 0);
    // Negating INT_MIN or taking its absolute value would need 2147483648; unlike a sum, this
    // raises overflow instead of promoting.
    EXPECT_EQ(error_id(caught([&] { call(slot_negate, integer(INT_MIN)); })), "overflow");
    EXPECT_EQ(error_id(caught([&] { call(slot_absolute, integer(INT_MIN)); })), "overflow");
    expect_integer(call(slot_negate, integer(INT_MAX)), -INT_MAX);
    expect_integer(call(slot_absolute, integer(-5)), 5);
}

// Every result must be the exact one: an integer! when it fits, else the
// float! nearest to it; a division that is not whole gives the float!
// nearest to the quotient. The expectations come from 64-bit arithmetic.
TEST_F(IntegerTest, AgreesWithExactArithmeticOnRandomPairs) {
    // A fixed seed makes the pairs the same on every run.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int32_t> small(-3000, 3000);
    // Kind 0 draws from the whole range, kind 1 near zero, and kinds 2 and 3 within 7 of INT_MAX
    // and INT_MIN. small & 7 is 0..7 even for a negative draw.
    auto draw = [&](int kind) {
        switch (kind) {
            case 0: return any(rng);
            case 1: return small(rng);
            case 2: return INT_MAX - (small(rng) & 7);
            default: return INT_MIN + (small(rng) & 7);
        }
    };
    // Fixed pairs come first: INT_MIN / -1, division by zero, and INT_MIN with itself.
    std::vector<std::pair<int32_t, int32_t>> pairs = {{INT_MIN, -1}, {INT_MIN, 1}, {INT_MAX, -1}, {0, 0},
                                                      {INT_MIN, INT_MIN}, {-1, 0}};
    for (int i = 0; i < 4000; i++) {
        // i % 4 and (i / 4) % 4 pair every kind for a with every kind for b once in each 16
        // iterations.
        int32_t a = draw(i % 4), b = draw((i / 4) % 4);
        pairs.push_back({a, b});
        // Whole quotients, which random pairs rarely give.
        if (b != 0 && std::llabs(int64_t(a / b) * b) <= INT_MAX) pairs.push_back({int32_t(a / b * b), b});
    }
    using namespace actions;
    int32_t mismatches = 0;
    for (auto [a, b] : pairs) {
        // Widening to 64 bits keeps sums, differences and products exact. The largest product,
        // INT_MIN * INT_MIN = 2^62, still fits.
        int64_t x = a, y = b;
        struct Expect {
            SlotOf<FrameFn> slot;
            const char* error;
            bool is_integer;
            double value;
        };
        // double(v) is the double nearest to v, which is what a float result must equal when v
        // does not fit 32 bits.
        auto exact = [](SlotOf<FrameFn> slot, int64_t v) {
            return Expect{slot, nullptr, v >= INT_MIN && v <= INT_MAX, double(v)};
        };
        Expect expects[4] = {exact(slot_add, x + y), exact(slot_subtract, x - y), exact(slot_multiply, x * y),
                             {slot_divide, nullptr, false, 0}};
        // The order matters: a zero divisor comes first, then INT_MIN / -1, then whole quotients
        // as integers. Otherwise both operands are exact in double, so one IEEE division gives the
        // nearest float.
        if (y == 0) expects[3] = {slot_divide, "zero-divide", false, 0};
        else if (x == INT_MIN && y == -1) expects[3] = {slot_divide, "overflow", false, 0};
        else if (x % y == 0) expects[3] = exact(slot_divide, x / y);
        else expects[3].value = double(x) / double(y);
        for (const Expect& want : expects) {
            Cell got{};
            // If the call raises, got keeps its empty value and e carries the error.
            Cell e = caught([&] { got = call(want.slot, integer(a), integer(b)); });
            bool ok;
            if (want.error) ok = error_id(e) == want.error;
            else if (want.is_integer) ok = cell::type(&got) == type_integer && cell::get_integer(&got) == want.value;
            else ok = cell::type(&got) == type_float && cell::get_double(&got) == want.value;
            // Only the first nine mismatches are reported, so a broken action does not flood the
            // log; the final count still has to be zero.
            if (!ok && ++mismatches < 10) ADD_FAILURE() << a << " slot " << want.slot << " " << b;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Floats truncate toward zero (-2.7 gives -2), and values outside 32 bits or NaN give type-limit.
// Time rounds half up (1.5 gives 2, -1.5 gives -1). Binary reads its first four bytes high first.
// Issue reads hex digits in either case, and eight F's wrap to -1.
TEST_F(IntegerTest, ToAndMake) {
    auto text = [](const char* s) { return string::from_utf8(s); };
    // The byte node is protected so that later allocations in the test cannot collect it.
    uint32_t bytes = memory::alloc_bytes(8);
    gc::ProtectNode keep_bytes(&bytes);
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    std::memcpy(series::alloc_tail_bytes(bytes, 5), data, 5);
    // The second field is the start index: five starts at byte 0 and last_byte at byte 4, so it
    // sees only 0x05.
    Cell five = {type_binary, 0, bytes, 0}, last_byte = {type_binary, 4, bytes, 0};
    struct Case {
        Cell spec;
        const char* error;
        int32_t expected;
    } cases[] = {
        {real(-2.7), nullptr, -2},
        {real(2147483647.0), nullptr, INT_MAX},
        {real(2147483648.0), "type-limit", 0},
        {real(-2147483649.0), "type-limit", 0},
        {real(std::nan("")), "type-limit", 0},
        {typed(type_time, 1.5), nullptr, 2},
        {typed(type_time, -1.5), nullptr, -1},
        {typed(type_time, 1e12), "type-limit", 0},
        {{type_char, 0, 0x263A, 0}, nullptr, 0x263A},
        {five, nullptr, 0x01020304},
        {last_byte, nullptr, 5},
        {{type_issue, 0, uint32_t(symbols::make("fF")), 0}, nullptr, 255},
        {{type_issue, 0, uint32_t(symbols::make("FFFFFFFF")), 0}, nullptr, -1},
        {{type_issue, 0, uint32_t(symbols::make("123456789")), 0}, "invalid-data", 0},
        {{type_issue, 0, uint32_t(symbols::make("12G")), 0}, "invalid-data", 0},
        // A letter beyond ASCII is not a digit, whatever its low bits.
        {{type_issue, 0, uint32_t(symbols::make("\xC3\x81")), 0}, "invalid-data", 0},
        {core_types::none_cell, "bad-to-arg", 0},
    };
    for (const Case& c : cases) {
        // &c - cases gives the case's index for the trace.
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        Cell out{};
        Cell e = caught([&] { out = to_integer(c.spec); });
        if (c.error) {
            EXPECT_EQ(error_id(e), c.error);
        } else {
            // With no error, caught gives back a none cell.
            EXPECT_EQ(cell::type(&e), type_none);
            expect_integer(out, c.expected);
        }
    }
    // Text accepts an apostrophe separator and a leading sign. 2147483648 gives bad-to-arg here,
    // not type-limit, and so do an empty string or a lone "-".
    struct TextCase {
        const char* text;
        const char* error;
        int32_t expected;
    } texts[] = {
        {"12'345", nullptr, 12345},   {"-2147483648", nullptr, INT_MIN}, {"+7", nullptr, 7},
        {"2147483648", "bad-to-arg", 0}, {"abc", "bad-to-arg", 0},        {"", "bad-to-arg", 0},
        {"12x", "bad-to-arg", 0},      {"-", "bad-to-arg", 0},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.text);
        gc::Local s(text(c.text));
        Cell out{};
        Cell e = caught([&] { out = to_integer(s); });
        if (c.error) EXPECT_EQ(error_id(e), c.error);
        else expect_integer(out, c.expected);
    }
    // Logic true makes 1, but to refuses it.
    Cell yes = {type_logic, 1, 0, 0};
    expect_integer(to_integer(yes, actions::slot_make), 1);
    EXPECT_EQ(error_id(caught([&] { to_integer(yes, actions::slot_to); })), "bad-to-arg");
}

// 2^31 leaves the range and becomes a float, while (-2)^31 is exactly INT_MIN and stays an
// integer. A negative or fractional exponent gives a float, and none as the exponent is
// expect-arg.
TEST_F(IntegerTest, Power) {
    using namespace actions;
    expect_float(call(slot_power, integer(2), integer(31)), 2147483648.0);
    expect_integer(call(slot_power, integer(2), integer(30)), 1073741824);
    expect_integer(call(slot_power, integer(-2), integer(31)), INT_MIN);
    expect_integer(call(slot_power, integer(7), integer(0)), 1);
    expect_float(call(slot_power, integer(2), integer(-1)), 0.5);
    expect_float(call(slot_power, integer(4), real(0.5)), 2.0);
    expect_float(call(slot_power, integer(10), integer(20)), 1e20);
    EXPECT_EQ(error_of(slot_power, integer(2), core_types::none_cell), "expect-arg");
}

// The default mode rounds half away from zero: 17 goes to 15 and 18 to 20 with scale 5, and -15
// goes to -20 with scale 10. Scale 0 leaves the value as it is, scale -5 acts like 5, and scale
// INT_MIN rounds 5 to 0.
TEST_F(IntegerTest, RoundToAScale) {
    struct Case {
        int32_t value, scale;
        const char* mode;
        const char* error;
        int32_t expected;
    } cases[] = {
        {17, 5, "", nullptr, 15},
        {18, 5, "", nullptr, 20},
        {-15, 10, "", nullptr, -20},
        {25, 10, "even", nullptr, 20},
        {35, 10, "even", nullptr, 40},
        {25, 10, "half-down", nullptr, 20},
        {-25, 10, "half-ceiling", nullptr, -20},
        {-11, 10, "floor", nullptr, -20},
        {-11, 10, "ceiling", nullptr, -10},
        {-19, 10, "down", nullptr, -10},
        {7, 0, "", nullptr, 7},
        {7, -5, "", nullptr, 5},
        {INT_MIN, 1, "", nullptr, INT_MIN},
        // Only a result beyond 32 bits overflows: rounding down near the
        // limits is fine, and -2147483648 rounds like any other value.
        {INT_MAX, 10, "floor", nullptr, 2147483640},
        {INT_MAX, 10, "", "overflow", 0},
        {INT_MIN, 10, "down", nullptr, -2147483640},
        {INT_MIN, 10, "", "overflow", 0},
        {5, INT_MIN, "", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.scale << " " << c.mode);
        std::string m = c.mode;
        Cell v = integer(c.value), s = integer(c.scale), out{};
        Cell e = caught([&] {
            // The mode string turns on at most one flag; an empty string leaves the default.
            out = round(v, &s, m == "even", m == "down", m == "half-down", m == "floor", m == "ceiling",
                        m == "half-ceiling");
        });
        if (c.error) EXPECT_EQ(error_id(e), c.error);
        else expect_integer(out, c.expected);
    }
    // A float scale gives a float (7 to 2.5 is 7.5), no scale returns 7, and a money scale is
    // not-related.
    Cell v = integer(7), quarter = real(2.5);
    expect_float(round(v, &quarter), 7.5);
    expect_integer(round(v, nullptr), 7);
    Cell money = {type_money, 0, 0, 0};
    EXPECT_EQ(error_id(caught([&] { round(v, &money); })), "not-related");
}

// Integer 1 equals float 1.0 under op_equal but not under strict-equal or same, and 97 equals char
// 'a'. none cannot be compared at all.
TEST_F(IntegerTest, CompareFormAndPredicates) {
    using namespace actions;
    Cell one = integer(1), one_f = real(1.0), two = integer(2), none = core_types::none_cell;
    Cell a = {type_char, 0, 'a', 0}, ninety_seven = integer(97);
    EXPECT_TRUE(compare(&one, &one_f, op_equal));
    EXPECT_FALSE(compare(&one, &one_f, op_strict_equal));
    EXPECT_FALSE(compare(&one, &one_f, op_same));
    EXPECT_TRUE(compare(&one, &two, op_lesser));
    EXPECT_TRUE(compare(&two, &one_f, op_greater));
    EXPECT_TRUE(compare(&ninety_seven, &a, op_equal));
    EXPECT_EQ(call_compare(&one, &none, op_equal), not_comparable);

    struct FormCase {
        int32_t n;
        const char* text;
    } forms[] = {{INT_MIN, "-2147483648"}, {0, "0"}, {INT_MAX, "2147483647"}, {-45, "-45"}};
    for (const FormCase& c : forms) {
        Cell v = integer(c.n);
        EXPECT_EQ(form(v), c.text);
        EXPECT_EQ(mold(v), c.text);
    }
    // A part limit stops the text where it runs out.
    Cell big = integer(123456);
    // The buffer's capacity of 8 is larger than the limit, so only the limit of 4 cuts 123456 down
    // to "1234".
    uint32_t buffer = string::make(8);
    gc::ProtectNode keep(&buffer);
    EXPECT_EQ(call_form(&big, buffer, true, 4), 0);
    EXPECT_EQ(string::node_to_utf8(buffer), "1234");

    // The predicates are looked up through integer 1 and then applied to other integers: -3 is odd
    // and 0 is even. The complement of 0 is -1.
    auto even = lookup<slot_even_q>(&one);
    auto odd = lookup<slot_odd_q>(&one);
    Cell minus_three = integer(-3), zero = integer(0);
    EXPECT_TRUE(odd(&minus_three));
    EXPECT_FALSE(even(&minus_three));
    EXPECT_TRUE(even(&zero));
    Cell out{};
    lookup<slot_complement>(&one)(&zero, &out);
    expect_integer(out, -1);
}

TEST_F(IntegerTest, RandomStaysInRangeAndRepeatsFromASeed) {
    Cell one = integer(1);
    auto random = actions::lookup<actions::slot_random>(&one);
    // A call with the first flag set takes the value as a seed and returns unset. Later draws with
    // 6 stay in 1..6 and draws with -6 in -6..-1, and the same seed repeats the sequence.
    auto draws = [&](int32_t seed) {
        Cell s = integer(seed), out{};
        random(&s, true, false, false, &out);
        EXPECT_EQ(cell::type(&out), type_unset);
        std::vector<int32_t> seen;
        for (int i = 0; i < 200; i++) {
            Cell v = integer(i % 2 ? 6 : -6);
            random(&v, false, false, false, &out);
            seen.push_back(cell::get_integer(&out));
        }
        return seen;
    };
    std::vector<int32_t> first = draws(42);
    EXPECT_EQ(first, draws(42));
    for (size_t i = 0; i < first.size(); i++) {
        int32_t n = first[i];
        if (i % 2) EXPECT_TRUE(n >= 1 && n <= 6) << n;
        else EXPECT_TRUE(n >= -6 && n <= -1) << n;
    }
    Cell zero = integer(0), out{};
    // With the second flag set, random of 0 gives 0.
    random(&zero, false, true, false, &out);
    expect_integer(out, 0);
}

// Digits are written where they go, sized beforehand: every count of digits,
// each side of every power of ten, and both extremes, against the library.
TEST(IntegerDecimal, WritesExactlyItsSizeAtEveryDigitCount) {
    // Every power of ten up to 1e9 adds p-1, p and p+1 and their negatives, so every digit count
    // and every boundary is covered along with both extremes.
    std::vector<int32_t> values = {0, INT_MAX, INT_MIN, INT_MIN + 1};
    for (int64_t p = 1; p <= 1000000000; p *= 10) {
        for (int64_t v : {p - 1, p, p + 1}) {
            values.push_back(int32_t(v));
            values.push_back(int32_t(-v));
        }
    }
    for (int32_t n : values) {
        std::string want = std::to_string(n);
        // One spare byte beyond the largest size, prefilled with '#', shows any write past the
        // returned size.
        char out[integer_type::max_decimal_size + 1];
        std::memset(out, '#', sizeof out);
        int32_t size = integer_type::write_decimal(n, out);
        EXPECT_EQ(size, int32_t(want.size())) << n;
        EXPECT_EQ(integer_type::decimal_size(n), size) << n;
        EXPECT_EQ(std::string(out, size_t(size)), want);
        EXPECT_EQ(out[size], '#') << n << ": written past its size";
        // The Decimal wrapper has to give the same digits through data and size.
        integer_type::Decimal d(n);
        EXPECT_EQ(std::string(d.data(), size_t(d.size())), want);
    }
}

// The digits come from a fixed-point quotient, pair by pair: a quotient
// that fell short by the least bit would turn ...00 into ...99 one pair
// early. The values that would show it are those whose digits after the
// first are all 0 or all 9, at every digit count and every leading value,
// and a spread over the whole range besides.
TEST(IntegerDecimal, EveryPairExactWhereRoundingWouldShow) {
    std::vector<int64_t> values;
    for (int64_t p = 1; p <= 1000000000; p *= 10) {
        for (int64_t lead = 1; lead <= 99; lead++) {
            values.push_back(lead * p);
            values.push_back(lead * p - 1);
        }
    }
    // A step of 104729 spreads about 41,000 values across the whole 32-bit range.
    for (int64_t v = INT_MIN; v <= INT_MAX; v += 104729) values.push_back(v);
    char out[integer_type::max_decimal_size + 1];
    for (int64_t wide : values) {
        for (int64_t v : {wide, -wide}) {
            // -INT_MIN and leads up to 99e9 do not fit 32 bits and are skipped.
            if (v < INT_MIN || v > INT_MAX) continue;
            int32_t n = int32_t(v);
            int32_t size = integer_type::write_decimal(n, out);
            ASSERT_EQ(std::string(out, size_t(size)), std::to_string(n));
        }
    }
}

}  // namespace
