/*
 * Turns UTF-8 or binary source into values with a table-driven automaton: a compile-time byte
 * table gives each byte a class and flags, and a compile-time transition table maps each state and
 * class to a next state or a final kind. step() runs it over one token at a time, hands value
 * tokens to load_value and handles structure itself. Open levels sit on a stack, and their cells
 * wait on State::cells until a close collects them into a block, paren, path, map or point. A
 * watcher can be told of prescan, scan, load, open, close and error events; it may refuse a value
 * or move the input, and a move unwinds through jumped() or a Resume exception back to a fresh
 * token. run_utf8 drives the loop for load, scan and prescan runs, and transcode, load_utf8 and
 * the services built on it are the entries.
 */
#include "engine/lexer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "base/system-throw.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/number-scanners.h"
#include "datatypes/path.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "engine/lexer-state.h"
#include "memory/collector.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "platform/utf8.h"

namespace vum::lexer {

namespace {

using scan::float_bits;
using scan::is_digit;

// ---- Character classes ----

enum Class : uint8_t {
    // Letters that begin numeric forms (`x`, `T`, `h`, `e`, `E` and the other hex letters) get
    // classes of their own, so numbers, hexes, dates and pairs can branch on them.
    c_space, c_lf, c_digit, c_zero, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
    c_open_brace, c_close_brace, c_quote, c_hash, c_apostrophe, c_colon, c_x, c_T, c_h, c_e, c_E,
    c_lo_hex, c_up_hex, c_slash, c_backslash, c_equal, c_semicolon, c_at, c_dollar, c_less, c_greater,
    c_percent, c_comma, c_dot, c_plus, c_minus, c_caret, c_ctl, c_cont, c_other, c_bad, c_end,
    class_count
};
// Pins the class count, so adding or removing a class is caught at compile time.
static_assert(class_count == 40);

// Each byte: its class in the low byte, its flags above.
struct ByteTable {
    // The low byte holds the Class, and the bits above it hold the f_ flags that step ORs into a
    // token's flags.
    uint32_t entry[256];
    constexpr void set(int b, Class c, uint32_t flags = 0) { entry[b] = c | flags; }
    constexpr ByteTable() : entry{} {
        // Every byte starts as c_other; controls, delimiters and the UTF-8 ranges are then
        // overridden.
        for (int b = 0; b < 256; ++b) set(b, c_other);
        set(0, c_end, f_end);
        // Byte 0 was set to c_end before this loop, which starts at 1, so a NUL ends the token and
        // the input just as the real end does. Tab, CR and LF are then taken out of the control
        // class below.
        for (int b = 1; b < 0x20; ++b) set(b, c_ctl);
        set('\t', c_space);
        set('\r', c_space);
        set(' ', c_space);
        set('\n', c_lf);
        for (int b = '1'; b <= '9'; ++b) set(b, c_digit);
        set('0', c_zero);
        set('[', c_open_bracket);
        set(']', c_close_bracket);
        set('(', c_open_paren);
        set(')', c_close_paren);
        set('{', c_open_brace);
        set('}', c_close_brace);
        set('"', c_quote);
        set('#', c_hash, f_hash);
        set('\'', c_apostrophe, f_apostrophe);
        set(':', c_colon, f_colon);
        set('x', c_x);
        set('X', c_x);
        set('T', c_T);
        set('h', c_h);
        set('e', c_e, f_exponent);
        set('E', c_E, f_exponent);
        for (char c : {'a', 'b', 'c', 'd', 'f'}) set(c, c_lo_hex);
        for (char c : {'A', 'B', 'C', 'D', 'F'}) set(c, c_up_hex);
        set('/', c_slash);
        set('\\', c_backslash);
        set('=', c_equal);
        set(';', c_semicolon);
        set('@', c_at);
        set('$', c_dollar);
        set('<', c_less, f_less);
        set('>', c_greater, f_greater);
        set('%', c_percent, f_percent);
        set(',', c_comma, f_comma);
        set('.', c_dot, f_dot);
        set('+', c_plus, f_sign);
        set('-', c_minus, f_sign);
        set('^', c_caret, f_caret);
        set(0x7F, c_cont);
        // Continuation bytes and 0x7F share c_cont, but only continuation bytes carry
        // f_continuation. Lead bytes 0xC2..0xEF and 0xF0..0xF7 are c_other with a width flag,
        // while 0xC0, 0xC1 and 0xF8..0xFF, which never lead a valid UTF-8 sequence, are c_bad.
        for (int b = 0x80; b <= 0xBF; ++b) set(b, c_cont, f_continuation);
        for (int b = 0xC2; b <= 0xEF; ++b) set(b, c_other, f_utf8);
        for (int b = 0xF0; b <= 0xF7; ++b) set(b, c_other, f_utf8_4);
        set(0xC0, c_bad);
        set(0xC1, c_bad);
        for (int b = 0xF8; b <= 0xFF; ++b) set(b, c_bad);
    }
};
// Built at compile time, so lookups need no start-up work.
constexpr ByteTable bytes_table;

// ---- The automaton ----

// Final states: first_final + kind, so one byte holds a state or a kind.
constexpr uint8_t first_final = 66;
// States take 0..state_count-1 and finals take first_final onward, so one comparison with
// first_final tells them apart.
static_assert(state_count < first_final && first_final + kind_count <= 256);
// Named finals for the transition rules; step recovers the kind by subtracting first_final.
enum Final : uint8_t {
    k_end_of_input = first_final + kind_end, k_error = first_final + kind_error,
    k_open_block = first_final + kind_open_block, k_close_block = first_final + kind_close_block,
    k_open_paren = first_final + kind_open_paren, k_close_paren = first_final + kind_close_paren,
    k_open_brace = first_final + kind_open_brace, k_close_brace = first_final + kind_close_brace,
    k_open_map = first_final + kind_open_map, k_path_head = first_final + kind_path_head,
    k_construct = first_final + kind_construct, k_comment = first_final + kind_comment,
    k_comma = first_final + kind_comma, k_string = first_final + kind_string, k_word = first_final + kind_word,
    k_issue = first_final + kind_issue, k_integer = first_final + kind_integer,
    k_refinement = first_final + kind_refinement, k_char = first_final + kind_char,
    k_file = first_final + kind_file, k_binary = first_final + kind_binary, k_percent = first_final + kind_percent,
    k_float = first_final + kind_float, k_special_float = first_final + kind_special_float,
    k_tuple = first_final + kind_tuple, k_date = first_final + kind_date, k_pair = first_final + kind_pair,
    k_point = first_final + kind_point, k_time = first_final + kind_time, k_money = first_final + kind_money,
    k_tag = first_final + kind_tag, k_url = first_final + kind_url, k_email = first_final + kind_email,
    k_hex = first_final + kind_hex_integer, k_raw = first_final + kind_raw_string, k_ref = first_final + kind_ref,
};

// One transition for a set of classes; target is either a state or a Final.
struct Rule {
    std::initializer_list<Class> classes;
    uint8_t target;
};

struct Automaton {
    uint8_t next[state_count][class_count];
    // Fills a row with the default target, then applies the rules in order, so a class named in
    // two rules takes the later target.
    constexpr void state(int s, uint8_t others, std::initializer_list<Rule> rules) {
        for (int c = 0; c < class_count; ++c) next[s][c] = others;
        for (const Rule& r : rules)
            for (Class c : r.classes) next[s][c] = r.target;
    }
    constexpr Automaton() : next{} {
        // Classes that end most tokens, spelled out per state below as the
        // grammar lists them: the lists differ in small ways that matter.
        state(s_start, s_word, {{{c_space, c_lf, c_ctl}, s_start}, {{c_digit, c_zero}, s_integer},
                                {{c_open_bracket}, k_open_block}, {{c_close_bracket}, k_close_block},
                                {{c_open_paren}, k_open_paren}, {{c_close_paren}, k_close_paren},
                                {{c_open_brace}, k_open_brace}, {{c_close_brace, c_backslash, c_cont, c_bad}, k_error},
                                {{c_quote}, s_quoted_string}, {{c_hash}, s_hash},
                                {{c_apostrophe, c_colon}, s_lit_or_get}, {{c_E, c_up_hex}, s_hex_or_word},
                                {{c_slash}, s_slash}, {{c_less}, s_less}, {{c_equal}, s_equal},
                                {{c_percent}, s_percent}, {{c_comma}, k_comma}, {{c_semicolon}, s_comment},
                                {{c_at}, s_ref}, {{c_dot}, s_dot}, {{c_dollar}, s_money_sign},
                                {{c_plus, c_minus}, s_sign}, {{c_end}, k_end_of_input}});
        // A comment runs up to the line feed, which is left for the next token, so it still counts
        // as a line break.
        state(s_comment, s_comment, {{{c_lf, c_end}, k_comment}, {{c_bad}, k_error}});
        // A quoted string may not cross a line feed. `^` moves to an escape state so that an
        // escaped quote does not close the string.
        state(s_quoted_string, s_quoted_string, {{{c_lf, c_bad, c_end}, k_error}, {{c_quote}, k_string},
                                                 {{c_caret}, s_quoted_string_escape}});
        state(s_quoted_string_escape, s_quoted_string, {{{c_bad, c_end}, k_error}});
        // Inside braces, each `{` or `}` ends a token of its own so step can track the nesting
        // depth; step re-enters this state through next_state for the bytes between.
        state(s_braced_string, s_braced_string, {{{c_open_brace}, k_open_brace}, {{c_close_brace}, k_close_brace},
                                                 {{c_caret}, s_braced_string_escape}, {{c_bad, c_end}, k_error}});
        state(s_braced_string_escape, s_braced_string, {{{c_bad, c_end}, k_error}});
        // `%` followed by a delimiter is the word `%`. `%{` starts a raw string, `%"` a quoted
        // file, `%%` more percents, and anything else a file.
        state(s_percent, s_file, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                    c_close_brace, c_semicolon, c_at, c_ctl, c_end}, k_word},
                                  {{c_open_brace}, s_raw_string}, {{c_quote}, s_quoted_file},
                                  {{c_colon}, s_percent_word}, {{c_percent}, s_percents}, {{c_bad}, k_error}});
        state(s_file, s_file, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                 c_open_brace, c_close_brace, c_colon, c_semicolon, c_at, c_end}, k_file},
                               {{c_quote, c_bad}, k_error}});
        state(s_quoted_file, s_quoted_file, {{{c_lf, c_bad, c_end}, k_error}, {{c_quote}, k_file}});
        state(s_percents, s_file, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                     c_close_brace, c_quote, c_backslash, c_semicolon, c_ctl, c_end}, k_word},
                                   {{c_open_brace}, s_raw_string}, {{c_percent}, s_percents}, {{c_bad}, k_error}});
        // A raw string stays in these states until `}` and `%` are followed by a delimiter;
        // raw_string_end then settles where it really ends.
        state(s_raw_string, s_raw_string, {{{c_close_brace}, s_raw_string_braces}, {{c_bad, c_end}, k_error}});
        state(s_raw_string_braces, s_raw_string, {{{c_close_brace}, s_raw_string_braces},
                                                  {{c_percent}, s_raw_string_percents}, {{c_bad, c_end}, k_error}});
        state(s_raw_string_percents, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren,
                                                 c_close_paren, c_open_brace, c_quote, c_less, c_semicolon, c_ctl,
                                                 c_end}, k_raw},
                                               {{c_percent}, s_raw_string_percents}});
        // `/` alone and runs such as `//` are words, `/:` leads to a set-word or url, and `/name`
        // is a refinement.
        state(s_slash, s_refinement, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                        c_open_brace, c_close_brace, c_quote, c_hash, c_semicolon, c_at, c_ctl,
                                        c_end}, k_word},
                                      {{c_colon}, s_word_colon}, {{c_slash}, s_slashes}, {{c_comma, c_bad}, k_error}});
        state(s_refinement, s_refinement, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren,
                                             c_close_paren, c_open_brace, c_close_brace, c_quote, c_slash, c_semicolon,
                                             c_at, c_ctl, c_end}, k_refinement},
                                           {{c_colon, c_comma, c_bad}, k_error}});
        state(s_slashes, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                    c_open_brace, c_close_brace, c_quote, c_hash, c_semicolon, c_at, c_ctl,
                                    c_end}, k_word},
                                  {{c_slash}, s_slashes}, {{c_percent, c_comma, c_dollar, c_bad}, k_error}});
        // `#[` opens a map, `#(` a construct, `#{` a binary and `#"` a char; other bytes make an
        // issue.
        state(s_hash, s_issue, {{{c_space, c_lf, c_close_bracket, c_close_paren, c_close_brace, c_colon, c_less,
                                  c_greater, c_comma, c_bad}, k_error},
                                {{c_open_bracket}, k_open_map}, {{c_open_paren}, s_construct},
                                {{c_open_brace}, s_binary}, {{c_quote}, s_char},
                                {{c_semicolon, c_at, c_ctl, c_end}, k_issue}});
        // Binary content admits only a limited set of classes here; load_binary checks each digit
        // against the base.
        state(s_binary, k_error, {{{c_space, c_lf, c_digit, c_zero, c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex,
                                    c_slash, c_equal, c_plus, c_other}, s_binary},
                                  {{c_close_brace}, k_binary}, {{c_semicolon}, s_binary_comment}});
        state(s_binary_comment, s_binary_comment, {{{c_lf}, s_binary}, {{c_bad, c_end}, k_error}});
        state(s_char, s_char, {{{c_quote}, k_char}, {{c_caret}, s_char_escape}, {{c_bad, c_end}, k_error}});
        state(s_char_escape, s_char, {{{c_bad, c_end}, k_error}});
        state(s_construct, s_construct, {{{c_close_paren}, k_construct}, {{c_bad, c_end}, k_error}});
        state(s_issue, s_issue, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                   c_open_brace, c_close_brace, c_quote, c_semicolon, c_at, c_ctl, c_end}, k_issue},
                                 {{c_colon, c_slash, c_bad}, k_error}});
        // After leading digits, the next byte picks the form: `#` a based binary such as
        // `2#{...}`, `:` a time, `x` a pair, `T`, `/` or `-` a date, `h` a hex integer, `e` an
        // exponent, `E` an exponent or hex, `%` a percent, `@` an email, and `.` a float or tuple.
        state(s_integer, k_integer, {{{c_digit, c_zero, c_apostrophe}, s_integer}, {{c_hash}, s_hash},
                                     {{c_colon}, s_time_colon}, {{c_x}, s_pair_x}, {{c_T, c_slash, c_minus}, s_date},
                                     {{c_h}, s_hex_h}, {{c_e}, s_exponent}, {{c_E}, s_integer_E},
                                     {{c_lo_hex, c_backslash, c_greater, c_equal, c_dollar, c_plus, c_caret, c_cont,
                                       c_other, c_bad}, k_error},
                                     {{c_up_hex}, s_hex_digits}, {{c_percent}, k_percent}, {{c_at}, s_email},
                                     {{c_dot}, s_integer_dot}});
        // `1.` followed by a delimiter is a float, digits continue the fraction, and `#` leads to
        // a special float. A second `.` right away is an error that state_error_type names as
        // tuple.
        state(s_integer_dot, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                         c_open_brace, c_close_brace, c_quote, c_slash, c_less, c_comma, c_semicolon,
                                         c_ctl, c_end}, k_float},
                                       {{c_digit, c_zero, c_apostrophe}, s_fraction}, {{c_hash}, s_special_float},
                                       {{c_x}, s_pair_x}, {{c_e, c_E}, s_exponent}, {{c_percent}, k_percent}});
        state(s_fraction, k_float, {{{c_digit, c_zero, c_apostrophe}, s_fraction},
                                    {{c_hash, c_T, c_h, c_lo_hex, c_up_hex, c_backslash, c_greater, c_equal, c_dollar,
                                      c_plus, c_minus, c_caret, c_cont, c_other, c_bad}, k_error},
                                    {{c_x}, s_pair_x}, {{c_e, c_E}, s_exponent}, {{c_percent}, k_percent},
                                    {{c_at}, s_email}, {{c_dot}, s_tuple}});
        state(s_exponent, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                      c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_less, c_comma,
                                      c_semicolon, c_ctl, c_end}, k_float},
                                    {{c_digit, c_zero, c_plus, c_minus}, s_exponent}, {{c_percent}, k_percent},
                                    {{c_at}, s_email}});
        // `1E5` reads as an exponent, but an upper hex letter moves to s_hex_or_word, where a
        // final `h` can still make a hex integer.
        state(s_integer_E, k_float, {{{c_digit, c_zero}, s_integer_E},
                                     {{c_hash, c_apostrophe, c_x, c_T, c_e, c_lo_hex, c_backslash, c_greater, c_equal,
                                       c_semicolon, c_dollar, c_caret, c_cont, c_other, c_bad}, k_error},
                                     {{c_h}, s_hex_h}, {{c_E, c_up_hex}, s_hex_or_word}, {{c_percent}, k_percent},
                                     {{c_at}, s_email}, {{c_dot}, s_tuple}, {{c_plus, c_minus}, s_exponent}});
        state(s_special_float, k_special_float, {{{c_digit}, k_float},
                                                 {{c_hash, c_apostrophe, c_colon, c_percent, c_at, c_dollar, c_caret,
                                                   c_bad}, k_error},
                                                 {{c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_greater, c_equal,
                                                   c_dot, c_plus, c_minus, c_cont, c_other}, s_special_float}});
        state(s_tuple, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                   c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_less, c_semicolon, c_ctl,
                                   c_end}, k_tuple},
                                 {{c_digit, c_zero, c_dot}, s_tuple}});
        // A date takes most bytes, letters and signs included, up to a delimiter, and date_text
        // sorts out the fields.
        state(s_date, s_date, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                 c_open_brace, c_close_brace, c_quote, c_less, c_semicolon, c_dollar, c_ctl,
                                 c_end}, k_date},
                               {{c_percent, c_comma, c_at, c_caret, c_cont, c_bad}, k_error}});
        state(s_time_colon, k_error, {{{c_digit, c_zero}, s_time}});
        state(s_time, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                  c_open_brace, c_close_brace, c_quote, c_slash, c_less, c_semicolon, c_ctl,
                                  c_end}, k_time},
                                {{c_digit, c_zero, c_colon, c_dot}, s_time}});
        state(s_pair_x, k_error, {{{c_digit, c_zero, c_plus, c_minus}, s_pair}, {{c_at}, s_email}});
        state(s_pair, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                  c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_less, c_semicolon, c_ctl,
                                  c_end}, k_pair},
                                {{c_digit, c_zero, c_e, c_E, c_dot}, s_pair}, {{c_at}, s_email}});
        // Reached only through step's point lookahead: the whole `(x, y)` is one token that ends
        // with its consumed `)`, and load_number parses it.
        state(s_point, k_error, {{{c_space, c_digit, c_zero, c_close_bracket, c_hash, c_e, c_E, c_lo_hex, c_up_hex,
                                   c_comma, c_dot, c_plus, c_minus, c_other}, s_point},
                                 {{c_close_paren}, k_point}});
        state(s_money_sign, k_error, {{{c_digit, c_zero}, s_money}});
        state(s_money, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                   c_open_brace, c_close_brace, c_quote, c_hash, c_colon, c_slash, c_less, c_semicolon,
                                   c_ctl, c_end}, k_money},
                                 {{c_digit, c_zero, c_apostrophe}, s_money}, {{c_dot}, s_money_fraction}});
        state(s_money_fraction, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                            c_open_brace, c_close_brace, c_quote, c_hash, c_colon, c_slash, c_less,
                                            c_semicolon, c_ctl, c_end}, k_money},
                                          {{c_digit, c_zero, c_apostrophe}, s_money_fraction}});
        // Upper hex digits after a digit must end in `h` or lead to an email, so `1F` alone is an
        // integer error.
        state(s_hex_digits, k_error, {{{c_digit, c_zero, c_E, c_up_hex}, s_hex_digits}, {{c_h}, s_hex_h_or_word},
                                      {{c_at}, s_email}});
        // A token that starts with `E` or an upper hex letter stays here while it has hex digits.
        // An `h` may make it a hex integer, and other letters make it a plain word.
        state(s_hex_or_word, k_word, {{{c_digit, c_zero, c_E, c_up_hex}, s_hex_or_word},
                                      {{c_apostrophe, c_x, c_T, c_e, c_lo_hex, c_less, c_greater, c_equal, c_dot,
                                        c_plus, c_minus, c_caret, c_cont, c_other}, s_word},
                                      {{c_colon}, s_word_colon}, {{c_h}, s_hex_h_or_word}, {{c_slash}, k_path_head},
                                      {{c_percent, c_comma, c_bad}, k_error}, {{c_at}, s_email},
                                      {{c_dollar}, s_money}});
        // After `h`, a delimiter gives a hex integer such as `FFh`, and further letters turn the
        // token back into a word.
        state(s_hex_h_or_word, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                          c_open_brace, c_close_brace, c_quote, c_backslash, c_semicolon, c_ctl,
                                          c_end}, k_hex},
                                        {{c_hash, c_percent, c_comma, c_bad}, k_error}, {{c_colon}, s_word_colon},
                                        {{c_slash}, k_path_head}, {{c_at}, s_email}, {{c_dollar}, s_money}});
        state(s_hex_h, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                   c_open_brace, c_close_brace, c_quote, c_backslash, c_less, c_semicolon, c_ctl,
                                   c_end}, k_hex},
                                 {{c_slash}, k_path_head}, {{c_at}, s_email}, {{c_dollar}, s_money}});
        // `<` followed by a delimiter is the word `<`. `<<`, `<=`, `<>` and `<-` stay words and
        // `<:` leads to a set-word; anything else begins a tag, whose quoted parts may contain
        // `>`.
        state(s_less, s_tag, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                c_open_brace, c_close_brace, c_quote, c_semicolon, c_ctl, c_end}, k_word},
                              {{c_apostrophe}, s_tag_single_quoted}, {{c_colon}, s_word_colon}, {{c_less}, s_less},
                              {{c_greater, c_equal, c_minus}, s_word}, {{c_bad}, k_error}});
        state(s_tag, s_tag, {{{c_quote}, s_tag_double_quoted}, {{c_apostrophe}, s_tag_single_quoted},
                             {{c_greater}, k_tag}, {{c_bad, c_end}, k_error}});
        state(s_tag_double_quoted, s_tag_double_quoted, {{{c_quote}, s_tag}, {{c_bad, c_end}, k_error}});
        state(s_tag_single_quoted, s_tag_single_quoted, {{{c_apostrophe}, s_tag}, {{c_bad, c_end}, k_error}});
        // `+` and `-` alone are words; a digit makes a signed number, `$` signed money, and `.`
        // one of the dot forms.
        state(s_sign, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                 c_open_brace, c_close_brace, c_quote, c_hash, c_backslash, c_semicolon, c_ctl,
                                 c_end}, k_word},
                               {{c_digit, c_zero}, s_integer}, {{c_apostrophe, c_percent, c_caret, c_bad}, k_error},
                               {{c_slash}, k_path_head}, {{c_dot}, s_dot}, {{c_dollar}, s_money}});
        state(s_lit_sign, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                     c_open_brace, c_close_brace, c_quote, c_hash, c_backslash, c_semicolon, c_ctl,
                                     c_end}, k_word},
                                   {{c_apostrophe, c_percent, c_dollar, c_caret, c_bad}, k_error},
                                   {{c_slash}, k_path_head}});
        // `.5` continues as a fraction, while `.` alone is a word.
        state(s_dot, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                c_open_brace, c_close_brace, c_quote, c_hash, c_backslash, c_semicolon, c_ctl,
                                c_end}, k_word},
                              {{c_digit, c_zero, c_plus, c_minus}, s_dot_fraction}, {{c_colon}, s_word_colon},
                              {{c_slash}, k_path_head}, {{c_percent, c_comma, c_dollar, c_bad}, k_error},
                              {{c_at}, s_email}});
        state(s_dot_fraction, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                          c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_less, c_ctl,
                                          c_end}, k_float},
                                        {{c_digit, c_zero, c_e, c_E, c_plus, c_minus}, s_dot_fraction},
                                        {{c_x}, s_pair_x}, {{c_percent}, k_percent}, {{c_at}, s_email}});
        // After `'` or `:` a word form must follow. Digits, quotes and delimiters are errors,
        // which state_error_type names from the first byte.
        state(s_lit_or_get, k_error, {{{c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_greater, c_dot, c_caret, c_cont,
                                        c_other}, s_word},
                                      {{c_slash}, s_slash}, {{c_less}, s_less}, {{c_equal}, s_equal},
                                      {{c_percent}, s_percent_word}, {{c_plus, c_minus}, s_lit_sign}});
        state(s_word, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                 c_open_brace, c_close_brace, c_quote, c_hash, c_backslash, c_less, c_semicolon, c_ctl,
                                 c_end}, k_word},
                               {{c_colon}, s_word_colon}, {{c_slash}, k_path_head},
                               {{c_percent, c_comma, c_bad}, k_error}, {{c_at}, s_email}, {{c_dollar}, s_money_sign}});
        state(s_word_colon, s_url, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                      c_open_brace, c_close_brace, c_quote, c_backslash, c_semicolon, c_ctl,
                                      c_end}, k_word},
                                    {{c_less, c_bad}, k_error}});
        state(s_percent_word, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                          c_open_brace, c_close_brace, c_backslash, c_semicolon, c_ctl, c_end}, k_word},
                                        {{c_percent}, s_percent_word}});
        state(s_url, s_url, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                               c_open_brace, c_close_brace, c_quote, c_backslash, c_less, c_semicolon, c_ctl,
                               c_end}, k_url},
                             {{c_greater, c_caret, c_bad}, k_error}});
        state(s_email, k_email, {{{c_digit, c_zero, c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_percent, c_dot,
                                   c_plus, c_minus, c_cont, c_other}, s_email},
                                 {{c_hash, c_apostrophe, c_colon, c_greater, c_equal, c_comma, c_at, c_dollar, c_caret,
                                   c_bad}, k_error}});
        state(s_ref, s_ref, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                               c_open_brace, c_close_brace, c_quote, c_less, c_semicolon, c_ctl, c_end}, k_ref},
                             {{c_hash, c_apostrophe, c_backslash, c_greater, c_equal, c_comma, c_at, c_dollar, c_caret,
                               c_bad}, k_error}});
        // `=:` is the set-word of `=`, as `==:` and `<=:` are of theirs.
        state(s_equal, s_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                  c_open_brace, c_close_brace, c_quote, c_backslash, c_semicolon, c_ctl,
                                  c_end}, k_word},
                                {{c_colon}, s_word_colon},
                                {{c_hash, c_percent, c_comma, c_at, c_dollar, c_bad}, k_error},
                                {{c_slash}, k_path_head}});
        // After a `/` inside a path, only a value may follow; a delimiter here is an error.
        state(s_path_element, k_error, {{{c_digit, c_zero}, s_path_integer}, {{c_open_paren}, k_open_paren},
                                        {{c_close_paren}, k_close_paren}, {{c_quote}, s_quoted_string},
                                        {{c_hash}, s_path_hash}, {{c_apostrophe, c_colon}, s_path_lit_or_get},
                                        {{c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_greater, c_equal, c_dot,
                                          c_cont, c_other}, s_path_word},
                                        {{c_less}, s_less}, {{c_at}, s_ref}, {{c_dollar}, s_money_sign},
                                        {{c_plus, c_minus}, s_path_sign}});
        state(s_path_integer, k_error, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                          c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_less, c_semicolon,
                                          c_ctl, c_end}, k_integer},
                                        {{c_digit, c_zero, c_apostrophe}, s_path_integer}, {{c_x}, s_pair_x},
                                        {{c_e, c_E}, s_exponent}, {{c_percent}, k_percent}, {{c_at}, s_email},
                                        {{c_dot}, s_integer_dot}});
        state(s_path_lit_or_get, k_error, {{{c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_less, c_greater, c_equal,
                                             c_dot, c_plus, c_minus, c_cont, c_other}, s_path_word}});
        state(s_path_word, s_path_word, {{{c_space, c_lf, c_open_bracket, c_close_bracket, c_open_paren, c_close_paren,
                                           c_open_brace, c_close_brace, c_quote, c_colon, c_slash, c_backslash,
                                           c_semicolon, c_ctl, c_end}, k_word},
                                         {{c_hash, c_percent, c_comma, c_bad}, k_error}, {{c_at}, s_email},
                                         {{c_dollar}, s_money_sign}});
        state(s_path_hash, s_issue, {{{c_space, c_lf, c_close_bracket, c_open_paren, c_close_paren, c_open_brace,
                                       c_close_brace, c_colon, c_slash, c_less, c_greater, c_equal, c_comma,
                                       c_semicolon, c_at, c_ctl, c_bad, c_end}, k_error},
                                     {{c_open_bracket}, s_construct}, {{c_quote}, s_char}});
        state(s_path_sign, k_word, {{{c_digit, c_zero}, s_path_integer},
                                    {{c_hash, c_apostrophe, c_less, c_percent, c_comma, c_caret, c_bad}, k_error},
                                    {{c_x, c_T, c_h, c_e, c_E, c_lo_hex, c_up_hex, c_greater, c_equal, c_dot, c_cont,
                                      c_other}, s_path_word},
                                    {{c_at}, s_email}, {{c_dollar}, s_money_sign}, {{c_plus, c_minus}, s_path_sign}});
    }
};
constexpr Automaton automaton;

