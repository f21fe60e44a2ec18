// The lexer's value builders: each turns a scanned token into its cell
// (words, text, binaries, numbers and the other literal forms), or reports
// a syntax error through the scanner.
#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/char.h"
#include "datatypes/date.h"
#include "datatypes/file-url.h"
#include "datatypes/money.h"
#include "datatypes/number-scanners.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "datatypes/word.h"
#include "engine/lexer-state.h"
#include "memory/memory-manager.h"
#include "memory/series.h"
#include "memory/unicode.h"
#include "platform/utf8.h"

namespace vum::lexer {

namespace {

using scan::coordinate;
using scan::date_text;
using scan::DateFields;
using scan::float_bits;
using scan::float_text;
using scan::integer_text;
using scan::is_digit;
using scan::money_shape;
using scan::MoneyParts;
using scan::special_float;
using scan::time_text;
using scan::tuple_cell;
using scan::tuple_parts;

// ---- Text decoding (strings, chars, files, tags) ----

bool hex_value(uint8_t b, uint32_t* v) {
    // Maps one ASCII hex digit of either case to 0..15 in *v. Any other byte leaves *v untouched
    // and returns false, which every caller treats as a malformed token.
    if (b >= '0' && b <= '9') *v = b - '0';
    else if (b >= 'a' && b <= 'f') *v = b - 'a' + 10;
    else if (b >= 'A' && b <= 'F') *v = b - 'A' + 10;
    else return false;
    return true;
}

// Decodes one `^` escape starting after the caret; returns the byte after
// it, or null when malformed.
const uint8_t* decode_escape(const uint8_t* p, const uint8_t* end, uint32_t* cp) {
    // An escape cut off by the end of the token, as in text ending in a lone `^`, is malformed.
    if (p >= end) return nullptr;
    uint8_t b = *p;
    // Single-character escapes: `^-` is tab (9), `^/` line feed (10), `^~` 127 and `^@` 0; the
    // others stand for the character itself.
    switch (b) {
        case '"': *cp = '"'; return p + 1;
        case '-': *cp = 9; return p + 1;
        case '/': *cp = 10; return p + 1;
        case '^': *cp = '^'; return p + 1;
        case '{': *cp = '{'; return p + 1;
        case '}': *cp = '}'; return p + 1;
        case '~': *cp = 127; return p + 1;
        case '@': *cp = 0; return p + 1;
        default: break;
    }
    // `^a`..`^z` give control codes 1..26, so `^m` is 13.
    if (b >= 'a' && b <= 'z') {
        *cp = b - 'a' + 1;
        return p + 1;
    }
    if ((b >= 'A' && b <= 'Z') || b == '[' || b == '\\' || b == ']' || b == '_') {
        *cp = b - 64;
        return p + 1;
    }
    // `^(...)`: the scan for `)` gives up after a few bytes, so a long or unclosed group is
    // malformed. A name from the table is matched caselessly before the content is read as hex.
    if (b == '(') {
        const uint8_t* q = p + 1;
        while (q < end && *q != ')' && q - p <= 8) ++q;
        if (q >= end || *q != ')') return nullptr;
        size_t n = size_t(q - p - 1);
        static const struct { const char* name; uint32_t cp; } names[] = {
            {"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12}, {"esc", 27}, {"del", 127}};
        for (const auto& nm : names)
            if (scan::same_caseless(p + 1, n, nm.name)) {
                *cp = nm.cp;
                return q + 1;
            }
        // Otherwise 1 to 6 hex digits: `^(41)` gives 0x41, while `^()` and `^(1234567)` are
        // refused.
        if (n < 1 || n > 6) return nullptr;
        uint32_t v = 0;
        for (const uint8_t* d = p + 1; d < q; ++d) {
            uint32_t h = 0;
            if (!hex_value(*d, &h)) return nullptr;
            v = v << 4 | h;
        }
        // A surrogate code point is a character a string may hold (to char!
        // makes one) and mold writes it this way, so it loads back; only
        // UTF-8 text may not encode one.
        if (v > 0x10FFFF) return nullptr;
        *cp = v;
        return q + 1;
    }
    // Any other character after the caret stands for itself, decoded as one UTF-8 sequence, so
    // `^!` gives `!`.
    utf8::Decoded d = utf8::decode(p, end);
    if (!d.valid()) return nullptr;
    *cp = d.cp;
    return p + d.length;
}

// Code points of [p, end); false on a bad sequence or escape. *unit (when
// given) rises to the width that long `^(...)` escapes ask for.
bool decode_text(const uint8_t* p, const uint8_t* end, bool escapes, std::u32string* out,
                 uint32_t* unit = nullptr) {
    while (p < end) {
        uint32_t cp;
        if (escapes && *p == '^') {
            const uint8_t* from = p;
            p = decode_escape(p + 1, end, &cp);
            if (!p) return false;
            // `^(hhh)` writes at least two bytes a character, `^(hhhhh)` four.
            if (unit && from[1] == '(' && p - from - 3 > 2) {
                uint32_t digit;
                bool hex = true;
                for (const uint8_t* d = from + 2; d < p - 1 && hex; ++d) hex = hex_value(*d, &digit);
                if (hex) *unit = std::max(*unit, p - from - 3 > 4 ? 4u : 2u);
            }
        } else if (*p < 0x80) {
            // ASCII bytes are taken as they are, with no decoding.
            cp = *p++;
        } else {
            utf8::Decoded d = utf8::decode(p, end);
            if (!d.valid()) return false;
            cp = d.cp;
            p += d.length;
        }
        out->push_back(cp);
    }
    return true;
}

Cell make_text(const std::u32string& text, uint8_t type, uint32_t unit = 1) {
    // The unit grows from the caller's minimum to the widest that append_unit asks for any code
    // point, so one wide character makes every character take that width.
    for (uint32_t cp : text) unit = std::max(unit, string::append_unit(cp));
    // An empty text still gets room for one unit.
    uint32_t node = memory::alloc_units(text.empty() ? 1 : int32_t(text.size()), int32_t(unit));
    uint8_t* data = series::alloc_tail_bytes(node, int32_t(text.size() * unit));
    for (size_t i = 0; i < text.size(); ++i) unicode::put_unit(data, unit, uint32_t(i), text[i]);
    Cell out;
    cell::make_series(&out, type, node);
    return out;
}

// Text of [s, e) as a series of the type: plain ASCII is copied as it is;
// anything else is decoded. False when it does not decode.
bool load_text(const uint8_t* s, const uint8_t* e, uint32_t flags, bool escapes, bool make, uint8_t type,
               Cell* out) {
    // This path needs no decoding: with no non-ASCII bytes, and no carets where escapes apply,
    // bytes and characters coincide at width 1. Carets in locators, which pass escapes as false,
    // do not leave this path.
    if (!(flags & f_non_ascii) && !(escapes && (flags & f_caret))) {
        // A check-only run has nothing more to verify on this path.
        if (!make) return true;
        int32_t n = int32_t(e - s);
        uint32_t node = memory::alloc_units(n < 1 ? 1 : n, 1);
        if (n > 0) std::memcpy(series::alloc_tail_bytes(node, n), s, size_t(n));
        cell::make_series(out, type, node);
        return true;
    }
    std::u32string text;
    uint32_t unit = 1;
    if (!decode_text(s, e, escapes, &text, &unit)) return false;
    if (make) *out = make_text(text, type, unit);
    return true;
}

// ---- Loaders ----
//
// Each validates its token [s, e) and returns the type it loads as; with
// `make` it also pushes the value. A token whose datatype is not registered
// passes the check but cannot be made.

// A word's name: valid UTF-8, no NUL; the symbol is made from the bytes.
// Bytes that do not decode are an error of `bad_type`.
Cell word_cell(State& st, const uint8_t* s, const uint8_t* e, const uint8_t* ts, const uint8_t* te, uint8_t type,
               uint32_t flags, uint8_t bad_type) {
    // An empty name, such as the part after a lone prefix, is an error of the word's own type. A
    // non-ASCII name is checked as whole UTF-8 and reported as bad_type.
    if (s >= e) syntax_error(st, ts, te, type);
    if (flags & f_non_ascii)
        if (!utf8::valid(s, e)) syntax_error(st, ts, te, bad_type);
    // Names below 128 bytes are copied into a stack buffer with room for the terminating NUL, and
    // longer ones go through a std::string. Either way word::load_as receives a NUL-terminated
    // name.
    char small[128];
    size_t n = size_t(e - s);
    if (n < sizeof small) {
        std::memcpy(small, s, n);
        small[n] = 0;
        return word::load_as(type, small);
    }
    std::string name(reinterpret_cast<const char*>(s), n);
    return word::load_as(type, name.c_str());
}

int32_t load_word(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make) {
    const uint8_t* name = s;
    const uint8_t* name_end = e;
    uint8_t type = type_word;
    // The first byte picks the form: `:a` is a get-word, `'a` a lit-word, anything else a word.
    if (*s == ':') type = type_get_word, ++name;
    else if (*s == '\'') type = type_lit_word, ++name;
    // Only a plain word with a trailing colon becomes a set-word. Any other colon left in the name
    // is an error: `:a:` keeps type get-word, still contains `:`, and fails as a get-word, while a
    // set-word with a second colon fails as a word.
    if (flags & f_colon) {
        if (type == type_word && e - s > 1 && e[-1] == ':') type = type_set_word, --name_end;
        if (std::find(name, name_end, ':') != name_end)
            syntax_error(st, s, e, type == type_set_word ? int32_t(type_word) : int32_t(type));
    }
    // A prefix alone, such as a lone `'`, leaves an empty name.
    if (name >= name_end) syntax_error(st, s, e, type);
    if (make) {
        Cell w = word_cell(st, name, name_end, s, e, type, flags, type_word);
        push(st, w, type);
    } else if (flags & f_non_ascii) {
        if (!utf8::valid(name, name_end)) syntax_error(st, s, e, type_word);
    }
    return type;
}

// Issues and refinements: the name after their `#` or `/`.
int32_t load_prefixed(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make, uint8_t type,
                      uint8_t prefix) {
    // The token must begin with its prefix byte and carry at least one byte after it, so `#` or
    // `/` alone is an error of the type.
    if (*s != prefix || e - s < 2) syntax_error(st, s, e, type);
    if (make) {
        Cell w = word_cell(st, s + 1, e, s, e, type, flags, type);
        if (type == type_issue) w.w3 = uint32_t(-1);  // issues are never variables
        push(st, w, type);
    } else if (flags & f_non_ascii) {
        std::u32string check;
        if (!decode_text(s + 1, e, false, &check)) syntax_error(st, s, e, type);
    }
    return type;
}

// Serves quoted strings and braced strings, whose token runs from the opening to the closing
// brace. Either way the first and last bytes are delimiters and are dropped.
int32_t load_string(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make) {
    Cell c;
    if (!load_text(s + 1, e - 1, flags, true, make, type_string, &c)) syntax_error(st, s, e, type_string);
    if (make) push(st, c, type_string);
    return type_string;
}

int32_t load_char(State& st, const uint8_t* s, const uint8_t* e, bool make) {
    // After the two-byte opener, and without the closing quote, exactly one code point must remain
    // once escapes are decoded. So #"" and #"ab" fail, while #"^/" gives a line feed.
    if (e - s < 3 || s[0] != '#' || s[1] != '"') syntax_error(st, s, e, type_char);
    std::u32string text;
    if (!decode_text(s + 2, e - 1, true, &text) || text.size() != 1) syntax_error(st, s, e, type_char);
    if (make) push(st, char_type::make(text[0]), type_char);
    return type_char;
}

int32_t load_file(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make) {
    Cell c;
    // The quoted form %"..." reads its text with escapes. The bare %name form only checks that its
    // bytes decode as UTF-8 without escapes, then hands the bytes after `%` to
    // file_url::make_decoded and retypes the cell as file.
    if (s[1] == '"') {
        if (e - s < 3 || e[-1] != '"' || !load_text(s + 2, e - 1, flags, true, make, type_file, &c))
            syntax_error(st, s, e, type_file);
    } else {
        std::u32string check;
        if (!decode_text(s + 1, e, false, &check)) syntax_error(st, s, e, type_file);
        if (make) {
            c = file_url::make_decoded(reinterpret_cast<const char*>(s + 1), int32_t(e - s - 1));
            cell::set_type(&c, type_file);
        }
    }
    if (make) push(st, c, type_file);
    return type_file;
}

// Urls, emails, tags and refs: text without escapes.
int32_t load_locator(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make, uint8_t type) {
    // A locator spelled with a word prefix is reported as that word form.
    if (*s == ':') syntax_error(st, s, e, type_get_word);
    if (*s == '\'') syntax_error(st, s, e, type_lit_word);
    const uint8_t* ts = s;
    const uint8_t* te = e;
    // Tags drop their `<` and `>`, and refs their `@`; an `@` with nothing after it is an error of
    // ref.
    if (type == type_tag) ++ts, --te;
    if (type == type_ref) {
        ++ts;
        if (ts >= te) syntax_error(st, s, e, type_ref);
    }
    std::u32string check;
    if ((flags & f_non_ascii) && !decode_text(ts, te, false, &check)) syntax_error(st, s, e, type);
    if (!make) return type;
    // Validation runs even for types the runtime lacks; only making one reports it as unsupported.
    if (!datatype::is_registered(type)) unsupported(st, s, e, type);
    Cell c;
    if (type == type_url) {
        c = file_url::make_decoded(reinterpret_cast<const char*>(ts), int32_t(te - ts), true);
    } else {
        // Non-ASCII text already decoded above and ASCII needs no decoding, so the result is not
        // checked.
        load_text(ts, te, flags, false, true, type, &c);
    }
    cell::set_type(&c, type);
    push(st, c, type);
    return type;
}

// `%{...}%`, `%%{...}%%` ...: the content as it is.
int32_t load_raw_string(State& st, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make) {
    // Counts the opening `%` run, then steps over the `{`. For `%%{ab}%%` (8 bytes), content
    // starts at index 3, percents is 2 and close is 8 - 1 - 2 = 5, the closing brace, so the
    // content is `ab`.
    const uint8_t* content = s;
    while (*content == '%') ++content;
    ++content;  // the brace
    int32_t percents = int32_t(content - s - 1);
    const uint8_t* close = e - 1 - percents;  // the closing brace, as the token was extended to it
    Cell c;
    if (!load_text(content, close, flags, false, make, type_string, &c)) syntax_error(st, s, e, type_string);
    if (make) push(st, c, type_string);
    return type_string;
}

int32_t load_binary(State& st, const uint8_t* s, const uint8_t* e, bool make) {
    int32_t base = 16;
    const uint8_t* p = s;
    // With no leading `#`, the base is read from the decimal digits before it. The loop stops once
    // the base passes 64, so `999#{}` fails without overflow, and only 2, 16 and 64 are accepted.
    if (*p != '#') {
        base = 0;
        for (; p < e && is_digit(*p); ++p) {
            base = base * 10 + (*p - '0');
            if (base > 64) break;
        }
        if (p >= e || *p != '#' || (base != 2 && base != 16 && base != 64)) syntax_error(st, s, e, type_binary);
    }
    // p then sits on the first content byte, and stop on the closing brace, which is excluded.
    p += 2;  // `#{`
    const uint8_t* stop = e - 1;
    std::string bytes;
    uint32_t acc = 0;
    int32_t bits = 0;
    int32_t pad = 0;
    int32_t digits = 0;
    // Digits feed acc, a bit buffer holding `bits` pending bits. Each time eight or more are
    // pending, the top eight form the next byte and are masked off.
    for (; p < stop; ++p) {
        uint8_t b = *p;
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
        // `;` starts a comment running to the line feed, which the whitespace test then skips.
        if (b == ';') {
            while (p < stop && *p != '\n') ++p;
            continue;
        }
        uint32_t v;
        if (base == 16) {
            if (!hex_value(b, &v)) syntax_error(st, s, e, type_binary);
            acc = acc << 4 | v;
            bits += 4;
        } else if (base == 2) {
            if (b != '0' && b != '1') syntax_error(st, s, e, type_binary);
            acc = acc << 1 | uint32_t(b - '0');
            bits += 1;
        } else {
            // Base 64 counts `=` padding apart from digits, and a digit after any padding is an
            // error.
            if (b == '=') {
                ++pad;
                continue;
            }
            if (pad) syntax_error(st, s, e, type_binary);
            if (b >= 'A' && b <= 'Z') v = b - 'A';
            else if (b >= 'a' && b <= 'z') v = b - 'a' + 26;
            else if (is_digit(b)) v = b - '0' + 52;
            else if (b == '+') v = 62;
            else if (b == '/') v = 63;
            else syntax_error(st, s, e, type_binary);
            acc = acc << 6 | v;
            bits += 6;
            ++digits;
        }
        if (bits >= 8) {
            bits -= 8;
            // For `64#{QQ==}`: Q is 16, so after two digits acc is 16 << 6 | 16 = 1040 with 12
            // bits. The byte is 1040 >> 4 = 65, and acc is masked to 0 with 4 zero bits left.
            bytes += char(acc >> bits & 0xFF);
            acc &= (1u << bits) - 1;
        }
    }
    if (base == 64) {
        // Whole groups of four, the last one completed by its padding, whose
        // leftover bits are zero.
        if (digits % 4 == 1 || (digits + pad) % 4 != 0 || pad > 2 || acc != 0) syntax_error(st, s, e, type_binary);
    } else if (bits != 0) {
        // Bases 2 and 16 must end on a whole byte, so `#{ABC}` leaves 4 bits and fails.
        syntax_error(st, s, e, type_binary);
    }
    if (!make) return type_binary;
    if (!datatype::is_registered(type_binary)) unsupported(st, s, e, type_binary);
    int32_t n = int32_t(bytes.size());
    // An empty binary still gets a node with capacity for one byte.
    uint32_t node = memory::alloc_units(n < 1 ? 1 : n, 1);
    if (n > 0) std::memcpy(series::alloc_tail_bytes(node, n), bytes.data(), size_t(n));
    Cell c;
    cell::make_series(&c, type_binary, node);
    push(st, c, type_binary);
    return type_binary;
}

int32_t load_construct(State& st, const uint8_t* s, const uint8_t* e, bool make) {
    if (e - s < 3 || s[0] != '#' || s[1] != '(') syntax_error(st, s, e, code_construct);
    const uint8_t* content = s + 2;
    size_t n = size_t(e - 1 - content);
    Cell c = {type_none, 0, 0, 0};
    // The four literal names are matched caselessly first. After them come the registered datatype
    // names in id order, and the lowest matching id wins.
    if (scan::same_caseless(content, n, "true")) cell::make_logic(&c, true);
    else if (scan::same_caseless(content, n, "false")) cell::make_logic(&c, false);
    else if (scan::same_caseless(content, n, "none")) cell::make_none(&c);
    else if (scan::same_caseless(content, n, "unset")) cell::make_unset(&c);
    else {
        int32_t found = 0;
        for (int32_t id = 1; id <= datatype::max_type_id && id < max_type_slots && !found; ++id) {
            const char* name = datatype::names[id].name;
            if (!name) continue;
            size_t len = std::strlen(name);
            // A name may equal the content in length or be one byte longer. Only the first n bytes
            // are compared, caselessly, so the extra last byte of a longer name is never checked.
            if (n != len && n + 1 != len) continue;
            bool same = true;
            for (size_t i = 0; i < n && same; ++i) {
                uint8_t a = content[i];
                uint8_t b = uint8_t(name[i]);
                if (a >= 'A' && a <= 'Z') a = uint8_t(a + 32);
                if (b >= 'A' && b <= 'Z') b = uint8_t(b + 32);
                same = a == b;
            }
            if (same) found = id;
        }
        // An unknown name is a malconstruct error, not an invalid-type one.
        if (!found) syntax_error(st, s, e, code_construct);
        c = {type_datatype, uint32_t(found), 0, 0};
    }
    // The pushed type comes from the made cell: logic, none, unset or datatype.
    int32_t type = cell::type(&c);
    if (make) push(st, c, type);
    return type;
}

int32_t load_number(State& st, int kind, const uint8_t* s, const uint8_t* e, bool make) {
    // Each kind parses its token with a scanner, and any failure is a syntax error of the datatype
    // the token was shaped like. The cell is built even in check runs; it is pushed only when make
    // is set.
    Cell c = {type_none, 0, 0, 0};
    switch (kind) {
        case kind_integer: {
            int32_t n = 0;
            double d = 0;
            bool is_float = false;
            // integer_text may report the value through d with is_float set, and then the token
            // loads as a float.
            if (!integer_text(s, e, &n, &d, &is_float)) syntax_error(st, s, e, type_integer);
            if (is_float) cell::make_float(&c, d);
            else cell::make_integer(&c, n);
            break;
        }
        case kind_hex_integer: {
            // `last` is the trailing `h`, and 2 to 8 digits are accepted. So `FFh` is 255, `Fh`
            // fails, and `FFFFFFFFh` becomes -1 as an int32.
            const uint8_t* last = e - 1;
            if (last - s < 2 || last - s > 8) syntax_error(st, s, e, type_integer);
            uint32_t v = 0;
            for (const uint8_t* q = s; q < last; ++q) {
                uint32_t h = 0;
                if (!hex_value(*q, &h)) syntax_error(st, s, e, type_integer);
                v = v << 4 | h;
            }
            cell::make_integer(&c, int32_t(v));
            break;
        }
        case kind_float: {
            double d;
            if (!float_text(s, e, &d)) syntax_error(st, s, e, type_float);
            cell::make_float(&c, d);
            break;
        }
        case kind_special_float: {
            double d;
            if (!special_float(s, e, &d)) syntax_error(st, s, e, type_float);
            cell::make_float(&c, d);
            break;
        }
        case kind_percent: {
            double d;
            // The trailing `%` is left out of the parsed digits.
            if (!float_text(s, e - 1, &d, -2)) syntax_error(st, s, e, type_float);
            c.header = type_percent;
            cell::set_double(&c, d);
            break;
        }
        case kind_time: {
            double t;
            if (!time_text(s, e, &t)) syntax_error(st, s, e, type_time);
            time_type::make_at(&c, t);
            break;
        }
        case kind_tuple: {
            uint8_t parts[12];
            int32_t count = 0;
            // At most 12 parts fit the buffer, and fewer than 3 make no tuple.
            if (!tuple_parts(s, e, parts, &count) || count < 3) syntax_error(st, s, e, type_tuple);
            c = tuple_cell(parts, count);
            break;
        }
        case kind_pair: {
            // Pairs are integer only: any `.` fails, and the token splits at its first `x` or `X`.
            // So `3x4` puts 3 and 4 in the cell's last two words, while a part that integer_text
            // reports as a float fails.
            if (std::find(s, e, '.') != e) syntax_error(st, s, e, type_pair);
            const uint8_t* x = s;
            while (x < e && *x != 'x' && *x != 'X') ++x;
            int32_t a = 0, b = 0;
            double d;
            bool fa = false, fb = false;
            if (x == e || !integer_text(s, x, &a, &d, &fa) || !integer_text(x + 1, e, &b, &d, &fb) || fa || fb)
                syntax_error(st, s, e, type_pair);
            c = {type_pair, 0, uint32_t(a), uint32_t(b)};
            break;
        }
        case kind_point: {
            // `(x, y)` or `(x, y, z)`.
            double v[3];
            int32_t count = 0;
            // The scan starts after `(` and treats the closing `)` at e - 1 like a comma. A fourth
            // coordinate fails before it is written, so v never overflows.
            const uint8_t* from = s + 1;
            for (const uint8_t* q = from;; ++q) {
                if (q == e - 1 || *q == ',') {
                    if (count == 3 || !coordinate(from, q, &v[count])) syntax_error(st, s, e, type_point2d);
                    ++count;
                    if (q == e - 1) break;
                    from = q + 1;
                }
            }
            if (count < 2) syntax_error(st, s, e, type_point2d);
            uint8_t type = count == 2 ? type_point2d : type_point3d;
            c = {type, float_bits(v[0]), float_bits(v[1]), count == 3 ? float_bits(v[2]) : 0};
            break;
        }
        case kind_money: {
            MoneyParts m;
            if (!money_shape(s, e, &m)) syntax_error(st, s, e, type_money);
            // The maker refuses unknown currencies and amounts too long.
            bool registered = datatype::is_registered(type_money);
            if (registered && !money_type::make_from_lexer(m.negative, m.currency, m.digits.data(),
                                                           int32_t(m.digits.size()), m.integral, &c))
                syntax_error(st, s, e, type_money);
            // Check runs return here because c may still be none when the type is not registered,
            // and cell::type would not name money.
            if (!make) return type_money;
            if (!registered) unsupported(st, s, e, type_money);
            break;
        }
        case kind_date: {
            DateFields f;
            bool registered = datatype::is_registered(type_date);
            if (!date_text(s, e, &f) || (registered && !date_type::make_from_literal(f, &c)))
                syntax_error(st, s, e, type_date);
            // As with money: c is made only when date is registered, so check runs return the type
            // directly.
            if (!make) return type_date;
            if (!registered) unsupported(st, s, e, type_date);
            break;
        }
        default:
            // A kind with no number form here is reported as a bad character.
            syntax_error(st, s, e, code_bad_char);
    }
    int32_t type = cell::type(&c);
    if (make) {
        // A number whose datatype the runtime lacks passes a check run and fails only when made.
        if (!datatype::is_registered(uint8_t(type))) unsupported(st, s, e, type);
        push(st, c, type);
    }
    return type;
}

}  // namespace

// Dispatches a token by the kind the automaton ended in. Every non-number kind has its own case,
// so the default receives the numeric kinds and anything else, which load_number rejects as a bad
// character.
int32_t load_value(State& st, int kind, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make) {
    switch (kind) {
        case kind_string: return load_string(st, s, e, flags, make);
        case kind_word: return load_word(st, s, e, flags, make);
        case kind_issue: return load_prefixed(st, s, e, flags, make, type_issue, '#');
        case kind_refinement: return load_prefixed(st, s, e, flags, make, type_refinement, '/');
        case kind_char: return load_char(st, s, e, make);
        case kind_file: return load_file(st, s, e, flags, make);
        case kind_binary: return load_binary(st, s, e, make);
        case kind_construct: return load_construct(st, s, e, make);
        case kind_tag: return load_locator(st, s, e, flags, make, type_tag);
        case kind_url: return load_locator(st, s, e, flags, make, type_url);
        case kind_email: return load_locator(st, s, e, flags, make, type_email);
        case kind_ref: return load_locator(st, s, e, flags, make, type_ref);
        case kind_raw_string: return load_raw_string(st, s, e, flags, make);
        default: return load_number(st, kind, s, e, make);
    }
}

}  // namespace vum::lexer
