#include "memory/ownership.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "memory-fixture.h"
#include "memory/cell-slots.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/hash-table.h"
#include "memory/runtime-symbols.h"
#include "memory/symbols.h"

using namespace vum;

namespace {

class Ownership : public CoreTest {
protected:
    void SetUp() override {
        set_up_core(true);
        ownership::init_table();
        // Without object! no handler runs.
        services::current.deep_change_handler = [](const Cell*, const Cell*, const Cell*, const Cell*, const Cell*,
                                                   int32_t, int32_t) {};
    }
    void TearDown() override {
        gc::set_torture(saved_torture);
        partial_services::fill();
        cycles::reset();
        MemoryTest::TearDown();
    }

    static Cell word(const char* text) { return {type_word, 0, uint32_t(symbols::make(text)), uint32_t(-1)}; }

    // An object whose fields, all none, are named by the texts.
    static Cell object(std::initializer_list<const char*> fields) {
        uint32_t ctx = context::make(int32_t(fields.size()), false, true, 0, context::kind_object);
        gc::ProtectNode keep(&ctx);
        Cell none{type_none, 0, 0, 0};
        for (const char* f : fields) context::put_word_value(ctx, symbols::make(f), &none);
        return {type_object, ctx, 1, 0};
    }
    static Cell* field(const Cell& object, const char* name) {
        return context::value_of_symbol(object.w1, symbols::make(name));
    }

    static Cell block(std::initializer_list<Cell> cells) {
        uint32_t node = memory::alloc_cells(int32_t(cells.size()) + 1);
        gc::ProtectNode keep(&node);
        for (const Cell& c : cells) *series::alloc_tail_cell(node) = c;
        return {type_block, 0, node, 0};
    }
    static Cell string() { return {type_string, 0, memory::alloc_bytes(8), 0}; }

