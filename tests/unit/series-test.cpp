/*
 * Tests series actions on blocks, strings and binaries: moving the head index, length after
 * another reference shortens the buffer, pick and poke, remove, take, reverse, copy, move, clear,
 * random, reports to an owner, ownership reflect and modify, and survival across collections.
 * SeriesFixture builds word and integer blocks, renders a series from its head as text, and runs
 * frame-style actions through frame_action. SeriesReports binds a series to an object owner and
 * installs record_change, which fills the global heard list read by the report tests. Every cell
 * made in a test is held by gc::Local or gc::Protect because actions allocate and may trigger
 * collection.
 */
#include "datatypes/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "datatype-fixture.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "memory/unicode.h"

using namespace vum;

namespace {

// The datatype fixture with a few value makers.
class SeriesFixture : public DatatypeTest {
protected:
    // The symbol id from symbols::make goes in w2, which is where contents and symbol_of read it
    // back through symbols::text; w3 is set to all ones.
    static Cell word(const char* text) { return {type_word, 0, uint32_t(symbols::make(text)), uint32_t(-1)}; }

    // A block of the cells given, at the head index.
    static Cell block(std::initializer_list<Cell> cells, uint32_t index = 0, uint8_t type = type_block) {
        // One cell more than given is reserved; callers that pass an empty list grow the block
        // afterwards with series::alloc_tail_cell.
        uint32_t node = memory::alloc_cells(int32_t(cells.size()) + 1);
        // The node variable is registered by address with the collector while alloc_tail_cell
        // allocates in the loop below.
        gc::ProtectNode keep(&node);
        for (const Cell& c : cells) *series::alloc_tail_cell(node) = c;
        // w1 is the head index and w2 the buffer node; tests move a series by changing w1 only, so
        // copies of one cell share a buffer.
        return {type, index, node, 0};
    }
    // A block of words, from the words of the text.
    static Cell words(const std::string& text, uint32_t index = 0) {
        // The block is held in a gc::Local and b.w2 is read again for every word, since each
        // alloc_tail_cell may allocate.
        gc::Local b(block({}, index));
        size_t at = 0;
        while (at < text.size()) {
            // Words are split on single spaces: "a b c" gives a, b and c, and an empty text never
            // enters the loop, giving an empty block.
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            Cell w = word(text.substr(at, end - at).c_str());
            *series::alloc_tail_cell(b.w2) = w;
            // Steps past the space; after the last word end equals the size, so at becomes size +
            // 1 and the loop stops.
            at = end + 1;
        }
        return b;
    }
    // Same pattern as words: the block is held locally and grown one integer cell at a time from
    // the values in order.
    static Cell integers(std::initializer_list<int32_t> values) {
        gc::Local b(block({}));
        for (int32_t v : values) *series::alloc_tail_cell(b.w2) = integer(v);
        return b;
    }

    // The elements from the head, as text: words and integers separated by
    // spaces, or the characters of a string.
    static std::string contents(const Cell& series) {
        // Strings are converted whole by string::to_utf8; blocks are walked cell by cell below.
        uint8_t t = cell::type(&series);
        if (t == type_string) return string::to_utf8(&series);
        std::string out;
        SeriesBuffer* b = nodes::buffer(series.w2);
        auto* cells = reinterpret_cast<const Cell*>(b->head_ptr());
        // Starts at the head index w1 and stops at the buffer count, so a head at or past the tail
        // renders as an empty string.
        for (uint32_t i = series.w1; i < b->count(); i++) {
            if (!out.empty()) out += ' ';
            // Only integer and word cells have a rendering; any other cell type shows as "?".
            if (cell::type(cells + i) == type_integer)
                out += std::to_string(cell::get_integer(cells + i));
            else if (cell::type(cells + i) == type_word)
                out += symbols::text(int32_t(cells[i].w2));
            else
                out += "?";
        }
        // For example, words("a b c", 1) renders as "b c".
        return out;
    }
    // Counts every element in the buffer, ignoring the head index, unlike contents.
    static int32_t length(const Cell& series) { return int32_t(nodes::buffer(series.w2)->count()); }

    // Runs a frame action (at, skip, next ...) with the series and argument
    // in the frame; answers what it left in the frame's first cell.
    static Cell frame_action(actions::SlotOf<actions::FrameFn> slot, const Cell& series,
                             const Cell* argument = nullptr) {
        // The word is only the label of the native frame pushed below.
        Cell w = context::load_word("action");
        // Restored by hand, not by a stack::Mark: an error must leave its
        // value on the stack for the try frame.
        Cell* top = stack::s.args_top;
        // The three stack pointers are saved so they can be put back after a normal return.
        Cell* args = stack::s.args;
        stack::Frame* calls = stack::s.calls_top;
        // The series becomes argument 0 and the argument (or none when absent) argument 1 of the
        // new frame.
        stack::push_native_frame(&w);
        *stack::push_cell() = series;
        *stack::push_cell() = argument ? *argument : core_types::none_cell;
        // The handler is chosen by the type of argument 0 and writes its answer back into argument
        // 0, which is read next.
        actions::lookup(stack::arg(0), slot)();
        Cell out = *stack::arg(0);
        // Restoring the saved pointers discards the frame and both arguments pushed above.
        stack::s.args_top = top;
        stack::s.args = args;
        stack::s.calls_top = calls;
        return out;
    }

