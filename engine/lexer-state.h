// What the lexer's scanner and its value builders share: the automaton's
// states, a run's state, the flags a token collects while it is scanned, and
// the few entries each side calls in the other. Only engine/lexer.cpp and engine/lexer-values.cpp
// include this.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/lexer.h"
#include "memory/cell.h"

namespace vum::lexer {

// Flags a token accumulates over its bytes, so a loader knows without
// looking what kinds of bytes it holds.
enum : uint32_t {
    f_continuation = 0x00010000,  // a byte 80-BF, which decodes only after a lead byte
    f_greater = 0x00080000,
    f_percent = 0x00040000,
    f_less = 0x00100000,
    f_sign = 0x00200000,
    f_end = 0x00400000,
    f_hash = 0x00800000,
    f_exponent = 0x01000000,
    f_apostrophe = 0x02000000,
    f_colon = 0x04000000,
    f_comma = 0x08000000,
    f_dot = 0x10000000,
    f_caret = 0x20000000,
    f_utf8 = 0x40000000,    // a 2- or 3-byte sequence
    f_utf8_4 = 0x80000000,  // a 4-byte sequence
    f_non_ascii = f_utf8 | f_utf8_4 | f_continuation,
};

// The states of the lexer's automaton, each named for what it is scanning.
// A run starts a token in s_start, or in s_braced_string, s_point or
// s_path_element when the token before left it inside one of those. The
// order is the automaton's row order and nothing else depends on it.
enum : uint8_t {
    s_start,                  // between tokens: whitespace is skipped here
    s_comment,                // `;` to the end of the line
    s_quoted_string,          // `"...`
    s_quoted_string_escape,   // after `^` in a quoted string
    s_braced_string,          // `{...`, at any depth of braces
    s_braced_string_escape,   // after `^` in a braced string
    s_percent,                // `%`: a file, a raw string or the word `%`
    s_file,                   // `%name`
    s_quoted_file,            // `%"..."`
    s_percents,               // `%%...`: a raw string's opening or a word
    s_raw_string,             // `%{...`
    s_raw_string_braces,      // `}` inside a raw string: maybe its end
    s_raw_string_percents,    // `}%` inside a raw string: its end if the `%`s match
    s_slash,                  // `/`: a refinement or the word `/`
    s_refinement,             // `/name`
    s_slashes,                // `//...`: a word
    s_hash,                   // `#`: an issue, char, binary, map or construct
    s_binary,                 // `#{...`
    s_binary_comment,         // `;` to the end of the line inside a binary
    s_char,                   // `#"...`
    s_char_escape,            // after `^` in a char
    s_construct,              // `#(...`
    s_issue,                  // `#name`
    s_integer,                // digits: an integer or the start of any number-like token
    s_integer_dot,            // digits and `.`
    s_fraction,               // the digits after a number's `.`
    s_exponent,               // after a float's `e`
    s_integer_E,              // digits and `E`: an exponent or hex digits
    s_special_float,          // `1.#`: `1.#INF`, `1.#NaN`
    s_tuple,                  // the second `.` on: a tuple
    s_date,                   // digits and `-`, `/` or `T`
    s_time_colon,             // digits and `:`
    s_time,                   // a time's digits after its first `:`
    s_pair_x,                 // a number and `x`
    s_pair,                   // a pair's second number
    s_point,                  // `(x, y)` read as one token
    s_money_sign,             // `$` (or a sign and `$`)
    s_money,                  // money's digits
    s_money_fraction,         // money's digits after its `.`
    s_hex_digits,             // digits then hex letters: `0FF`, before its `h`
    s_hex_or_word,            // an uppercase hex letter first: `FFh` or a word
    s_hex_h_or_word,          // after the `h` of `FFh`: hex if it ends here
    s_hex_h,                  // after the `h` of `12h`: the token must end
    s_less,                   // `<`: a tag or a word of `<`s
    s_tag,                    // `<...`
    s_tag_double_quoted,      // `"..."` inside a tag
    s_tag_single_quoted,      // `'...'` inside a tag
    s_sign,                   // `+` or `-`: a number, money or a word
    s_lit_sign,               // `'` or `:` and a sign: a word
    s_dot,                    // `.`: a float `.5` or a word
    s_dot_fraction,           // the digits of a float that starts with `.`
    s_lit_or_get,             // `'` or `:` at a token's start
    s_word,                   // a word
    s_word_colon,             // a word and `:`: a set-word or a url
    s_percent_word,           // `%:` or `'%`: a word of `%`s
    s_url,                    // the rest of a url after its `:`
    s_email,                  // after an `@` that follows a name
    s_ref,                    // `@name`
    s_equal,                  // `=`: a word
    s_path_element,           // after a path's `/`
    s_path_integer,           // digits in a path
    s_path_lit_or_get,        // `'` or `:` in a path
    s_path_word,              // a word in a path
    s_path_hash,              // `#` in a path
    s_path_sign,              // `+` or `-` in a path
    state_count
};

// Error codes below 0 name no datatype.
enum : int32_t { code_bad_char = -1, code_construct = -2, code_missing = -3, code_open_at_end = -4 };

// ---- Lexer state ----

struct Open {
    uint8_t type;         // block, paren, map, point or one of the path kinds
    bool new_line;
    bool point;           // a paren that met a comma
    int32_t commas;
    int32_t base;         // first cell of this level
    const uint8_t* at;    // the opener, for reports
};

struct Stop {};    // ends a run quietly (scan modes, refused error events)
struct Resume {};  // a watcher moved the input after an error: go on from there

struct State {
    State* link = nullptr;
    std::vector<Cell> cells;
    std::vector<Open> opens;
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* pos = nullptr;
    int32_t breaks = 0;            // line feeds before the current token
    uint8_t next_state = s_start;
    const uint8_t* point_start = nullptr;  // a point token started at this paren
    // The braced string being scanned.
    int32_t brace_depth = 0;
    const uint8_t* brace_start = nullptr;
    uint32_t brace_flags = 0;
    int32_t brace_breaks = 0;
    bool binary = false;
    bool load = true;              // values are made (not a scan or prescan run)
    bool prescan = false;
    bool one = false;
    const Watch* watch = nullptr;
    int32_t last_type = 0;
    bool failed = false;
    // Cursors for out-of-order questions: the line and the character offset
    // of a byte position, counted from the last position asked about.
    const uint8_t* line_pos = nullptr;
    int32_t line_no = 1;
    const uint8_t* char_pos = nullptr;
    int32_t char_no = 0;
    // Where a watcher moved the input to during the last event, or null.
    const uint8_t* moved = nullptr;
    size_t base = 0;     // the run's first cell
    bool done = false;   // the run has what it came for
    int32_t jumps = 0;   // how often a watcher moved the input
    const Cell* into = nullptr;  // the block a load run appends to, or null
};

// The single exit for every syntax error. `start`/`end` delimit the token;
// `code` is a datatype id or one of the codes above; `keep_type` keeps a
// datatype named even inside a path (a token whose datatype is missing).
[[noreturn]] void syntax_error(State& st, const uint8_t* start, const uint8_t* end, int32_t code,
                               const char* expected = nullptr, bool keep_type = false, int32_t report_type = 0);
// A token whose datatype the runtime does not have yet.
[[noreturn]] void unsupported(State& st, const uint8_t* s, const uint8_t* e, int32_t type);
// Pushes a made value, with the new-line flag when line breaks preceded
// its token.
void push(State& st, const Cell& value, int32_t type);

// Validates the token [s, e) of the kind and returns the type it loads as;
// with `make` it also pushes the value.
int32_t load_value(State& st, int kind, const uint8_t* s, const uint8_t* e, uint32_t flags, bool make);

}  // namespace vum::lexer