    static uint32_t entries() { return ownership::record_count(); }
    static const ownership::Record* entry(uint32_t node) { return ownership::record_of(node); }
    static bool owned_by(uint32_t node, const Cell& owner) {
        Cell o = ownership::owner_of(node);
        return cell::type(&o) == type_object && o.w1 == owner.w1 &&
               (nodes::buffer(node)->flags & series_flags::owned);
    }
    static bool marked(uint32_t node) { return nodes::buffer(node)->flags & series_flags::mark; }
};

TEST_F(Ownership, BindingTwiceRecordsOnceAndStillDescends) {
    gc::Local owner(object({"data"}));
    Cell inner = block({});
    Cell text = string();
    Cell middle = block({inner});
    gc::Local outer(block({middle, text, Cell{type_integer, 0, 7, 0}}));
    Cell data = word("data");
    ownership::bind(&outer, &owner, &data);
    EXPECT_EQ(entries(), 4u);
    for (uint32_t node : {outer.w2, middle.w2, inner.w2, text.w2}) {
        EXPECT_TRUE(owned_by(node, owner));
        EXPECT_EQ(entry(node)->word.w2, data.w2);  // the field word
    }

    // Blocks added inside since the first bind are found by the second.
    Cell added = block({});
    *series::alloc_tail_cell(middle.w2) = added;
    ownership::bind(&outer, &owner, &data);
    EXPECT_EQ(entries(), 5u);
    EXPECT_TRUE(owned_by(added.w2, owner));

    // Binding from a head index past the first cell leaves that cell alone.
    gc::Local other(object({"x"}));
    ownership::unbind(&outer);
    EXPECT_EQ(entries(), 0u);
    Cell from_second = outer;
    from_second.w1 = 1;
    Cell x = word("x");
    ownership::bind(&from_second, &other, &x);
    EXPECT_TRUE(owned_by(text.w2, other));
    EXPECT_TRUE(owned_by(outer.w2, other));
    EXPECT_FALSE(ownership::is_owned(&middle));
    EXPECT_EQ(cycles::depth(), 0);
}

TEST_F(Ownership, SelfContainingBlockBindsAndUnbindsWithoutLooping) {
    gc::Local owner(object({"loop"}));
    Cell text = string();
    gc::Local b(block({text}));
    *series::alloc_tail_cell(b.w2) = b;
    Cell w = word("loop");
    ownership::bind(&b, &owner, &w);
    EXPECT_EQ(entries(), 2u);
    EXPECT_TRUE(owned_by(b.w2, owner));
    EXPECT_TRUE(owned_by(text.w2, owner));
    EXPECT_EQ(cycles::depth(), 0);

    ownership::unbind(&b);
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(ownership::is_owned(&b));
    EXPECT_FALSE(ownership::is_owned(&text));
    EXPECT_EQ(cycles::depth(), 0);
}

TEST_F(Ownership, UnbindingWhatNobodyOwnsOnlyClearsItsMark) {
    gc::Local owner(object({"a"}));
    Cell owned = string();
    Cell stray = string();
    gc::Local list(block({owned, Cell{type_integer, 0, 1, 0}}));
    gc::Protect keep_stray(&stray);
    Cell a = word("a");
    ownership::bind(&list, &owner, &a);
    uint32_t before = entries();

    ownership::unbind(&stray);
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(owned_by(owned.w2, owner));
    // A mark without a record, as a copy made before the bit was dropped.
    nodes::buffer(stray.w2)->flags |= series_flags::owned;
    ownership::unbind(&stray);
    EXPECT_FALSE(ownership::is_owned(&stray));
    EXPECT_EQ(entries(), before);

    // Ranges are clipped to the block.
    ownership::unbind_range(&list, -5, 2);
    EXPECT_TRUE(owned_by(owned.w2, owner));
    ownership::unbind_range(&list, 1, 1000);
    EXPECT_TRUE(owned_by(owned.w2, owner));
    ownership::unbind_range(&list, 0, 1);
    EXPECT_FALSE(ownership::is_owned(&owned));
    EXPECT_TRUE(owned_by(list.w2, owner));
}

TEST_F(Ownership, ObjectsAreOwnedFieldByFieldUpToOtherOwners) {
    gc::Local owner(object({"sub"}));
    gc::Local held(object({"name", "back", "me", "inner"}));
    gc::Local nested(object({"items"}));
    *field(held, "name") = string();
    *field(held, "back") = owner;
    *field(held, "me") = held;
    *field(held, "inner") = nested;
    *field(nested, "items") = block({});
    context::context_cell(nested.w1)->header |= cell::flag_owner;
    *field(owner, "sub") = held;

    Cell sub = word("sub");
    ownership::set_owner(field(owner, "sub"), &owner, &sub);
    EXPECT_TRUE(context::context_cell(owner.w1)->header & cell::flag_owner);
    EXPECT_EQ(entries(), 1u);
    uint32_t name = field(held, "name")->w2;
    EXPECT_TRUE(owned_by(name, owner));
    EXPECT_STREQ(symbols::text(int32_t(entry(name)->word.w2)), "name");  // the field's own word
    EXPECT_FALSE(ownership::is_owned(field(nested, "items")));
    EXPECT_EQ(cycles::depth(), 0);

    ownership::unbind(field(owner, "sub"));
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(ownership::is_owned(field(held, "name")));
}

TEST_F(Ownership, OwnerMustBeAnObjectAndWordAWord) {
    gc::Local owner(object({"a"}));
    gc::Local text(string());
    Cell a = word("a");
    Cell none{type_none, 0, 0, 0};
    Cell number{type_integer, 0, 3, 0};
    struct Case {
        const Cell* owner;
        const Cell* word;
        bool ok;
    } cases[] = {{&owner, &a, true}, {&owner, &none, true}, {&number, &a, false}, {&owner, &text, false},
                 {&text, &a, false}};
    for (const Case& c : cases) {
        ownership::unbind(&text);
        const char* error = raised([&] { ownership::bind(&text, c.owner, c.word); });
        EXPECT_STREQ(error, c.ok ? nullptr : "invalid-arg");
        EXPECT_EQ(ownership::is_owned(&text), c.ok);
    }
}

struct Report {
    Cell owner, word, target, action, value;
    int32_t index, part;
    bool after_change;
};
std::vector<Report> reports;
bool change_done = false;

void record_report(const Cell* owner, const Cell* word, const Cell* target, const Cell* action,
                   const Cell* value, int32_t index, int32_t part) {
    reports.push_back({*owner, *word, *target, *action, *value, index, part, change_done});
}

TEST_F(Ownership, ChangesAreReportedBeforeAndAfterWithTheirWords) {
    gc::Local owner(object({"data"}));
    Cell target = block({});
    gc::Local data(block({target}));
    *field(owner, "data") = data;
    Cell w = word("data");
    ownership::bind(field(owner, "data"), &owner, &w);
    services::current.deep_change_handler = record_report;
    Cell value{type_integer, 0, 42, 0};

    // An owner without a change record hears of nothing.
    EXPECT_FALSE(ownership::check(&target, ownership::action_word(ownership::action_append), &value, 0, 1));
    EXPECT_TRUE(reports.empty());
    ownership::unbind(&data);
    owner.w3 = memory::alloc_bytes(16);
    ownership::bind(field(owner, "data"), &owner, &w);

    struct Case {
        ownership::Action action;
        const char* before;
        const char* after;
    } cases[] = {{ownership::action_append, "append", "appended"}, {ownership::action_insert, "insert", "inserted"},
                 {ownership::action_remove, "remove", "removed"},  {ownership::action_put, "put", "put-ed"},
                 {ownership::action_swap, "swap", "swaped"},       {ownership::action_random, "random", "randomized"},
                 {ownership::action_uppercase, "uppercase", "uppercase"}};
    for (const Case& c : cases) {
        reports.clear();
        change_done = false;
        ownership::report_change(&target, c.action, &value, 3, 2, [] { change_done = true; });
        ASSERT_EQ(reports.size(), 2u) << c.before;
        EXPECT_STREQ(symbols::text(int32_t(reports[0].action.w2)), c.before);
        EXPECT_STREQ(symbols::text(int32_t(reports[1].action.w2)), c.after);
        EXPECT_FALSE(reports[0].after_change);
        EXPECT_TRUE(reports[1].after_change);
        for (const Report& r : reports) {
            EXPECT_EQ(r.owner.w1, owner.w1);
            EXPECT_STREQ(symbols::text(int32_t(r.word.w2)), "data");
            EXPECT_EQ(r.target.w2, target.w2);
            EXPECT_EQ(cell::get_integer(&r.value), 42);
            EXPECT_EQ(r.index, 3);
            EXPECT_EQ(r.part, 2);
        }
    }

    // Nothing to tell: not owned, or not a series. (The handler is a runtime
    // service, always there.)
    reports.clear();
    Cell stray = string();
    Cell posing{type_integer, 0, target.w2, 0};  // word 2 equal to an owned node
    EXPECT_FALSE(ownership::check(&stray, &w, nullptr, 0, 0));
    EXPECT_FALSE(ownership::check(&posing, &w, nullptr, 0, 0));
    EXPECT_TRUE(reports.empty());
}

// n blocks, each holding the next.
Cell nested_blocks(int32_t n) {
    uint32_t inner = memory::alloc_cells(1);
    gc::ProtectNode keep(&inner);
    for (int32_t i = 1; i < n; i++) {
        uint32_t outer = memory::alloc_cells(1);
        *series::alloc_tail_cell(outer) = {type_block, 0, inner, 0};
        inner = outer;
    }
    return {type_block, 0, inner, 0};
}

TEST_F(Ownership, TooDeepNestingRaisesAndEmptiesTheCycleStack) {
    gc::Local owner(object({"deep"}));
    Cell w = word("deep");
    gc::Local fits(nested_blocks(cycles::capacity - 1));
    EXPECT_EQ(raised([&] { ownership::bind(&fits, &owner, &w); }), nullptr);
    EXPECT_EQ(entries(), uint32_t(cycles::capacity - 1));
    EXPECT_EQ(raised([&] { ownership::unbind(&fits); }), nullptr);
    EXPECT_EQ(entries(), 0u);

    gc::Local deeper(nested_blocks(cycles::capacity));
    EXPECT_STREQ(raised([&] { ownership::bind(&deeper, &owner, &w); }), "too-deep");
    EXPECT_EQ(cycles::depth(), 0);
    EXPECT_STREQ(raised([&] { ownership::unbind(&deeper); }), "too-deep");
    EXPECT_EQ(cycles::depth(), 0);
}

TEST_F(Ownership, TableKeepsOwnersOfLiveSeriesOnly) {
    // Owners and the word's context are reachable from nowhere but the table.
    Cell kept_owner = object({"a"});
    Cell lost_owner = object({"b"});
    uint32_t word_context = context::make(1, false, true, 0, context::kind_object);
    Cell a = word("a");
    a.w1 = word_context;
    Cell b = word("b");
    Cell kept = block({});
    Cell lost = string();
    ownership::bind(&kept, &kept_owner, &a);
    ownership::bind(&lost, &lost_owner, &b);
    ASSERT_FALSE(marked(kept_owner.w1));

    gc::mark_series(kept.w2);  // as the roots would
    EXPECT_TRUE(ownership::mark_reachable_entries());
    EXPECT_TRUE(marked(kept_owner.w1));
    EXPECT_TRUE(marked(word_context));
    EXPECT_FALSE(marked(lost_owner.w1));
    EXPECT_FALSE(marked(lost.w2));
    EXPECT_FALSE(ownership::mark_reachable_entries());

    ownership::sweep();
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(entry(lost.w2), nullptr);
    ASSERT_NE(entry(kept.w2), nullptr);
    EXPECT_EQ(ownership::owner_of(kept.w2).w1, kept_owner.w1);
}

TEST_F(Ownership, OwnedSeriesThatNothingReachesAreCollected) {
    gc::Local owner(object({"data"}));
    Cell inner = string();
    Cell list = block({inner});
    *field(owner, "data") = list;
    Cell w = word("data");
    ownership::bind(field(owner, "data"), &owner, &w);
    EXPECT_EQ(entries(), 2u);
    int32_t live = memory::live_nodes();
    // The field lets go: the table alone must not keep the block or its
    // string alive.
    cell::make_none(field(owner, "data"));
    gc::collect();
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(memory::live_nodes(), live - 2);
}

TEST_F(Ownership, RecordsSurviveCollections) {
    gc::state.enabled = 1;
    gc::Local owner(object({"many"}));
    gc::Local list(block({}));
    constexpr int32_t n = 1100;  // more than the table was made for
    for (int32_t i = 0; i < n; i++) {
        gc::Local s(string());
        *series::alloc_tail(&list) = s;
    }
    *field(owner, "many") = list;
    Cell w = word("many");
    ownership::bind(field(owner, "many"), &owner, &w);
    memory::alloc_bytes(1 << 16);  // garbage to move past
    gc::collect();
    EXPECT_EQ(entries(), uint32_t(n + 1));
    for (int32_t i = 0; i < n; i++) {
        uint32_t node = series::cells_head(list.w2)[i].w2;
        ASSERT_TRUE(owned_by(node, owner)) << i;
        ASSERT_EQ(entry(node)->word.w2, w.w2);
    }
}

class CellSlots : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        slots::init();
    }
    static Cell integer(int32_t n) { return {type_integer, 0, uint32_t(n), 0}; }
};