constexpr bool end_column_is_final() {
    for (int s = 0; s < state_count; ++s)
        if (automaton.next[s][c_end] < first_final) return false;
    return true;
}
static_assert(end_column_is_final(), "every state must end a token at the end of the input");
// Every entry must be a state or the Final of a real kind, so a mistyped target fails the build.
constexpr bool targets_exist() {
    for (int s = 0; s < state_count; ++s)
        for (int c = 0; c < class_count; ++c) {
            uint8_t t = automaton.next[s][c];
            if (t >= state_count && (t < first_final || t >= first_final + kind_count)) return false;
        }
    return true;
}
static_assert(targets_exist());

// Kinds whose final byte belongs to the token (closing delimiters, the
// brackets, the `/` after a path head, the `%` of a percent).
constexpr bool consumes(uint8_t kind, Class c) {
    switch (kind) {
        case kind_open_block: case kind_close_block: case kind_open_paren: case kind_close_paren:
        case kind_open_brace: case kind_close_brace: case kind_open_map: case kind_path_head:
        case kind_construct: case kind_comma: case kind_string: case kind_char: case kind_binary:
        case kind_percent: case kind_point: case kind_tag:
            return true;
        case kind_file:
            return c == c_quote;  // the quoted form's closing quote
        default:
            return false;
    }
}