    // Reads the symbol id out of w2, so it is meant only for word cells.
    static std::string symbol_of(const Cell* c) { return symbols::text(int32_t(c->w2)); }
};

using Series = SeriesFixture;
using namespace actions;

// Each case starts the three-word series at index from, applies the action with an integer
// argument and checks the new head: at 1 keeps the head, at 2 moves one on, at 0 is expected to
// keep it too, at -1 moves one back, and every result is clipped to 0..3.
TEST_F(Series, PositionsStayWithinTheSeries) {
    // One row per action call: the frame action, the starting head index, its integer argument and
    // the head index expected afterwards.
    struct Case {
        actions::SlotOf<actions::FrameFn> slot;
        uint32_t from;
        int32_t argument;
        uint32_t expected;
    } cases[] = {
        {slot_at, 1, 0, 1},    {slot_at, 1, 1, 1},     {slot_at, 1, 2, 2},   {slot_at, 1, -1, 0},
        {slot_at, 0, 99, 3},   {slot_at, 2, -99, 0},   {slot_skip, 0, 2, 2}, {slot_skip, 1, 0, 1},
        {slot_skip, 0, 9, 3},  {slot_skip, 0, -1, 0},  {slot_back, 0, 0, 0}, {slot_back, 2, 0, 1},
        {slot_next, 3, 0, 3},  {slot_next, 1, 0, 2},   {slot_head, 2, 0, 0}, {slot_tail, 1, 0, 3},
        {slot_at, 0, INT32_MAX, 3}, {slot_skip, 3, INT32_MIN, 0},
    };
    // The extreme cases (at INT32_MAX, skip INT32_MIN) expect clipping to the tail 3 and head 0,
    // so offsets must not overflow.
    gc::Local abc(words("a b c"));
    for (const Case& c : cases) {
        // A copy of the cell with only w1 changed, so every case reuses the one buffer.
        Cell s = abc;
        s.w1 = c.from;
        Cell n = integer(c.argument);
        Cell out = frame_action(c.slot, s, &n);
        EXPECT_EQ(out.w1, c.expected) << "slot " << c.slot << " from " << c.from << " by " << c.argument;
        // Each positioning action answers the same block type with only its index moved.
        EXPECT_EQ(cell::type(&out), type_block);
    }

    // index? at next [a b c] 0 is 2.
    Cell s = frame_action(slot_next, abc);
    Cell zero = integer(0);
    s = frame_action(slot_at, s, &zero);
    Cell index = frame_action(slot_index_q, s);
    EXPECT_EQ(cell::type(&index), type_integer);
    EXPECT_EQ(cell::get_integer(&index), 2);

    // Index 3 equals the length of "a b c", so this cell sits at the tail.
    Cell at_tail = abc;
    at_tail.w1 = 3;
    // tail? and head? answer logic cells; the test reads true as w1 1 and false as w1 0.
    EXPECT_EQ(frame_action(slot_tail_q, at_tail).w1, 1u);
    EXPECT_EQ(frame_action(slot_head_q, at_tail).w1, 0u);
    EXPECT_EQ(frame_action(slot_head_q, abc).w1, 1u);
    EXPECT_EQ(frame_action(slot_tail_q, abc).w1, 0u);

    // A non-integer argument to at or to skip raises invalid-arg.
    Cell not_integer = word("x");
    Cell e = caught([&] { frame_action(slot_at, abc, &not_integer); });
    EXPECT_EQ(error_id(e), "invalid-arg");
    e = caught([&] { frame_action(slot_skip, abc, &not_integer); });
    EXPECT_EQ(error_id(e), "invalid-arg");
}

// "a b c" from index 1 has length? 3 - 1 = 2.
TEST_F(Series, LengthClipsAHeadPastAShortenedTail) {
    gc::Local abc(words("a b c", 1));
    LengthFn length_q = lookup<slot_length_q>(&abc);
    EXPECT_EQ(length_q(&abc), 2);
    Cell far = abc;
    far.w1 = 3;
    // Another reference shortens the series to one element.
    Cell other = abc;
    // Clearing from index 1 through another cell cuts the shared buffer to one element.
    other.w1 = 1;
    lookup<slot_clear>(&other)(&other, &other);
    EXPECT_EQ(length(abc), 1);
    // far still holds index 3 past the new count of 1; length? answers 0 and also rewrites far's
    // index to 1, as the next check shows.
    EXPECT_EQ(length_q(&far), 0);
    EXPECT_EQ(far.w1, 1u);  // moved to the tail
    EXPECT_TRUE(series_actions::at_tail(&far));
    // With its flag set to true, length_or_zero is expected to answer 1 for abc.
    EXPECT_EQ(series_actions::length_or_zero(&abc, true), 1);
}

// The series sits at b, so picks count from there: 1 is b, 2 is c, -1 is a, while 0, 3 (past the
// tail) and -2 (before the head of the buffer) answer none.
TEST_F(Series, PickAndPokeByPosition) {
    Cell abc = words("a b c", 1);  // at b
    gc::Protect keep(&abc);
    auto pick = [&](int32_t n) {
        Cell out;
        Cell index = integer(n);
        // pick takes the index both as a cell and as a plain integer.
        lookup<slot_pick>(&abc)(&abc, &index, n, &out);
        return cell::type(&out) == type_none ? std::string("none") : symbol_of(&out);
    };
    EXPECT_EQ(pick(0), "none");
    EXPECT_EQ(pick(1), "b");
    EXPECT_EQ(pick(2), "c");
    EXPECT_EQ(pick(3), "none");
    EXPECT_EQ(pick(-1), "a");
    EXPECT_EQ(pick(-2), "none");

    Cell x = word("x");
    // poke at the same out-of-range positions raises out-of-range, with the index itself stored in
    // the error's first argument field.
    for (int32_t n : {0, 3, -2, INT32_MIN}) {
        Cell index = integer(n);
        Cell out;
        Cell e = caught([&] { lookup<slot_poke>(&abc)(&abc, &index, &x, n, &out); });
        EXPECT_EQ(error_id(e), "out-of-range") << n;
        EXPECT_EQ(cell::get_integer(error::field(&e, error::field_arg1)), n);
    }
    EXPECT_EQ(contents(words("a b c")), "a b c");
    Cell index = integer(-1);
    Cell out;
    // poke at -1 from head 1 writes the element before the head, so the whole series reads "x b
    // c".
    lookup<slot_poke>(&abc)(&abc, &index, &x, -1, &out);
    EXPECT_EQ(symbol_of(&out), "x");  // poke answers the value
    Cell whole = abc;
    whole.w1 = 0;
    EXPECT_EQ(contents(whole), "x b c");
}

// Index 2 from head 0 picks the second character, b, as a char cell.
TEST_F(Series, TextAndBytesArePickedAndPokedAsValues) {
    gc::Local s(string::from_utf8("abc"));
    Cell out, index = integer(2);
    series_actions::pick(&s, &index, 2, &out);
    EXPECT_EQ(cell::type(&out), type_char);
    EXPECT_EQ(out.w2, uint32_t('b'));

    // A code point wider than the buffer's unit widens it first.
    Cell euro = {type_char, 0, 0x20AC, 0};
    // Poking a code point wider than one byte into a one-byte string turns the buffer's unit to 2
    // bytes while keeping the other characters.
    series_actions::poke(&s, &index, &euro, 2, &out);
    EXPECT_EQ(contents(s), "a\u20ACc");
    EXPECT_EQ(nodes::buffer(s.w2)->unit(), 2u);
    // A string accepts only char values; an integer raises invalid-arg.
    Cell not_char = integer(65);
    EXPECT_EQ(error_id(caught([&] { series_actions::poke(&s, &index, &not_char, 2, &out); })), "invalid-arg");

    // The binary holds two bytes, 7 and 200; index 2 picks 200 as an integer.
    gc::Local bytes({type_binary, 0, memory::alloc_bytes(4), 0});
    uint8_t* at = series::alloc_tail_bytes(bytes.w2, 2);
    at[0] = 7;
    at[1] = 200;
    series_actions::pick(&bytes, &index, 2, &out);
    EXPECT_EQ(cell::type(&out), type_integer);
    EXPECT_EQ(cell::get_integer(&out), 200);
    // Binary pokes accept integers 0..255; 256 raises out-of-range and 255 lands at byte offset 1.
    Cell too_big = integer(256), byte = integer(255);
    EXPECT_EQ(error_id(caught([&] { series_actions::poke(&bytes, &index, &too_big, 2, &out); })), "out-of-range");
    series_actions::poke(&bytes, &index, &byte, 2, &out);
    EXPECT_EQ(nodes::buffer(bytes.w2)->head_ptr()[1], 255);
}

// Each case removes from words "a b c d" at index from: no part removes one element, a count
// removes that many clipped to the tail, and 0 or a negative count or a head at the tail removes
// nothing. The answer keeps the starting index.
TEST_F(Series, RemoveByCountPositionAndKey) {
    struct Case {
        uint32_t from;
        int32_t part;  // INT32_MIN: no /part
        const char* left;
    } cases[] = {
        {0, INT32_MIN, "b c d"}, {1, 2, "a d"}, {0, 0, "a b c d"}, {1, -1, "a b c d"},
        {2, 9, "a b"},           {4, 1, "a b c d"},
    };
    for (const Case& c : cases) {
        gc::Local s(words("a b c d", c.from));
        Cell part = integer(c.part), out;
        lookup<slot_remove>(&s)(&s, c.part == INT32_MIN ? nullptr : &part, nullptr, &out);
        Cell whole = s;
        whole.w1 = 0;
        EXPECT_EQ(contents(whole), c.left) << c.from << " " << c.part;
        EXPECT_EQ(out.w1, c.from);
    }

    gc::Local s(words("a b c d"));
    Cell upto = s, out;
    upto.w1 = 2;
    // A position in the same series as the part removes up to it: 2 - 0 = 2 elements, leaving "c
    // d".
    series_actions::remove(&s, &upto, nullptr, &out);  // a position in the same series
    EXPECT_EQ(contents(s), "c d");
    // A position in a different series is refused with invalid-refine-arg and leaves the series
    // unchanged.
    Cell other = words("c d");
    Cell e = caught([&] { series_actions::remove(&s, &other, nullptr, &out); });
    EXPECT_EQ(error_id(e), "invalid-refine-arg");
    EXPECT_EQ(contents(s), "c d");

    // Key removal treats the block as key/value pairs: a missing key answers none, and a found key
    // is removed together with the value after it.
    gc::Local keyed(words("a 1 b 2"));
    Cell missing = word("z"), present = word("a");
    series_actions::remove(&keyed, nullptr, &missing, &out);
    EXPECT_EQ(cell::type(&out), type_none);
    series_actions::remove(&keyed, nullptr, &present, &out);
    EXPECT_EQ(contents(keyed), "b 2");  // the key and its value
}

// Each case takes from words "a b c d" at index from: no part takes one element, last takes from
// the tail, a negative part takes elements before the head (from 2 by -2 gives "a b"), counts are
// clipped, and 0 or an empty range takes nothing. The taken elements always come back as a block.
TEST_F(Series, TakeFromTheHeadTheTailAndBeforeTheHead) {
    struct Case {
        uint32_t from;
        int32_t part;  // INT32_MIN: no /part
        bool last;
        const char* taken;
        const char* left;
    } cases[] = {
        {0, INT32_MIN, false, "a", "b c d"}, {0, INT32_MIN, true, "d", "a b c"},
        {0, 2, false, "a b", "c d"},         {1, 9, false, "b c d", "a"},
        {0, 2, true, "c d", "a b"},          {2, -2, false, "a b", "c d"},
        {3, -9, false, "a b c", "d"},        {1, 0, false, "", "a b c d"},
        {2, -2, true, "", "a b c d"},        {0, -1, false, "", "a b c d"},
    };
    for (const Case& c : cases) {
        gc::Local s(words("a b c d", c.from));
        Cell part = integer(c.part), out;
        series_actions::take(&s, c.part == INT32_MIN ? nullptr : &part, false, c.last, &out);
        Cell whole = s;
        whole.w1 = 0;
        EXPECT_EQ(cell::type(&out), type_block);
        EXPECT_EQ(contents(out), c.taken) << c.from << " " << c.part << " " << c.last;
        EXPECT_EQ(contents(whole), c.left) << c.from << " " << c.part << " " << c.last;
    }

    // words("") has no elements, so take answers none instead of a block.
    Cell empty = words("");
    Cell out;
    series_actions::take(&empty, nullptr, false, false, &out);
    EXPECT_EQ(cell::type(&out), type_none);

    // A position in the same series counts to it, from the head or the tail.
    gc::Local s(words("a b c d", 1));
    // With last, the count is from the position to the tail: 4 - 3 = 1 element, so only d is
    // taken.
    Cell upto = s;
    upto.w1 = 3;
    series_actions::take(&s, &upto, false, true, &out);
    EXPECT_EQ(contents(out), "d");
    Cell other = words("a");
    EXPECT_EQ(error_id(caught([&] { series_actions::take(&s, &other, false, false, &out); })), "invalid-refine-arg");

    // Two takes never share their results.
    gc::Local t(words("p q"));
    Cell first, second;
    // first is protected because the second take allocates and could otherwise collect it; the two
    // answers hold p and q separately.
    gc::Protect keep_first(&first);
    series_actions::take(&t, nullptr, false, false, &first);
    series_actions::take(&t, nullptr, false, false, &second);
    EXPECT_EQ(contents(first), "p");
    EXPECT_EQ(contents(second), "q");
}

// Each case reverses integers 1..6 at index from, with optional part and skip: part 3 from 1
// reverses 2 3 4, and skip 2 reverses records of two. A skip that does not divide the reversed
// length (4 into 6, 3 into 2) raises invalid-refine-arg, skip 0 raises out-of-range, and every
// error leaves the series unchanged.
TEST_F(Series, ReverseWholeRunsAndRecords) {
    struct Case {
        uint32_t from;
        int32_t part, skip;  // INT32_MIN: not given
        const char* result;
        const char* error;
    } cases[] = {
        {0, INT32_MIN, INT32_MIN, "6 5 4 3 2 1", nullptr},
        {1, 3, INT32_MIN, "1 4 3 2 5 6", nullptr},
        {0, INT32_MIN, 2, "5 6 3 4 1 2", nullptr},
        {0, 4, 2, "3 4 1 2 5 6", nullptr},
        {0, 4, 4, "1 2 3 4 5 6", nullptr},  // one record: unchanged
        {0, INT32_MIN, 4, "1 2 3 4 5 6", "invalid-refine-arg"},
        {0, 2, 3, "1 2 3 4 5 6", "invalid-refine-arg"},
        {0, INT32_MIN, 0, "1 2 3 4 5 6", "out-of-range"},
        {6, INT32_MIN, INT32_MIN, "1 2 3 4 5 6", nullptr},
        {0, 0, INT32_MIN, "1 2 3 4 5 6", nullptr},
        {4, 9, INT32_MIN, "1 2 3 4 6 5", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case, so an error in one case cannot change the next.
        Cell s = integers({1, 2, 3, 4, 5, 6});
        s.w1 = c.from;
        gc::Protect keep(&s);
        Cell part = integer(c.part), skip = integer(c.skip), out;
        Cell e = caught([&] {
            lookup<slot_reverse>(&s)(&s, c.part == INT32_MIN ? nullptr : &part,
                                     c.skip == INT32_MIN ? nullptr : &skip, &out);
        });
        Cell whole = s;
        whole.w1 = 0;
        // When no error is raised the test expects error_id of the caught cell to be the empty
        // string.
        EXPECT_EQ(error_id(e), c.error ? c.error : "") << c.from << " " << c.part << " " << c.skip;
        EXPECT_EQ(contents(whole), c.result) << c.from << " " << c.part << " " << c.skip;
    }
    // A non-integer skip raises invalid-refine-arg.
    gc::Local s(integers({1, 2}));
    Cell not_integer = word("x"), out;
    EXPECT_EQ(error_id(caught([&] { lookup<slot_reverse>(&s)(&s, nullptr, &not_integer, &out); })),
              "invalid-refine-arg");
}

// Copies count from the head like take: a negative part copies before it (from 2 by -9 clips to "a
// b"), and a head at or past the tail copies nothing. Every copy starts at index 0 in a new
// buffer.
TEST_F(Series, CopyCountsFromTheHead) {
    struct Case {
        uint32_t from;
        int32_t part;  // INT32_MIN: no /part
        const char* copied;
    } cases[] = {
        {1, INT32_MIN, "b c d"}, {1, 2, "b c"}, {1, -1, "a"}, {2, -9, "a b"},
        {1, 99, "b c d"},        {4, 2, ""},    {9, INT32_MIN, ""}, {0, 0, ""},
    };
    for (const Case& c : cases) {
        gc::Local s(words("a b c d", c.from));
        Cell part = integer(c.part), out;
        series_actions::copy(&s, &out, c.part == INT32_MIN ? nullptr : &part, false, nullptr);
        EXPECT_EQ(out.w1, 0u);
        EXPECT_NE(out.w2, s.w2);
        EXPECT_EQ(contents(out), c.copied) << c.from << " " << c.part;
    }
    gc::Local s(words("a b c d", 1));
    // The new-line flag on the source cell is expected to be carried to the copy.
    s.header |= cell::flag_new_line;
    Cell upto = s, out;
    // A position part copies up to it: from 1 to 3 gives "b c".
    upto.w1 = 3;
    series_actions::copy(&s, &out, &upto, false, nullptr);
    EXPECT_EQ(contents(out), "b c");
    EXPECT_TRUE(cell::has_new_line(&out));
    EXPECT_EQ(cell::type(&out), type_block);
    Cell other = words("a");
    EXPECT_EQ(error_id(caught([&] { series_actions::copy(&s, &out, &other, false, nullptr); })), "invalid-refine-arg");
}

// Each case moves part elements of "a b c d e" from index origin to index target in the same
// block; moves past the tail clip, too few elements after the target, a head at the tail or part 0
// leave the block as it was.
TEST_F(Series, MoveWithinOneBlockAndBetweenSeries) {
    struct Case {
        uint32_t origin, target;
        int32_t part;
        const char* result;
    } cases[] = {
        {0, 2, 1, "b c a d e"},  // forwards: after the target element
        {0, 5, 1, "b c d e a"},  // to the tail
        {3, 1, 1, "a d b c e"},  // backwards: before it
        {0, 3, 2, "c d a b e"},
        {3, 0, 2, "d e a b c"},
        {2, 2, 1, "a b c d e"},
        {1, 4, 3, "a b c d e"},  // too few elements after the target
        {5, 0, 1, "a b c d e"},  // origin at its tail
        {0, 3, 0, "a b c d e"},
    };
    for (const Case& c : cases) {
        gc::Local origin(words("a b c d e", c.origin));
        Cell target = origin;
        target.w1 = c.target;
        Cell part = integer(c.part), out;
        lookup<slot_move>(&origin)(&origin, &target, &part, &out);
        Cell whole = origin;
        whole.w1 = 0;
        EXPECT_EQ(contents(whole), c.result) << c.origin << " -> " << c.target << " x" << c.part;
    }

    // The remove below takes a, leaving origin at "b c".
    gc::Local origin(words("a b c"));
    gc::Local target(words("x y", 1));
    Cell out, two = integer(2);
    series_actions::remove(&origin, nullptr, nullptr, &out);  // origin: b c
    // Both elements are inserted at target's head 1, between x and y, and the answer is the target
    // series.
    lookup<slot_move>(&origin)(&origin, &target, &two, &out);
    EXPECT_EQ(contents(origin), "");
    Cell whole = target;
    whole.w1 = 0;
    EXPECT_EQ(contents(whole), "x b c y");
    EXPECT_EQ(out.w2, target.w2);

    // Text into text widens the target when the origin's unit is wider.
    gc::Local text(string::from_utf8("\u20ACz"));
    gc::Local narrow(string::from_utf8("ab"));
    // string! has no row yet: series!'s own handler.
    actions::handler<slot_move>(type_series)(&text, &narrow, nullptr, &out);
    EXPECT_EQ(contents(narrow), "\u20ACab");
    EXPECT_EQ(contents(text), "z");

    // A block into a string raises move-bad; the error's two fields are datatype cells whose w1
    // holds each type.
    Cell e = caught([&] { lookup<slot_move>(&target)(&target, &narrow, nullptr, &out); });
    EXPECT_EQ(error_id(e), "move-bad");
    EXPECT_EQ(error::field(&e, error::field_arg1)->w1, uint32_t(type_block));
    EXPECT_EQ(error::field(&e, error::field_arg2)->w1, uint32_t(type_string));
    Cell not_series = integer(1);
    // A non-series target raises expect-arg.
    e = caught([&] { lookup<slot_move>(&target)(&target, &not_series, nullptr, &out); });
    EXPECT_EQ(error_id(e), "expect-arg");
    // whole still refers to the target buffer, so this checks that both failed moves left it
    // unchanged.
    EXPECT_EQ(contents(whole), "x b c y");
}

// Clearing from index 1 cuts "a b c" to one element and answers the series at the same index.
TEST_F(Series, ClearCutsAtTheHead) {
    gc::Local s(words("a b c", 1));
    Cell out;
    lookup<slot_clear>(&s)(&s, &out);
    EXPECT_EQ(length(s), 1);
    EXPECT_EQ(out.w1, 1u);
    // At the tail there is nothing to remove, so the count stays 1.
    lookup<slot_clear>(&s)(&s, &out);  // at the tail: nothing
    EXPECT_EQ(length(s), 1);
}

// With index 2 the shuffle must leave elements 1 and 2 in place, answer the same buffer, and keep
// every value 1..12 exactly once.
TEST_F(Series, RandomShufflesInPlaceAndPicksFromTheHead) {
    gc::Local s(integers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    s.w1 = 2;
    Cell out;
    // The flag in fourth position is false here, so the elements are shuffled instead of one being
    // picked.
    lookup<slot_random>(&s)(&s, false, false, false, &out);
    EXPECT_EQ(out.w2, s.w2);
    Cell whole = s;
    whole.w1 = 0;
    std::string shuffled = contents(whole);
    EXPECT_EQ(shuffled.substr(0, 4), "1 2 ");  // before the head: untouched
    std::vector<int32_t> values;
    // cells_head reads from the buffer start regardless of w1, so all 12 values are checked.
    for (int32_t i = 0; i < 12; i++) values.push_back(cell::get_integer(series::cells_head(s.w2) + i));
    std::sort(values.begin(), values.end());
    for (int32_t i = 0; i < 12; i++) EXPECT_EQ(values[size_t(i)], i + 1);

    for (int32_t round = 0; round < 20; round++) {
        // With the fourth flag set, random picks one value from the head on, so only 3..12 can
        // come back.
        lookup<slot_random>(&s)(&s, false, false, true, &out);
        ASSERT_EQ(cell::type(&out), type_integer);
        int32_t v = cell::get_integer(&out);
        EXPECT_TRUE(v >= 3 && v <= 12) << v;
    }
    Cell at_tail = s;
    at_tail.w1 = 12;
    lookup<slot_random>(&at_tail)(&at_tail, false, false, true, &out);
    EXPECT_EQ(cell::type(&out), type_none);
    // With the first flag set, random answers unset.
    lookup<slot_random>(&s)(&s, true, false, false, &out);
    EXPECT_EQ(cell::type(&out), type_unset);

    for (uint32_t n : {1u, 2u, 7u}) {
        for (int32_t round = 0; round < 50; round++) {
            // random_in_range with false answers a number from 1 to n inclusive.
            uint32_t k = series_actions::random_in_range(n, false);
            EXPECT_TRUE(k >= 1 && k <= n);
        }
    }
}

// The reports an owner's on-deep-change* handler heard, with the series'
// contents at each.
struct Heard {
    std::string action;
    int32_t index, part;
    std::string contents;
};
// Shared across every SeriesReports test; SetUp clears it and sets describe.
std::vector<Heard> heard;
std::function<std::string(const Cell*)> describe;

// Matches the deep-change handler signature; only the target, action, index and part are used.
void record_change(const Cell*, const Cell*, const Cell* target, const Cell* action, const Cell*, int32_t index,
                   int32_t part) {
    heard.push_back({symbols::text(int32_t(action->w2)), index, part, describe(target)});
}

// Gives each test an object with one word, data, and installs record_change as the deep-change
// handler so every report lands in heard.
class SeriesReports : public SeriesFixture {
protected:
    Cell owner{};
    void SetUp() override {
        SeriesFixture::SetUp();
        // A one-word object context; data starts as none.
        uint32_t ctx = context::make(1, false, true, 0, context::kind_object);
        gc::ProtectNode keep(&ctx);
        Cell none = core_types::none_cell;
        context::put_word_value(ctx, symbols::make("data"), &none);
        // The owner cell's w1 is its context and w2 is 1.
        owner = {type_object, ctx, 1, 0};
        gc::Protect keep_owner(&owner);
        owner.w3 = memory::alloc_bytes(16);  // its change record
        Cell w = context::load_word("owner");
        context::set_word_value(&w, &owner);  // keeps it alive
        heard.clear();
        describe = [](const Cell* t) {
            Cell whole = *t;
            whole.w1 = 0;
            return contents(whole);
        };
        // Replaces the current services' handler for the whole test; TearDown refills the services
        // through partial_services::fill.
        services::current.deep_change_handler = record_change;
    }
    void TearDown() override {
        partial_services::fill();
        SeriesFixture::TearDown();
    }
    // After binding, changes to the series go to the owner's handler under the word data.
    void own(Cell* series) {
        Cell w = word("data");
        ownership::bind(series, &owner, &w);
    }
};

// Every owned change reports twice, first with the present-tense action name and the contents
// before the change, then the past-tense name with the contents after it.
TEST_F(SeriesReports, EveryChangeIsReportedBeforeAndAfter) {
    struct Case {
        const char* name;
        std::function<void(Cell*)> change;
        const char* before;
        const char* after;
        int32_t index, part, after_part;
        const char* result;
    } cases[] = {
        {"poke", [](Cell* s) { Cell v = word("x"), i = integer(2), o; series_actions::poke(s, &i, &v, 2, &o); },
         "poke", "poked", 1, 1, 1, "a x c d"},
        {"remove", [](Cell* s) { Cell p = integer(2), o; series_actions::remove(s, &p, nullptr, &o); },
         "remove", "removed", 0, 2, 0, "c d"},
        {"clear", [](Cell* s) { Cell o; s->w1 = 1; lookup<slot_clear>(s)(s, &o); },
         "clear", "cleared", 1, 3, 0, "a"},
        {"reverse", [](Cell* s) { Cell o; lookup<slot_reverse>(s)(s, nullptr, nullptr, &o); },
         "reverse", "reversed", 0, 4, 4, "d c b a"},
        {"take", [](Cell* s) { Cell o; series_actions::take(s, nullptr, false, true, &o); },
         "take", "taken", 3, 1, 1, "a b c"},
        {"random", [](Cell* s) { Cell o; s->w1 = 3; lookup<slot_random>(s)(s, false, false, false, &o); },
         "random", "randomized", 3, 1, 1, "a b c d"},
        {"move", [](Cell* s) { Cell t = *s, o; t.w1 = 4; lookup<slot_move>(s)(s, &t, nullptr, &o); },
         "move", "moved", 0, 1, 1, "b c d a"},
    };
    // Each case uses a fresh owned block and clears heard right before the change, so only its two
    // reports are counted.
    for (const Case& c : cases) {
        gc::Local s(words("a b c d"));
        own(&s);
        heard.clear();
        c.change(&s);
        ASSERT_EQ(heard.size(), 2u) << c.name;
        EXPECT_EQ(heard[0].action, c.before);
        EXPECT_EQ(heard[1].action, c.after);
        EXPECT_EQ(heard[0].contents, "a b c d") << c.name;  // before the change
        EXPECT_EQ(heard[1].contents, c.result) << c.name;   // after it
        EXPECT_EQ(heard[0].index, c.index) << c.name;
        EXPECT_EQ(heard[0].part, c.part) << c.name;
        EXPECT_EQ(heard[1].part, c.after_part) << c.name;
    }

    // Unowned series and refused changes are not reported.
    gc::Local loose(words("a b"));
    heard.clear();
    Cell o;
    series_actions::take(&loose, nullptr, false, false, &o);
    EXPECT_TRUE(heard.empty());
    gc::Local owned(words("a b"));
    own(&owned);
    Cell zero = integer(0), v = word("v");
    // poke at 0 is out of range and raises before any report, so heard stays empty.
    caught([&] { series_actions::poke(&owned, &zero, &v, 0, &o); });
    EXPECT_TRUE(heard.empty());
}

// An unbound series reflects its owner as none.
TEST_F(SeriesReports, OwnershipIsReflectedAndModified) {
    gc::Local s(words("a b"));
    int32_t owned = runtime_symbols::id(runtime_symbols::sym_owned);
    Cell out;
    lookup<slot_reflect>(&s)(&s, owned, &out);
    EXPECT_EQ(cell::type(&out), type_none);

    // The spec block gives the owner and the word to bind under; modify answers the spec.
    gc::Local spec(block({owner, word("data")}));
    Cell field = word("owned");
    lookup<slot_modify>(&s)(&s, &field, &spec, false, &out);
    EXPECT_EQ(out.w2, spec.w2);
    lookup<slot_reflect>(&s)(&s, owned, &out);
    EXPECT_EQ(cell::type(&out), type_object);
    // Once bound, reflect answers the owner object with the same context in w1.
    EXPECT_EQ(out.w1, owner.w1);

    Cell none = core_types::none_cell;
    // Modifying owned with none removes the binding.
    lookup<slot_modify>(&s)(&s, &field, &none, false, &out);
    lookup<slot_reflect>(&s)(&s, owned, &out);
    EXPECT_EQ(cell::type(&out), type_none);

    // Any reflect field other than owned, here body, raises not-done.
    Cell e = caught([&] { lookup<slot_reflect>(&s)(&s, symbols::make("body"), &out); });
    EXPECT_EQ(error_id(e), "not-done");
    // A spec without the word raises invalid-arg.
    Cell short_spec = block({owner});
    e = caught([&] { lookup<slot_modify>(&s)(&s, &field, &short_spec, false, &out); });
    EXPECT_EQ(error_id(e), "invalid-arg");
}

// Each round forces a collection after garbage, then copies, pokes, moves the head element to the
// tail and reverses, all on the same held series.
TEST_F(Series, SurvivesCollectionsBetweenSteps) {
    // Garbage between the steps: every buffer the actions hold moves.
    gc::state.enabled = 1;
    gc::Local s(integers({1, 2, 3, 4, 5, 6, 7, 8}));
    for (int32_t round = 0; round < 20; round++) {
        for (int32_t j = 0; j < 50; j++) memory::alloc_cells(20);
        gc::collect();
        Cell out, part = integer(2), value = integer(100 + round);
        gc::Protect keep_out(&out);
        // The copy answers two elements from the head, and out is protected while the later
        // actions allocate.
        series_actions::copy(&s, &out, &part, false, nullptr);
        EXPECT_EQ(length(out), 2);
        Cell index = integer(1);
        series_actions::poke(&s, &index, &value, 1, &out);
        Cell target = s;
        // A target at the length moves the head element to the tail of the same block.
        target.w1 = uint32_t(length(s));
        lookup<slot_move>(&s)(&s, &target, nullptr, &out);
        lookup<slot_reverse>(&s)(&s, nullptr, nullptr, &out);
    }
    // None of the actions in the loop changes the element count, so it stays 8.
    EXPECT_EQ(length(s), 8);
}

}  // namespace
