// The UTF-8 form of one code point, and the one policy for what has none.
// Every floor writes UTF-8 through this (the runtime's strings, the console,
// the terminal, the window system's text and event scripts, the GUI's text
// layout), so it lives at the bottom and touches no cell.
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

}  // namespace vum::utf8