TEST_F(CellSlots, FullTableDoublesAndFreedSlotIsGivenNext) {
    EXPECT_EQ(slots::capacity(), 100);
    EXPECT_EQ(nodes::buffer(gc::roots.cell_slot_table)->count(), 100u);  // every cell is a slot
    for (int32_t i = 1; i <= 100; i++) {
        Cell v = integer(i * 10);
        ASSERT_EQ(slots::add(&v), i);
    }
    EXPECT_EQ(slots::free_head(), -1);
    Cell v = integer(1010);
    EXPECT_EQ(slots::add(&v), 101);
    EXPECT_EQ(slots::capacity(), 200);
    EXPECT_EQ(nodes::buffer(gc::roots.cell_slot_table)->count(), 200u);
    for (int32_t i = 1; i <= 101; i++) ASSERT_EQ(cell::get_integer(slots::address(i)), i * 10) << i;

    slots::free(101);
    slots::free(0);
    EXPECT_EQ(slots::free_head(), 100);
    EXPECT_EQ(slots::add(&v), 101);
    EXPECT_EQ(slots::add(&v), 102);  // then the new slots in order

    slots::free(5);
    slots::free(9);
    EXPECT_EQ(slots::add(&v), 9);
    EXPECT_EQ(slots::add(&v), 5);
    EXPECT_EQ(slots::add(&v), 103);
}