// The datatype of each kind, 0 for structural ones.
constexpr uint8_t kind_types[kind_count] = {
    0, type_error, 0, 0, 0, 0, 0, type_string, 0, 0, 0, 0, 0, type_string, type_word, type_issue,
    type_integer, type_refinement, type_char, type_file, type_binary, type_percent, type_float, type_float,
    type_tuple, type_date, type_pair, type_point2d, type_time, type_money, type_tag, type_url, type_email,
    type_integer, type_string, type_ref,
};

// What a token that failed in a state was going to be.
int32_t state_error_type(int state, Class c, uint8_t first) {
    // Maps the state a failing token stopped in to the datatype its error names. The start,
    // comment and path-element states name no type, only a bad character.
    switch (state) {
        case s_start: case s_comment: case s_path_element: return code_bad_char;
        case s_quoted_string: case s_quoted_string_escape: case s_braced_string: case s_braced_string_escape:
        case s_raw_string: case s_raw_string_braces: case s_raw_string_percents: return type_string;
        case s_percent: case s_file: case s_quoted_file: case s_percents: return type_file;
        case s_slash: case s_refinement: return type_refinement;
        case s_hash: case s_issue: case s_path_hash: return type_issue;
        case s_binary: case s_binary_comment: return type_binary;
        case s_char: case s_char_escape: return type_char;
        case s_construct: return code_construct;
        case s_integer: case s_hex_digits: case s_hex_h: case s_path_integer: return type_integer;
        case s_integer_dot: return c == c_dot ? type_tuple : type_float;  // `1..2`
        case s_fraction: case s_exponent: case s_integer_E: case s_special_float:
        case s_dot_fraction: return type_float;
        case s_tuple: return type_tuple;
        case s_date: return type_date;
        case s_time_colon: case s_time: return type_time;
        case s_pair_x: case s_pair: return type_pair;
        case s_point: return type_point2d;
        case s_money_sign: case s_money: case s_money_fraction: return type_money;
        case s_less: case s_tag: case s_tag_double_quoted: case s_tag_single_quoted: return type_tag;
        case s_url: return type_url;
        case s_email: return type_email;
        case s_ref: return type_ref;
        case s_lit_sign: return type_lit_word;
        case s_lit_or_get: return first == ':' ? type_get_word : type_lit_word;
        default: return type_word;
    }
}

