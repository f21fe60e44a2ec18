// A key's hash and the default equality of keys, which agree: keys that
// match under any comparison the tables use hash alike.
#include <algorithm>
#include <array>
#include <cstring>

#include "memory/cell-access.h"
#include "memory/hash-table-internal.h"
#include "memory/hash-table.h"
#include "memory/symbols.h"
#include "memory/unicode.h"

namespace vum::hashtable {

using namespace detail;

namespace {

constexpr uint32_t c1 = 0xCC9E2D51;
constexpr uint32_t c2 = 0x1B873593;

uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

struct Murmur {
    uint32_t h;
    void mix(uint32_t k) {
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xE6546B64;
    }
    uint32_t finish(const uint8_t* tail, uint32_t tail_bytes, uint32_t length) {
        uint32_t k = 0;
        switch (tail_bytes) {
            case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
            case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
            case 1:
                k ^= tail[0];
                k *= c1;
                k = rotl(k, 15);
                k *= c2;
                h ^= k;
                break;
            default: break;
        }
        h ^= length;
        return fmix32(h);
    }
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Payload words a type's hash (and the default equality) looks at.
enum Scheme : uint8_t {
    by_nothing,    // every value of the type is alike
    by_w1,
    by_w2,
    by_w3,
    by_w12,
    by_w23,
    by_w123,
    by_word,       // canonical symbol
    by_symbol,     // name bytes, ASCII case folded
    by_string,     // characters
    by_tuple,
    by_binary,
    by_money,
    by_constant,   // unset!, none!
    by_double,     // a double in words 2-3 (float!, percent!, time!)
    by_floats,     // a 32-bit float a word from word 1 (point2D!: 2, point3D!: 3)
};

Scheme scheme_of(uint8_t type) {
    switch (type) {
        case type_unset: case type_none: return by_constant;
        case type_datatype: case type_logic: case type_object: case type_error: case type_port: return by_w1;
        case type_char: case type_integer: case type_map: case type_handle: case type_event: return by_w2;
        case type_native: case type_action: return by_w3;
        case type_word: case type_set_word: case type_lit_word: case type_get_word:
        case type_refinement: case type_issue: return by_word;
        case type_symbol: return by_symbol;
        case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
        case type_string_probe: return by_string;
        case type_block: case type_paren: case type_path: case type_lit_path: case type_set_path:
        case type_get_path: case type_hash: case type_image: return by_w12;
        case type_float: case type_percent: case type_time: return by_double;
        case type_point2d: case type_point3d: return by_floats;
        case type_pair: return by_w23;
        case type_op: case type_function: case type_triple: case type_typeset: case type_date: return by_w123;
        case type_tuple: return by_tuple;
        case type_binary: return by_binary;
        case type_money: return by_money;
        default: return by_nothing;
    }
}

// A word's canonical symbol, or the id itself when there is no symbol table
// to ask or the id is not one of its entries.
uint32_t canonical(uint32_t id) {
    if (!symbols::table.entries || int32_t(id) < 1 || int32_t(id) > symbols::count()) return id;
    return uint32_t(symbols::resolve(int32_t(id)));
}

// The code points of a string kind, from the value's head to the tail.
struct Chars {
    const uint8_t* at = nullptr;
    uint32_t unit = 1;
    uint32_t count = 0;
    uint32_t operator[](uint32_t i) const {
        switch (unit) {
            case 1: return at[i];
            case 2: { uint16_t v; std::memcpy(&v, at + 2 * i, 2); return v; }
            default: { uint32_t v; std::memcpy(&v, at + 4 * i, 4); return v; }
        }
    }
};

[[gnu::always_inline]] inline Chars chars_of(const Cell* c) {
    Chars s;
    if (!c->w2) return s;
    SeriesBuffer* b = nodes::buffer(c->w2);
    s.unit = b->unit();
    if (s.unit != 1 && s.unit != 2 && s.unit != 4) corrupt();
    uint64_t start = uint64_t(b->head) + uint64_t(c->w1) * s.unit;
    if (start >= b->tail) return s;
    s.at = b->data() + start;
    s.count = uint32_t((b->tail - start) / s.unit);
    if (cell::type(c) == type_string_probe && int32_t(c->w3) >= 0 && s.count > c->w3) s.count = c->w3;
    return s;
}

struct Bytes {
    const uint8_t* at = nullptr;
    uint32_t count = 0;
};

// Bytes of a binary! from its head; of a symbol! its whole name.
Bytes bytes_of(uint32_t node, uint32_t head_index) {
    Bytes s;
    if (!node) return s;
    SeriesBuffer* b = nodes::buffer(node);
    uint64_t start = uint64_t(b->head) + head_index;
    if (start >= b->tail) return s;
    s.at = b->data() + start;
    s.count = uint32_t(b->tail - start);
    return s;
}

// Words 1-3 as 12 bytes.
const uint8_t* payload(const Cell* c) { return reinterpret_cast<const uint8_t*>(c) + 4; }

uint32_t tuple_length(const Cell* c) {
    return std::min<uint32_t>((c->header & cell::tuple_length_mask) >> cell::tuple_length_shift, 12);
}

// The bytes that count for equality: trailing zeros are as if absent.
uint32_t tuple_key_length(const Cell* c) {
    uint32_t n = tuple_length(c);
    const uint8_t* p = payload(c);
    while (n > 0 && p[n - 1] == 0) n--;
    return n;
}

// The 16 bytes that identify a money! amount: the flags that say nothing of
// the amount are left out.
void money_bytes(const Cell* c, uint8_t out[16]) {
    Cell n = *c;
    n.header &= cell::type_mask | cell::flag_money_negative;
    std::memcpy(out, &n, 16);
}

uint32_t hash_words(const Cell* c, int first, int count) {
    uint8_t bytes[12];
    const uint32_t words[3] = {c->w1, c->w2, c->w3};
    std::memcpy(bytes, words + (first - 1), size_t(count) * 4);
    return murmur3(bytes, count * 4);
}

// Keys that strict-equal? holds equal must be one key: hashed alike and
// matched by the default equality. So the words of a number are taken with
// a zero of either sign as the one zero (a NaN still matches its own bits
// only, so that a NaN key can be found again), and a tuple's trailing zero
// bytes do not count (1.2.3 is 1.2.3.0).
void key_double_words(const Cell* c, uint32_t words[2]) {
    uint64_t bits = cell::double_bits(c);
    if ((bits << 1) == 0) bits = 0;
    words[0] = uint32_t(bits);
    words[1] = uint32_t(bits >> 32);
}
uint32_t key_float_word(uint32_t bits) { return (bits << 1) == 0 ? 0 : bits; }
int floats_count(const Cell* c) { return cell::type(c) == type_point3d ? 3 : 2; }
void key_float_words(const Cell* c, uint32_t words[3]) {
    cell::Payload p = cell::payload(c);
    for (int i = 0; i < 3; i++) words[i] = key_float_word(p.words[i]);
}

}  // namespace

bool detail::hashed_by_address(uint8_t type) {
    switch (type) {
        case type_block: case type_paren: case type_object: case type_error: case type_hash:
        case type_map: case type_port: case type_image: case type_event: return true;
        default: return type >= type_native && type <= type_get_path;
    }
}

// ------------------------------------------------------- default equality

namespace {
// Two code points alike, letter case aside.
bool same_folded(uint32_t p, uint32_t q) {
    if (p < 0x80 && q < 0x80) return symbols::lower_ascii(uint8_t(p)) == symbols::lower_ascii(uint8_t(q));
    return unicode::map_char(p, 0) == unicode::map_char(q, 0);
}

bool same_chars(const Cell* a, const Cell* b, bool fold) {
    Chars x = chars_of(a), y = chars_of(b);
    if (x.count != y.count) return false;
    if (x.unit == 1 && y.unit == 1) {
        // Most texts that match match byte for byte, letter case and all.
        if (x.count == 0 || std::memcmp(x.at, y.at, x.count) == 0) return true;
        if (!fold) return false;
        for (uint32_t i = 0; i < x.count; i++) {
            uint32_t p = x.at[i], q = y.at[i];
            if (p != q && (!fold || !same_folded(p, q))) return false;
        }
        return true;
    }
    for (uint32_t i = 0; i < x.count; i++) {
        uint32_t p = x[i], q = y[i];
        if (p != q && (!fold || unicode::map_char(p, 0) != unicode::map_char(q, 0))) return false;
    }
    return true;
}

bool same_bytes(Bytes x, Bytes y, bool fold_ascii) {
    if (x.count != y.count) return false;
    for (uint32_t i = 0; i < x.count; i++) {
        uint8_t p = x.at[i], q = y.at[i];
        if (p != q && (!fold_ascii || symbols::lower_ascii(p) != symbols::lower_ascii(q))) return false;
    }
    return true;
}
}  // namespace

int32_t detail::default_compare_impl(const Cell* a, const Cell* b, int32_t op) {
    uint8_t ta = cell::type(a), tb = cell::type(b);
    bool fold = op == 0;
    // A search probe stands for any string kind.
    if (ta == type_string_probe || tb == type_string_probe) {
        if (scheme_of(ta) != by_string || scheme_of(tb) != by_string) return 1;
        return same_chars(a, b, fold) ? 0 : 1;
    }
    if (ta != tb) return 1;
    switch (scheme_of(ta)) {
        case by_constant: return 0;
        case by_w1: return a->w1 == b->w1 ? 0 : 1;
        case by_w2: return a->w2 == b->w2 ? 0 : 1;
        case by_w3: return a->w3 == b->w3 ? 0 : 1;
        case by_w12: return a->w1 == b->w1 && a->w2 == b->w2 ? 0 : 1;
        case by_w23: return a->w2 == b->w2 && a->w3 == b->w3 ? 0 : 1;
        case by_word: return (fold ? canonical(a->w2) == canonical(b->w2) : a->w2 == b->w2) ? 0 : 1;
        case by_symbol: return same_bytes(bytes_of(a->w3, 0), bytes_of(b->w3, 0), fold) ? 0 : 1;
        case by_string: return same_chars(a, b, fold) ? 0 : 1;
        case by_tuple: {
            uint32_t n = tuple_key_length(a);
            if (n != tuple_key_length(b)) return 1;
            return std::memcmp(payload(a), payload(b), n) == 0 ? 0 : 1;
        }
        case by_double: {
            uint32_t x[2], y[2];
            key_double_words(a, x);
            key_double_words(b, y);
            return x[0] == y[0] && x[1] == y[1] ? 0 : 1;
        }
        case by_floats: {
            uint32_t x[3], y[3];
            key_float_words(a, x);
            key_float_words(b, y);
            return std::memcmp(x, y, size_t(floats_count(a)) * 4) == 0 ? 0 : 1;
        }
        case by_binary: {
            SeriesBuffer* x = a->w2 ? nodes::buffer(a->w2) : nullptr;
            SeriesBuffer* y = b->w2 ? nodes::buffer(b->w2) : nullptr;
            if (x && x->unit() != 1) return a->w1 == b->w1 && a->w2 == b->w2 ? 0 : 1;
            if (y && y->unit() != 1) return 1;
            return same_bytes(bytes_of(a->w2, a->w1), bytes_of(b->w2, b->w1), false) ? 0 : 1;
        }
        case by_money: {
            uint8_t x[16], y[16];
            money_bytes(a, x);
            money_bytes(b, y);
            return std::memcmp(x, y, 16) == 0 ? 0 : 1;
        }
        case by_w123:
        case by_nothing:
        default: return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3 ? 0 : 1;
    }
}

CompareFn compare_cells = default_compare_impl;

int32_t default_compare(const Cell* a, const Cell* b, int32_t op) { return default_compare_impl(a, b, op); }

// ------------------------------------------------------------ hashing

uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

uint32_t murmur3_with_seed(const void* data, int32_t length, uint32_t seed_value) {
    if (length < 0 || !data) length = 0;
    auto* bytes = static_cast<const uint8_t*>(data);
    Murmur m{seed_value};
    int32_t blocks = length / 4;
    for (int32_t i = 0; i < blocks; i++) m.mix(le32(bytes + 4 * i));
    return m.finish(bytes + 4 * blocks, uint32_t(length & 3), uint32_t(length));
}

uint32_t murmur3(const void* data, int32_t length) { return murmur3_with_seed(data, length, seed); }

uint32_t round_up_pow2(uint32_t n) {
    if (n <= 1) return 1;
    n--;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

namespace {
// Byte-wide text's code points folded, made from the case tables at the
// first hash of such text; folded_made says it is there.
std::array<uint32_t, 256> folded;
bool folded_made = false;

// Byte-wide text hashed letter case aside, its table made: the one loop
// both hash_value's short path and hash_any run, so their hashes agree.
[[gnu::always_inline]] inline uint32_t hash_folded(const uint8_t* at, uint32_t count) {
    Murmur m{seed};
    for (uint32_t i = 0; i < count; i++) m.mix(folded[at[i]]);
    return m.finish(nullptr, 0, 4 * count);
}

// Every key but the string! of byte-wide text that hash_value folds itself.
[[gnu::noinline]] uint32_t hash_any(const Cell* c, int32_t case_sensitive) {
    switch (scheme_of(cell::type(c))) {
        case by_constant: return cell::type(c) == type_unset ? uint32_t(-2) : uint32_t(-1);
        case by_w1: return fmix32(c->w1);
        case by_w2: return fmix32(c->w2);
        case by_w3: return fmix32(c->w3);
        case by_word: {
            uint32_t symbol = c->w2;
            return fmix32(case_sensitive == 1 ? symbol : canonical(symbol));
        }
        case by_w12: return hash_words(c, 1, 2);
        case by_w23: return hash_words(c, 2, 2);
        case by_w123: return hash_words(c, 1, 3);
        case by_symbol: {
            Bytes name = bytes_of(c->w3, 0);
            if (case_sensitive == 1) return murmur3(name.at, int32_t(name.count));
            Murmur m{seed};
            uint32_t blocks = name.count / 4;
            uint8_t lowered[4];
            for (uint32_t i = 0; i < blocks; i++) {
                for (int j = 0; j < 4; j++) lowered[j] = symbols::lower_ascii(name.at[4 * i + j]);
                m.mix(le32(lowered));
            }
            uint32_t rest = name.count & 3;
            for (uint32_t j = 0; j < rest; j++) lowered[j] = symbols::lower_ascii(name.at[4 * blocks + j]);
            return m.finish(lowered, rest, name.count);
        }
        case by_string: {
            Chars s = chars_of(c);
            Murmur m{seed};
            if (s.unit == 1 && case_sensitive == 1) {
                for (uint32_t i = 0; i < s.count; i++) m.mix(s.at[i]);
                return m.finish(nullptr, 0, 4 * s.count);
            }
            if (s.unit == 1) {
                // Byte-wide text folds through a table of its 256 code
                // points, made once from the case tables.
                if (!folded_made) {
                    for (uint32_t ch = 0; ch < 256; ch++)
                        folded[ch] = ch < 0x80 ? symbols::lower_ascii(uint8_t(ch)) : unicode::map_char(ch, 0);
                    folded_made = true;
                }
                return hash_folded(s.at, s.count);
            }
            for (uint32_t i = 0; i < s.count; i++) m.mix(case_sensitive == 1 ? s[i] : unicode::map_char(s[i], 0));
            return m.finish(nullptr, 0, 4 * s.count);
        }
        case by_tuple: {
            return murmur3(payload(c), int32_t(tuple_key_length(c)));
        }
        case by_double: {
            uint32_t words[2];
            key_double_words(c, words);
            return murmur3(words, 8);
        }
        case by_floats: {
            uint32_t words[3];
            key_float_words(c, words);
            return murmur3(words, floats_count(c) * 4);
        }
        case by_binary: {
            if (c->w2 && nodes::buffer(c->w2)->unit() != 1) return hash_words(c, 1, 2);
            Bytes b = bytes_of(c->w2, c->w1);
            return murmur3(b.at, int32_t(b.count));
        }
        case by_money: {
            uint8_t bytes[16];
            money_bytes(c, bytes);
            return murmur3(bytes, 16);
        }
        case by_nothing:
        default: return 0;
    }
}

}  // namespace

// A map's or a hash's commonest key, a string! of byte-wide text compared
// letter case aside: hashed here, where nothing else is kept in registers,
// as hash_any's folding loop hashes it (chars_of's count for a string!).
uint32_t hash_value(const Cell* c, int32_t case_sensitive) {
    uint32_t node;
    if (cell::type(c) == type_string && case_sensitive != 1 && (node = cell::series_node(c)) && folded_made) {
        SeriesBuffer* b = nodes::buffer(node);
        if (b->unit() == 1) {
            uint64_t start = uint64_t(b->head) + uint32_t(cell::series_index(c));
            uint32_t count = start < b->tail ? uint32_t(b->tail - start) : 0;
            return hash_folded(b->data() + start, count);
        }
    }
    return hash_any(c, case_sensitive);
}

}  // namespace vum::hashtable