TEST_F(CellSlots, IndexesThatNameNoSlotInUseRaise) {
    Cell v = integer(1);
    slots::add(&v);
    slots::add(&v);
    slots::free(2);
    struct Case {
        const char* what;
        void (*call)();
    } cases[] = {
        {"free negative", [] { slots::free(-1); }},
        {"free past the table", [] { slots::free(101); }},
        {"free twice", [] { slots::free(2); }},
        {"free never given", [] { slots::free(50); }},
        {"address 0", [] { slots::address(0); }},
        {"address freed", [] { slots::address(2); }},
    };
    for (const Case& c : cases) EXPECT_STREQ(raised(c.call), "invalid-arg") << c.what;
    EXPECT_EQ(slots::free_head(), 1);
    EXPECT_EQ(slots::add(&v), 2);
    EXPECT_EQ(slots::add(&v), 3);  // the chain is whole
}

TEST_F(CellSlots, HeldValuesSurviveCollections) {
    gc::state.enabled = 1;
    std::vector<int32_t> indexes;
    constexpr int32_t n = 250;  // two doublings
    for (int32_t i = 0; i < n; i++) {
        uint32_t node = memory::alloc_cells(4);
        gc::ProtectNode keep(&node);
        for (int32_t k = 0; k < 3; k++) cell::make_integer(series::alloc_tail_cell(node), i + k);
        Cell b{type_block, 0, node, 0};
        indexes.push_back(slots::add(&b));
        memory::alloc_bytes(256);  // garbage between them
    }
    gc::collect();
    for (int32_t i = 0; i < n; i += 2) slots::free(indexes[size_t(i)]);
    for (int32_t i = 0; i < 50; i++) memory::alloc_cells(64);
    gc::collect();
    for (int32_t i = 1; i < n; i += 2) {
        const Cell* b = slots::address(indexes[size_t(i)]);
        ASSERT_EQ(cell::type(b), type_block);
        SeriesBuffer* buf = nodes::buffer(b->w2);
        ASSERT_EQ(buf->count(), 3u) << i;
        const Cell* c = reinterpret_cast<const Cell*>(buf->head_ptr());
        for (int32_t k = 0; k < 3; k++) ASSERT_EQ(cell::get_integer(c + k), i + k);
    }
}

}  // namespace

