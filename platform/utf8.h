// The UTF-8 form of one code point, and the one policy for what has none;
// the one decoder, and the one policy for bytes that are not UTF-8.
// Every floor writes and reads UTF-8 through this (the runtime's strings,
// the lexer, the console, the terminal, the window system's text, controls
// and event scripts, the GUI's text layout), so it lives at the bottom and
// touches no cell.
//
// Lone surrogates (U+D800 to U+DFFF) and code points past U+10FFFF have no
// well-formed UTF-8 form: they are written as U+FFFD, so what leaves is
// always text another program (Pango, a terminal, a file reader) accepts,
// and writing never fails, which the console needs. NUL is a character like
// any other and is written as the byte 0; a caller whose consumer cannot
// take it says so at its call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vum::utf8 {

inline constexpr uint32_t replacement = 0xFFFD;

// The code point actually written for cp.
constexpr uint32_t encodable(uint32_t cp) {
    return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? replacement : cp;
}

// Writes the UTF-8 form of code point cp into out (room for 4 bytes);
// returns the number of bytes written.
inline int encode_char(uint32_t cp, char* out) {
    cp = encodable(cp);
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// Appends the UTF-8 form of cp to out.
inline void append(std::string& out, uint32_t cp) {
    char bytes[4];
    out.append(bytes, size_t(encode_char(cp, bytes)));
}

// ---- Decoding ----
//
// The one policy for bytes that are not UTF-8. A character is the shortest
// form of a Unicode scalar value: no overlong form, no surrogate, nothing
// past U+10FFFF, and the bytes C0, C1 and F5 to FF start nothing. Anything
// else is ill-formed and is taken a maximal subpart at a time: the longest
// start of a well-formed sequence, or the one byte when it starts none. The
// byte that breaks a sequence is not part of it but starts the next
// character (C3 41 is C3 then A; E0 80 is E0 then 80; a stray 80 is itself
// one part). A sequence that the end of the bytes cuts short is a maximal
// subpart too, told apart as cut short for the readers that may wait for
// the rest.
//
// Each ill-formed part is one character to decoding, counting and stepping
// alike, and decodes as U+FFFD, so a reader that shows it so loses nothing
// that follows, and a count or a step never disagrees with what decoding
// sees. Decoding itself never fails: what a caller does with an ill-formed
// part (show U+FFFD, refuse the text, raise, show a placeholder) is its own
// and is said at its call. For text this encoder wrote every part is a
// character, so no caller that only reads such text meets the difference.

enum class Form : uint8_t { valid, ill_formed, cut_short };

struct Decoded {
    uint32_t cp;      // the code point, U+FFFD for a part that is not valid
    uint32_t length;  // the bytes taken: 1 to 4, never 0
    Form form;
    constexpr bool valid() const { return form == Form::valid; }
};

namespace detail {

// The byte classes (256) and the transitions (108, indexed by 256 + state +
// class) of a table-driven automaton. States are multiples of 12: 0
// accepts, 12 rejects, the others wait for continuation bytes. Each lead
// byte's class picks the range its second byte must fall in, which is what
// rules out the overlong forms, the surrogates and what lies past U+10FFFF.
inline constexpr uint32_t accept = 0;
inline constexpr uint32_t reject = 12;
inline constexpr uint8_t automaton[364] = {
    // Byte classes: 00-7F 0, 80-8F 1, 90-9F 9, A0-BF 7, C0-C1 8, C2-DF 2,
    // E0 10, E1-EC 3, ED 4, EE-EF 3, F0 11, F1-F3 6, F4 5, F5-FF 8.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // Transitions, one row of 12 classes per state.
    0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,   // 0: start
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 12: rejected
    12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12,     // 24: one more 80-BF
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // 36: two more
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // 48: after E0, A0-BF
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // 60: after ED, 80-9F
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 72: after F0, 90-BF
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 84: after F1-F3
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 96: after F4, 80-8F
};

}  // namespace detail

// Takes a character a byte at a time, for a reader whose bytes arrive one
// by one (a terminal's keys); decode below is this over bytes in memory.
class Decoder {
public:
    enum class Step : uint8_t {
        more,      // the byte was taken; the character goes on
        done,      // the byte ended the character: code_point()
        bad_byte,  // the byte starts nothing: it is the ill-formed part
        broken,    // the byte does not continue the sequence, which is the
                   // ill-formed part; the byte is not taken and starts the next
    };

    constexpr Step feed(uint8_t byte) {
        uint32_t type = detail::automaton[byte];
        if (state_ == detail::accept) {
            cp_ = (0xFFu >> type) & byte;
            state_ = detail::automaton[256 + type];
            if (state_ == detail::reject) {
                state_ = detail::accept;
                return Step::bad_byte;
            }
        } else {
            uint32_t next = detail::automaton[256 + state_ + type];
            if (next == detail::reject) {
                state_ = detail::accept;
                return Step::broken;
            }
            cp_ = cp_ << 6 | (byte & 0x3Fu);
            state_ = next;
        }
        return state_ == detail::accept ? Step::done : Step::more;
    }
    constexpr uint32_t code_point() const { return cp_; }

private:
    uint32_t state_ = detail::accept;
    uint32_t cp_ = 0;
};

// The character at p (p < end), reading no byte at or past end.
constexpr Decoded decode(const uint8_t* p, const uint8_t* end) {
    if (p[0] < 0x80) return {p[0], 1, Form::valid};
    Decoder d;
    for (uint32_t n = 0;;) {
        switch (d.feed(p[n])) {
            case Decoder::Step::done: return {d.code_point(), n + 1, Form::valid};
            case Decoder::Step::bad_byte: return {replacement, 1, Form::ill_formed};
            case Decoder::Step::broken: return {replacement, n, Form::ill_formed};
            case Decoder::Step::more: break;
        }
        if (p + ++n >= end) return {replacement, n, Form::cut_short};
    }
}

inline Decoded decode(std::string_view text, size_t at) {
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return decode(p + at, p + text.size());
}

// True when every byte of [from, to) belongs to a valid character.
constexpr bool valid(const uint8_t* from, const uint8_t* to) {
    while (from < to) {
        if (*from < 0x80) {
            ++from;
            continue;
        }
        Decoded d = decode(from, to);
        if (!d.valid()) return false;
        from += d.length;
    }
    return true;
}

// The start of the character after the one at p (p < end).
constexpr const uint8_t* next(const uint8_t* p, const uint8_t* end) {
    return *p < 0x80 ? p + 1 : p + decode(p, end).length;
}

// The start of the character that ends at p (begin < p): the lead byte up
// to three bytes back when the bytes from it to p are one character as
// decode reads them forward, else the byte before p, which is then an
// ill-formed part of its own. Forward and back see the same characters.
constexpr const uint8_t* previous(const uint8_t* begin, const uint8_t* p) {
    const uint8_t* lead = p - 1;
    while (lead > begin && p - lead < 4 && (*lead & 0xC0) == 0x80) --lead;
    return lead + decode(lead, p).length == p ? lead : p - 1;
}

// The characters in [from, to).
constexpr size_t count(const uint8_t* from, const uint8_t* to) {
    size_t n = 0;
    for (; from < to; ++n) from = next(from, to);
    return n;
}

// The position n characters on from `from`, at most `to`.
constexpr const uint8_t* skip(const uint8_t* from, const uint8_t* to, size_t n) {
    for (; n > 0 && from < to; --n) from = next(from, to);
    return from;
}

// The same over the bytes of a string, by byte index.
inline const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }
inline size_t next(std::string_view text, size_t at) {
    return size_t(next(bytes_of(text) + at, bytes_of(text) + text.size()) - bytes_of(text));
}
inline size_t previous(std::string_view text, size_t at) {
    return size_t(previous(bytes_of(text), bytes_of(text) + at) - bytes_of(text));
}
inline size_t count(std::string_view text) { return count(bytes_of(text), bytes_of(text) + text.size()); }
inline size_t skip(std::string_view text, size_t from, size_t n) {
    return size_t(skip(bytes_of(text) + from, bytes_of(text) + text.size(), n) - bytes_of(text));
}

}  // namespace vum::utf8
