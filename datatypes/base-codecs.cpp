/*
 * Turns bytes into text in base 2, 16, 58 or 64 and text back into bytes, for enbase and debase.
 * enbase sizes its result with encoded_size and lets an encoder write from the buffer's head; the
 * pointer the encoder returns sets the tail. Each decoder reads code points through Reader, which
 * drops ";" comments. It builds its bytes in a local string and appends them to out only when the
 * whole text is accepted, so a refused text leaves out as it was. debase answers none for a
 * refused text.
 */
#include "datatypes/base-codecs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/string.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/unicode.h"

namespace vum::binary {

namespace {

// A character's index in the alphabet is its digit value; digit_table inverts this for decoding.
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base58_alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Classes of the base-58 and base-64 tables besides a digit's value.
constexpr uint8_t skip = 64;
// Both classes lie above the largest digit value, 63, so neither can be mistaken for a digit.
constexpr uint8_t invalid = 128;

// Every entry starts invalid. The listed control codes, space and apostrophe are then made skip,
// and each alphabet character gets its index. Only codes below 128 exist in the table, so callers
// must refuse larger code points before looking one up.
constexpr std::array<uint8_t, 128> digit_table(const char* alphabet, int n) {
    std::array<uint8_t, 128> table{};
    for (auto& v : table) v = invalid;
    for (uint8_t c : {uint8_t(8), uint8_t(9), uint8_t(10), uint8_t(12), uint8_t(13), uint8_t(' '), uint8_t('\'')})
        table[c] = skip;
    for (int i = 0; i < n; i++) table[uint8_t(alphabet[i])] = uint8_t(i);
    return table;
}

constexpr auto base64_table = digit_table(base64_alphabet, 64);
constexpr auto base58_table = digit_table(base58_alphabet, 58);

// Accepts both letter cases; -1 marks a non-hex character, which decode_bits treats as a refusal.
int32_t hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    return -1;
}

// Walks the code points of a text, leaving out ";" comments (up to and
// with their line feed; a comment that reaches the end ends the text).
class Reader {
public:
    // count is in code units; unit is the width passed to unicode::get_unit.
    Reader(const uint8_t* text, int32_t count, uint32_t unit) : text_(text), count_(count), unit_(unit) {}
    // A ";" never reaches the caller, so it can never be taken for a digit.
    bool next(uint32_t* c) {
        while (i_ < count_) {
            uint32_t u = unicode::get_unit(text_, unit_, uint32_t(i_++));
            if (u != ';') {
                *c = u;
                return true;
            }
            while (i_ < count_ && unicode::get_unit(text_, unit_, uint32_t(i_)) != '\n') i_++;
            // A comment that runs to the end leaves i_ one past count_, which still ends the outer
            // loop.
            i_++;  // the line feed
        }
        return false;
    }

private:
    const uint8_t* text_;
    int32_t count_;
    uint32_t unit_;
    int32_t i_ = 0;
};

// With no base given the answer is 64; any base other than 2, 16, 58 or 64 raises invalid_arg.
int32_t base_of(const Cell* base) {
    if (!base) return 64;
    int32_t b = cell::get_integer(base);
    if (b != 2 && b != 16 && b != 58 && b != 64) errors::raise_invalid_arg(base);
    return b;
}

}  // namespace

// An upper bound on the characters the encoders write for n bytes, not the exact count. For base
// 16 and n of 64 it is 128 + 2 + 32 = 162, while 128 are written. Any other base gives -1, which
// base_of never lets through.
int64_t encoded_size(int32_t base, int64_t n) {
    switch (base) {
        case 64: return 4 * (n / 3) + n % 3 + 2 * (n / 32) + 5;
        case 58: return 2 * n;
        case 16: return 2 * n + n / 32 + 32;
        case 2: return 8 * n + 2 * (n / 8) + 4;
        default: return -1;
    }
}

// ---- Encoders ----

char* encode_base2(char* d, const uint8_t* bytes, int32_t count) {
    // Most significant bit first: the byte 5 gives "00000101".
    for (int32_t i = 0; i < count; i++)
        for (int bit = 7; bit >= 0; bit--) *d++ = char('0' + (bytes[i] >> bit & 1));
    return d;
}

// High nibble first, each nibble an index into hex_digits.
char* encode_base16(char* d, const uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        *d++ = hex_digits[bytes[i] >> 4];
        *d++ = hex_digits[bytes[i] & 15];
    }
    return d;
}

char* encode_base64(char* d, const uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    // Each whole group of three bytes makes 24 bits, written as four 6-bit digits from the top.
    for (; i + 3 <= count; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) *d++ = base64_alphabet[group >> shift & 63];
    }
    // One byte left gives two digits and "==", two bytes give three digits and "="; four bytes
    // make one group and a tail of one byte, so eight characters.
    int32_t rest = count - i;
    if (rest > 0) {
        uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        *d++ = base64_alphabet[group >> 18 & 63];
        *d++ = base64_alphabet[group >> 12 & 63];
        *d++ = rest == 2 ? base64_alphabet[group >> 6 & 63] : '=';
        *d++ = '=';
    }
    return d;
}