// Owning and letting go of fresh series, over and over: each removal leaves
// a tombstone, so without rebuilding the table would grow with every
// binding.
TEST_F(Ownership, BindingAndLettingGoOverAndOverKeepsTheTableSmall) {
    gc::Local owner(object({"pane"}));
    Cell w = word("pane");
    for (int32_t i = 0; i < 20000; i++) {
        gc::Local s(block({}));
        ownership::bind(&s, &owner, &w);
        if (i % 2) ownership::unbind(&s);
        if (i % 1000 == 999) gc::collect();
    }
    gc::collect();
    EXPECT_EQ(entries(), 0u);
    EXPECT_LE(ownership::slot_count(), 1024u);
}

// A list's items are owned at once: the table makes room for the block's
// new records in one step instead of growing through every doubling (under
// the torture switch each of those allocations would collect). Items owned
// before keep their first owner; letting the list go forgets every record,
// and the same items are owned afresh by the next owner.
TEST_F(Ownership, LongListIsOwnedInOneStepLetGoAndOwnedAgain) {
    gc::Local first(object({"data"}));
    gc::Local earlier(object({"kept"}));
    gc::Local next(object({"data"}));
    Cell data = word("data");
    Cell kept = word("kept");
    gc::Local list(block({}));
    constexpr int32_t n = 20000;
    std::vector<uint32_t> items;
    for (int32_t i = 0; i < n; i++) {
        gc::Local s(i % 7 == 3 ? Cell{type_integer, 0, uint32_t(i), 0} : string());
        if (i % 10 == 0) ownership::bind(&s, &earlier, &kept);
        *series::alloc_tail(&list) = s;
        if (cell::type(&s) == type_string) items.push_back(s.w2);
    }
    gc::Local nested(block({string()}));
    *series::alloc_tail(&list) = nested;
    uint32_t nested_text = series::cells_head(nested.w2)[0].w2;
    uint32_t before = entries();

    gc::set_torture(1);
    gc::state.enabled = 1;
    int32_t collections = gc::state.collections;
    *field(first, "data") = list;
    ownership::bind(field(first, "data"), &first, &data);
    // The reservation's few allocations (its states, buckets and entries,
    // a collection or two each); growing through every doubling made ten.
    EXPECT_LE(gc::state.collections - collections, 4);
    gc::set_torture(saved_torture);
    uint32_t fresh = 0;
    for (uint32_t node : items) {
        bool early = ownership::owner_of(node).w1 == earlier.w1;
        ASSERT_TRUE(owned_by(node, early ? earlier : first)) << node;
        if (!early) fresh++;
    }
    EXPECT_TRUE(owned_by(nested.w2, first));
    EXPECT_TRUE(owned_by(nested_text, first));
    EXPECT_EQ(entries(), before + fresh + 3);  // and the list, the nested block and its string

    gc::set_torture(1);
    ownership::unbind(field(first, "data"));
    gc::set_torture(saved_torture);
    EXPECT_EQ(entries(), 0u);
    for (uint32_t node : items) ASSERT_FALSE(nodes::buffer(node)->flags & series_flags::owned) << node;

    gc::set_torture(1);
    *field(next, "data") = list;
    ownership::bind(field(next, "data"), &next, &data);
    gc::set_torture(saved_torture);
    gc::collect();
    EXPECT_EQ(entries(), uint32_t(items.size()) + 3);
    for (uint32_t node : items) ASSERT_TRUE(owned_by(node, next)) << node;
    EXPECT_TRUE(owned_by(nested_text, next));
}