inline Class class_of(uint8_t b) { return Class(bytes_table.entry[b] & 0xFF); }

// Bytes after which a `:` closing a path makes it a set-path.
bool ends_path(const uint8_t* p, const uint8_t* end) {
    // The end of the input ends a path, and otherwise only whitespace, brackets, braces, quotes,
    // `;` and controls do, so `a/b:c` is not a set-path.
    if (p >= end) return true;
    switch (class_of(*p)) {
        case c_space: case c_lf: case c_open_bracket: case c_close_bracket: case c_open_paren: case c_close_paren:
        case c_open_brace: case c_close_brace: case c_quote: case c_semicolon: case c_ctl: case c_end:
            return true;
        default:
            return false;
    }
}

// ---- UTF-8 ----

bool is_unicode_space(uint32_t cp) {
    // Code points treated as whitespace around words. Each takes more than one byte in UTF-8, so
    // unicode_word_bounds tests only sequences longer than one byte.
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0x180E;
}

// Head of the list of runs in progress, newest first, linked through State::link; runs may nest,
// each new one pushed at the head.
State* active = nullptr;

void mark_active() {
    // Collector callback: marks the pending cells of every active run, which sit in a std::vector
    // outside any series.
    for (State* s = active; s; s = s->link)
        if (!s->cells.empty()) gc::mark_cells(s->cells.data(), s->cells.data() + s->cells.size());
}

// Links a run into the list the collector walks.
class Activation {
public:
    // The first activation registers the callback, and the one that empties the list removes it.
    // Runs must end in the reverse order of starting, as scoped objects do.
    explicit Activation(State* s) : s_(s) {
        if (!active) gc::add_mark_callback(mark_active);
        s->link = active;
        active = s;
    }
    ~Activation() {
        active = s_->link;
        if (!active) gc::remove_mark_callback(mark_active);
    }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

private:
    State* s_;
};

int32_t line_at(State& st, const uint8_t* p) {
    if (p > st.end) p = st.end;
    if (p < st.begin) p = st.begin;
    const uint8_t* q = st.line_pos;
    int32_t line = st.line_no;
    for (; q < p; ++q) line += *q == '\n';
    for (; q > p; --q) line -= q[-1] == '\n';
    st.line_pos = p;
    st.line_no = line;
    return line;
}

// A byte position as the 0-based offset a report gives: characters of a
// string source, bytes of a binary one.
int32_t offset_of(State& st, const uint8_t* p) {
    // Binary sources count bytes. String sources count code points, moved incrementally from the
    // cached pair as line_at does.
    if (st.binary) return int32_t(p - st.begin);
    const uint8_t* q = st.char_pos;
    int32_t n = st.char_no;
    if (q < p) n += int32_t(utf8::count(q, p));
    else n -= int32_t(utf8::count(p, q));
    st.char_pos = p;
    st.char_no = n;
    return n;
}

const uint8_t* position_of(State& st, int32_t offset) {
    // The inverse of offset_of: steps characters from the cache until the offset is reached or the
    // input bounds stop it, so an offset past the end gives st.end.
    if (offset <= 0) return st.begin;
    if (st.binary) return offset >= st.end - st.begin ? st.end : st.begin + offset;
    const uint8_t* q = st.char_pos;
    int32_t n = st.char_no;
    for (; n < offset && q < st.end; ++n) q = utf8::next(q, st.end);
    for (; n > offset && q > st.begin; --n) q = utf8::previous(st.begin, q);
    st.char_pos = q;
    st.char_no = n;
    return q;
}


// ---- Events ----

