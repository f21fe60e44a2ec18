// The table of compiled forms: a form goes with its block when the block is
// swept, and no more than forms::max_forms live at once, past which loops
// run in the walk with the same results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "datatypes/function.h"
#include "language-fixture.h"
#include "memory/code-forms.h"
#include "memory/collector.h"
#include "memory/series.h"

using namespace vum;

namespace {

class CompiledFormsTest : public LanguageTest {
protected:
    void SetUp() override {
        saved_mode_ = forms::mode;
        forms::mode = forms::Mode::forced;
        LanguageTest::SetUp();
    }
    void TearDown() override {
        forms::mode = saved_mode_;
        LanguageTest::TearDown();
    }

    static int32_t integer_of(const char* name) {
        Cell w = context::load_word(name);
        const Cell* v = context::get_word_value(&w);
        EXPECT_EQ(cell::type(v), type_integer) << name;
        return cell::get_integer(v);
    }

private:
    forms::Mode saved_mode_ = forms::Mode::on;
};

TEST_F(CompiledFormsTest, AFormGoesWithItsBlockWhenTheBlockIsSwept) {
    gc::collect();
    uint32_t before = forms::live_count();
    run("total: 0 loop 50 [i: 0 b: copy/deep [while [i < 3] [i: i + 1]] do b total: total + i]");
    EXPECT_EQ(integer_of("total"), 150);
    // Each copy's condition and body got a form.
    EXPECT_GE(forms::live_count(), before + 2);
    run("b: none");
    gc::collect();
    EXPECT_EQ(forms::live_count(), before);
}

// A process may end with forms alive (the fuzz targets end through exit, so
// static destructors run and then the sanitized build's leak check): the
// forms must still be owned by then, or that check reports each one lost.
TEST_F(CompiledFormsTest, FormsAliveAtExitAreStillOwned) {
    run("code: [1 + 2]");
    ASSERT_NE(forms::make(block_node("code")), nullptr);
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
}

TEST_F(CompiledFormsTest, PastTheBoundLoopsRunInTheWalkWithTheSameResults) {
    // Every loop stays reachable, so no form can go.
    std::string text = "kept: copy [] total: 0 loop " + std::to_string(forms::max_forms / 2 + 50) +
                       " [i: 0 b: copy/deep [while [i < 3] [i: i + 1]] append/only kept b do b total: total + i]";
    run(text);
    EXPECT_EQ(integer_of("total"), 3 * int32_t(forms::max_forms / 2 + 50));
    EXPECT_LE(forms::live_count(), forms::max_forms);
    EXPECT_EQ(forms::live_count(), forms::max_forms);
    // The table takes the room of the bound and no more.
    EXPECT_EQ(forms::table.capacity(), forms::max_forms + 1);
    run("kept: b: none");
    gc::collect();
    EXPECT_LT(forms::live_count(), forms::max_forms);
}

// Blocks dropped since the last collection keep their forms until one
// sweeps them. A table full of such forms asks for that collection, rather
// than leave the blocks that stay to the walk until one happens to come:
// the allocations here are far fewer than would bring one on by themselves.
TEST_F(CompiledFormsTest, ATableFullOfDroppedBlocksFormsAsksForACollection) {
    gc::collect();
    int32_t collections = gc::state.collections;
    run("loop " + std::to_string(forms::max_forms + 100) + " [b: copy/deep [1] do b]");
    EXPECT_GT(gc::state.collections, collections);
    EXPECT_LT(forms::live_count(), forms::max_forms);
    run("kept: [1 + 2] do kept");
    EXPECT_TRUE(series::has_form(block_node("kept")));
    // Full of forms that stay, the table does not ask at every refusal.
    run("kept: copy [] loop " + std::to_string(forms::max_forms + 1) + " [append/only kept b: copy/deep [1] do b]");
    EXPECT_EQ(forms::live_count(), forms::max_forms);
    gc::collect();
    collections = gc::state.collections;
    run("loop 1000 [b: copy/deep [1] do b]");
    // (Under torture every allocation collects.)
    if (!gc::torture()) {
        EXPECT_EQ(gc::state.collections, collections);
    }
    run("kept: b: none");
}

// A form's trees are made again when the epoch moves; a run that still holds
// the old ones (an outer call of a recursive function) keeps them until it
// lets go, and the sanitized build sees any use after that.
TEST_F(CompiledFormsTest, TreesHeldByARunOutliveTheirReplacement) {
    run("code: [1 + 2]");
    uint32_t node = block_node("code");
    forms::Form* form = forms::make(node);
    ASSERT_NE(form, nullptr);

    // Nobody holds them: emptied in place.
    forms::Trees* first = forms::renew_trees(form);
    first->roots.push_back({0, nullptr});
    series::bump_code_epoch();
    EXPECT_EQ(forms::renew_trees(form), first);
    EXPECT_TRUE(first->roots.empty());
    EXPECT_EQ(first->epoch, series::code_epoch);

    // Held: replaced, and the held ones stay whole until let go.
    first->roots.push_back({0, nullptr});
    forms::pin(first);
    series::bump_code_epoch();
    forms::Trees* second = forms::renew_trees(form);
    EXPECT_NE(second, first);
    EXPECT_EQ(form->trees, second);
    EXPECT_TRUE(first->retired);
    EXPECT_EQ(first->roots.size(), 1u);
    forms::pin(second);
    forms::unpin(first);  // the last holder: gone
    // A form released while its trees are held leaves them to the holder.
    forms::release(series::form_of(node), node);
    series::clear_form(node);
    EXPECT_TRUE(second->retired);
    EXPECT_TRUE(second->roots.empty());
    forms::unpin(second);
}

// Trees replaced while held stay only up to a budget of nodes: past it the
// form keeps its held trees and the run walks, so a block that changes
// itself at every level of a deep recursion keeps no set of trees per level.
TEST_F(CompiledFormsTest, HeldTreesReplacedPastTheBudgetLeaveTheRunToTheWalk) {
    run("code: [1 + 2]");
    uint32_t node = block_node("code");
    forms::Form* form = forms::make(node);
    ASSERT_NE(form, nullptr);
    size_t before = forms::retired_node_count();
    const size_t half = forms::max_retired_nodes / 2 + 1;

    forms::Trees* first = forms::renew_trees(form);
    first->node_count = half;
    forms::pin(first);
    series::bump_code_epoch();
    forms::Trees* second = forms::renew_trees(form);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(forms::retired_node_count(), before + half);
    second->node_count = half;
    forms::pin(second);
    series::bump_code_epoch();
    // Both held would pass the budget: no third set, the second stays the form's.
    EXPECT_EQ(forms::renew_trees(form), nullptr);
    EXPECT_EQ(form->trees, second);
    EXPECT_FALSE(second->retired);
    // The outer run lets go: its trees go and the budget has room again.
    forms::unpin(first);
    EXPECT_EQ(forms::retired_node_count(), before);
    forms::Trees* third = forms::renew_trees(form);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    EXPECT_EQ(forms::retired_node_count(), before + half);
    forms::unpin(second);
    EXPECT_EQ(forms::retired_node_count(), before);

    // End to end: a block poked at every level of a recursion runs to the
    // walk's result, and every held set is let go afterwards.
    run("n: 0 b: [n: n + 1 poke b 1 n if n < 300 [do b]] loop 1500 [insert b [1 + 2]] do b r: n");
    EXPECT_EQ(integer_of("r"), 300);
    EXPECT_EQ(forms::retired_node_count(), before);
}

// A call site whose function changed is made again for the new one at the
// block's next run, as is one whose function no call had prepared yet when
// the trees were made; within one epoch only so often.
TEST_F(CompiledFormsTest, ACallSiteFollowsItsFunctionAfterAMiss) {
    run("g: func [x] [x + 1] code: [g 1]");
    uint32_t node = block_node("code");
    auto cached = [&]() {
        forms::Form* form = forms::at(series::form_of(node));
        const forms::Node* call = form->trees->roots.at(0).node;
        EXPECT_EQ(call->kind, forms::Node::call);
        Cell g = context::load_word("g");
        return std::memcmp(&call->call_part.cached, context::get_word_value(&g), sizeof(Cell)) == 0;
    };
    run("do code do code");
    EXPECT_TRUE(cached());
    // Redefined: the next run misses (the walk calls the new function) and
    // the one after runs trees made for it.
    run("g: func [x] [x + 2] r: do code");
    EXPECT_EQ(integer_of("r"), 3);
    run("r: do code");
    EXPECT_EQ(integer_of("r"), 3);
    EXPECT_TRUE(cached());

    // A function never called when the trees are made gets a call node
    // once the walk has called it.
    run("h: func [x] [x * 2] code2: [h 4] r: do code2");
    uint32_t node2 = block_node("code2");
    EXPECT_EQ(forms::at(series::form_of(node2))->trees->roots.at(0).node->kind, forms::Node::generic);
    run("r: do code2");
    EXPECT_EQ(integer_of("r"), 8);
    EXPECT_EQ(forms::at(series::form_of(node2))->trees->roots.at(0).node->kind, forms::Node::call);
}

// A loop keeps its body's trees pinned from one run to the next: however
// the loop ends (its count, break, an error, a throw) and whatever its body
// did to its own cells meanwhile, it lets them go, so trees replaced while
// it held them are freed (the sanitized build reports them otherwise) and
// the body's own are free to be renewed.
TEST_F(CompiledFormsTest, ALoopLetsItsBodysTreesGoHoweverItEnds) {
    const char* endings[] = {
        "",
        "if n = 3 [break]",
        "if n = 3 [n / 0]",
        "if n = 3 [throw 'out]",
        "if n = 2 [append body [n: n]]",
        "if n = 2 [append body [n: n]] if n = 4 [break]",
    };
    for (const char* loop : {"loop 5 body", "repeat i 5 body", "forever body", "until body"}) {
        for (const char* ending : endings) {
            std::string ends = std::string(ending) + (std::strncmp(loop, "forever", 7) == 0 ? " if n = 5 [break]" : "");
            std::string text = std::string("n: 0 body: [n: n + 1 ") + ends + " n = 5] try [catch [" + loop + "]] n";
            run(text);
            uint32_t node = block_node("body");
            ASSERT_TRUE(series::has_form(node)) << text;
            forms::Trees* trees = forms::at(series::form_of(node))->trees;
            ASSERT_NE(trees, nullptr) << text;
            EXPECT_EQ(trees->pins, 0) << text;
            EXPECT_FALSE(trees->retired) << text;
        }
    }
}

// A call site keeps its function's body trees from one call to the next
// without a pin: however a call ends (its end, return, exit, an error, a
// throw) and whatever the body did to its own cells, the body's trees are
// let go, and the site holds the trees a look-up would find.
TEST_F(CompiledFormsTest, ACallLetsItsFunctionsBodyTreesGoHoweverItEnds) {
    const char* endings[] = {
        "",
        "if n = 3 [return n]",
        "if n = 3 [exit]",
        "if n = 3 [n / 0]",
        "if n = 3 [throw 'out]",
        "if n = 2 [append body-of :f [n: n]]",
    };
    for (const char* ending : endings) {
        std::string text = std::string("n: 0 f: func [] [n: n + 1 ") + ending +
                           " n] c: func [] [f] loop 5 [try [catch [c]]] n";
        run(text);
        EXPECT_EQ(integer_of("n"), 5) << text;
        Cell w = context::load_word("f");
        const Cell* f = context::get_word_value(&w);
        uint32_t body = cell::series_node(series::cells_head(f->w3) + function::info_body);
        ASSERT_TRUE(series::has_form(body)) << text;
        forms::Trees* trees = forms::at(series::form_of(body))->trees;
        ASSERT_NE(trees, nullptr) << text;
        EXPECT_EQ(trees->pins, 0) << text;
        EXPECT_FALSE(trees->retired) << text;
        Cell wc = context::load_word("c");
        const Cell* c = context::get_word_value(&wc);
        uint32_t caller = cell::series_node(series::cells_head(c->w3) + function::info_body);
        const forms::Node* call = forms::at(series::form_of(caller))->trees->roots.at(0).node;
        ASSERT_EQ(call->kind, forms::Node::call) << text;
        EXPECT_EQ(call->call_part.body_trees, trees) << text;
    }
}

// A body whose call site missed its cache is made again at the next call
// through a site that kept its trees, as at any other entry.
TEST_F(CompiledFormsTest, AKeptBodyIsMadeAgainAfterACacheInItMissed) {
    run("g1: func [x] [x + 1] g2: func [x] [x + 2] f: func [] [g 1] c: func [] [f]");
    // One run, so that no collection moves the epoch between the calls.
    run("g: :g1 r1: c r1: c g: :g2 r2: c r3: c");
    EXPECT_EQ(integer_of("r1"), 2);
    EXPECT_EQ(integer_of("r2"), 3);
    EXPECT_EQ(integer_of("r3"), 3);
    Cell w = context::load_word("f");
    const Cell* f = context::get_word_value(&w);
    uint32_t body = cell::series_node(series::cells_head(f->w3) + function::info_body);
    const forms::Node* call = forms::at(series::form_of(body))->trees->roots.at(0).node;
    ASSERT_EQ(call->kind, forms::Node::call);
    Cell g2 = context::load_word("g2");
    EXPECT_EQ(std::memcmp(&call->call_part.cached, context::get_word_value(&g2), sizeof(Cell)), 0);
}

}  // namespace