// Letting go skips the table for a series whose buffer lacks the owned bit;
// an image keeps its bit in its cell instead, so a copy of the cell made
// before the binding must still find and drop the image's record.
TEST_F(Ownership, LettingGoOfAnImageThroughAnUnmarkedCopyDropsItsRecord) {
    gc::Local owner(object({"image"}));
    Cell w = word("image");
    gc::Local picture(Cell{type_image, 0, memory::alloc_bytes(16), 0});
    Cell unmarked = picture;
    gc::Local copy(unmarked);
    gc::Local text(string());
    ownership::bind(&picture, &owner, &w);
    ASSERT_TRUE(ownership::is_owned(&picture));
    ASSERT_FALSE(ownership::is_owned(&copy));
    ASSERT_EQ(entries(), 1u);
    ownership::unbind(&text);  // never owned: nothing to drop
    EXPECT_EQ(entries(), 1u);
    ownership::unbind(&copy);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(ownership::owner_of(picture.w2).header, uint32_t(type_none));
}

// Records removed from the middle of probe runs, the table grown past its
// first size and rebuilt, and removed places taken again: every record left
// is still found with its own owner, and none of the removed ones.
TEST_F(Ownership, RecordsAreFoundPastRemovalsAndGrowth) {
    gc::Local first(object({"a"}));
    gc::Local second(object({"b"}));
    Cell a = word("a");
    Cell b = word("b");
    constexpr int32_t n = 3000;  // past the first table's room: rebuilt twice
    gc::Local list(block({}));
    // Every eighth node: runs of nodes with gaps, whose places in the table
    // meet those of other runs, so that lookups have to probe past other
    // records.
    for (int32_t i = 0; i < n * 8; i++) {
        gc::Local s(string());
        if (i % 8 == 0) *series::alloc_tail(&list) = s;
    }
    auto item = [&](int32_t i) { return series::cells_head(list.w2)[i]; };
    struct Case {
        const char* what;
        bool (*dropped)(int32_t);
    } cases[] = {
        {"every other", [](int32_t i) { return i % 2 == 1; }},
        {"the first half", [](int32_t i) { return i < n / 2; }},
        {"all but the last", [](int32_t i) { return i != n - 1; }},
    };
    for (const Case& c : cases) {
        // Owners alternate, so that records of two pairs sit side by side.
        for (int32_t i = 0; i < n; i++) {
            Cell s = item(i);
            ownership::bind(&s, i % 3 ? &first : &second, i % 3 ? &a : &b);
        }
        ASSERT_EQ(entries(), uint32_t(n)) << c.what;
        EXPECT_GE(ownership::slot_count(), uint32_t(n));
        int32_t kept = 0;
        for (int32_t i = 0; i < n; i++) {
            Cell s = item(i);
            if (c.dropped(i)) ownership::unbind(&s);
            else kept++;
        }
        ASSERT_EQ(entries(), uint32_t(kept)) << c.what;
        for (int32_t i = 0; i < n; i++) {
            uint32_t node = item(i).w2;
            if (c.dropped(i)) {
                ASSERT_EQ(entry(node), nullptr) << c.what << " " << i;
                continue;
            }
            ASSERT_TRUE(owned_by(node, i % 3 ? first : second)) << c.what << " " << i;
            ASSERT_STREQ(symbols::text(int32_t(entry(node)->word.w2)), i % 3 ? "a" : "b");
        }
        // The dropped ones owned again take the removed places.
        for (int32_t i = 0; i < n; i++) {
            Cell s = item(i);
            if (c.dropped(i)) ownership::bind(&s, &second, &b);
        }
        ASSERT_EQ(entries(), uint32_t(n)) << c.what;
        for (int32_t i = 0; i < n; i++)
            ASSERT_TRUE(owned_by(item(i).w2, c.dropped(i) || i % 3 == 0 ? second : first)) << c.what << " " << i;
        ownership::unbind(&list);
        ASSERT_EQ(entries(), 0u) << c.what;
    }
    // A sweep that leaves a large table nearly empty gives its room back.
    for (int32_t i = 0; i < n; i++) {
        Cell s = item(i);
        ownership::bind(&s, &first, &a);
    }
    cell::make_none(&list);
    gc::collect();
    EXPECT_EQ(entries(), 0u);
    EXPECT_LE(ownership::slot_count(), 1024u);
}