// Tells the watcher about an event reported at `at`; true when the lexer
// should do its normal work. A watcher that moved the input leaves the new
// byte position in st.moved.
bool fire(State& st, Event event, int32_t type, const uint8_t* from, const uint8_t* to, const uint8_t* at,
          const Cell* value = nullptr) {
    // moved is cleared on every call, so callers read it as the result of this fire alone.
    st.moved = nullptr;
    const Watch* w = st.watch;
    if (!w || !w->fn || !(w->mask & event)) return true;
    // start and end are reported 1-based and position 0-based; a watcher that changes position
    // asks for the input to move there.
    Report r{event, type, line_at(st, from), offset_of(st, from) + 1, offset_of(st, to) + 1, value,
             offset_of(st, at)};
    int32_t before = r.position;
    bool answer = w->fn(r);
    if (r.position != before) st.moved = position_of(st, r.position);
    return answer;
}

bool wants(const State& st, Event event) { return st.watch && st.watch->fn && (st.watch->mask & event); }

// ---- Syntax errors ----

Cell text_cell(const std::string& text) {
    return {type_string, 0,
            unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size())), 0};
}

// The text near an error: from the token's start to the first line feed,
// the end of the input or 30 characters.
std::string near_text(const State& st, const uint8_t* at) {
    std::string near;
    const uint8_t* p = at;
    // Counts characters, not bytes, so multi-byte text is cut on a character boundary; a NUL also
    // stops it.
    for (int32_t chars = 0; p < st.end && *p != '\n' && *p != 0 && chars < 30; ++chars) {
        utf8::Decoded d = utf8::decode(p, st.end);
        if (!d.valid()) {
            // Each byte of what does not decode shows as a placeholder,
            // never as a broken string.
            near += '?';
            ++p;
        } else {
            near.append(reinterpret_cast<const char*>(p), d.length);
            p += d.length;
        }
    }
    return near;
}

// The datatype an error names: its datatype! value, or for one the runtime
// does not have yet a word of its name as the datatype would form, so the
// report still says what the token was.
Cell type_argument(int32_t type) {
    // A tuple token, when tuple is not registered, is named by the word `tuple` rather than by a
    // datatype value.
    if (datatype::is_registered(type)) return {type_datatype, uint32_t(type), 0, 0};
    static const struct { uint8_t type; const char* name; } names[] = {
        {type_vector, "vector"}, {type_hash, "hash"},   {type_pair, "pair"},          {type_percent, "percent"},
        {type_tuple, "tuple"},   {type_map, "map"},     {type_binary, "binary"},      {type_tag, "tag"},
        {type_email, "email"},   {type_date, "date"},   {type_money, "money"},        {type_ref, "ref"},
        {type_point2d, "point2D"}, {type_point3d, "point3D"},
    };
    for (const auto& n : names)
        if (n.type == type) return word::load(n.name);
    return {type_datatype, uint32_t(type), 0, 0};
}

bool path_open(const State& st) {
    // True when the innermost open level has a type id from type_path through type_get_path.
    return !st.opens.empty() && st.opens.back().type >= type_path && st.opens.back().type <= type_get_path;
}

void fold_open_path(State& st);

// The single exit for every syntax error. `start`/`end` delimit the token;
// `code` is a datatype id or one of the codes above; `keep_type` keeps a
// datatype named even inside a path (a token whose datatype is missing).
// A run that appends to a block hands over the values it completed before
// an error, as one that appends as it goes would have: those outside every
// open level.
void keep_scanned(State& st) {
    // Only runs that append to a block keep anything. Cells below the outermost open level's base
    // are finished top-level values. They move to the target, and every base shifts down by the
    // same count, so each open level still indexes its own cells.
    if (!st.into) return;
    size_t done = st.opens.empty() ? st.cells.size() : size_t(st.opens.front().base);
    gc::Local target(*st.into);
    for (size_t i = 0; i < done; ++i) *series::alloc_tail(&target) = st.cells[i];
    st.cells.erase(st.cells.begin(), st.cells.begin() + std::ptrdiff_t(done));
    for (Open& o : st.opens) o.base -= int32_t(done);
}

}  // namespace

[[noreturn]] void syntax_error(State& st, const uint8_t* start, const uint8_t* end, int32_t code,
                               const char* expected, bool keep_type, int32_t report_type) {
    // Positions are clamped into the input, so reports and the near text stay in range.
    if (start > st.end) start = st.end;
    if (end > st.end) end = st.end;
    if (end < start) end = start;
    // Scan and prescan runs raise nothing: they record the failure and stop, and run_utf8 turns
    // that into an error found type.
    if (!st.load) {
        st.failed = true;
        throw Stop{};
    }
    // Taken before the error watcher folds paths, so the bad-char rule below still sees a path
    // that was open.
    bool in_path = path_open(st);
    if (wants(st, event_error)) {
        while (path_open(st)) fold_open_path(st);
        // Open paths are closed into values first, so the watcher sees them as paths. The type
        // reported is the code when it names a datatype; otherwise it is the report type, then the
        // innermost open container, then the last value's type, then error.
        int32_t type = code > 0                ? code
                       : report_type > 0       ? report_type
                       : !st.opens.empty()     ? int32_t(st.opens.back().type)
                       : st.last_type > 0      ? st.last_type
                                               : int32_t(type_error);
        // Datatype errors point past the token, other codes at its start.
        bool go = fire(st, event_error, type, start, end, code > 0 ? end : start);
        // A move unwinds to run_utf8, which resumes at the new position; a refusal stops the run
        // quietly as failed.
        if (st.moved) {
            st.pos = st.moved;
            throw Resume{};
        }
        if (!go) {
            st.failed = true;
            throw Stop{};
        }
    }
    // Completed values go to the target block only when the error is about to be raised.
    keep_scanned(st);
    int32_t line = line_at(st, start);
    gc::Local near(text_cell(near_text(st, start)));
    gc::Local where(text_cell("(line " + std::to_string(line) + ")"));
    // Bad characters raise bad-char, and so does any error inside a path, unless the token kept
    // its type or a closer is missing. Constructs raise malconstruct, missing closers name the
    // expected closer (`]` by default), and everything else names its datatype.
    if (code == code_bad_char || (in_path && !keep_type && code != code_missing && code != code_open_at_end))
        errors::raise(err::syntax::bad_char, &near, &where);
    if (code == code_construct) errors::raise(err::syntax::malconstruct, &near, &where);
    if (code == code_missing || code == code_open_at_end) {
        gc::Local what(text_cell(expected ? expected : "]"));
        errors::raise(err::syntax::missing, &what, &near, &where);
    }
    gc::Local type(type_argument(code));
    errors::raise(err::syntax::invalid, &type, &near, &where);
}

// A token whose datatype the runtime does not have yet.
[[noreturn]] void unsupported(State& st, const uint8_t* s, const uint8_t* e, int32_t type) {
    // keep_type is set so the datatype is named even inside a path.
    syntax_error(st, s, e, type, nullptr, true);
}

// ---- Cells ----

// Pushes a made value, with the new-line flag when line breaks preceded
// its token.
void push(State& st, const Cell& value, int32_t type) {
    Cell c = value;
    // The new-line flag describes the source, not the value, so any flag the value carries is
    // replaced by whether line feeds came before the token. breaks is reset so it counts from this
    // token on.
    c.header &= ~uint32_t(cell::flag_new_line);
    if (st.breaks > 0) c.header |= cell::flag_new_line;
    st.breaks = 0;
    st.cells.push_back(c);
    st.last_type = type;
}

