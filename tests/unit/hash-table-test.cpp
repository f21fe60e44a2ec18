/*
 * Tests the hash table layer: the seeded Murmur3 hash and its finaliser, the hash value each cell
 * type gets, and tables of every kind. A hash! or map! table indexes the cells of a block by
 * position. Each bucket holds one cell index or, when equal keys share it, a negative reference
 * into a list of chains, and a per-cell array records each cell's bucket plus one, so every edit
 * of the block must be followed by shift_indexes, move_indexes, put_key or remove_key. Identity
 * tables key entries by a 32-bit number and hand back data cells. Many tests enable the collector
 * or its torture switch so series move between table operations.
 */
#include "memory/hash-table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/system-throw.h"
#include "memory-fixture.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"

using namespace vum;
namespace ht = vum::hashtable;

namespace {

// ------------------------------------------------------------ Murmur

struct Vector {
    std::string bytes;
    uint32_t seed;
    uint32_t hash;
};

TEST(Murmur, PublishedVectors) {
    // Inputs of exactly 4 bytes go through Murmur3's block loop only, inputs of 1 to 3 bytes
    // through its tail only, and the longer strings through both.
    const Vector vectors[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {"hello", 0, 0x248BFA47},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(ht::murmur3_with_seed(v.bytes.data(), int32_t(v.bytes.size()), v.seed), v.hash)
            << '"' << v.bytes << "\" seed " << v.seed;
}

TEST(Murmur, UsesTheProcessSeed) {
    uint32_t saved = ht::seed;
    // murmur3 takes its seed from ht::seed. With the seed at 1 it must give the seeded value for
    // empty input, and the saved seed is restored before the next check and for later tests.
    ht::seed = 1;
    EXPECT_EQ(ht::murmur3("", 0), 0x514E28B7u);
    ht::seed = saved;
    EXPECT_EQ(ht::murmur3("hello", 5), ht::murmur3_with_seed("hello", 5, saved));
    EXPECT_EQ(ht::murmur3(nullptr, -3), ht::murmur3_with_seed("", 0, saved));  // no length is no bytes
}

TEST(Murmur, FinaliserAndPowersOfTwo) {
    EXPECT_EQ(ht::fmix32(0), 0u);
    EXPECT_EQ(ht::fmix32(1), 0x514E28B7u);  // the finaliser alone is the empty hash with seed 1
    struct {
        uint32_t n, pow2;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {0x40000000, 0x40000000}};
    // round_up_pow2 gives the least power of two not below n, with 0 giving 1: 5 gives 8, 1025
    // gives 2048, and 2^30 is returned as it is.
    for (auto c : cases) EXPECT_EQ(ht::round_up_pow2(c.n), c.pow2) << c.n;
}

// ------------------------------------------------------------ fixture


class HashTableTest : public MemoryTest {
protected:
    // Each test starts from an empty symbol table and the default comparator, because some tests
    // swap compare_cells for one that raises.
    void SetUp() override {
        MemoryTest::SetUp();
        symbols::table = {0, 0};
        ht::compare_cells = ht::default_compare;
    }
    void TearDown() override {
        symbols::table = {0, 0};
        ht::compare_cells = ht::default_compare;
        // Runs even when a test fails partway, so a torture switch left on does not reach the next
        // test.
        gc::set_torture(saved_torture);
        MemoryTest::TearDown();
    }

    // A string series of the given unit holding the text's bytes as code points.
    static uint32_t text(const std::string& s, int32_t unit = 1) {
        // One extra unit of room is allocated, but tail is set in bytes to length times unit, so
        // the series holds exactly the text.
        uint32_t node = memory::alloc_series(int32_t(s.size()) + 1, unit, 0);
        SeriesBuffer* b = nodes::buffer(node);
        for (size_t i = 0; i < s.size(); i++) {
            uint32_t cp = uint8_t(s[i]);
            std::memcpy(b->data() + i * unit, &cp, size_t(unit));  // little-endian: the low bytes
        }
        b->tail = uint32_t(s.size()) * uint32_t(unit);
        return node;
    }
    static Cell string_cell(uint32_t node, uint8_t type = type_string) { return {type, 0, node, 0}; }
    static Cell integer(int32_t n) {
        Cell c{};
        cell::make_integer(&c, n);
        return c;
    }
    static void append(uint32_t block, Cell c) { *series::alloc_tail_cell(block) = c; }
    static Cell* at(uint32_t block, int32_t i) { return series::cells_mut(block) + i; }
    static int32_t length(uint32_t block) { return int32_t(nodes::buffer(block)->count()); }
    static int32_t index_in(uint32_t block, const Cell* c) {
        // Turns a found cell pointer into its index in the block, with -1 for nullptr, so find
        // results compare as plain numbers.
        return c ? int32_t(c - series::cells_head(block)) : -1;
    }
    static uint32_t block_of_integers(std::initializer_list<int32_t> values) {
        // Room for exactly the given values, each appended in order as an integer cell.
        uint32_t b = memory::alloc_cells(int32_t(values.size()));
        for (int32_t v : values) append(b, integer(v));
        return b;
    }

    // The table's view of cell i: its bucket holds it, directly or in a chain.
    static bool bucket_holds(uint32_t table, int32_t i) {
        ht::Record* r = ht::record(table);
        auto* per_cell = reinterpret_cast<int32_t*>(nodes::buffer(r->cell_buckets)->head_ptr());
        // cell_buckets stores bucket plus one, so a cell with no bucket reads 0 and gives -1 here.
        int32_t b = per_cell[i] - 1;
        if (b < 0 || uint32_t(b) >= r->size || ht::bucket_state(r, uint32_t(b)) != ht::state_used) return false;
        int32_t v = ht::bucket_array(r)[b];
        // A non-negative value is the single cell index the bucket holds. A negative v names chain
        // -v - 1 (so -1 is chain 0), and that chain is a series of 4-byte cell indexes.
        if (v >= 0) return v == i;
        uint32_t chain = uint32_t(reinterpret_cast<int32_t*>(nodes::buffer(r->chains)->head_ptr())[-v - 1]);
        SeriesBuffer* cb = nodes::buffer(chain);
        auto* m = reinterpret_cast<int32_t*>(cb->head_ptr());
        // (tail - head) / 4 is the count of indexes in the chain.
        return std::find(m, m + (cb->tail - cb->head) / 4, i) != m + (cb->tail - cb->head) / 4;
    }

    // Every cell of a hash!'s block is indexed where it stands and found
    // there; the counts agree with the buckets.
    static void expect_consistent(uint32_t table, uint32_t block) {
        for (int32_t i = 0; i < length(block); i++) {
            EXPECT_TRUE(bucket_holds(table, i)) << "cell " << i;
            Cell key = *at(block, i);
            // Searching strictly (op 2) from i must land on i itself, not on an equal key met
            // elsewhere.
            EXPECT_EQ(index_in(block, ht::find(table, &key, i, 1, 2, false, false)), i) << "cell " << i;
        }
        ht::Record* r = ht::record(table);
        uint32_t used = 0, not_empty = 0;
        for (uint32_t b = 0; b < r->size; b++) {
            used += ht::bucket_state(r, b) == ht::state_used;
            not_empty += ht::bucket_state(r, b) != ht::state_empty;
        }
        // count is the number of used buckets. occupied also counts deleted buckets, since they
        // still lie on probe paths.
        EXPECT_EQ(r->count, used);
        EXPECT_EQ(r->occupied, not_empty);
    }

    // A hash! over a block, kept alive as a hash! value.
    struct HashValue {
        Cell cell{};
        gc::Protect guard;
        // The guard covers the cell while create allocates. The cell then becomes a hash! or map!
        // cell with the block in w2 and the table in w3.
        HashValue(uint32_t block, ht::Kind kind = ht::kind_hash) : cell{type_block, 0, block, 0}, guard(&cell) {
            uint32_t table = ht::create(0, &cell, kind, 0);
            cell = {uint32_t(kind == ht::kind_hash ? type_hash : type_map), 0, block, table};
        }
        uint32_t table() const { return cell.w3; }
        uint32_t block() const { return cell.w2; }
    };
};

using HashTableCreate = HashTableTest;
using HashTableHashes = HashTableTest;
using HashTableHash = HashTableTest;
using HashTableMap = HashTableTest;
using HashTableResize = HashTableTest;
using HashTableIdentity = HashTableTest;

// ------------------------------------------------------------ create

TEST_F(HashTableCreate, SizesThresholdsAndEmptyArrays) {
    // The cases pin size and threshold pairs: 8 buckets allow 6 occupied, 256 allow 197 and 8192
    // allow 6307. A zero, small or negative count still gets 8 buckets.
    struct Case {
        int32_t n;
        ht::Kind kind;
        uint32_t size, threshold;
    } cases[] = {
        {0, ht::kind_hash, 8, 6},       {3, ht::kind_map, 8, 6},         {-7, ht::kind_identity, 8, 6},
        {4, ht::kind_hash, 8, 6},       {100, ht::kind_hash, 256, 197},  {4000, ht::kind_hash, 8192, 6307},
        {3999, ht::kind_symbols, 8192, 6307},
        {4000, ht::kind_symbols, 16384, 12615},  // context and symbol tables start doubled
    };
    for (const Case& c : cases) {
        uint32_t table = ht::create(c.n, nullptr, c.kind, 1);
        ht::Record* r = ht::record(table);
        EXPECT_EQ(r->size, c.size) << c.n;
        EXPECT_EQ(r->threshold, c.threshold) << c.n;
        EXPECT_EQ(r->kind, uint32_t(c.kind));
        EXPECT_EQ(r->count + r->occupied, 0u);
        bool all_empty = true;
        for (uint32_t b = 0; b < r->size; b++) all_empty &= ht::bucket_state(r, b) == ht::state_empty;
        EXPECT_TRUE(all_empty) << c.n;
        // For identity and later kinds, cell_buckets is the entry width in bytes: 32 for one data
        // cell and the head. The stamp, one past the collection count, ties the table to the
        // current collection.
        if (c.kind >= ht::kind_identity) {
            EXPECT_EQ(r->cell_buckets, 32u);  // one data cell and the head
            EXPECT_EQ(r->stamp, uint32_t(gc::state.collections) + 1);
        } else {
            EXPECT_EQ(r->stamp, 0u);
        }
    }
    // A count near INT32_MAX cannot be allocated and raises no-memory, while a kind outside the
    // enumeration raises vum-system.
    EXPECT_STREQ(raised([] { ht::create(0x7FFFFFFF, nullptr, ht::kind_hash, 0); }), "no-memory");
    EXPECT_STREQ(raised([] { ht::create(4, nullptr, ht::Kind(9), 0); }), "vum-system");
}

TEST_F(HashTableCreate, StateBitsPackSixteenBucketsAWord) {
    uint32_t table = ht::create(40, nullptr, ht::kind_map, 0);
    ht::Record* r = ht::record(table);
    ht::set_bucket_state(r, 17, ht::state_used);
    ht::set_bucket_state(r, 18, ht::state_deleted);
    auto* words = reinterpret_cast<uint32_t*>(nodes::buffer(r->states)->head_ptr());
    // Two bits per bucket, with bucket 16k + j at bits 2j and 2j + 1 of word k. Empty is binary
    // 10, so an untouched word reads 0xAAAAAAAA; used is 00 and deleted is 01.
    EXPECT_EQ(words[0], 0xAAAAAAAAu);
    EXPECT_EQ(words[1], 0xAAAAAA92u);  // bucket 17: bits 2-3 cleared; bucket 18: bits 4-5 = 1
    EXPECT_EQ(ht::bucket_state(r, 16), ht::state_empty);
    EXPECT_EQ(ht::bucket_state(r, 17), ht::state_used);
    EXPECT_EQ(ht::bucket_state(r, 18), ht::state_deleted);
}

TEST_F(HashTableCreate, ContextTableIsCopiedNotShared) {
    uint32_t words = memory::alloc_cells(4);
    // Three word cells with symbols 10, 20 and 30 in w2 and 0, 1 and 2 in w3.
    for (uint32_t s = 1; s <= 3; s++) append(words, {type_word, 0, s * 10, s - 1});
    Cell source{type_block, 0, words, 0};
    uint32_t table = ht::create(3, &source, ht::kind_symbols, 0);
    ht::ProtectTable keep(table);
    // A context! cell carries its table in w1. Creating from it gives new states, buckets and keys
    // series, so changes to one table never reach the other.
    Cell context{type_context, table, 0, 0};
    uint32_t copy = ht::create(3, &context, ht::kind_symbols, 2);
    ht::Record* a = ht::record(table);
    ht::Record* b = ht::record(copy);
    EXPECT_EQ(b->count, 3u);
    EXPECT_EQ(b->size, a->size);
    EXPECT_NE(b->states, a->states);
    EXPECT_NE(b->buckets, a->buckets);
    EXPECT_NE(b->keys, a->keys);
    // Symbol 20 finds the second word, at index 1 of the copy's own keys, with its w3 of 1 intact.
    Cell probe{type_word, 0, 20, 0};
    Cell* found = ht::find(copy, &probe, 0, 1, 0, false, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->w3, 1u);
    EXPECT_EQ(index_in(b->keys, found), 1);
}

// ------------------------------------------------------------ hash values

TEST_F(HashTableHashes, FollowThePayloadWordsOfEachType) {
    // Hashes n payload words starting at word first, numbered 1 to 3, so each case can name the
    // words its type is expected to use.
    auto murmur_words = [](const Cell& c, int first, int n) {
        uint32_t w[3] = {c.w1, c.w2, c.w3};
        return ht::murmur3(w + first - 1, n * 4);
    };
    // Words a type leaves unused hold whatever was there: they must not count.
    Cell i = integer(42);
    i.w1 = 0xDEAD;
    i.w3 = 0xBEEF;
    // An integer hashes its w2 through fmix32 alone, so w1 and w3 change nothing.
    EXPECT_EQ(ht::hash_value(&i, 0), ht::fmix32(42));
    Cell unset{type_unset, 1, 2, 3}, none{type_none, 4, 5, 6};
    // unset! and none! hash to fixed values, -2 and -1 as unsigned, whatever their words hold.
    EXPECT_EQ(ht::hash_value(&unset, 0), uint32_t(-2));
    EXPECT_EQ(ht::hash_value(&none, 0), uint32_t(-1));
    Cell logic{type_logic, 1, 99, 99};
    EXPECT_EQ(ht::hash_value(&logic, 0), ht::fmix32(1));
    Cell native{type_native, 7, 8, 9};
    // A native! hashes only w3 through the finaliser.
    EXPECT_EQ(ht::hash_value(&native, 0), ht::fmix32(9));
    Cell f{};
    cell::make_float(&f, 2.5);
    f.w1 = 77;
    // A float hashes w2 and w3 as two words, so a change to w1 leaves the hash alone.
    EXPECT_EQ(ht::hash_value(&f, 0), murmur_words(f, 2, 2));
    Cell block{type_block, 3, 1234, 55};
    // A block hashes w1 and w2, its index and series, and ignores w3.
    EXPECT_EQ(ht::hash_value(&block, 0), murmur_words(block, 1, 2));
    Cell p3{type_point3d, 1, 2, 3}, p3z{type_point3d, 1, 2, 4};
    EXPECT_EQ(ht::hash_value(&p3, 0), murmur_words(p3, 1, 3));
    EXPECT_NE(ht::hash_value(&p3, 0), ht::hash_value(&p3z, 0));  // z counts for point3D!
    Cell p2{type_point2d, 1, 2, 3}, p2z{type_point2d, 1, 2, 4};
    EXPECT_EQ(ht::hash_value(&p2, 0), ht::hash_value(&p2z, 0));  // and not for point2D!
    Cell bitset{type_bitset, 1, 2, 3};
    // Every bitset! hashes to 0, so they all share a probe path and are told apart only by
    // comparison.
    EXPECT_EQ(ht::hash_value(&bitset, 0), 0u);
    // A tuple hashes its length's bytes but the trailing zeros (1.2.3 is
    // 1.2.3.0); a length field past 12 cannot read beyond the cell.
    Cell t3{type_tuple | 3u << 19, 0x00030201, 0xFFFFFFFF, 0}, t15{type_tuple | 15u << 19, 1, 2, 3};
    Cell t4{type_tuple | 4u << 19, 0x00030201, 0, 0};
    EXPECT_EQ(ht::hash_value(&t3, 0), ht::murmur3("\x01\x02\x03", 3));
    EXPECT_EQ(ht::hash_value(&t4, 0), ht::hash_value(&t3, 0));
    EXPECT_EQ(ht::default_compare(&t4, &t3, 2), 0);
    // t15's length field of 15 is clipped to the 12 bytes of w1 to w3. Dropping trailing zeros
    // then leaves 9 bytes: 01 00 00 00, 02 00 00 00, 03.
    EXPECT_EQ(ht::hash_value(&t15, 0), ht::murmur3("\x01\0\0\0\x02\0\0\0\x03", 9));
    uint32_t bytes = text("\x01\x02\x03\x04\x05");
    Cell binary{type_binary, 2, bytes, 0};
    // A binary! hashes from its head index, 2, so only the last three of the five bytes count.
    EXPECT_EQ(ht::hash_value(&binary, 0), ht::murmur3("\x03\x04\x05", 3));
}

TEST_F(HashTableHashes, StringsFoldCaseWhateverTheirUnit) {
    // The same text in 1-, 2- and 4-byte units hashes alike, and a file! hashes as a string! does.
    uint32_t upper = text("Hello World", 1), lower2 = text("hello world", 2), lower4 = text("hello world", 4);
    Cell a = string_cell(upper), b = string_cell(lower2), c = string_cell(lower4, type_file);
    EXPECT_EQ(ht::hash_value(&a, 0), ht::hash_value(&b, 0));
    EXPECT_EQ(ht::hash_value(&b, 0), ht::hash_value(&c, 0));
    // With flag 1 case is kept, so "Hello World" and "hello world" differ while the two lowercase
    // forms still agree.
    EXPECT_NE(ht::hash_value(&a, 1), ht::hash_value(&b, 1));  // the case flag keeps case
    EXPECT_EQ(ht::hash_value(&b, 1), ht::hash_value(&c, 1));
    // Characters from the head index on; a search probe stops at its limit.
    Cell tail{type_string, 6, upper, 0};
    Cell world = string_cell(text("world"));
    EXPECT_EQ(ht::hash_value(&tail, 0), ht::hash_value(&world, 0));
    // The probe takes characters 0 up to its limit of 5 in w3, which is "Hello". That matches
    // "HELLO" once case is folded.
    Cell probe{ht::type_string_probe, 0, upper, 5};
    Cell hello = string_cell(text("HELLO"));
    EXPECT_EQ(ht::hash_value(&probe, 0), ht::hash_value(&hello, 0));
    // A head index of 40, past the end of an 11-character string, hashes as empty text.
    Cell past{type_string, 40, upper, 0}, empty = string_cell(text(""));
    EXPECT_EQ(ht::hash_value(&past, 0), ht::hash_value(&empty, 0));
    // A string over a series of cells is corrupt data, not text.
    Cell bad = string_cell(memory::alloc_cells(2));
    series::alloc_tail_cell(bad.w2);
    EXPECT_STREQ(raised([&] { ht::hash_value(&bad, 0); }), "vum-system");
}

// Byte-wide text folds through a table of its own; two-byte text folds
// through the case tables each time: every byte must fold alike, Latin-1
// letters to their lowercase as ASCII ones do.
TEST_F(HashTableHashes, EveryByteFoldsAsInWideText) {
    for (uint32_t ch = 0; ch < 256; ch++) {
        SCOPED_TRACE(ch);
        std::string s = "k" + std::string(1, char(ch)) + "z";
        Cell narrow = string_cell(text(s, 1)), wide = string_cell(text(s, 2));
        EXPECT_EQ(ht::hash_value(&narrow, 0), ht::hash_value(&wide, 0));
        EXPECT_EQ(ht::hash_value(&narrow, 1), ht::hash_value(&wide, 1));
    }
    // Byte-wide texts differing only by letter case under the fold tables hash alike with flag 0
    // and apart with flag 1.
    Cell upper = string_cell(text("\xC4Z", 1)), lower = string_cell(text("\xE4z", 1));
    EXPECT_EQ(ht::hash_value(&upper, 0), ht::hash_value(&lower, 0));
    EXPECT_NE(ht::hash_value(&upper, 1), ht::hash_value(&lower, 1));
}

TEST_F(HashTableHashes, WordsAndSymbolsIgnoreLetterCase) {
    symbols::init_table();
    // symbols::make gives separate symbols for the two spellings. A word hashes as fmix32 of
    // symbols::resolve of its symbol, which is why the two words hash alike.
    int32_t mixed = symbols::make("Foo");
    int32_t lower = symbols::make("foo");
    ASSERT_NE(mixed, lower);
    Cell w1{type_word, 0, uint32_t(mixed), 0}, w2{type_set_word, 0, uint32_t(lower), 0};
    EXPECT_EQ(ht::hash_value(&w1, 0), ht::hash_value(&w2, 0));
    EXPECT_EQ(ht::hash_value(&w2, 0), ht::fmix32(uint32_t(symbols::resolve(lower))));
    // A symbol table entry hashes its case-folded spelling with murmur3, so the "Foo" entry hashes
    // as "foo".
    Cell s1 = *symbols::entry(mixed), s2 = *symbols::entry(lower);
    EXPECT_EQ(ht::hash_value(&s1, 0), ht::hash_value(&s2, 0));
    EXPECT_EQ(ht::hash_value(&s1, 0), ht::murmur3("foo", 3));
    // default_compare returns 0 for equal. A word! and a set-word! differ by type under op 0. With
    // the same type, op 0 ignores case while op 2 tells "Foo" from "foo".
    EXPECT_EQ(ht::default_compare(&w1, &w2, 0), 1);  // different types
    w2.header = type_word;
    EXPECT_EQ(ht::default_compare(&w1, &w2, 0), 0);
    EXPECT_EQ(ht::default_compare(&w1, &w2, 2), 1);
}

// ------------------------------------------------------------ hash!

TEST_F(HashTableHash, CaseVariantsAreFoundByEqualityNotStrictly) {
    uint32_t block = memory::alloc_cells(2);
    append(block, string_cell(text("Abc")));
    append(block, string_cell(text("abc", 2)));
    HashValue h(block);
    Cell either = string_cell(text("aBC")), exact = string_cell(text("abc"));
    // Under op 0 both keys match, and find gives the first (index 0), or with last set the latest
    // (index 1). Op 2 needs the exact case, whatever the unit, so "abc" finds index 1 and "aBC"
    // finds nothing.
    EXPECT_EQ(index_in(block, ht::find(h.table(), &either, 0, 1, 0, false, false)), 0);
    EXPECT_EQ(index_in(block, ht::find(h.table(), &either, 0, 1, 0, true, false)), 1);
    EXPECT_EQ(index_in(block, ht::find(h.table(), &exact, 0, 1, 2, false, false)), 1);
    EXPECT_EQ(ht::find(h.table(), &either, 0, 1, 2, false, false), nullptr);
    EXPECT_EQ(ht::record(h.table())->count, 1u);  // one bucket, chained
    expect_consistent(h.table(), block);
}

TEST_F(HashTableHash, EqualKeysChainInOneBucket) {
    // Three 5s and a 7: the 5s chain in one bucket and the 7 takes another, so count is 2.
    uint32_t block = block_of_integers({5, 7, 5, 5});
    HashValue h(block);
    uint32_t table = h.table();
    ht::Record* r = ht::record(table);
    EXPECT_EQ(r->count, 2u);
    auto* per_cell = reinterpret_cast<int32_t*>(nodes::buffer(r->cell_buckets)->head_ptr());
    int32_t bucket = per_cell[0] - 1;
    EXPECT_EQ(per_cell[2] - 1, bucket);
    EXPECT_EQ(per_cell[3] - 1, bucket);
    int32_t v = ht::bucket_array(r)[bucket];
    ASSERT_LT(v, 0);
    uint32_t chain = uint32_t(reinterpret_cast<int32_t*>(nodes::buffer(r->chains)->head_ptr())[-v - 1]);
    EXPECT_EQ(nodes::buffer(chain)->tail - nodes::buffer(chain)->head, 12u);  // three indexes
    expect_consistent(table, block);
    // A cell put again, as after its value changed in place, moves to the
    // bucket of its new value.
    ht::put_key(table, at(block, 2));
    // Putting cell 2 again with its value unchanged adds no duplicate: the chain stays at three
    // indexes.
    EXPECT_EQ(nodes::buffer(chain)->tail - nodes::buffer(chain)->head, 12u);
    // Changing cell 1 from 7 to 5 and putting it again moves it into the 5 bucket. The 7 bucket is
    // freed, count falls to 1 and the chain grows to four indexes.
    at(block, 1)->w2 = 5;
    ht::put_key(table, at(block, 1));
    EXPECT_EQ(ht::record(table)->count, 1u);
    EXPECT_EQ(nodes::buffer(chain)->tail - nodes::buffer(chain)->head, 16u);
    // Back at 7, cell 1 gets a bucket of its own again, and count returns to 2.
    at(block, 1)->w2 = 7;
    ht::put_key(table, at(block, 1));
    r = ht::record(table);
    EXPECT_EQ(r->count, 2u);
    expect_consistent(table, block);

    Cell five = integer(5);
    // Removing two of the three 5s leaves their bucket in use, and find lands on the one left,
    // index 3.
    ht::remove_key(table, at(block, 0));
    ht::remove_key(table, at(block, 2));
    r = ht::record(table);
    EXPECT_EQ(ht::bucket_state(r, uint32_t(bucket)), ht::state_used);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(index_in(block, ht::find(table, &five, 0, 1, 0, false, false)), 3);
    ht::remove_key(table, at(block, 0));  // already gone: nothing changes
    EXPECT_EQ(ht::record(table)->count, 2u);
    // Removing the last 5 marks its bucket deleted rather than empty, so probe paths through it
    // stay unbroken.
    ht::remove_key(table, at(block, 3));
    r = ht::record(table);
    EXPECT_EQ(ht::bucket_state(r, uint32_t(bucket)), ht::state_deleted);
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(ht::find(table, &five, 0, 1, 0, false, false), nullptr);
    // The freed chain slot is the next chain's.
    append(block, integer(7));
    ht::put_key(table, at(block, 4));
    EXPECT_EQ(nodes::buffer(ht::record(table)->chains)->count(), 1u);
}

TEST_F(HashTableHash, FindHonoursStartSkipLastAndReverse) {
    uint32_t block = block_of_integers({1, 2, 1, 2, 1, 1});
    HashValue h(block);
    Cell one = integer(1), three = integer(3);
    struct Case {
        int32_t from, skip;
        bool last, reverse;
        int32_t found;
    } cases[] = {
        {0, 1, false, false, 0}, {1, 1, false, false, 2}, {1, 2, false, false, 5}, {0, 2, false, false, 0},
        {1, 3, false, false, 4}, {0, 1, true, false, 5},  {0, 2, true, false, 5},  {2, 2, true, false, 5},
        {3, 2, true, false, 4},  {5, 1, false, true, 4},  {4, 1, false, true, 2},  {5, 2, false, true, 4},
        {4, 2, false, true, -1}, {0, 1, false, true, -1}, {6, 1, false, false, -1},
        {2, 0, false, false, 2},  // a skip below 1 is 1
    };
    // Forward, find checks from, from + skip and so on: from 1 with skip 3 checks 1 and 4 and
    // finds 4. In reverse it checks from - 1, from - 1 - skip and so on: from 4 with skip 2 checks
    // 3 and 1, both 2s, and finds nothing.
    for (const Case& c : cases)
        EXPECT_EQ(index_in(block, ht::find(h.table(), &one, c.from, c.skip, 0, c.last, c.reverse)), c.found)
            << "from " << c.from << " skip " << c.skip << " last " << c.last << " reverse " << c.reverse;
    EXPECT_EQ(ht::find(h.table(), &three, 0, 1, 0, false, false), nullptr);
}

TEST_F(HashTableHash, InsertReusesTheLastDeletedBucketMet) {
    // Integers whose hashes start at the same bucket of an 8-bucket table.
    std::vector<int32_t> same;
    // Keeps the first four integers whose finalised hash has 3 in its low three bits, the home
    // bucket in 8 buckets.
    for (int32_t n = 0; same.size() < 4; n++)
        if ((ht::fmix32(uint32_t(n)) & 7) == 3) same.push_back(n);
    uint32_t block = block_of_integers({same[0], same[1], same[2]});
    HashValue h(block);
    uint32_t table = h.table();
    ht::Record* r = ht::record(table);
    auto bucket_of = [&](int32_t i) {
        return reinterpret_cast<int32_t*>(nodes::buffer(ht::record(table)->cell_buckets)->head_ptr())[i] - 1;
    };
    EXPECT_EQ(bucket_of(0), 3);  // the probe path: 3, 4, 6, 1 ...
    // Each probe step is one longer than the last: 3 + 1 = 4, 4 + 2 = 6, 6 + 3 = 9, which wraps to
    // 1 in 8 buckets.
    EXPECT_EQ(bucket_of(1), 4);
    EXPECT_EQ(bucket_of(2), 6);
    // Buckets 3 and 4 become deleted. occupied stays 3 because deleted buckets still count.
    ht::remove_key(table, at(block, 0));
    ht::remove_key(table, at(block, 1));
    EXPECT_EQ(ht::record(table)->occupied, 3u);
    append(block, integer(same[3]));
    // The new key walks 3 and 4 (both deleted), then 6 (used by another key), and stops at an
    // empty bucket. It takes 4, the last deleted bucket it met, leaving 3 deleted.
    ht::put_key(table, at(block, 3));
    r = ht::record(table);
    EXPECT_EQ(bucket_of(3), 4);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->occupied, 3u);  // a deleted bucket taken adds nothing
    EXPECT_EQ(ht::bucket_state(r, 3), ht::state_deleted);
    Cell key = integer(same[2]);
    EXPECT_EQ(index_in(block, ht::find(table, &key, 0, 1, 0, false, false)), 2);
}

TEST_F(HashTableHash, RemovingRangesKeepsCountsRight) {
    uint32_t block = block_of_integers({1, 2, 3, 2, 4, 5});
    HashValue h(block);
    uint32_t table = h.table();
    ht::remove_key_range(table, 1, 2);  // 2 and 3: the other 2 stays
    EXPECT_EQ(ht::record(table)->count, 4u);  // 1, 2, 4, 5
    Cell two = integer(2);
    EXPECT_EQ(index_in(block, ht::find(table, &two, 0, 1, 0, false, false)), 3);
    // Removing index 3, the other 2, leaves 1, 4 and 5 in use.
    ht::remove_key_range(table, 3, 1);
    EXPECT_EQ(ht::record(table)->count, 3u);
    Cell three = integer(3);
    EXPECT_EQ(ht::find(table, &two, 0, 1, 0, false, false), nullptr);
    EXPECT_EQ(ht::find(table, &three, 0, 1, 0, false, false), nullptr);
    ht::remove_key_range(table, 5, 100);  // clipped to the series
    EXPECT_EQ(ht::record(table)->count, 2u);
    ht::remove_key_range(table, 0, 6);  // every cell: the table is reset
    ht::Record* r = ht::record(table);
    EXPECT_EQ(r->count + r->occupied, 0u);
    EXPECT_EQ(nodes::buffer(r->chains)->count(), 0u);
    Cell one = integer(1);
    EXPECT_EQ(ht::find(table, &one, 0, 1, 0, false, false), nullptr);
}

// Block edits as the hash! datatype makes them, followed by the index fixes.
TEST_F(HashTableHash, ShiftingIndexesFollowsInsertionsAndRemovals) {
    uint32_t block = block_of_integers({10, 11, 12, 10, 13, 10});
    HashValue h(block);
    uint32_t table = h.table();
    // Insert 10 and 20 at index 1.
    int32_t old_length = length(block);
    append(block, integer(0));
    append(block, integer(0));
    Cell* c = at(block, 0);
    // Cells 1 to 5 move up two places to open slots 1 and 2. 16 is a cell's size in bytes.
    std::memmove(c + 3, c + 1, size_t(old_length - 1) * 16);
    c[1] = integer(10);
    c[2] = integer(20);
    // shift_indexes(table, delta, first, count, ...) renumbers the five moved cells by +2 so the
    // table names where they now stand. Only then are the new cells at 1 and 2 put.
    EXPECT_EQ(ht::shift_indexes(table, 2, 1, old_length - 1, true), 0);
    ht::put_key(table, at(block, 1));
    ht::put_key(table, at(block, 2));
    expect_consistent(table, block);
    Cell ten = integer(10);
    // The block is now 10 10 20 11 12 10 13 10, so searching from index 2 finds the next 10 at 5.
    EXPECT_EQ(index_in(block, ht::find(table, &ten, 2, 1, 0, false, false)), 5);
    // Remove the three cells at index 2 (20 11 12).
    old_length = length(block);
    // The cells from index 5 on are renumbered by -3 before being moved down over 20 11 12.
    // Afterwards only 10 and 13 remain in use, and every cell is found where it stands.
    EXPECT_EQ(ht::shift_indexes(table, -3, 5, old_length - 5, true), 0);
    c = at(block, 0);
    std::memmove(c + 2, c + 5, size_t(old_length - 5) * 16);
    nodes::buffer(block)->tail -= 3 * 16;
    expect_consistent(table, block);
    EXPECT_EQ(ht::record(table)->count, 2u);  // 10 and 13
}

// However long the block, an insertion renumbers the table it has: a rebuild
// at every edit of a long hash! made its edits quadratic.
TEST_F(HashTableHash, ShiftingIndexesFollowsLongBlocks) {
    uint32_t block = memory::alloc_cells(40001);
    for (int32_t i = 0; i < 40000; i++) append(block, integer(i % 1000));
    HashValue h(block);
    uint32_t table = h.table();
    uint32_t states = ht::record(table)->states;
    append(block, integer(0));
    Cell* c = at(block, 0);
    std::memmove(c + 1, c, 40000 * 16);
    c[0] = integer(5000);
    EXPECT_EQ(ht::shift_indexes(table, 1, 0, 40000, true), 0);
    ht::put_key(table, at(block, 0));
    // The same states series shows the insertion was renumbered in place, without a rebuild.
    EXPECT_EQ(ht::record(table)->states, states);
    expect_consistent(table, block);
}

// Pairs of equal keys made at the tail while the older pair before them is
// removed: each freed chain slot lies before a live one, and the list of
// chains must stay as small as the hash, its lookups right.
TEST_F(HashTableHash, ChainListStaysSmallUnderChurn) {
    uint32_t block = block_of_integers({-1, -1});
    HashValue h(block);
    uint32_t table = h.table();
    for (int32_t i = 0; i < 2000; i++) {
        // Each round appends an equal pair and puts both, so they chain. From the third round on,
        // the older pair at len - 4 is removed and the new pair slides down over it, keeping the
        // block at the two -1s and one pair.
        append(block, integer(i));
        append(block, integer(i));
        ht::put_key(table, at(block, length(block) - 2));
        ht::put_key(table, at(block, length(block) - 1));
        if (length(block) < 6) continue;
        int32_t len = length(block);
        ht::remove_key_range(table, len - 4, 2);
        EXPECT_EQ(ht::shift_indexes(table, -2, len - 2, 2, true), 0);
        Cell* c = at(block, 0);
        std::memmove(c + len - 4, c + len - 2, 2 * 16);
        nodes::buffer(block)->tail -= 2 * 16;
    }
    expect_consistent(table, block);
    // After 2000 rounds the chain list holds at most 16 entries, so freed slots were taken again
    // even when they lay before a live chain.
    EXPECT_LE(nodes::buffer(ht::record(table)->chains)->count(), 16u);
    Cell last = integer(1999);
    EXPECT_EQ(index_in(block, ht::find(table, &last, 0, 1, 0, false, false)), 2);
    Cell first = integer(-1);
    EXPECT_EQ(index_in(block, ht::find(table, &first, 0, 1, 0, false, false)), 0);
}

// A key removed and a new one added, over and over, at a steady length:
// the deleted buckets are cleared by rebuilds that keep the table's size.
TEST_F(HashTableHash, ChurnKeepsTheTableSize) {
    uint32_t block = memory::alloc_cells(101);
    for (int32_t i = 0; i < 100; i++) append(block, integer(i));
    HashValue h(block);
    uint32_t table = h.table();
    for (int32_t i = 100; i < 20000; i++) {
        // Each round drops the last key and appends a new integer in its place, so 19900 distinct
        // keys pass through a block that stays at 100 cells.
        ht::remove_key_range(table, length(block) - 1, 1);
        nodes::buffer(block)->tail -= 16;
        append(block, integer(i));
        ht::put_key(table, at(block, length(block) - 1));
    }
    EXPECT_LE(ht::record(table)->size, 512u);
    expect_consistent(table, block);
    Cell last = integer(19999);
    EXPECT_EQ(index_in(block, ht::find(table, &last, 0, 1, 0, false, false)), 99);
    Cell gone = integer(19998);
    EXPECT_EQ(ht::find(table, &gone, 0, 1, 0, false, false), nullptr);
}

TEST_F(HashTableHash, MovingIndexesFollowsBlockMoves) {
    struct Case {
        int32_t to, from, count;
    } cases[] = {{0, 3, 2}, {7, 0, 2}, {6, 1, 3}, {1, 4, 3}, {2, 1, 2}, {3, 1, 2}, {0, 0, 7}};
    for (const Case& m : cases) {
        uint32_t block = block_of_integers({1, 2, 1, 3, 1, 2, 4});
        HashValue h(block);
        ht::move_indexes(h.table(), m.to, m.from, m.count);
        Cell* c = at(block, 0);
        // to is an insertion point in the old numbering: cells [from, from + count) move to just
        // before to. For example, {7, 0, 2} moves the first two cells to the end. A to inside the
        // range or at its end moves nothing, and the table must then be left as it was.
        if (m.to < m.from)
            std::rotate(c + m.to, c + m.from, c + m.from + m.count);
        else if (m.to > m.from + m.count)
            std::rotate(c + m.from, c + m.from + m.count, c + m.to);
        SCOPED_TRACE(testing::Message() << "to " << m.to << " from " << m.from << " count " << m.count);
        expect_consistent(h.table(), block);
    }
}

TEST_F(HashTableHash, CopiesAndClearsStandApart) {
    uint32_t block = block_of_integers({1, 2, 1, 3});
    HashValue h(block);
    // copy_bytes duplicates the block's series, and copy_table gives the copy its own arrays over
    // it, chains included. Removing both 1s from the copy therefore leaves the source's chain
    // whole.
    uint32_t copy_block = memory::copy_bytes(block);
    HashValue copy_value(copy_block);  // keeps the copied block alive
    copy_value.cell.w3 = ht::copy_table(h.table(), copy_block);
    uint32_t copy = copy_value.cell.w3;
    EXPECT_NE(ht::record(copy)->chains, ht::record(h.table())->chains);
    ht::remove_key(copy, at(copy_block, 0));
    ht::remove_key(copy, at(copy_block, 2));
    expect_consistent(h.table(), block);  // the source's chain is whole
    Cell one = integer(1);
    EXPECT_EQ(ht::find(copy, &one, 0, 1, 0, false, false), nullptr);

    ht::clear_table(h.table());
    ht::Record* r = ht::record(h.table());
    EXPECT_EQ(r->count + r->occupied, 0u);
    EXPECT_EQ(ht::find(h.table(), &one, 0, 1, 0, false, false), nullptr);
    ht::remove_key(h.table(), at(block, 1));  // nothing to remove, nothing breaks
    // After the clear, index_from indexes the block again from cell 0, so every cell is found
    // again.
    ht::index_from(h.table(), 0, 1);
    expect_consistent(h.table(), block);
}

TEST_F(HashTableHash, BlockKeysAreRehashedAfterACompaction) {
    uint32_t block = memory::alloc_cells(4);
    // Block keys hash by index and series words, so the table is stamped with the collection
    // count. After a collection the next find sees a stale stamp and rebuilds, which gives it a
    // new states series.
    for (int i = 0; i < 3; i++) append(block, {type_block, 0, block_of_integers({i}), 0});
    HashValue h(block);
    ht::Record* r = ht::record(h.table());
    EXPECT_EQ(r->stamp, uint32_t(gc::state.collections) + 1);
    uint32_t states = r->states;
    gc::state.enabled = 1;
    gc::collect();
    Cell key = *at(block, 2);
    EXPECT_EQ(index_in(block, ht::find(h.table(), &key, 0, 1, 0, false, false)), 2);
    r = ht::record(h.table());
    EXPECT_NE(r->states, states);  // rebuilt
    EXPECT_EQ(r->stamp, uint32_t(gc::state.collections) + 1);
    states = r->states;
    EXPECT_EQ(index_in(block, ht::find(h.table(), &key, 0, 1, 0, false, false)), 2);
    EXPECT_EQ(ht::record(h.table())->states, states);  // not again without a compaction
    expect_consistent(h.table(), block);
    // Integers do not depend on where anything is.
    gc::state.enabled = 0;
    HashValue ints(block_of_integers({1, 2}));
    EXPECT_EQ(ht::record(ints.table())->stamp, 0u);
}

// Raises invalid-compare as soon as two integers of equal value are compared and otherwise defers
// to the default, so building over {1, 1} is sure to raise.
int32_t raise_on_equal_integers(const Cell* a, const Cell* b, int32_t op) {
    if (cell::type(a) == type_integer && cell::type(b) == type_integer && a->w2 == b->w2)
        errors::raise(err::script::invalid_compare);
    return ht::default_compare(a, b, op);
}

TEST_F(HashTableHash, RebuildRestoresTheCollectionSwitchWhenLeftByAnError) {
    uint32_t block = block_of_integers({1, 1});
    gc::ProtectNode keep(&block);
    Cell source{type_block, 0, block, 0};
    ht::compare_cells = raise_on_equal_integers;
    gc::state.enabled = 1;
    // The error unwinds out of create's build, and the collector switch must still read 1
    // afterwards.
    EXPECT_STREQ(raised([&] { ht::create(0, &source, ht::kind_hash, 0); }), "invalid-compare");
    EXPECT_EQ(gc::state.enabled, 1);
    ht::compare_cells = ht::default_compare;
    // The table under test is built with the default comparator. The raising one is then put back
    // so that only rebuild meets it.
    HashValue h(block);
    ht::compare_cells = raise_on_equal_integers;
    EXPECT_STREQ(raised([&] { ht::rebuild(h.table(), 2); }), "invalid-compare");
    EXPECT_EQ(gc::state.enabled, 1);
}

// Thousands of keys added one by one, as the hash! datatype appends them,
// while collections move the table's series between operations.
TEST_F(HashTableHash, GrowthKeepsEveryKeyFindable) {
    const int32_t keys = 4000;
    gc::state.enabled = 1;
    HashValue h(memory::alloc_cells(4));
    int grown = 0;
    for (int32_t i = 0; i < keys; i++) {
        // Keys run "key-0x" to "key-1999x", then "key-0" to "key-1999", all distinct, so count
        // reaches 4000.
        uint32_t s = text("key-" + std::to_string(i % (keys / 2)) + (i >= keys / 2 ? "" : "x"));
        gc::ProtectNode keep(&s);
        append(h.block(), string_cell(s));
        uint32_t size = ht::record(h.table())->size;
        ht::put_key(h.table(), at(h.block(), i));
        grown += ht::record(h.table())->size > size;
        if (i % 700 == 0) gc::collect();
    }
    // Holding 4000 keys under the threshold needs 8192 buckets, going by the create cases, so a
    // small start must double many times.
    EXPECT_GE(grown, 8);
    ht::Record* r = ht::record(h.table());
    EXPECT_EQ(r->count, uint32_t(keys));
    EXPECT_LT(r->occupied, r->threshold);
    gc::collect();
    expect_consistent(h.table(), h.block());
    // Op 0 folds case, so "KEY-17X" finds "key-17x" at index 17.
    Cell probe = string_cell(text("KEY-17X"));
    EXPECT_EQ(index_in(h.block(), ht::find(h.table(), &probe, 0, 1, 0, false, false)), 17);
}

TEST_F(HashTableHash, GrowthUnderTheTortureSwitch) {
    // Under the torture switch any allocation collects, so every put runs with series moving under
    // it. Every third key is a block! over its string series.
    gc::set_torture(1);
    gc::state.enabled = 1;
    HashValue h(memory::alloc_cells(1));
    for (int32_t i = 0; i < 300; i++) {
        uint32_t s = text(std::to_string(i % 100));
        gc::ProtectNode keep(&s);
        append(h.block(), i % 3 ? string_cell(s) : Cell{type_block, 0, s, 0});
        ht::put_key(h.table(), at(h.block(), i));
    }
    gc::set_torture(0);
    expect_consistent(h.table(), h.block());
}

// ------------------------------------------------------------ map!

TEST_F(HashTableMap, RepeatedKeyKeepsOnePairWithTheLaterValue) {
    uint32_t block = block_of_integers({1, 10, 2, 20, 1, 30, 3, 40, 2, 50});
    HashValue m(block, ht::kind_map);
    // Repeated keys fold while the map is built: the block shrinks from 10 cells to 6, and each
    // key keeps the place of its first pair and the value of its last (1 stays at 0 with 30).
    EXPECT_EQ(length(block), 6);
    EXPECT_EQ(ht::record(m.table())->count, 3u);
    struct {
        int32_t key, at, value;
    } expected[] = {{1, 0, 30}, {2, 2, 50}, {3, 4, 40}};
    for (auto e : expected) {
        Cell key = integer(e.key);
        Cell* found = ht::find(m.table(), &key, 0, 1, 2, false, false);
        ASSERT_EQ(index_in(block, found), e.at);
        EXPECT_EQ(cell::get_integer(found + 1), e.value);
    }
}

TEST_F(HashTableMap, WordKeysAreFoundAsSetWordsAndRemovedPairsKeepTheirBucket) {
    uint32_t block = memory::alloc_cells(4);
    append(block, {type_set_word, 0, 7, 0});
    append(block, integer(1));
    append(block, {type_set_word, 0, 8, 0});
    append(block, integer(2));
    HashValue m(block, ht::kind_map);
    // A set-word key is found by a word! or get-word! of the same symbol, but an issue! of that
    // symbol is a different key.
    Cell word{type_word, 0, 8, 0}, get_word{type_get_word, 0, 7, 0}, issue{type_issue, 0, 7, 0};
    EXPECT_EQ(index_in(block, ht::find(m.table(), &word, 0, 1, 2, false, false)), 2);
    EXPECT_EQ(index_in(block, ht::find(m.table(), &get_word, 0, 1, 2, false, false)), 0);
    EXPECT_EQ(ht::find(m.table(), &issue, 0, 1, 2, false, false), nullptr);
    // Removing a pair keeps its key and bucket, still counted in occupied, and sets the value
    // cell's header to 0. A second removal changes nothing, and find still returns the key cell.
    ht::remove_key(m.table(), at(block, 2));
    ht::remove_key(m.table(), at(block, 2));  // twice is once
    ht::Record* r = ht::record(m.table());
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(r->occupied, 2u);
    EXPECT_EQ(at(block, 3)->header, 0u);
    EXPECT_EQ(index_in(block, ht::find(m.table(), &word, 0, 1, 2, false, false)), 2);
}

TEST_F(HashTableMap, NextKeyWalksTheEqualKeysOfTheProbePath) {
    uint32_t block = memory::alloc_cells(6);
    append(block, string_cell(text("Abc")));
    append(block, integer(1));
    append(block, string_cell(text("abc")));  // a different key under strict equality
    append(block, integer(2));
    append(block, string_cell(text("abd")));
    append(block, integer(3));
    HashValue m(block, ht::kind_map);
    EXPECT_EQ(ht::record(m.table())->count, 3u);
    Cell key = string_cell(text("ABC"));
    // find_next_key keeps its place in bucket, start and step, which begin at -1, 0 and 0. Each
    // call returns the next key on the probe path that equals the probe with case folded, until it
    // returns null.
    int32_t bucket = -1, start = 0, step = 0;
    std::set<int32_t> seen;
    while (Cell* c = ht::find_next_key(m.table(), &key, &bucket, &start, &step)) seen.insert(index_in(block, c));
    EXPECT_EQ(seen, (std::set<int32_t>{0, 2}));
}

TEST_F(HashTableMap, GrowthDoublesAndKeepsEveryKey) {
    gc::state.enabled = 1;
    HashValue m(memory::alloc_cells(2), ht::kind_map);
    uint32_t last_size = ht::record(m.table())->size;
    for (int32_t i = 0; i < 3000; i++) {
        append(m.block(), integer(i * 3));
        append(m.block(), integer(i));
        ht::put_key(m.table(), at(m.block(), 2 * i));
        uint32_t size = ht::record(m.table())->size;
        // A single put may at most double the table.
        EXPECT_TRUE(size == last_size || size == 2 * last_size) << i;
        last_size = size;
        if (i % 1000 == 0) gc::collect();
    }
    for (int32_t i = 0; i < 3000; i++) {
        Cell key = integer(i * 3);
        Cell* found = ht::find(m.table(), &key, 0, 1, 2, false, false);
        ASSERT_EQ(index_in(m.block(), found), 2 * i);
        EXPECT_EQ(cell::get_integer(found + 1), i);
    }
}

// ------------------------------------------------------------ resizing

TEST_F(HashTableResize, SymbolTablesGrowSixteenFoldInPlace) {
    uint32_t keys = memory::alloc_cells(8);
    for (int32_t i = 0; i < 6; i++) append(keys, integer(i * 11));
    Cell source{type_block, 0, keys, 0};
    uint32_t table = ht::create(0, &source, ht::kind_symbols, 0);
    ht::ProtectTable keep(table);
    ht::Record* r = ht::record(table);
    // Six keys in 8 buckets meet the threshold of 6 exactly.
    ASSERT_EQ(r->occupied, r->threshold);
    ht::resize_in_place(table, (r->size + 1) * 16);  // the symbol and word probes' growth
    r = ht::record(table);
    // (8 + 1) * 16 = 144 buckets are asked for, and the size rounds up to 256.
    EXPECT_EQ(r->size, 256u);
    EXPECT_EQ(r->threshold, 197u);  // rounded, not truncated
    EXPECT_EQ(r->occupied, 6u);
    ht::resize_in_place(table, 4);  // six keys do not fit under 4's threshold: nothing happens
    EXPECT_EQ(ht::record(table)->size, 256u);
    for (int32_t i = 0; i < 6; i++) {
        Cell key = integer(i * 11);
        EXPECT_EQ(index_in(keys, ht::find(table, &key, 0, 1, 2, false, false)), i);
    }
    // Through put_key_status the growth is twofold.
    uint32_t small = ht::create(0, nullptr, ht::kind_symbols, 0);
    ht::ProtectTable keep_small(small);
    uint32_t small_keys = ht::record(small)->keys;
    // The seven keys go into the table's own key series, one by one. The seventh passes the
    // 8-bucket threshold of 6, doubling the table to 16.
    for (int32_t i = 0; i < 7; i++) {
        append(small_keys, integer(i));
        ht::put_key(small, at(small_keys, i));
    }
    EXPECT_EQ(ht::record(small)->size, 16u);
}

// A map's growth places each key by the hash it was put with, not by
// hashing the key again: string keys (whose hash folds case) through several
// doublings under the torture switch, removals between them, removed keys
// put again across a growth, and a copy that takes other keys at the same
// pair numbers.
TEST_F(HashTableMap, GrowthPlacesKeysByTheirKeptHashes) {
    gc::set_torture(1);
    gc::state.enabled = 1;
    HashValue m(memory::alloc_cells(2), ht::kind_map);
    HashValue copy(memory::alloc_cells(2), ht::kind_map);
    auto key_text = [](const char* prefix, int32_t i) { return prefix + std::to_string(i) + (i % 2 ? "X" : "y"); };
    // Puts the key as map! does: looked up first, its hash kept for the put.
    auto put = [&](const HashValue& map, const std::string& name, int32_t value, int32_t op = 2) {
        // find_map_key gives back the key's hash in hash even when the key is absent, and
        // put_map_key places a new pair by that hash. A found pair whose value header is 0 was
        // removed, so count goes back up before the value is written.
        uint32_t s = text(name);
        gc::ProtectNode keep(&s);
        Cell key = string_cell(s);
        uint32_t hash = 0;
        int32_t found = ht::find_map_key(map.table(), &key, op, &hash);
        if (found >= 0) {
            if (at(map.block(), found + 1)->header == 0) ht::record(map.table())->count++;
            *at(map.block(), found + 1) = integer(value);
            return found;
        }
        append(map.block(), key);
        append(map.block(), integer(value));
        int32_t index = length(map.block()) - 2;
        ht::put_map_key(map.table(), index, hash);
        return index;
    };
    // Every key put so far is found where it was put, by the letter case of
    // a different spelling (op 0) and by its own (op 2).
    auto expect_found = [&](const HashValue& map, const char* prefix, int32_t n, const char* when) {
        for (int32_t i = 0; i < n; i++) {
            std::string name = key_text(prefix, i);
            std::string upper = name;
            for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
            for (auto [probe_text, op] : {std::pair{name, 2}, std::pair{upper, 0}}) {
                uint32_t s = text(probe_text);
                Cell probe = string_cell(s);
                uint32_t hash = 0;
                EXPECT_EQ(ht::find_map_key(map.table(), &probe, op, &hash), 2 * i)
                    << when << ": " << probe_text << " op " << op;
            }
        }
    };
    uint32_t last_size = ht::record(m.table())->size;
    int32_t growths = 0;
    for (int32_t i = 0; i < 200; i++) {
        ASSERT_EQ(put(m, key_text("Key-", i), i), 2 * i);
        // Rounds 3, 10, 17 and so on remove pair i / 2 (pairs 1, 5, 8 ...), so removed pairs are
        // spread across the growths.
        if (i % 7 == 3) ht::remove_key(m.table(), at(m.block(), 2 * (i / 2)));
        if (ht::record(m.table())->size != last_size) {
            last_size = ht::record(m.table())->size;
            growths++;
            expect_found(m, "Key-", i + 1, ("growth to " + std::to_string(last_size)).c_str());
        }
    }
    EXPECT_GE(growths, 5);
    // A removed pair keeps its place: put again, across a growth, it comes
    // back at the same pair number.
    for (int32_t i = 0; i < 200; i++) {
        if (at(m.block(), 2 * i + 1)->header != 0) continue;
        // The upper-case spelling under op 0 finds the removed pair by case folding, so it comes
        // back at its own pair number, now with the value -i.
        EXPECT_EQ(put(m, key_text("KEY-", i), -i, 0), 2 * i) << i;
    }
    uint32_t size = ht::record(m.table())->size;
    // One more doubling places every key, the re-put ones included, by its kept hash.
    ht::resize_in_place(m.table(), 2 * size);
    expect_found(m, "Key-", 200, "after the re-puts");

    // A copy over the same pair numbers, then each takes other keys at the
    // same new pair numbers and grows.
    copy.cell.w2 = memory::copy_bytes(m.block());
    // The copy's table is built over a byte copy of the map's block, so both start with the same
    // pair numbers.
    copy.cell.w3 = ht::copy_table(m.table(), copy.cell.w2);
    size = ht::record(copy.table())->size;
    for (int32_t i = 200; i < 1000; i++) {
        ASSERT_EQ(put(m, key_text("Key-", i), i), 2 * i);
        ASSERT_EQ(put(copy, key_text("Other-", i), i), 2 * i);
    }
    gc::set_torture(0);
    expect_found(m, "Key-", 1000, "the original");
    for (int32_t i = 200; i < 1000; i++) {
        uint32_t s = text(key_text("other-", i));
        Cell probe = string_cell(s);
        uint32_t hash = 0;
        EXPECT_EQ(ht::find_map_key(copy.table(), &probe, 0, &hash), 2 * i) << "the copy's key " << i;
        // The copy's keys, probed in lower case under op 0, are found in the copy at their pair
        // numbers and are absent from the first map.
        EXPECT_EQ(ht::find_map_key(m.table(), &probe, 0, &hash), -1) << "the copy's key in the original " << i;
    }
    EXPECT_GT(ht::record(copy.table())->size, size);
}

// Keys whose probe paths all start at the last bucket wrap around to the
// first ones; re-placing the first entries then lands on entries still
// waiting to move, which are kicked out and placed in turn.
TEST_F(HashTableResize, KickOutPlacesEveryEntry) {
    std::vector<int32_t> crowded;
    // Forty integers whose hashes end in 255 bits-wise. That is the last bucket of 256, and masked
    // smaller, the last of 64 and 128 too.
    for (int32_t n = 0; crowded.size() < 40; n++)
        if ((ht::fmix32(uint32_t(n)) & 255) == 255) crowded.push_back(n);
    struct Step {
        uint32_t request, size;
    } steps[] = {{63, 64}, {256, 256}, {64, 64}, {128, 128}, {33, 64}, {255, 256}};
    for (ht::Kind kind : {ht::kind_hash, ht::kind_map, ht::kind_symbols}) {
        uint32_t block = memory::alloc_cells(96);
        for (int32_t i = 0; i < 45; i++) {
            append(block, integer(crowded[size_t(i % 40)]));  // the last five chain in the hash!
            if (kind == ht::kind_map) append(block, integer(i));
            // Maps and symbol tables stop at forty distinct keys. Only the hash! takes the five
            // repeats, which chain.
            if (i == 39 && kind != ht::kind_hash) break;
        }
        HashValue h(block, kind);
        // Each request gives the least power of two at least as large (63 gives 64, 33 gives 64),
        // so the table both shrinks and grows.
        for (Step s : steps) {
            ht::resize_in_place(h.table(), s.request);
            ht::Record* r = ht::record(h.table());
            ASSERT_EQ(r->size, s.size);
            // occupied stays at 40 through every resize: the hash!'s five repeats join existing
            // chains instead of taking buckets.
            EXPECT_EQ(r->occupied, 40u);
            int32_t step = kind == ht::kind_map ? 2 : 1;
            for (int32_t i = 0; i < length(block); i += step) {
                Cell key = *at(block, i);
                EXPECT_EQ(index_in(block, ht::find(h.table(), &key, i, 1, 2, false, false)), i)
                    << "kind " << kind << " size " << s.size << " cell " << i;
            }
            if (kind == ht::kind_hash) expect_consistent(h.table(), block);
        }
    }
}

// ------------------------------------------------------------ identity tables

TEST_F(HashTableIdentity, PutFindRemoveThroughGrowthAndRehash) {
    gc::state.enabled = 1;
    uint32_t table = ht::create(0, nullptr, ht::kind_identity, 1);
    ht::ProtectTable keep(table);
    // The multiplier is odd, so distinct i give distinct 32-bit keys.
    auto key = [](int32_t i) { return uint32_t(i) * 2654435761u + 1; };
    for (int32_t i = 0; i < 2000; i++) {
        Cell* data = ht::put_pointer(table, key(i));
        // A new entry's data cell comes back unset!, for the caller to fill.
        EXPECT_EQ(data->header, uint32_t(type_unset));
        cell::make_integer(data, i);
        if (i % 500 == 0) gc::collect();
    }
    EXPECT_EQ(ht::record(table)->count, 2000u);
    EXPECT_EQ(cell::get_integer(ht::put_pointer(table, key(5))), 5);  // present: the same entry
    // Stepping by 3 over 0 to 1999 removes 667 entries: 0, 3, and so on up to 1998.
    for (int32_t i = 0; i < 2000; i += 3) EXPECT_EQ(cell::get_integer(ht::remove_pointer(table, key(i))), i);
    EXPECT_EQ(ht::remove_pointer(table, key(0)), nullptr);
    EXPECT_EQ(ht::record(table)->count, 2000u - 667u);
    gc::collect();  // the next use rehashes in place
    for (int32_t i = 0; i < 2000; i++) {
        Cell* data = ht::find_pointer(table, key(i));
        if (i % 3 == 0) {
            EXPECT_EQ(data, nullptr) << i;
        } else {
            ASSERT_NE(data, nullptr) << i;
            EXPECT_EQ(cell::get_integer(data), i);
        }
    }
    // The rehash brings the stamp up to one past the new collection count.
    EXPECT_EQ(ht::record(table)->stamp, uint32_t(gc::state.collections) + 1);
    // Put until the grow rule rebuilds: removed entries are dropped then.
    uint32_t size = ht::record(table)->size;
    int32_t more = 0;
    // Puts continue until the size changes, which is the grow rule's rebuild, and that rebuild
    // drops removed entries.
    while (ht::record(table)->size == size) {
        cell::make_integer(ht::put_pointer(table, key(5000 + more)), more);
        more++;
    }
    ht::Record* r = ht::record(table);
    SeriesBuffer* entries = nodes::buffer(r->keys);
    EXPECT_EQ(r->count, r->occupied);
    // After that rebuild, the entry series holds exactly count entries of cell_buckets bytes each.
    EXPECT_EQ((entries->tail - entries->head) / r->cell_buckets, r->count);
    for (int32_t i = 1; i < 2000; i += 3) EXPECT_EQ(cell::get_integer(ht::find_pointer(table, key(i))), i);
    for (int32_t i = 0; i < more; i++) EXPECT_EQ(cell::get_integer(ht::find_pointer(table, key(5000 + i))), i);
}

// A reservation keeps what the table holds, and the puts it made room for
// neither rebuild the buckets nor grow the entries: under the torture switch,
// where any allocation collects, they run without a collection. The cases
// reach both ways of making room: new arrays (the buckets would pass their
// threshold, removed entries' buckets counting as occupied) and a larger
// entry series alone (the buckets have room, the entries none).
TEST_F(HashTableIdentity, ReservedPutsAllocateNothing) {
    struct Case {
        int32_t made_for, puts, removes, more;
        bool new_buckets;
    } cases[] = {
        {0, 4, 0, 1, false},       // 8 buckets, room for 4 entries: the entries grow
        {0, 4, 0, 3, true},        // 4 + 3 reach the threshold of 6
        {8, 10, 8, 3, true},       // 2 live, but 10 of 16 buckets occupied
        {1000, 10, 0, 5000, true},
        {4000, 3000, 0, 50, false},
        {16, 5, 5, 0, false},      // nothing asked: nothing changes
    };
    auto key = [](int32_t i) { return uint32_t(i) * 2654435761u + 7; };
    for (const Case& c : cases) {
        SCOPED_TRACE("made for " + std::to_string(c.made_for) + ", " + std::to_string(c.puts) + " puts, " +
                     std::to_string(c.removes) + " removes, " + std::to_string(c.more) + " more");
        gc::state.enabled = 0;
        uint32_t table = ht::create(c.made_for, nullptr, ht::kind_identity, 1);
        ht::ProtectTable keep(table);
        for (int32_t i = 0; i < c.puts; i++) cell::make_integer(ht::put_pointer(table, key(i)), i);
        for (int32_t i = 0; i < c.removes; i++) ht::remove_pointer(table, key(i));
        gc::set_torture(1);
        gc::state.enabled = 1;
        uint32_t size = ht::record(table)->size;
        // reserve_pointer makes room for c.more puts in advance. With torture on, any allocation
        // during the puts would show as a collection.
        ht::reserve_pointer(table, c.more);
        EXPECT_EQ(ht::record(table)->size != size, c.new_buckets);
        const ht::Record* r = ht::record(table);
        uint32_t buckets = r->buckets, entries = r->keys;
        SeriesBuffer* entry_buffer = nodes::buffer(entries);
        int32_t collections = gc::state.collections;
        for (int32_t i = 0; i < c.more; i++) cell::make_integer(ht::put_pointer(table, key(c.puts + i)), c.puts + i);
        EXPECT_EQ(gc::state.collections, collections);
        r = ht::record(table);
        EXPECT_EQ(r->buckets, buckets);
        EXPECT_EQ(r->keys, entries);
        // The entry buffer is the same pointer, so the puts did not even move it.
        EXPECT_EQ(nodes::buffer(entries), entry_buffer);
        gc::set_torture(0);
        gc::collect();
        // count is puts minus removes plus more. The first removes keys stay gone, and the rest
        // keep their values.
        EXPECT_EQ(ht::record(table)->count, uint32_t(c.puts - c.removes + c.more));
        for (int32_t i = 0; i < c.puts + c.more; i++) {
            const Cell* data = ht::find_pointer(table, key(i));
            if (i < c.removes) {
                EXPECT_EQ(data, nullptr) << i;
            } else {
                ASSERT_NE(data, nullptr) << i;
                EXPECT_EQ(cell::get_integer(data), i);
            }
        }
    }
}

TEST_F(HashTableIdentity, DataCellsKeepTheirValuesAlive) {
    gc::state.enabled = 1;
    uint32_t table = ht::create(4, nullptr, ht::kind_identity, 1);
    ht::ProtectTable keep(table);
    uint32_t block = memory::alloc_cells(3);
    {
        // The block is protected only until its cell is stored. From then on, the table's data
        // cell alone must keep it alive through three collections.
        gc::ProtectNode hold_until_stored(&block);
        for (int32_t i = 0; i < 3; i++) append(block, integer(i));
        *ht::put_pointer(table, 99) = {type_block, 0, block, 0};
    }
    for (int i = 0; i < 3; i++) gc::collect();
    EXPECT_EQ(ht::find_pointer(table, 99)->w2, block);
    EXPECT_TRUE(holds_integers(block, 3));
    EXPECT_TRUE(nodes::buffer(block)->flags & series_flags::in_use);
    ht::clear_table(table);  // cleared entries hold nothing any more
    EXPECT_EQ(ht::find_pointer(table, 99), nullptr);
    EXPECT_EQ(nodes::buffer(ht::record(table)->keys)->count(), 0u);
}

// A removed entry stays in the entry series until a rebuild, its data
// cells untouched: the collector must pass over it by its state, or it
// keeps what the cells name alive.
TEST_F(HashTableIdentity, OnlyLiveEntriesKeepTheirValuesAlive) {
    gc::state.enabled = 1;
    // The last argument, 2, gives each entry two data cells, filled through data[0] and data[1].
    uint32_t table = ht::create(8, nullptr, ht::kind_identity, 2);
    ht::ProtectTable keep(table);
    uint32_t blocks[4];
    {
        Cell held[4] = {};
        gc::Protect hold_until_stored(held, 4);
        for (int k = 0; k < 4; k++) {
            blocks[k] = block_of_integers({0, 1});
            held[k] = {type_block, 0, blocks[k], 0};
        }
        for (uint32_t k = 0; k < 2; k++) {
            Cell* data = ht::put_pointer(table, 10 + k);
            data[0] = held[2 * k];
            data[1] = held[2 * k + 1];
        }
    }
    ASSERT_NE(ht::remove_pointer(table, 11), nullptr);
    gc::collect();
    // A node counts as alive when it has a buffer whose pointer's low bit is clear and which
    // carries in_use.
    auto alive = [](uint32_t node) {
        SeriesBuffer* b = nodes::buffer(node);
        return b && !(reinterpret_cast<uintptr_t>(b) & 1) && (b->flags & series_flags::in_use);
    };
    EXPECT_TRUE(alive(blocks[0]) && alive(blocks[1]));
    EXPECT_TRUE(holds_integers(blocks[0], 2) && holds_integers(blocks[1], 2));
    // Entry 11's blocks are freed by the collection, although its removed data cells still name
    // them.
    EXPECT_FALSE(alive(blocks[2]) || alive(blocks[3]));
    ASSERT_NE(ht::find_pointer(table, 10), nullptr);
    EXPECT_EQ(ht::find_pointer(table, 10)[1].w2, blocks[1]);
}

TEST_F(HashTableIdentity, SweepDropsEntriesOfUnmarkedSeries) {
    uint32_t table = ht::create(8, nullptr, ht::kind_identity, 1);
    uint32_t nodes_[6];
    // Six 16-byte series serve as keys, and each entry's data names its own node.
    for (uint32_t& n : nodes_) n = memory::alloc_bytes(16);
    for (uint32_t n : nodes_) *ht::put_pointer(table, n) = {type_integer, 0, n, 0};
    // Marks the first three as a collection would. sweep_pointer then drops the entries whose key
    // series is unmarked, leaving three.
    for (int i = 0; i < 3; i++) memory::set_flags(nodes_[i], series_flags::mark);
    ht::sweep_pointer(table);
    EXPECT_EQ(ht::record(table)->count, 3u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(ht::find_pointer(table, nodes_[i]) != nullptr, i < 3) << i;
    // Clears the marks again so the nodes are not left marked for later collections.
    for (int i = 0; i < 3; i++) nodes::buffer(nodes_[i])->flags &= ~series_flags::mark;
}

}  // namespace