// A series that dies takes its record with it, so the node it leaves,
// given to a new series, names no owner; the owner that only that record
// kept alive goes too. The other owner's records, through their shared
// owner and word, stay whole.
TEST_F(Ownership, NodeOfADeadSeriesComesBackUnowned) {
    gc::Local kept_owner(object({"kept"}));
    Cell lost_owner = object({"lost"});
    Cell k = word("kept");
    Cell l = word("lost");
    gc::Local kept(block({string(), string()}));
    ownership::bind(&kept, &kept_owner, &k);
    Cell lost = string();
    ownership::bind(&lost, &lost_owner, &l);
    uint32_t lost_node = lost.w2;
    ASSERT_EQ(entries(), 4u);
    auto alive = [](uint32_t node) {
        SeriesBuffer* buffer = nodes::buffer(node);
        return buffer && !(reinterpret_cast<uintptr_t>(buffer) & 1) && (buffer->flags & series_flags::in_use);
    };
    gc::collect();
    EXPECT_EQ(entries(), 3u);
    EXPECT_FALSE(alive(lost_owner.w1));
    EXPECT_TRUE(alive(kept_owner.w1));
    EXPECT_EQ(entry(lost_node), nullptr);

    // The freed node is given again (the newest free first).
    uint32_t reused = 0;
    std::vector<Cell> made;
    for (int32_t i = 0; i < 64 && !reused; i++) {
        made.push_back(string());
        if (made.back().w2 == lost_node) reused = lost_node;
    }
    gc::Protect keep_made(made.data(), int32_t(made.size()));
    ASSERT_EQ(reused, lost_node);
    Cell fresh{type_string, 0, reused, 0};
    EXPECT_FALSE(ownership::is_owned(&fresh));
    EXPECT_EQ(entry(reused), nullptr);
    EXPECT_EQ(ownership::owner_of(reused).header, uint32_t(type_none));
    EXPECT_FALSE(ownership::check(&fresh, ownership::action_word(ownership::action_append), nullptr, 0, 0));
    for (uint32_t node : {kept.w2, series::cells_head(kept.w2)[0].w2, series::cells_head(kept.w2)[1].w2})
        EXPECT_TRUE(owned_by(node, kept_owner)) << node;
}