namespace {

// In runs that make no values a token still takes a cell, so containers and
// the one-value rule work alike: a none cell naming the type it stands for.
void push_placeholder(State& st, int32_t type) {
    // w1 holds the type; run_utf8 reads the first cell's w1 as the found type of a non-loading
    // run.
    st.cells.push_back({type_none, uint32_t(type), 0, 0});
    st.breaks = 0;
    st.last_type = type;
}

// The cells of the top level from `base` as a new series of the type.
Cell collect(State& st, int32_t base, uint8_t type) {
    // Moves the cells above base into a new node with capacity for at least one cell, then trims
    // the stack back to base.
    int32_t n = int32_t(st.cells.size()) - base;
    uint32_t node = memory::alloc_cells(n < 1 ? 1 : n);
    if (n > 0) {
        // A block being made: no code has run it, so no barrier.
        SeriesBuffer* b = nodes::buffer(node);
        std::memcpy(b->tail_ptr(), st.cells.data() + base, size_t(n) * sizeof(Cell));
        b->tail += uint32_t(n) * uint32_t(sizeof(Cell));
    }
    st.cells.resize(size_t(base));
    Cell out;
    cell::make_series(&out, type, node);
    return out;
}

// Replaces the cells of an open level by its container. A container made
// in a load run is reported like any value (`end` set) and may be refused.
void close_level(State& st, const Open& o, uint8_t type, const uint8_t* end = nullptr) {
    // The container takes the new-line state recorded when it opened.
    st.breaks = o.new_line ? 1 : 0;
    if (!st.load) {
        st.cells.resize(size_t(o.base));
        push_placeholder(st, type);
        return;
    }
    Cell c = collect(st, o.base, type);
    push(st, c, type);
    // A refusal drops the container together with everything it held.
    if (end && !fire(st, event_load, type, o.at, end, end, &st.cells.back())) st.cells.pop_back();
}

// A path left open when a run ends or reports an error becomes a path.
void fold_open_path(State& st) {
    Open o = st.opens.back();
    st.opens.pop_back();
    close_level(st, o, o.type);
}

// ---- Structure ----

// After a watcher moved the input: drop what was being scanned and go on
// from the new place.
bool jumped(State& st) {
    // jumps counts moves. Callers compare it before and after a call to learn that the input moved
    // and their token no longer counts.
    if (!st.moved) return false;
    st.pos = st.moved;
    st.moved = nullptr;
    ++st.jumps;
    st.next_state = s_start;
    st.point_start = nullptr;
    st.brace_depth = 0;
    while (path_open(st)) fold_open_path(st);
    return true;
}

// One-value runs (and scan runs, which find one token) stop as soon as a
// complete value stands at the outermost level.
void check_one_value(State& st) {
    // Requires no open container, no braced string under way and at least one value above st.base.
    if ((st.one || !st.load) && st.opens.empty() && st.brace_depth == 0 && st.cells.size() > st.base)
        st.done = true;
}

// A value token: checked (and reported to `scan`) when the run does not
// load or the watcher wants to see it, then loaded (and reported to `load`).
void process_value(State& st, int kind, const uint8_t* s, const uint8_t* e, uint32_t flags) {
    // type starts as the kind's datatype and becomes whatever load_value reports.
    int32_t type = kind_types[kind];
    // A prescan run checks structure and strings only, and reports no scans.
    bool scan_event = !st.prescan && wants(st, event_scan);
    // Outside prescan, a check pass runs in non-loading runs and whenever a scan event is wanted,
    // so the watcher sees the real type before the value is made.
    bool check = st.prescan ? kind == kind_string : !st.load || scan_event;
    if (check) {
        type = load_value(st, kind, s, e, flags, false);
        if (scan_event) {
            bool go = fire(st, event_scan, type, s, e, e);
            // A move abandons the token; a refusal drops it without leaving a placeholder or a
            // value.
            if (jumped(st) || !go) return;
        }
    }
    if (!st.load) {
        push_placeholder(st, type);
        return;
    }
    size_t before = st.cells.size();
    type = load_value(st, kind, s, e, flags, true);
    // Making a value pushes one cell; a value refused on load is removed, and the watcher's move,
    // if any, is taken.
    if (wants(st, event_load) && st.cells.size() > before) {
        bool go = fire(st, event_load, type, s, e, e, &st.cells.back());
        if (!go) st.cells.resize(before);
        jumped(st);
    }
}

void close_path(State& st, uint8_t type) {
    // Called with the path's cells on the stack. If the close watcher moved the input, the path is
    // still built, but without a load report.
    Open o = st.opens.back();
    fire(st, event_close, type, o.at, st.pos, st.pos);  // a path closes whatever the answer
    st.opens.pop_back();
    if (jumped(st)) {
        close_level(st, o, type);
        return;
    }
    close_level(st, o, type, st.pos);
    jumped(st);
}

// After a value: a path goes on with `/`, ends as a set-path with `:`, and
// ends at anything else.
void after_value(State& st) {
    // Loops because a closed path is itself a value, which may end an enclosing path too. In
    // `a/b:` the `:` is followed by the end, so the path closes as a set-path; `:a/b:` fails
    // because only a plain path may become one.
    while (path_open(st)) {
        const uint8_t* p = st.pos;
        if (p < st.end && *p == '/') {
            st.pos = p + 1;
            st.next_state = s_path_element;
            return;
        }
        Open o = st.opens.back();
        if (p < st.end && *p == ':') {
            if (!ends_path(p + 1, st.end)) syntax_error(st, o.at, p + 1, type_path);
            if (o.type != type_path) syntax_error(st, o.at, p + 1, o.type);
            st.pos = p + 1;
            close_path(st, type_set_path);
        } else {
            close_path(st, o.type);
        }
    }
    check_one_value(st);
}

void open_container(State& st, uint8_t type, const uint8_t* s, const uint8_t* e) {
    // Nesting beyond max_depth is an internal error, not a syntax error.
    if (int32_t(st.opens.size()) >= max_depth) errors::raise(err::internal::too_deep);
    bool go = fire(st, event_open, type, s, e, s);
    if (jumped(st) || !go) return;
    // The Open records its type, whether line feeds preceded it, the point state and comma count,
    // the stack height as its base, and its start.
    st.opens.push_back({type, st.breaks > 0, false, 0, int32_t(st.cells.size()), s});
    st.breaks = 0;
}

// `(x, y)` read as the tokens of a paren: numbers separated by commas.
void close_point(State& st, const Open& o, const uint8_t* e) {
    int32_t n = int32_t(st.cells.size()) - o.base;
    // The cells must be numbers, one more than the commas and 2 or 3 of them. So `(1, 2.5)`
    // becomes a 2D point from 1.0 and 2.5, while `(1, 2, 3, 4)` fails.
    if (n != o.commas + 1 || n < 2 || n > 3) syntax_error(st, o.at, e, type_point2d);
    uint8_t type = n == 2 ? type_point2d : type_point3d;
    if (!st.load) {
        st.cells.resize(size_t(o.base));
        st.breaks = o.new_line ? 1 : 0;
        push_placeholder(st, type);
        return;
    }
    uint32_t bits[3] = {0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const Cell& c = st.cells[size_t(o.base + i)];
        if (cell::type(&c) == type_integer) bits[i] = float_bits(double(cell::get_integer(&c)));
        else if (cell::type(&c) == type_float) bits[i] = float_bits(cell::get_double(&c));
        else syntax_error(st, o.at, e, type);
    }
    if (!datatype::is_registered(type)) unsupported(st, o.at, e, type);
    st.cells.resize(size_t(o.base));
    st.breaks = o.new_line ? 1 : 0;
    push(st, {type, bits[0], bits[1], bits[2]}, type);
}

void close_map(State& st, const Open& o, const uint8_t* e) {
    int32_t n = int32_t(st.cells.size()) - o.base;
    // A map literal needs key-value pairs, so an odd count fails before anything is built;
    // map_type::make_literal may still refuse the pairs.
    if (n % 2) syntax_error(st, o.at, e, type_map);
    if (!st.load) {
        close_level(st, o, type_map);
        return;
    }
    if (!datatype::is_registered(type_map)) unsupported(st, o.at, e, type_map);
    gc::Local m({type_none, 0, 0, 0});
    if (!map_type::make_literal(st.cells.data() + o.base, n, &m)) syntax_error(st, o.at, e, type_map);
    st.cells.resize(size_t(o.base));
    st.breaks = o.new_line ? 1 : 0;
    push(st, m, type_map);
}

void close_container(State& st, const uint8_t* s, const uint8_t* e) {
    // The close event names the innermost container's type, with a point paren named as point2D.
    // It fires before the closer is matched, so a watcher sees even a stray closer.
    bool bracket = *s == ']';
    uint8_t type = bracket ? type_block : type_paren;
    if (!st.opens.empty()) type = st.opens.back().point ? uint8_t(type_point2d) : st.opens.back().type;
    bool go = fire(st, event_close, type, s, e, e);
    if (jumped(st) || !go) return;
    // A closer with no opener names the opener it lacks; a mismatched closer names the one the
    // open level needs, `]` for blocks and maps.
    if (st.opens.empty()) syntax_error(st, s, e, code_missing, bracket ? "[" : "(");
    Open o = st.opens.back();
    bool block_like = o.type == type_block || o.type == type_map;
    if (bracket != block_like) syntax_error(st, s, e, code_missing, block_like ? "]" : ")");
    st.opens.pop_back();
    if (o.type == type_map) close_map(st, o, e);
    else if (o.point) close_point(st, o, e);
    else close_level(st, o, o.type, e);
    if (jumped(st)) return;
    after_value(st);
}

void comma(State& st, const uint8_t* s, const uint8_t* e) {
    // Commas belong only to parens, and the first one marks the paren as a point. Each comma must
    // follow exactly one more value than the commas before it, so `(1 2, 3)` and `(1, , 2)` fail.
    if (st.opens.empty() || st.opens.back().type != type_paren) syntax_error(st, s, e, type_point2d);
    Open& o = st.opens.back();
    if (int32_t(st.cells.size()) - o.base != o.commas + 1) syntax_error(st, o.at, e, type_point2d);
    o.point = true;
    ++o.commas;
}

// An open paren followed by numbers and a comma starts a point literal.
bool point_ahead(const uint8_t* p, const uint8_t* end) {
    // Skips bytes that can spell a number (digits, signs, dots, `#`, spaces, tabs and the letters
    // a, e, f, i, n of either case) and decides on the first other byte: a comma means a point.
    // Fewer than four bytes left never make a point, and input that ends during the scan counts as
    // one, leaving any error to the point parse.
    if (end - p < 4) return false;
    for (; p < end; ++p) {
        uint8_t b = *p;
        if (is_digit(b) || b == '+' || b == '-' || b == '.' || b == '#' || b == '\t' || b == ' ') continue;
        switch (b | 0x20) {
            case 'a': case 'e': case 'f': case 'i': case 'n': continue;
            default: return b == ',';
        }
    }
    return true;
}

// `%{...}%`: the automaton stops at the first `}%` and a delimiter; the
// content really ends at a `}` followed by as many `%` as opened it.
const uint8_t* raw_string_end(State& st, const uint8_t* s) {
    // For `%%{a}%b}%%` the first `}%` has one percent, fewer than the two that opened it, so the
    // search goes on to `}%%`. A `}` followed by more percents than opened it is an error, as is a
    // close not followed by a delimiter or `<`, or no close at all.
    int32_t percents = 0;
    const uint8_t* p = s;
    while (p < st.end && *p == '%') ++p, ++percents;
    for (const uint8_t* q = p + 1; q < st.end; ++q) {
        if (*q != '}') continue;
        const uint8_t* r = q + 1;
        int32_t k = 0;
        while (r < st.end && *r == '%') ++r, ++k;
        if (k < percents) continue;
        if (k > percents) syntax_error(st, s, r, type_string);
        if (!ends_path(r, st.end) && *r != '<') syntax_error(st, s, r, type_string);
        return r;
    }
    syntax_error(st, s, st.end, type_string);
}

// A word's leading Unicode spaces are whitespace, and a Unicode space
// inside it ends it. Returns false when the token was only spaces (or
// began with them): the scan starts again after them.
bool unicode_word_bounds(State& st, const uint8_t* s, const uint8_t** e, int* kind) {
    // A token that was, or began with, such spaces returns false with st.pos on the first other
    // character, so the next step lexes from there. A space found later cuts the token before it,
    // makes it a word, and leaves st.pos on the space so the next step reads it as whitespace.
    const uint8_t* p = s;
    bool leading = true;
    while (p < *e) {
        utf8::Decoded d = utf8::decode(p, *e);
        // Invalid UTF-8 inside a word fails here as a word.
        if (!d.valid()) syntax_error(st, s, *e, type_word);
        uint32_t cp = d.cp;
        int n = int(d.length);
        if (n > 1 && is_unicode_space(cp)) {
            if (leading) {
                p += n;
                continue;
            }
            *e = p;
            st.pos = p;
            *kind = kind_word;
            return true;
        }
        if (leading && p > s) {
            st.pos = p;
            return false;
        }
        leading = false;
        p += n;
    }
    if (leading) {
        st.pos = p;
        return false;
    }
    return true;
}

// ---- The token loop ----

void step(State& st) {
    // Resumes from next_state, which a braced string, a path or a point set for this token. s
    // marks the token's start, and for a point that is the saved `(`.
    uint8_t state = st.next_state;
    st.next_state = s_start;
    const uint8_t* s = st.pos;
    if (state == s_point) s = st.point_start;
    const uint8_t* p = st.pos;
    const uint8_t* const end = st.end;
    uint32_t flags = 0;
    int32_t breaks = st.breaks;
    Class cls;
    uint8_t final_state;
    // Feeds bytes until a transition or the end gives a final. Whitespace consumed in s_start
    // moves s forward, line feeds there count as breaks before the next token, and flags gather
    // the table entries of the token's bytes.
    for (;;) {
        if (p >= end) {
            cls = c_end;
            flags |= f_end;
            final_state = automaton.next[state][c_end];
            break;
        }
        uint32_t entry = bytes_table.entry[*p];
        cls = Class(entry & 0xFF);
        uint8_t next = automaton.next[state][cls];
        if (next >= first_final) {
            final_state = next;
            break;
        }
        if (cls == c_lf && next == s_start) ++breaks;
        ++p;
        if (next == s_start) {
            s = p;  // whitespace between tokens belongs to none
        } else {
            flags |= entry;
        }
        state = next;
    }
    st.breaks = breaks;
    int kind = final_state - first_final;
    // Kinds with a consumed closer also take the stopping byte and its flags; other tokens end
    // before it, and the next step reads it.
    if (consumes(uint8_t(kind), cls)) flags |= bytes_table.entry[*p++];
    st.pos = p;
    const uint8_t* e = p;

    // Tokens whose end the automaton alone does not settle. A raw string
    // opened by more than one `%` holds `}%` followed by anything, which
    // the automaton takes for an error.
    bool in_raw_string = state == s_raw_string || state == s_raw_string_braces || state == s_raw_string_percents;
    // An error on a bad byte stays an error.
    if (kind == kind_raw_string || (kind == kind_error && in_raw_string && cls != c_bad)) {
        kind = kind_raw_string;
        st.pos = e = raw_string_end(st, s);
    }
    // Non-ASCII words and path heads are re-bounded at Unicode spaces; when only spaces were
    // found, nothing is processed this step.
    if ((kind == kind_word || kind == kind_path_head) && (flags & f_non_ascii) &&
        !unicode_word_bounds(st, s, &e, &kind))
        return;
    // The next step re-enters at s_point with s set to the paren, so the point is lexed as one
    // token.
    if (kind == kind_open_paren && point_ahead(e, end)) {
        st.point_start = s;
        st.next_state = s_point;
        return;  // one token from the paren to its close; the paren itself is not reported
    }
    st.point_start = nullptr;

    bool in_brace = st.brace_depth > 0;
    // Prescan events are not fired for the inner tokens of a braced string, nor for the end.
    // Structural kinds are reported as the negated kind.
    if (kind != kind_end && !in_brace && wants(st, event_prescan)) {
        int32_t type = kind_types[kind] ? int32_t(kind_types[kind]) : -kind;
        bool go = fire(st, event_prescan, type, s, e, s);
        if (jumped(st)) return;
        if (!go) {
            if (e == s) st.pos = s + 1;  // a refused bad byte is still passed over
            return;
        }
    }

    switch (kind) {
        case kind_end:
            // A NUL byte ends the run as the end of the input does, so the bytes after it are
            // skipped.
            st.pos = end;
            st.done = true;
            return;
        case kind_error: {
            bool in_braces = state == s_braced_string || state == s_braced_string_escape;
            // A braced string cut off by the end reports a missing `}` from its opening brace.
            // Other errors name the type state_error_type finds, from the brace start when inside
            // braces.
            if (in_braces && cls == c_end) syntax_error(st, st.brace_start, end, code_missing, "}", false, type_string);
            syntax_error(st, in_braces ? st.brace_start : s, p, state_error_type(state, cls, *s));
        }
        case kind_open_block:
            open_container(st, type_block, s, e);
            return;
        case kind_open_paren:
            open_container(st, type_paren, s, e);
            return;
        case kind_open_map:
            // Only a bare `#[` opens a map; with a prefix, as in `1#[`, the token is longer and
            // fails.
            if (e - s != 2) syntax_error(st, s, e, type_map);
            open_container(st, type_map, s, e);
            return;
        case kind_close_block:
        case kind_close_paren:
            // e - 1 is the closing byte, which close_container inspects.
            close_container(st, e - 1, e);
            return;
        case kind_open_brace:
            // Only the outermost brace fires open and records where the string starts, along with
            // its line breaks; inner braces only deepen.
            if (!in_brace) {
                bool go = fire(st, event_open, type_string, s, e, s);
                if (jumped(st) || !go) return;
                st.brace_start = s;
                st.brace_flags = 0;
                st.brace_breaks = st.breaks;
            }
            st.brace_flags |= flags;
            ++st.brace_depth;
            st.next_state = s_braced_string;
            return;
        case kind_close_brace: {
            st.brace_flags |= flags;
            // Inner closes go back into the string. The outermost passes the whole text, from the
            // first `{` through this `}`, to process_value as one string, with the breaks seen
            // before it restored. It then fires close unless loading moved the input.
            if (--st.brace_depth > 0) {
                st.next_state = s_braced_string;
                return;
            }
            const uint8_t* from = st.brace_start;
            st.breaks = st.brace_breaks;
            int32_t jumps = st.jumps;
            process_value(st, kind_string, from, e, st.brace_flags);
            if (st.jumps != jumps) return;
            fire(st, event_close, type_string, from, e, e);
            if (jumped(st)) return;
            after_value(st);
            return;
        }
        case kind_path_head: {
            // The head token includes the trailing `/`. Its word loads without that byte and
            // without a leading `'` or `:`, which choose the lit-path or get-path type instead. A
            // refused or moved open leaves the path unopened.
            uint8_t type = *s == '\'' ? type_lit_path : *s == ':' ? type_get_path : type_path;
            size_t opens = st.opens.size();
            open_container(st, type, s, e);
            if (st.opens.size() == opens) return;
            int32_t jumps = st.jumps;
            process_value(st, kind_word, type == type_path ? s : s + 1, e - 1, flags);
            if (st.jumps == jumps) st.next_state = s_path_element;
            return;
        }
        case kind_comment:
            // Comments go to the scan watcher as the negated kind; prescan runs skip them.
            if (!st.prescan) fire(st, event_scan, -kind_comment, s, e, e);
            jumped(st);
            return;
        case kind_comma:
            comma(st, s, e);
            return;
        default: {
            int32_t jumps = st.jumps;
            process_value(st, kind, s, e, flags);
            if (st.jumps != jumps) return;
            after_value(st);
            return;
        }
    }
}

// Closes every open level as it stands, for a run that ended quietly.
void fold_all(State& st) {
    while (!st.opens.empty()) {
        Open o = st.opens.back();
        st.opens.pop_back();
        // An open map becomes a block, so an odd count of cells is never built into a map.
        uint8_t type = o.type == type_map ? uint8_t(type_block) : o.type;
        close_level(st, o, type);
    }
}

// Runs the lexer over UTF-8 bytes. Load runs leave their block in *result
// (or append to options.into); *found_type gets the type of the first
// complete value (error! when the run failed, 0 for none). Returns the
// bytes consumed.
int32_t run_utf8(const uint8_t* bytes, int32_t length, bool binary, const Options& options, Cell* result,
                 int32_t* found_type) {
    State st;
    st.begin = st.pos = st.line_pos = st.char_pos = bytes;
    st.end = bytes + length;
    st.binary = binary;
    // scan takes precedence over prescan, either one makes the run non-loading, and next implies
    // one.
    st.load = !options.scan && !options.prescan;
    st.prescan = options.prescan && !options.scan;
    st.one = options.one || options.next;
    st.watch = options.trace;
    // Only load runs append to a target; it also receives the completed values when a syntax error
    // is raised.
    if (st.load) st.into = options.into;
    // Linked for the run's whole lifetime, so the collector marks its pending cells.
    Activation on(&st);
    try {
        while (!st.done) {
            try {
                step(st);
            } catch (const Resume&) {
                // A watcher moved the input while an error was reported: the token state is
                // dropped, and scanning goes on from st.pos, which syntax_error already set.
                st.next_state = s_start;
                st.point_start = nullptr;
                st.brace_depth = 0;
                ++st.jumps;
            }
        }
        if (!st.opens.empty()) {
            // The input ended with a container open.
            try {
                const Open& o = st.opens.back();
                bool block_like = o.type == type_block || o.type == type_map;
                syntax_error(st, o.at, st.end, code_open_at_end, block_like ? "]" : ")");
            } catch (const Resume&) {
                // The input is over: moving it back to lex some of it again
                // cannot close what is open (and would never end).
                st.failed = true;
            }
        }
    } catch (const Stop&) {
    } catch (const std::bad_alloc&) {
        // A failed allocation in the lexer's own vectors and strings becomes the runtime's
        // no-memory error.
        errors::raise(err::internal::no_memory);
    }
    if (found_type) {
        // Load runs read the first cell's type, and other runs the type the placeholder holds in
        // w1.
        if (st.failed) *found_type = type_error;
        else if (!st.cells.empty()) *found_type = st.load ? cell::type(&st.cells.front()) : int32_t(st.cells.front().w1);
        else *found_type = 0;
    }
    // Even a failed or stopped load run builds its result from the cells it has, with open levels
    // folded.
    if (result && st.load) {
        fold_all(st);
        if (options.into) {
            gc::Local target(*options.into);
            for (size_t i = 0; i < st.cells.size(); ++i) {
                Cell* slot = series::alloc_tail(&target);
                *slot = st.cells[i];
            }
            *result = target;
        } else {
            *result = collect(st, 0, type_block);
        }
    }
    return int32_t(st.pos - st.begin);
}

// The lexer's services to the word module.
bool first_value(const char* text, int32_t length, Cell* out) {
    // The quiet watcher refuses every error, so bad text stops the run as failed instead of
    // raising. An empty result from text holding any non-space byte gives none and true; blank
    // text gives false.
    Watch quiet;
    quiet.mask = event_error;
    quiet.fn = [](Report&) { return false; };
    Options options;
    options.one = true;
    options.trace = &quiet;
    gc::Local values({type_none, 0, 0, 0});
    run_utf8(reinterpret_cast<const uint8_t*>(text), length, false, options, &values, nullptr);
    if (series::length_from_head(&values) == 0) {
        for (int32_t i = 0; i < length; ++i)
            if (class_of(uint8_t(text[i])) != c_space && class_of(uint8_t(text[i])) != c_lf) {
                cell::make_none(out);  // something that is no value
                return true;
            }
        return false;
    }
    *out = series::cells_head(values.w2)[0];
    cell::clear_new_line(out);
    return true;
}

int32_t spelling_type(const char* text, int32_t length) {
    Options options;
    options.scan = true;
    int32_t type = 0;
    // A scan run stops after one value, so the type counts only when that value used the whole
    // text. `12` gives integer, while `1 2` stops after one byte and gives 0, as does an error.
    int32_t used = run_utf8(reinterpret_cast<const uint8_t*>(text), length, false, options, nullptr, &type);
    if (type == type_error || used != length) return 0;
    return type;
}

}  // namespace

