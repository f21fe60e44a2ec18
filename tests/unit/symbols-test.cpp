/*
 * Tests the symbol table and the runtime words built on it. make gives one id per byte spelling. A
 * spelling that differs from an earlier one only in ASCII letter case gets its own id, whose
 * alias_of is the first-made spelling, and resolve maps any spelling to that canonical id. text
 * returns the stored bytes and their length, and spelled compares a word cell against a C string
 * ignoring ASCII case. The runtime test checks that the init functions fill their global tables
 * with the expected symbols.
 */
#include "memory/symbols.h"

#include <gtest/gtest.h>

#include <string>

#include "memory-fixture.h"
#include "memory/context.h"
#include "memory/hash-table.h"
#include "memory/runtime-symbols.h"

using namespace vum;

namespace {

class Symbols : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        // Runs after the base fixture's setup, so each test starts from a fresh table; the first
        // test's count() of 3 depends on this.
        symbols::init_table();
    }
};

TEST_F(Symbols, SameSpellingSameIdCaseVariantsAlias) {
    int32_t foo = symbols::make("foo");
    EXPECT_EQ(symbols::make("foo"), foo);
    int32_t Foo = symbols::make("Foo");
    EXPECT_NE(Foo, foo);
    EXPECT_EQ(symbols::alias_of(Foo), foo);
    // A canonical spelling has no alias: alias_of gives zero or less for it.
    EXPECT_LE(symbols::alias_of(foo), 0);
    EXPECT_EQ(symbols::resolve(Foo), foo);
    EXPECT_EQ(symbols::resolve(foo), foo);
    // A third spelling aliases the canonical one, never another alias.
    int32_t FOO = symbols::make("FOO");
    EXPECT_EQ(symbols::alias_of(FOO), foo);
    // Any of the three case variants is an acceptable answer for a caseless lookup.
    int32_t caseless = symbols::make_caseless("fOO");
    EXPECT_TRUE(caseless == foo || caseless == Foo || caseless == FOO);
    // Only three spellings were ever made, since repeating make("foo") and the caseless lookup add
    // nothing.
    EXPECT_EQ(symbols::count(), 3);
}

TEST_F(Symbols, NonAsciiCaseAndOddNames) {
    int32_t lower = symbols::make("\xC3\xA9t\xC3\xA9");   // été
    int32_t upper = symbols::make("\xC3\x89T\xC3\x89");   // ÉTÉ
    // Case is folded only for ASCII letters, so the two accented spellings stay separate canonical
    // symbols.
    EXPECT_NE(symbols::resolve(lower), symbols::resolve(upper));
    int32_t empty = symbols::make("");
    EXPECT_EQ(symbols::make(""), empty);
    // Preset to -1 so the check below proves that text wrote the length.
    int32_t length = -1;
    EXPECT_STREQ(symbols::text(empty, &length), "");
    EXPECT_EQ(length, 0);
    // Bytes are kept as given, NULs included.
    int32_t with_nul = symbols::make_from_utf8("a\0b", 3);
    EXPECT_NE(with_nul, symbols::make("a"));
    symbols::text(with_nul, &length);
    EXPECT_EQ(length, 3);
}

TEST_F(Symbols, TextEndsInNulAndManySymbolsSurviveGrowthAndCollections) {
    // Collections are enabled during growth, so ids made early must still map to their text after
    // the table has been rehashed.
    gc::state.enabled = 1;
    CoarserTorture coarser(97);
    std::vector<int32_t> ids;
    for (int i = 0; i < 20000; i++) ids.push_back(symbols::make(("word-" + std::to_string(i)).c_str()));
    // Samples every 997th name: i = 0, 997, …, 19940, which is 21 checks.
    for (int i = 0; i < 20000; i += 997) {
        std::string name = "word-" + std::to_string(i);
        EXPECT_EQ(symbols::make(name.c_str()), ids[size_t(i)]);
        EXPECT_EQ(symbols::text(ids[size_t(i)]), name);
        std::string upper = "WORD-" + std::to_string(i);
        // The uppercase spelling is made here for the first time, yet it resolves to the lowercase
        // id made earlier.
        EXPECT_EQ(symbols::resolve(symbols::make(upper.c_str())), ids[size_t(i)]);
    }
    hashtable::Record* r = hashtable::record(symbols::table.hash);
    // Holding 20000 symbols has grown the table to at least 16384 slots, and occupancy stays under
    // the grow threshold.
    EXPECT_GE(r->size, 16384u);
    EXPECT_LT(r->occupied, r->threshold);
}

