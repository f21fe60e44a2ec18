/*
 * Checks the value stack and the errors raised through it, on a runtime core rebuilt for each
 * test. Arguments and call frames are pushed until they overflow, and the stack must still be
 * usable afterwards. Function frames must bind a context's words to the running call's arguments.
 * Break and return must unwind to the frame that owns them. Errors are caught by a try frame and
 * read back from the top of the argument stack, which is how the fixture's caught helper reports
 * them. The remaining tests cover number conversion, argument type checks, word and slot setting,
 * pattern repeating, and the exit an uncaught error causes.
 */
#include "memory/value-stack.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/system-throw.h"
#include "datatypes/error.h"
#include "memory-fixture.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/runtime-symbols.h"
#include "memory/symbols.h"
#include "memory/runtime-helpers.h"
#include "memory/typed-access.h"

using namespace vum;

namespace {

// The runtime's core as start-up makes it: root block, symbols, global
// context, runtime words, the error catalogue and the value stack.
class ValueStack : public CoreTest {
protected:
    void SetUp() override {
        // The core must exist before the value stack and the error catalogue are set up; the
        // collector is enabled last.
        set_up_core(true);
        stack::init();
        error::init();
        gc::state.enabled = 1;
    }
    void TearDown() override {
        // stack::s is global state, so it is zeroed here and the next SetUp rebuilds it from
        // nothing.
        stack::s = {};
        MemoryTest::TearDown();
    }
    static Cell word(const char* text) { return context::load_word(text); }