void offer_services(services::Services& s) {
    s.load_first_value = first_value;
    s.lex_type = spelling_type;
    s.load_text = [](const Cell* text, Cell* result) { transcode(text, Options{}, result); };
}

uint32_t mask_from_callback(const Cell* callback) {
    // Reads the first item of a function's body; when it is a block, each word-typed entry that
    // names an event adds that event. A body beginning with `[scan load]` asks for just those two,
    // and any other shape gets every event.
    if (cell::type(callback) != type_function) return event_all;
    Cell body = series::cells_head(callback->w3)[function::info_body];
    if (cell::type(&body) != type_block || series::length_from_head(&body) <= 0) return event_all;
    Cell first = series::cells_head(body.w2)[body.w1];
    if (cell::type(&first) != type_block) return event_all;
    static const struct { runtime_symbols::Word word; Event event; } events[] = {
        {runtime_symbols::word_prescan, event_prescan}, {runtime_symbols::word_scan, event_scan},
        {runtime_symbols::word_load, event_load},       {runtime_symbols::word_open, event_open},
        {runtime_symbols::word_close, event_close},     {runtime_symbols::word_error, event_error},
    };
    uint32_t mask = 0;
    int32_t n = series::length_from_head(&first);
    for (int32_t i = 0; i < n; ++i) {
        Cell w = series::cells_head(first.w2)[int32_t(first.w1) + i];
        uint8_t t = cell::type(&w);
        if (t < type_word || t > type_get_word) continue;
        int32_t symbol = symbols::resolve(int32_t(w.w2));
        for (const auto& ev : events)
            if (symbols::resolve(int32_t(runtime_symbols::words[ev.word].w2)) == symbol) mask |= ev.event;
    }
    return mask;
}