// Words compare whatever the case of their ASCII letters, and only that:
// a prefix, a longer text or another letter are other spellings.
TEST_F(Symbols, SpelledIgnoresAsciiCaseOnly) {
    struct Case {
        const char* word;
        uint8_t type;
        const char* text;
        bool spelled;
    } cases[] = {
        {"Vum", type_word, "Vum", true},          {"vUM", type_word, "Vum", true},
        {"Title", type_set_word, "title", true},  {"full?", type_get_word, "FULL?", true},
        {"Vu", type_word, "Vum", false},          {"Vums", type_word, "Vum", false},
        {"Vun", type_word, "Vum", false},         {"", type_word, "Vum", false},
        {"\xC3\xA9t\xC3\xA9", type_word, "\xC3\x89T\xC3\x89", false},  // été, ÉTÉ
    };
    for (const Case& c : cases) {
        // A word cell of the given type, with the symbol id in w2 and -1 in w3.
        Cell word = {c.type, 0, uint32_t(symbols::make(c.word)), uint32_t(-1)};
        EXPECT_EQ(symbols::spelled(&word, c.text), c.spelled) << c.word << " / " << c.text;
    }
    Cell with_nul = {type_word, 0, uint32_t(symbols::make_from_utf8("a\0b", 3)), uint32_t(-1)};
    EXPECT_FALSE(symbols::spelled(&with_nul, "a"));  // its bytes past the NUL count
}

using RuntimeSymbols = CoreTest;

TEST_F(RuntimeSymbols, MadeInOrderIntoTheirGlobals) {
    using namespace runtime_symbols;
    // Refinements and the issue constant are made after the runtime words, in this order.
    init_runtime_words();
    init_refinements();
    init_issue_constant();
    EXPECT_STREQ(symbols::text(id(sym_spec)), "spec");
    // body is made right after spec, so their ids are consecutive.
    EXPECT_EQ(id(sym_body), id(sym_spec) + 1);
    EXPECT_STREQ(symbols::text(id(sym_no_trace)), "no-trace");
    // `code` appears twice: both globals hold the same symbol.
    EXPECT_EQ(id(sym_code), id(sym_code2));
    EXPECT_STREQ(symbols::text(int32_t(global_words[global_bar].w2)), "|");
    EXPECT_STREQ(symbols::text(int32_t(global_words[global_end].w2)), "end");
    // Global words are bound to the global context through w1.
    EXPECT_EQ(global_words[global_end].w1, context::global);
    EXPECT_STREQ(symbols::text(int32_t(words[word_applied].w2)), "<applied>");
    EXPECT_STREQ(symbols::text(int32_t(words[word_throw2].w2)), "throw");
    EXPECT_EQ(cell::type(&refinements[refinement_with]), type_refinement);
    EXPECT_STREQ(symbols::text(int32_t(refinements[refinement_local].w2)), "local");
    EXPECT_EQ(cell::type(&issue_ooo), type_issue);
    EXPECT_EQ(int32_t(issue_ooo.w3), -1);
    // Case variants of runtime words share their slot.
    EXPECT_EQ(global_words[global_Linux].w3, context::add_to_global(symbols::make("linux"), true, false).w3);
}

}  // namespace