// The bytes as one big-endian number, divided by 58 over and over; each
// leading zero byte stands as a "1" of its own.
char* encode_base58(char* d, const uint8_t* bytes, int32_t count) {
    // The division runs in place on this copy, so the caller's bytes are left as they were.
    std::vector<uint8_t> work(bytes, bytes + count);
    int32_t zeros = 0;
    while (zeros < count && work[size_t(zeros)] == 0) zeros++;
    // Digits go backwards from the end of the region: at most 2n of them.
    char* end = d + 2 * int64_t(count);
    char* p = end;
    int32_t start = zeros;
    // Each pass divides the number by 58 and writes the remainder as the next digit from the
    // lowest up. start then moves past quotient bytes that have become zero, so the passes get
    // shorter.
    while (start < count) {
        uint32_t remainder = 0;
        for (int32_t i = start; i < count; i++) {
            uint32_t v = remainder << 8 | work[size_t(i)];
            work[size_t(i)] = uint8_t(v / 58);
            remainder = v % 58;
        }
        *--p = base58_alphabet[remainder];
        while (start < count && work[size_t(start)] == 0) start++;
    }
    while (p < end && *p == '1') p++;
    // The bytes 00 3A give one "1" for the zero byte, then 58 as the digits 1 and 0, so "121".
    for (int32_t i = 0; i < zeros; i++) *d++ = '1';
    int64_t digits = end - p;
    // The digits were written at the end of the same region and may overlap their new place, hence
    // memmove.
    std::memmove(d, p, size_t(digits));
    return d + digits;
}

// ---- Decoders ----

// Bases whose digits carry whole bits (2 and 16): white space is passed
// over, and a byte left unfinished refuses the text, as dropping it would
// answer part of the data.
template <int Bits, class Digit>
bool decode_bits(const uint8_t* text, int32_t count, uint32_t unit, std::string& out, Digit digit) {
    // Bits is 1 or 4, so a byte takes 8 or 2 digits. Code points up to 32 are skipped. With base
    // 16, "A 5" builds acc 0xA, then 0xA5, and gives one byte.
    std::string bytes;
    bytes.reserve(size_t(count) * Bits / 8);
    Reader r(text, count, unit);
    uint32_t c, acc = 0;
    int digits = 0;
    while (r.next(&c)) {
        if (c <= 32) continue;
        int32_t v = digit(c);
        if (v < 0) return false;
        acc = acc << Bits | uint32_t(v);
        if (++digits == 8 / Bits) {
            bytes += char(acc);
            acc = 0;
            digits = 0;
        }
    }
    if (digits) return false;
    out += bytes;
    return true;
}

bool decode_base2(const uint8_t* text, int32_t count, uint32_t unit, std::string& out) {
    auto bit = [](uint32_t c) { return c == '0' || c == '1' ? int32_t(c - '0') : -1; };
    return decode_bits<1>(text, count, unit, out, bit);
}

bool decode_base16(const uint8_t* text, int32_t count, uint32_t unit, std::string& out) {
    return decode_bits<4>(text, count, unit, out, hex_value);
}

// Code points above 127 are refused before the table lookup. An empty text is accepted and adds no
// bytes.
bool decode_base58(const uint8_t* text, int32_t count, uint32_t unit, std::string& out) {
    std::vector<uint8_t> digits;
    Reader r(text, count, unit);
    uint32_t c;
    while (r.next(&c)) {
        if (c > 127) return false;
        uint8_t v = base58_table[c];
        if (v == skip) continue;
        if (v == invalid) return false;
        digits.push_back(v);
    }
    // Leading digits of value 0 become zero bytes, matching the leading "1"s the encoder writes.
    size_t zeros = 0;
    while (zeros < digits.size() && digits[zeros] == 0) zeros++;
    // The number in base 256, most significant byte first, grown by one
    // digit at a time: n = n * 58 + digit.
    std::vector<uint8_t> number;
    for (size_t i = zeros; i < digits.size(); i++) {
        uint32_t carry = digits[i];
        // Multiplies by 58 from the last byte toward the first. Any carry left over becomes new
        // leading bytes. For the digits 1 then 0, number becomes {1} and then {58}.
        for (size_t j = number.size(); j-- > 0;) {
            carry += uint32_t(number[j]) * 58;
            number[j] = uint8_t(carry);
            carry >>= 8;
        }
        while (carry) {
            number.insert(number.begin(), uint8_t(carry));
            carry >>= 8;
        }
    }
    out.append(zeros, '\0');
    out.append(number.begin(), number.end());
    return true;
}