// ---- Entries ----

void load_utf8(const char* text, int32_t length, Cell* result) {
    Options options;
    run_utf8(reinterpret_cast<const uint8_t*>(text), length, false, options, result, nullptr);
}

void transcode(const Cell* source, const Options& options, Cell* result) {
    uint8_t type = cell::type(source);
    bool binary = type == type_binary;
    // Only binary and string sources are accepted.
    if (!binary && !is_any_string_type(type)) errors::raise(err::script::invalid_arg, source);
    gc::Local src(*source);
    // The run reads a copy: a watcher may change or move the source.
    std::string bytes;
    if (binary) {
        SeriesBuffer* b = nodes::buffer(src.w2);
        int32_t n = int32_t(b->count()) - int32_t(src.w1);
        if (n > 0) bytes.assign(reinterpret_cast<const char*>(b->head_ptr() + src.w1), size_t(n));
    } else {
        bytes = string::to_utf8(&src);
    }
    const uint8_t* b0 = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t limit = int32_t(bytes.size());
    // part limits bytes for a binary and characters for a string, which are converted to a byte
    // length.
    if (options.part >= 0) {
        if (binary) limit = std::min(limit, options.part);
        else limit = int32_t(unicode::skip_utf8_chars(b0, b0 + bytes.size(), options.part) - b0);
    }
    int32_t skip = 0;
    // A binary beginning with the UTF-8 byte-order mark is lexed without it, and skip is added
    // back wherever positions meet the source.
    if (binary && limit > 2 && b0[0] == 0xEF && b0[1] == 0xBB && b0[2] == 0xBF) skip = 3;

    // Positions a watcher sees and sets count from the source's own index.
    Watch shifted;
    Options run = options;
    if (options.trace && skip) {
        shifted.mask = options.trace->mask;
        const Watch* inner = options.trace;
        shifted.fn = [inner, skip](Report& r) {
            // Positions shown to the watcher include the skipped bytes, and a position the watcher
            // sets is shifted back before the run uses it.
            r.start += skip;
            r.end += skip;
            r.position += skip;
            bool answer = inner->fn(r);
            r.position -= skip;
            return answer;
        };
        run.trace = &shifted;
    }
    bool loads = !options.scan && !options.prescan;
    int32_t found = 0;
    gc::Local values({type_none, 0, 0, 0});
    // used counts bytes from the start of the source copy, the mark included.
    int32_t used = run_utf8(b0 + skip, limit - skip, binary, run, loads ? &values : nullptr, &found) + skip;
    // What the run gives: the type found by a scan, the block appended to,
    // the one value, or the block of values.
    gc::Local first({type_none, 0, 0, 0});
    if (!loads) {
        if (found) first = {type_datatype, uint32_t(found), 0, 0};
    } else if (options.into) {
        first = values;
    } else if (options.one || options.next) {
        // A one-value run returns the first cell, or none when there is none, without its new-line
        // flag.
        if (series::length_from_head(&values) > 0) first = series::cells_head(values.w2)[0];
        cell::clear_new_line(&first);
    } else {
        first = values;
    }
    // /next pairs it with the rest of the source, except that /one asks for
    // the value alone unless a scan was asked for.
    if (!options.next || (options.one && !options.scan)) {
        *result = first;
        return;
    }
    // The value (or type) and the source moved past what was consumed.
    gc::Local rest(static_cast<const Cell&>(src));
    // The rest is the source advanced by what was consumed: bytes for a binary, characters for a
    // string.
    rest.w1 += uint32_t(binary ? used : unicode::count_utf8_chars(b0, b0 + used));
    gc::Local pair(Cell{});
    block_actions::make_at(&pair, 2);
    *series::alloc_tail(&pair) = first;
    *series::alloc_tail(&pair) = rest;
    *result = pair;
}

}  // namespace vum::lexer
