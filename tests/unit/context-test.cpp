/*
 * Tests contexts, the word tables and value slots behind objects, functions and the global
 * context, through the context, hashtable and symbols modules on the CoreTest fixture. Words are
 * bare cells whose w1 holds the bound context, w2 the symbol and w3 the slot index; set_in,
 * bind_word and bind_block fill w1 and w3, and value look-ups go through them. Tests that allocate
 * while growing tables set gc::state.enabled and hold their contexts and blocks with
 * gc::ProtectNode so a collection cannot sweep them mid-test.
 */
#include "memory/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/system-throw.h"
#include "memory-fixture.h"
#include "memory/cycle-guard.h"
#include "memory/hash-table.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"

using namespace vum;

namespace {

class Contexts : public CoreTest {
protected:
    // Builds an unbound word: w1 of 0 names no context and w3 of -1 no slot, so the first set or
    // bind gives it both.
    static Cell word(const char* text, uint8_t type = type_word) {
        return {type, 0, uint32_t(symbols::make(text)), uint32_t(-1)};
    }
};

TEST_F(Contexts, GlobalTableSizes) {
    hashtable::Record* r = hashtable::record(context::context_cell(context::global)->w1);
    // The global table's bucket count and growth threshold are fixed expected values; a change to
    // either sizing rule shows here first.
    EXPECT_EQ(r->size, 16384u);
    EXPECT_EQ(r->threshold, 12615u);
    uint32_t small = context::make(0, false, false, 0, context::kind_object);
    // Even a context made for no words gets a table of at least 4 buckets.
    EXPECT_GE(hashtable::record(context::context_cell(small)->w1)->size, 4u);
    EXPECT_EQ(context::word_count(small), 0);
}

TEST_F(Contexts, SetAndGetThroughSlots) {
    gc::state.enabled = 1;
    uint32_t ctx = context::make(2, false, false, 0, context::kind_object);
    gc::ProtectNode keep(&ctx);
    Cell a = word("a"), b = word("b");
    Cell one, two;
    cell::make_integer(&one, 1);
    cell::make_integer(&two, 2);
    context::set_in(&a, &one, ctx, true);
    context::set_in(&b, &two, ctx, true);
    // Slots are handed out in order of addition, so a and b take 0 and 1.
    EXPECT_EQ(int32_t(a.w3), 0);
    EXPECT_EQ(int32_t(b.w3), 1);
    // Many more words: the table grows, slots keep their index.
    for (int i = 0; i < 3000; i++) {
        Cell w = word(("w" + std::to_string(i)).c_str());
        Cell v;
        cell::make_integer(&v, i);
        context::set_in(&w, &v, ctx, false);
    }
    // b still reads 2 through slot 1 after 3000 additions have grown the table.
    EXPECT_EQ(cell::get_integer(context::word_value_address(&b, ctx)), 2);
    Cell w2999 = word("w2999");
    context::bind_word(ctx, &w2999);
    EXPECT_EQ(cell::get_integer(context::get_word_value(&w2999)), 2999);
    // An object's slot is marked changed even without a handler.
    EXPECT_TRUE(context::word_at(ctx, 1)->header & cell::flag_slot_changed);
    Cell A = word("A");
    // The last argument turns on case-insensitive matching: "A" finds a's slot 0 with it and -1
    // without.
    EXPECT_EQ(context::find_word(ctx, int32_t(A.w2), true), 0);
    EXPECT_EQ(context::find_word(ctx, int32_t(A.w2), false), -1);
}

// Every object made from a prototype copies the prototype's word table
// whole: a large table must stay in proportion to its words, or a copy
// costs many times the fields it has.
TEST_F(Contexts, LargeWordTablesStayInProportionToTheirWords) {
    gc::state.enabled = 1;
    uint32_t ctx = context::make(1, false, false, 0, context::kind_object);
    gc::ProtectNode keep(&ctx);
    uint32_t most_buckets_per_word = 0;
    for (int i = 0; i < 9000; i++) {
        Cell w = word(("field" + std::to_string(i)).c_str());
        Cell v;
        cell::make_integer(&v, i);
        context::set_in(&w, &v, ctx, false);
        uint32_t words = uint32_t(context::word_count(ctx));
        // The ratio is checked only from 4096 words on; for example 4096 words in 16384 buckets
        // gives exactly 4, the most allowed.
        if (words >= 4096)
            most_buckets_per_word =
                std::max(most_buckets_per_word, hashtable::record(context::context_cell(ctx)->w1)->size / words);
    }
    EXPECT_LE(most_buckets_per_word, 4u);
    // Passing ctx as the prototype makes the copy take the same bucket count, and the last field
    // keeps its slot 8999.
    uint32_t copy = context::make(context::word_count(ctx), false, false, ctx, context::kind_object);
    EXPECT_EQ(hashtable::record(context::context_cell(copy)->w1)->size,
              hashtable::record(context::context_cell(ctx)->w1)->size);
    Cell last = word("field8999");
    EXPECT_EQ(context::find_word(copy, int32_t(last.w2), true), 8999);
}

TEST_F(Contexts, ErrorsOfMissingStorageAndUnboundWords) {
    // The second argument true makes a function context with no value storage of its own, so
    // setting through it raises.
    uint32_t stack = context::make(1, true, false, 0, context::kind_function);
    Cell x = word("x");
    Cell v;
    cell::make_integer(&v, 5);
    EXPECT_STREQ(raised([&] { context::set_in(&x, &v, stack, true); }), "not-defined");
    EXPECT_EQ(context::find_word(stack, int32_t(x.w2), false), 0);  // stays added
    x.w1 = stack;
    // x names stack in w1 but its value cannot be read there, so the look-up raises not-in-context
    // rather than no-value.
    EXPECT_STREQ(raised([&] { context::get_word_value(&x); }), "not-in-context");
    Cell loose = word("loose");
    EXPECT_STREQ(raised([&] { context::get_word_value(&loose); }), "no-value");
    // An unbound `self` names the owner cell of its context.
    Cell self = word("self");
    self.w1 = stack;
    EXPECT_EQ(context::get_word_value(&self), context::owner_cell(stack));
}

TEST_F(Contexts, CaseVariantsOfGlobalsShareTheSlot) {
    Cell first = context::make_global(symbols::make("thing"));
    Cell variant = context::make_global(symbols::make("Thing"));
    // Globals are matched without regard to case, so "thing" and "Thing" land in one slot and a
    // set through either reads back through the other.
    EXPECT_EQ(first.w3, variant.w3);
    Cell v;
    cell::make_integer(&v, 42);
    context::set_word_value(&variant, &v);
    EXPECT_EQ(cell::get_integer(context::get_word_value(&first)), 42);
    Cell loaded = context::load_word("THING");
    EXPECT_EQ(loaded.w3, first.w3);
    // The loaded word keeps its own spelling in w2 while sharing the slot.
    EXPECT_STREQ(symbols::text(int32_t(loaded.w2)), "THING");
}

TEST_F(Contexts, MakeFromBlockAndBinding) {
    uint32_t spec = memory::alloc_cells(6);
    gc::ProtectNode keep_spec(&spec);
    const char* names[] = {"a", "b", "c", "a"};
    uint8_t types[] = {type_word, type_set_word, type_refinement, type_get_word};
    // Spec: word a, set-word b, refinement c, get-word a.
    for (int i = 0; i < 4; i++) *series::alloc_tail_cell(spec) = word(names[i], types[i]);
    Cell block;
    cell::make_series(&block, type_block, spec);
    uint32_t ctx = context::make_from_block(&block, false, false, context::kind_function);
    gc::ProtectNode keep_ctx(&ctx);
    EXPECT_EQ(context::word_count(ctx), 2);  // a and c; the set-word is left out
    EXPECT_EQ(nodes::buffer(context::context_cell(ctx)->w2)->count(), 3u);  // a counted twice

    // A block that contains itself, with words at two depths.
    uint32_t body = memory::alloc_cells(4);
    gc::ProtectNode keep_body(&body);
    *series::alloc_tail_cell(body) = word("c");
    Cell self;
    cell::make_series(&self, type_block, body);
    *series::alloc_tail_cell(body) = self;
    *series::alloc_tail_cell(body) = word("zz");
    *series::alloc_tail_cell(body) = word("self");
    // The block holds itself, so binding must stop at the repeat; cycles::depth returning to 0
    // shows the guard was popped on the way out.
    context::bind_block(&self, ctx, true);
    Cell* c = series::cells_mut(body);
    EXPECT_EQ(c[0].w1, ctx);
    // c is the second word of ctx, so it binds to slot 1.
    EXPECT_EQ(int32_t(c[0].w3), 1);
    EXPECT_EQ(c[2].w1, 0u);             // absent: keeps its binding
    EXPECT_EQ(c[3].w1, ctx);            // self
    EXPECT_EQ(int32_t(c[3].w3), -1);
    EXPECT_EQ(cycles::depth(), 0);
}

TEST_F(Contexts, CloneKeepsSlotOrderAndRepointsWords) {
    uint32_t ctx = context::make(3, false, true, 0, context::kind_object);
    gc::ProtectNode keep(&ctx);
    for (const char* n : {"p", "q", "r"}) context::add_word(ctx, symbols::make(n));
    gc::Local object({type_object, ctx, 1, 0});
    // The clone gets a new context, keeps p, q, r in the same slots and points each word's w1 at
    // the new context.
    context::clone_for_cell(&object, context::kind_object);
    EXPECT_NE(object.w1, ctx);
    EXPECT_EQ(context::word_count(object.w1), 3);
    EXPECT_TRUE(context::context_cell(object.w1)->header & cell::flag_context_made);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(context::word_at(object.w1, i)->w2, context::word_at(ctx, i)->w2);
        EXPECT_EQ(context::word_at(object.w1, i)->w1, object.w1);
    }
    EXPECT_EQ(context::find_word(object.w1, symbols::make("r"), false), 2);
}

TEST_F(Contexts, CycleGuardLimit) {
    // Filling the guard to one below capacity leaves no room for the next push, which raises
    // too-deep; the test expects the guard empty afterwards.
    for (int i = 0; i < cycles::capacity - 1; i++) cycles::push(uint32_t(i + 1));
    EXPECT_STREQ(raised([] { cycles::push(5000); }), "too-deep");
    EXPECT_EQ(cycles::depth(), 0);
}

}  // namespace