// "=" ends the data; after it only more "=", white space and comments may
// follow. A last group without its padding is decoded as if it had it;
// a group of one digit holds no whole byte and refuses the text.
bool decode_base64(const uint8_t* text, int32_t count, uint32_t unit, std::string& out) {
    std::string bytes;
    bytes.reserve(size_t(count) / 4 * 3 + 3);
    Reader r(text, count, unit);
    uint32_t c, acc = 0;
    int digits = 0;
    bool ended = false;
    // Three digits hold 18 bits, whose top 16 make two bytes; two digits hold 12 bits, whose top 8
    // make one byte. A lone digit holds no whole byte, so false is returned.
    auto finish_group = [&]() {
        if (digits == 3) {
            bytes += char(acc >> 10);
            bytes += char(acc >> 2);
        } else if (digits == 2) {
            bytes += char(acc >> 4);
        }
        return digits != 1;
    };
    while (r.next(&c)) {
        if (c > 127) return false;
        uint8_t v = base64_table[c];
        if (v == skip) continue;
        if (c == '=') {
            if (!ended) {
                // An "=" with fewer than two digits in the open group is refused, which includes
                // an "=" right after a complete group of four.
                if (digits < 2 || !finish_group()) return false;
                ended = true;
            }
            continue;
        }
        // '=' itself is not in the alphabet; it was handled above. Any digit after the padding
        // refuses the text.
        if (v == invalid || ended) return false;
        acc = acc << 6 | v;
        if (++digits == 4) {
            bytes += char(acc >> 16);
            bytes += char(acc >> 8);
            bytes += char(acc);
            acc = 0;
            digits = 0;
        }
    }
    // Text that ends without "=" still closes its last partial group here.
    if (!ended && !finish_group()) return false;
    out += bytes;
    return true;
}

// ---- Natives ----

void enbase(const Cell* value, const Cell* base_value, Cell* result) {
    // The value is held in a gc::Local so it stays alive while the result is allocated.
    gc::Local v(*value);
    int32_t base = base_of(base_value);
    // A string is encoded as its UTF-8; a binary is read in place once the
    // result's buffer exists (the allocation may move it).
    std::string utf8;
    // Anything that is neither binary! nor a string type raises invalid_arg.
    bool text = cell::type(&v) != type_binary;
    if (text && !is_any_string_type(cell::type(&v))) errors::raise_invalid_arg(&v);
    if (text) utf8 = string::to_utf8(&v);
    int64_t n = text ? int64_t(utf8.size()) : length_from_index(&v);
    int64_t size = encoded_size(base, n);
    // Refused before any allocation when even the size bound exceeds the largest series.
    if (size > cell::max_series_bytes) errors::raise(err::script::too_long);
    Cell out = string::make_cell(int32_t(size));
    const uint8_t* bytes =
        text ? reinterpret_cast<const uint8_t*>(utf8.data()) : static_cast<const uint8_t*>(position_pointer(&v));
    SeriesBuffer* b = nodes::buffer(out.w2);
    char* start = reinterpret_cast<char*>(b->head_ptr());
    char* end = start;
    switch (base) {
        case 2: end = encode_base2(start, bytes, int32_t(n)); break;
        case 16: end = encode_base16(start, bytes, int32_t(n)); break;
        case 58: end = encode_base58(start, bytes, int32_t(n)); break;
        default: end = encode_base64(start, bytes, int32_t(n)); break;
    }
    // The tail is set from the encoder's end pointer, so the slack encoded_size reserved is not
    // counted in the length.
    b->tail = b->head + uint32_t(end - start);
    *result = out;
}

void debase(const Cell* value, const Cell* base_value, Cell* result) {
    gc::Local v(*value);
    int32_t base = base_of(base_value);
    if (!is_any_string_type(cell::type(&v))) errors::raise_invalid_arg(&v);
    SeriesBuffer* b = nodes::buffer(v.w2);
    uint32_t unit = string::unit_of(v.w2);
    int32_t length = int32_t(b->count());
    // A position past the tail is clipped, so the text to decode is empty.
    int32_t from = std::min<int32_t>(int32_t(v.w1), length);
    const uint8_t* text = b->head_ptr() + size_t(from) * unit;
    std::string bytes;
    bool ok = false;
    switch (base) {
        case 2: ok = decode_base2(text, length - from, unit, bytes); break;
        case 16: ok = decode_base16(text, length - from, unit, bytes); break;
        case 58: ok = decode_base58(text, length - from, unit, bytes); break;
        default: ok = decode_base64(text, length - from, unit, bytes); break;
    }
    if (!ok) {
        *result = {type_none, 0, 0, 0};
        return;
    }
    // Kept in a gc::Local while the append may allocate.
    gc::Local out(make_cell(int32_t(bytes.size())));
    append_bytes_raw(out.w2, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    *result = out;
}

}  // namespace vum::binary