    // The error caught by a try frame around fn, or none.
    template <class Fn>
    static Cell caught(Fn fn) {
        Cell w = word("try");
        // A native frame and a try frame named try are pushed first, so errors raised inside fn
        // have a try frame to reach.
        stack::push_native_frame(&w);
        stack::push_try_frame(&w);
        Cell* base = stack::s.args;
        // catch_codes runs fn under catch_guard and returns the code that was thrown, if any.
        uint32_t code = sys::catch_codes(sys::catch_guard, fn);
        Cell result;
        cell::make_none(&result);
        // Only a language error places an error cell on top of the argument stack; any other
        // outcome leaves result as none, which tests check for when nothing should be raised.
        if (code == sys::code_language_error) {
            sys::clear_thrown();
            result = *stack::top_cell();
        }
        (void)base;
        return result;
    }
};

TEST_F(ValueStack, ArgumentStackOverflowLeavesItUsable) {
    int pushed = 0;
    Cell* bottom = nullptr;
    Cell e = caught([&] {
        bottom = stack::s.args_top;
        // Pushing never stops by itself: the loop ends only when push_cell raises stack-overflow
        // and the throw leaves the lambda.
        for (;;) {
            cell::make_integer(stack::push_cell(), pushed);
            pushed++;
        }
    });
    ASSERT_EQ(cell::type(&e), type_error);
    EXPECT_STREQ(errors::last_raised.id, "stack-overflow");
    // The last usable cell is the one whose end stays below the limit.
    EXPECT_EQ(bottom + pushed, stack::s.args_limit - 1);
    // The throw must leave no cycle-guard depth behind.
    EXPECT_EQ(cycles::depth(), 0);
    // Usable again: push, read back, drop to the bottom.
    cell::make_integer(stack::push_cell(), 7);
    EXPECT_EQ(cell::get_integer(stack::top_cell()), 7);
    // Dropping far more cells than are pushed stops at args_begin rather than going below it.
    stack::drop(1 << 20);
    EXPECT_EQ(stack::s.args_top, stack::s.args_begin);
    EXPECT_EQ(stack::top_cell(), stack::s.args_begin);
}

TEST_F(ValueStack, CallStackOverflow) {
    Cell w = word("f");
    int frames = 0;
    Cell e = caught([&] {
        for (;;) {
            // frames counts only successful pushes; the push that overflows throws before it can
            // increment.
            stack::push_native_frame(&w);
            frames++;
        }
    });
    ASSERT_EQ(cell::type(&e), type_error);
    EXPECT_STREQ(errors::last_raised.id, "stack-overflow");
    EXPECT_EQ(frames, stack::call_capacity - 2);  // two frames belong to the try
}

// A smaller machine stack (a limit on the address space) takes fewer
// frames, never fewer than the floor, never more than the stack holds.
TEST_F(ValueStack, CallFramesFollowTheMachineStack) {
    const struct {
        size_t stack;
        int32_t frames;
    } cases[] = {
        {0, stack::call_capacity},  // unknown: all of them
        {size_t(256) << 20, stack::call_capacity},
        {size_t(4) << 20, int32_t((size_t(4) << 20) / stack::machine_stack_per_frame)},
        {size_t(1) << 20, int32_t((size_t(1) << 20) / stack::machine_stack_per_frame)},
        {4096, stack::min_call_frames},
    };
    // A size of 0 means the size is unknown and gives full call_capacity. A 256 MiB stack would
    // allow more frames than exist, so it is capped at call_capacity. Sizes of 4 and 1 MiB get
    // size / machine_stack_per_frame frames. A 4096-byte stack is raised to min_call_frames.
    for (const auto& c : cases) EXPECT_EQ(stack::call_frames_for(c.stack), c.frames) << c.stack;
}

TEST_F(ValueStack, FunctionFramesRestoreTheirContext) {
    // A function's stack context reads the running call's arguments; a
    // recursive call sees its own arguments again after the inner returns.
    uint32_t ctx = context::make(1, true, false, 0, context::kind_function);
    gc::ProtectNode keep(&ctx);
    context::add_word(ctx, symbols::make("n"));
    Cell f = word("f");
    Cell n = {type_word, ctx, uint32_t(symbols::make("n")), 0};
    auto call = [&](int32_t value) {
        stack::push_function_frame(&f, ctx);
        stack::push_cell();  // result slot
        cell::make_integer(stack::push_cell(), value);
        // The context cell's w2 becomes the 1-based index of the value pushed after the result
        // slot; 0 then means that no call is bound, as the check after the last pop shows.
        context::context_cell(ctx)->w2 = stack::index_of(stack::s.args + 1) + 1;
    };
    call(1);
    EXPECT_EQ(cell::get_integer(context::get_word_value(&n)), 1);
    call(2);
    EXPECT_EQ(cell::get_integer(context::get_word_value(&n)), 2);
    // Popping the inner frame restores w2 to the outer call's index, so n reads 1 again.
    stack::pop_function_frame();
    EXPECT_EQ(cell::get_integer(context::get_word_value(&n)), 1);
    stack::pop_function_frame();
    EXPECT_EQ(context::context_cell(ctx)->w2, 0u);
}

TEST_F(ValueStack, ErrorsReachTheTryFrameWithWhereAndCode) {
    Cell f = word("my-func");
    Cell e = caught([&] {
        stack::push_native_frame(&f);
        Cell x = word("x");
        // The where field comes from the innermost native frame's word, my-func, and code 300 is
        // the no-value error.
        errors::raise(err::script::no_value, &x);
    });
    ASSERT_EQ(cell::type(&e), type_error);
    EXPECT_EQ(cell::get_integer(error::field(&e, error::field_code)), 300);
    EXPECT_STREQ(symbols::text(int32_t(error::field(&e, error::field_where)->w2)), "my-func");
    std::string report = error::form_report(&e);
    EXPECT_EQ(report, "*** Script Error: x has no value\n*** Where: my-func\n*** Near : none");
    // After the throw, the stack is cut back to the try's frames; one native frame is still
    // counted.
    EXPECT_EQ(stack::depth(), 1);  // the try frame's native frame remains
}

TEST_F(ValueStack, BreakFindsItsLoop) {
    Cell w = word("loop");
    stack::push_native_frame(&w);
    stack::push_loop_frame(&w);
    // loop_base is the argument position of the loop frame; break must unwind to it and leave its
    // result there.
    Cell* loop_base = stack::s.args;
    Cell b = word("break");
    uint32_t code = sys::catch_codes(sys::catch_loop, [&] {
        stack::push_native_frame(&b);
        cell::make_integer(stack::push_cell(), 5);  // break's own result slot
        stack::unwind_break(true, false);
    });
    EXPECT_EQ(code, sys::code_break);
    sys::clear_thrown();
    EXPECT_EQ(stack::s.args, loop_base);
    EXPECT_EQ(cell::get_integer(stack::s.args), 5);
    EXPECT_EQ(stack::depth(), 2);  // the loop frame stays
}

TEST_F(ValueStack, BreakInsideABodyRaisesAndKeepsTheStacks) {
    Cell w = word("loop");
    Cell e = caught([&] {
        stack::push_loop_frame(&w);
        stack::push_body_frame(&w);
        Cell b = word("break");
        stack::push_native_frame(&b);
        stack::push_cell();
        // A body frame stands between break and its loop, so break raises an error instead of
        // unwinding; both its id and its where are break.
        stack::unwind_break(false, false);
    });
    ASSERT_EQ(cell::type(&e), type_error);
    EXPECT_STREQ(symbols::text(int32_t(error::field(&e, error::field_id)->w2)), "break");
    EXPECT_STREQ(symbols::text(int32_t(error::field(&e, error::field_where)->w2)), "break");
}

TEST_F(ValueStack, ReturnStopsAtTheBodyOfItsFunction) {
    Cell f = word("f");
    stack::push_function_frame(&f, 0);
    stack::push_body_frame(&f);
    Cell* body_args = stack::s.args;
    Cell r = word("return");
    uint32_t code = sys::catch_codes(sys::catch_guard, [&] {
        stack::push_loop_frame(&r);  // a loop inside the body does not stop it
        stack::push_native_frame(&r);
        cell::make_integer(stack::push_cell(), 9);
        // Unwinding passes the loop frame and stops at the function's body frame, leaving the
        // value 9 at the body's argument position.
        stack::unwind_return(true, false);
    });
    EXPECT_EQ(code, sys::code_return);
    sys::clear_thrown();
    EXPECT_EQ(stack::s.args, body_args);
    EXPECT_EQ(cell::get_integer(stack::s.args), 9);
}

TEST_F(ValueStack, IntegerFromNumber) {
    struct Case {
        double d;
        int32_t n;
        bool raises;
    } cases[] = {{2147483647.0, 2147483647, false}, {-2.9, -2, false}, {-2147483648.0, INT32_MIN, false},
                 {2147483648.0, 0, true},         {std::nan(""), 0, true}, {-2147483649.0, 0, true},
                 {2147483647.5, 0, true},         {-2147483648.5, 0, true}};
    for (const Case& c : cases) {
        Cell v;
        cell::make_float(&v, c.d);
        int32_t got = 0;
        Cell e = caught([&] { got = integer::from_number(&v); });
        if (c.raises) {
            ASSERT_EQ(cell::type(&e), type_error) << c.d;
            EXPECT_EQ(cell::get_integer(error::field(&e, error::field_code)), 341);
            const Cell* arg = error::field(&e, error::field_arg1);
            EXPECT_EQ(arg->w2, v.w2);  // the value itself, NaN included
            EXPECT_EQ(arg->w3, v.w3);
        } else {
            EXPECT_EQ(cell::type(&e), type_none);
            EXPECT_EQ(got, c.n);
        }
        // Each raise leaves the try's frames and arguments pushed, so both stacks are reset before
        // the next case.
        stack::s.calls_top = stack::s.calls_begin;
        stack::s.args = stack::s.args_top = stack::s.args_begin;
    }
}

int traced = 0;
void count_trace(const Cell* error) {
    // Counts only error cells, so any call to the hook with another cell type is not counted.
    if (cell::type(error) == type_error) traced++;
}

TEST_F(ValueStack, TracerHearsOfEachErrorOnceBeforeTheThrow) {
    traced = 0;
    // The hook is saved and restored, so later tests keep the service as it was.
    auto saved = services::current.note_error;
    services::current.note_error = count_trace;
    Cell e = caught([] {
        EXPECT_EQ(traced, 0);
        errors::raise(err::math::zero_divide);
    });
    services::current.note_error = saved;
    EXPECT_EQ(traced, 1);
    EXPECT_EQ(cell::get_integer(error::field(&e, error::field_code)), 400);
}

TEST_F(ValueStack, ArgumentChecks) {
    // A typeset allowing integer! only: bit 0x80 >> (11 & 7) of byte 1.
    Cell integers = {type_typeset, 0, 0, 0};
    // For type 11, 11 >> 3 selects byte 1 and 0x80 >> 3 = 0x10 is the bit set.
    reinterpret_cast<uint8_t*>(&integers.w1)[11 >> 3] = uint8_t(0x80 >> (11 & 7));
    Cell f = word("f");
    Cell one, text;
    cell::make_integer(&one, 1);
    cell::make_float(&text, 1.5);
    EXPECT_EQ(typeset::check_arg_at(&integers, &f, -3), -3);  // reads nothing
    Cell e = caught([&] {
        stack::push_native_frame(&f);
        EXPECT_EQ(typeset::check_arg(&integers, &f, &one), &one);
        // A float fails the check with code 305; arg1 names the function f and arg2's w1 holds the
        // rejected type.
        typeset::check_arg(&integers, &f, &text);
    });
    ASSERT_EQ(cell::type(&e), type_error);
    EXPECT_EQ(cell::get_integer(error::field(&e, error::field_code)), 305);
    EXPECT_EQ(error::field(&e, error::field_arg2)->w1, uint32_t(type_float));
    EXPECT_STREQ(symbols::text(int32_t(error::field(&e, error::field_arg1)->w2)), "f");
}

TEST_F(ValueStack, SettingFromAnUnsetTopKeepsTheOldValue) {
    Cell g = word("g");
    cell::make_integer(stack::push_cell(), 4);
    // set_global_drop sets g from the top cell and drops that cell, so g holds 4.
    word::set_global_drop(&g);
    EXPECT_EQ(cell::get_integer(word::get_checked(&g)), 4);
    Cell e = caught([&] {
        cell::make_unset(stack::push_cell());
        // An unset value is refused with need-value, and g keeps its earlier value.
        word::set_global(&g);
    });
    EXPECT_EQ(cell::get_integer(error::field(&e, error::field_code)), 301);  // need-value
    EXPECT_EQ(cell::get_integer(word::get_checked(&g)), 4);
    Cell never = word("never-set");
    Cell e2 = caught([&] { word::get_checked(&never); });
    EXPECT_EQ(cell::get_integer(error::field(&e2, error::field_code)), 300);
}

TEST_F(ValueStack, UncheckedSlotSetMarksObjectFieldsChanged) {
    uint32_t ctx = context::make(1, false, false, 0, context::kind_object);
    gc::ProtectNode keep(&ctx);
    context::add_word(ctx, symbols::make("field"));
    cell::make_unset(stack::push_cell());  // the value it already holds
    // The slot takes the top argument and pops it; it is marked changed even though the value it
    // receives equals the one it already held.
    context::set_slot_unchecked(ctx, 0);
    EXPECT_TRUE(context::word_at(ctx, 0)->header & cell::flag_slot_changed);
    EXPECT_EQ(stack::s.args_top, stack::s.args);
}

TEST_F(ValueStack, RepeatPattern) {
    uint8_t buffer[32] = {1, 2, 3};
    // The three-byte pattern repeated once is already in place, so nothing is written and the byte
    // after it stays 0.
    EXPECT_EQ(memory::repeat_pattern(buffer, 3, 1), buffer + 3);
    EXPECT_EQ(buffer[3], 0);
    // Seven repeats fill 21 bytes and return the end of the last copy.
    EXPECT_EQ(memory::repeat_pattern(buffer, 3, 7), buffer + 21);
    for (int i = 0; i < 21; i++) EXPECT_EQ(buffer[i], i % 3 + 1);
    EXPECT_EQ(buffer[21], 0);
    // A zero-length pattern writes nothing and returns the buffer itself.
    EXPECT_EQ(memory::repeat_pattern(buffer, 0, 5), buffer);
}

TEST_F(ValueStack, UncaughtErrorEndsWithItsReport) {
    EXPECT_EXIT(
        {
            Cell x = word("x");
            errors::raise(err::script::no_value, &x);
        },
        testing::ExitedWithCode(254), "\\*\\*\\* Script Error: x has no value\n\\*\\*\\* Where: \\?\\?\\?");
}

}  // namespace