// An image's mark is on its cell: owning it again through a copy that lacks
// the mark finds its record and hands it to the new owner, still one record
// (and one use of each owner's pair: the first owner, left with none, is
// not kept alive by the table).
TEST_F(Ownership, OwningAnImageAgainThroughAnUnmarkedCopyMovesItsRecord) {
    Cell first = object({"image"});
    gc::Local second(object({"picture"}));
    Cell a = word("image");
    Cell b = word("picture");
    gc::Local picture(Cell{type_image, 0, memory::alloc_bytes(16), 0});
    gc::Local copy(static_cast<const Cell&>(picture));
    ownership::bind(&picture, &first, &a);
    ownership::bind(&copy, &second, &b);
    EXPECT_EQ(entries(), 1u);
    ASSERT_NE(entry(picture.w2), nullptr);
    EXPECT_EQ(entry(picture.w2)->owner.w1, second.w1);
    EXPECT_STREQ(symbols::text(int32_t(entry(picture.w2)->word.w2)), "picture");
    gc::collect();
    EXPECT_FALSE(nodes::buffer(first.w1) && !(reinterpret_cast<uintptr_t>(nodes::buffer(first.w1)) & 1) &&
                 (nodes::buffer(first.w1)->flags & series_flags::in_use));
    EXPECT_EQ(ownership::owner_of(picture.w2).w1, second.w1);
    ownership::unbind(&copy);
    EXPECT_EQ(entries(), 0u);
}

// Under the torture switch every allocation collects and moves buffers.
// Round after round a list is made (its strings made while collections
// run), owned, and partly dropped, and the last round's list let go: the
// table grows, gathers tombstones and is rebuilt in the sweeps, and after
// each collection it holds exactly the live items, each with its owner.
TEST_F(Ownership, RecordsStayExactThroughCollectionsUnderTorture) {
    gc::state.enabled = 1;
    gc::set_torture(1);
    gc::Local owner(object({"items"}));
    Cell w = word("items");
    constexpr int32_t n = 1500;
    gc::Local list(Cell{type_none, 0, 0, 0});
    for (int32_t round = 0; round < 4; round++) {
        list = block({});
        for (int32_t i = 0; i < n; i++) {
            gc::Local s(string());
            *series::alloc_tail(&list) = s;
        }
        *field(owner, "items") = list;
        ownership::bind(field(owner, "items"), &owner, &w);
        std::vector<uint32_t> kept, dropped;
        for (int32_t i = 0; i < n; i++) {
            Cell* item = series::cells_mut(list.w2) + i;
            if (i % 4 == round) {
                dropped.push_back(cell::series_node(item));
                cell::make_none(item);
            } else {
                kept.push_back(cell::series_node(item));
            }
        }
        gc::collect();
        ASSERT_EQ(entries(), uint32_t(kept.size()) + 1) << round;  // and the list
        EXPECT_TRUE(owned_by(list.w2, owner));
        for (uint32_t node : kept) ASSERT_TRUE(owned_by(node, owner)) << round << " " << node;
        for (uint32_t node : dropped) ASSERT_EQ(entry(node), nullptr) << round << " " << node;
    }
    cell::make_none(field(owner, "items"));
    list = Cell{type_none, 0, 0, 0};
    gc::collect();
    EXPECT_EQ(entries(), 0u);
    EXPECT_LE(ownership::slot_count(), 1024u);
    gc::set_torture(saved_torture);
}
