/*
 * Builds, pushes, reads and assigns word cells, and registers the word kinds and issue! as
 * datatypes. A word cell keeps its context in w1, its symbol in w2 and its slot index in w3, with
 * -1 when it names no slot, as issues and unbound refinements do. A small scanner that knows only
 * the word kinds and issue turns text into such cells and reports a token's kind. make and to load
 * text through services::current's lexer. Slot reads and writes check the context and index first,
 * and init and init_issue hook the word_type handlers into the registry.
 */
#include "datatypes/word.h"

#include <cstring>
#include <string>

#include "base/runtime-init.h"
#include "datatypes/actions.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/symbol-context.h"
#include "datatypes/text-literals.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/runtime-symbols.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/typed-access.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::word {

namespace {

// Appends a copy of the word to the collector's root block, but only while word recording is on
// and the root block exists (nonzero w2).
void record(const Cell& w) {
    if (runtime::word_recording && gc::roots.root_block.w2) *series::alloc_tail(&gc::roots.root_block) = w;
}

// The global word for a symbol, the slot shared by every case variant.
Cell global_word(int32_t symbol, uint8_t type) {
    // Assigning the whole header sets the kind and clears any flag bits the global word carried.
    Cell w = context::add_to_global(symbol, true, true);
    w.header = type;
    return w;
}

// An index that names no slot of the context cannot come from a word of it:
// refuse it rather than read past the context's series.
void check_index(uint32_t ctx, int32_t index) {
    // Example: a context of 5 words accepts 0 through 4; index 5 or -1 raises out-of-range with
    // that number as an integer!.
    if (index < 0 || index >= context::word_count(ctx)) {
        Cell n;
        cell::make_integer(&n, index);
        errors::raise_script(err::script::out_of_range, &n);
    }
}

// The word's context and slot, checked before anything reads or writes them.
void check_bound(const Cell* word) {
    // An unbound word (context 0) is not defined. Index -1 passes here because it names no slot,
    // and value_address decides about it; any index at or beyond the context's word count is also
    // not defined.
    if (word->w1 == 0) errors::raise_script(err::script::not_defined, word);
    int32_t index = int32_t(word->w3);
    if (index != -1 && index >= context::word_count(word->w1)) errors::raise_script(err::script::not_defined, word);
}

// ---- The stand-in for the lexer: the word kinds and nothing else ----

bool delimiter(uint8_t c) { return c <= ' ' || std::strchr("[](){}\";", c) != nullptr; }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A plain word's spelling: no delimiter, nothing that makes it a path, a
// url, an email, a number, a file, money or a tag.
bool plain_word(const uint8_t* t, int32_t n) {
    if (n <= 0) return false;
    bool only_slashes = true;
    for (int32_t i = 0; i < n; i++) {
        // A colon, at-sign or comma anywhere rules out a plain word.
        if (delimiter(t[i]) || t[i] == ':' || t[i] == '@' || t[i] == ',') return false;
        if (t[i] != '/') only_slashes = false;
    }
    // A spelling of only slashes, such as "/" or "//", is a word; any other slash makes a path.
    if (only_slashes) return true;
    for (int32_t i = 0; i < n; i++)
        if (t[i] == '/') return false;
    uint8_t first = t[0];
    // A leading digit, %, $, # or quote starts a number, file, money, issue or lit-word.
    if (digit(first) || first == '%' || first == '$' || first == '#' || first == '\'') return false;
    // So "-1" and ".5" are refused, while "-" and "-a" stay words.
    if ((first == '+' || first == '-' || first == '.') && n > 1 && digit(t[1])) return false;
    // A tag is refused only for its letters: "<a>" is no word, but "<=>" and "<>" are, since their
    // inner bytes hold no ASCII letter (the | 0x20 folds upper case).
    if (first == '<' && n > 2 && t[n - 1] == '>') {
        for (int32_t i = 1; i < n - 1; i++)
            if ((t[i] | 0x20) >= 'a' && (t[i] | 0x20) <= 'z') return false;
    }
    return true;
}

// The word kind the token is, and where its spelling lies in it; 0 when the
// token is no word kind.
int32_t scan_token(const uint8_t* t, int32_t n, int32_t* start, int32_t* length) {
    if (n <= 0) return 0;
    // body records where the spelling lies and returns the kind, so each branch ends in one call.
    auto body = [&](int32_t from, int32_t count, int32_t type) {
        *start = from;
        *length = count;
        return type;
    };
    // An issue takes any non-delimiter bytes after the #, so "#1" and "#a:b" are issues spelled
    // "1" and "a:b".
    if (t[0] == '#') {
        if (n < 2) return 0;
        for (int32_t i = 1; i < n; i++)
            if (delimiter(t[i])) return 0;
        return body(1, n - 1, type_issue);
    }
    // The prefix forms are tried before the set-word form, so "'a:" fails every test (one spelling
    // holds a colon, the other a quote) and yields 0.
    if (t[0] == '\'' && plain_word(t + 1, n - 1)) return body(1, n - 1, type_lit_word);
    if (t[0] == ':' && plain_word(t + 1, n - 1)) return body(1, n - 1, type_get_word);
    // The second-slash test keeps "//" from being a refinement; it falls through to a plain word.
    if (t[0] == '/' && n > 1 && t[1] != '/' && plain_word(t + 1, n - 1)) return body(1, n - 1, type_refinement);
    // Example: "a:" gives start 0, length 1 and set-word.
    if (n > 1 && t[n - 1] == ':' && plain_word(t, n - 1)) return body(0, n - 1, type_set_word);
    if (plain_word(t, n)) return body(0, n, type_word);
    return 0;
}

}  // namespace

// Reads only the first token after the leading bytes up to space; the token ends at the next
// delimiter, so "foo:[x]" gives the set-word spelled foo. Returns false only for blank text, and
// true with none when the token is no word kind or the text starts with a delimiter.
bool stand_in_load_first(const char* text, int32_t length, Cell* out) {
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    int32_t i = 0;
    while (i < length && t[i] <= ' ') i++;
    int32_t end = i;
    while (end < length && !delimiter(t[end])) end++;
    if (end == i) {
        if (i == length) return false;
        cell::make_none(out);  // a delimiter starts some other value
        return true;
    }
    int32_t start = 0, count = 0;
    int32_t type = scan_token(t + i, end - i, &start, &count);
    if (!type) {
        cell::make_none(out);  // a value of another kind
        return true;
    }
    std::string spelling(text + i + start, size_t(count));
    int32_t symbol = symbols::make_from_utf8(spelling.data(), count);
    // An issue names only its symbol (slot -1); every other kind becomes the global word of its
    // spelling.
    if (type == type_issue)
        issue::make_at(symbol, out);
    else
        *out = global_word(symbol, uint8_t(type));
    return true;
}

// Classifies the whole text without skipping blanks; 0 when it is neither a word kind nor an
// issue.
int32_t stand_in_lex_type(const char* text, int32_t length) {
    int32_t start, count;
    return scan_token(reinterpret_cast<const uint8_t*>(text), length, &start, &count);
}

// The kind a symbol's spelling would lex as, asked of the current lexer service; word make uses it
// to accept refinements and issues.
int32_t spelling_type(int32_t symbol) {
    int32_t length = 0;
    std::string spelling(symbols::text(symbol, &length));
    return services::current.lex_type(spelling.data(), int32_t(spelling.size()));
}

// Goes through global_word, so every case variant shares the global slot, and records the word
// when recording is on.
Cell load_as(uint8_t type, const char* text) {
    Cell w = global_word(symbols::make(text), type);
    record(w);
    return w;
}

Cell load(const char* text) { return load_as(type_word, text); }

void load_into_block_as(uint8_t type, const char* text, const Cell* block) {
    Cell w = load_as(type, text);
    *series::alloc_tail(block) = w;
}

// Unlike load_as, binds to the slot index that add_word returns for the symbol, and records
// nothing.
Cell* make_at(int32_t symbol, Cell* out) {
    int32_t index = context::add_word(context::global, symbol);
    *out = {type_word, context::global, uint32_t(symbol), uint32_t(index)};
    return out;
}

void load_into_block(int32_t symbol, const Cell* block) {
    Cell w;
    make_at(symbol, &w);
    *series::alloc_tail(block) = w;
}

Cell* push_symbol(int32_t symbol) {
    Cell w;
    make_at(symbol, &w);
    return stack::push_copy(&w);
}

Cell* push(const Cell* word) { return stack::push_copy(word); }

// The copy keeps its context, symbol and slot; only the kind changes, e.g. a word pushed as a
// get-word.
Cell* push_as(uint8_t type, const Cell* word) {
    Cell* c = stack::push_copy(word);
    cell::set_type(c, type);
    return c;
}

// Pushes the word (key) cell of the slot, not its value; get_in_context pushes the value.
Cell* push_from_context(uint32_t ctx, int32_t index) {
    check_index(ctx, index);
    return stack::push_copy(context::word_at(ctx, index));
}

Cell* push_from_context_as(uint8_t type, uint32_t ctx, int32_t index) {
    Cell* c = push_from_context(ctx, index);
    cell::set_type(c, type);
    return c;
}

// No check here: index must lie within the node's cells.
const Cell* cell_at(uint32_t node, int32_t index) { return series::cells_head(node) + index; }

// When ctx has no such symbol, falls back to a word bound into the global context, adding the
// symbol there.
Cell word_for_symbol(uint32_t ctx, int32_t symbol) {
    int32_t slot = context::find_word(ctx, symbol, true);
    if (slot >= 0) return *context::word_at(ctx, slot);
    Cell w;
    make_at(symbol, &w);
    return w;
}

// Checks the index before asking for the slot's address, so a bad index raises out-of-range.
Cell* value_slot(uint32_t ctx, int32_t index) {
    check_index(ctx, index);
    return context::slot_address_checked(ctx, index);
}

Cell* get_in_context(uint32_t ctx, int32_t index) { return stack::push_copy(value_slot(ctx, index)); }

namespace {
// The frame holds the word in arg(0) and the value in arg(1); after the assignment arg(0) holds
// the value as the call's result.
void set_frame(bool check) {
    Cell* word = stack::arg(0);
    Cell value = *stack::arg(1);
    // The unset test comes before the binding test, so setting an unbound word to unset raises
    // need-value, not not-defined.
    if (check && cell::type(&value) == type_unset) errors::raise_script(err::script::need_value, word);
    check_bound(word);
    context::set_word_value(word, &value);
    *stack::arg(0) = value;
}

// Only an object context that does not live on the stack records changes, by a flag in the slot's
// word (key) cell rather than in the value.
void mark_changed(uint32_t ctx, int32_t index) {
    if (!context::is_stack(ctx) && context::kind_of(ctx) == context::kind_object)
        context::word_at(ctx, index)->header |= cell::flag_slot_changed;
}
}  // namespace

void set_from_stack() { set_frame(true); }
void set_unchecked() { set_frame(false); }

// The first value_slot call validates the index before mark_changed reads the word cell with no
// check. The value is read before push_copy, which changes the top; the old value ends up on the
// stack, and that cell is returned.
Cell* set_by_index(uint32_t ctx, int32_t index) {
    value_slot(ctx, index);
    mark_changed(ctx, index);
    Cell value = *stack::top_cell();
    Cell* old = stack::push_copy(value_slot(ctx, index));
    *value_slot(ctx, index) = value;
    return old;
}

// Stores the stack's top in the slot, leaves it on the stack and returns that top cell.
Cell* set_from_top(uint32_t ctx, int32_t index) {
    value_slot(ctx, index);
    mark_changed(ctx, index);
    *value_slot(ctx, index) = *stack::top_cell();
    return stack::top_cell();
}

// Like set_from_top, but the stored and returned value is the call's result cell.
Cell* set_from_result(uint32_t ctx, int32_t index) {
    value_slot(ctx, index);
    mark_changed(ctx, index);
    *value_slot(ctx, index) = *stack::result();
    return stack::result();
}

// Unlike the setters above this takes a destination cell, not a slot; an unset result raises
// need-value naming the destination.
void check_set_value(Cell* destination) {
    Cell result = *stack::result();
    if (cell::type(&result) == type_unset) errors::raise_script(err::script::need_value, destination);
    *destination = result;
}

Cell* value_address(const Cell* word) {
    check_bound(word);
    // Index -1 gets past check_bound; only self may read through it.
    if (int32_t(word->w3) == -1) {
        // Only `self` reads without a slot: it names its context's owner.
        int32_t self = runtime_symbols::id(runtime_symbols::sym_self);
        // Symbols are compared resolved, so any case variant of self passes; with no self symbol
        // (id 0), nothing does.
        if (self == 0 || symbols::resolve(int32_t(word->w2)) != symbols::resolve(self))
            errors::raise_script(err::script::no_value, word);
    }
    return context::get_word_value(word);
}

// Unlike push_value, an unset value is refused with no-value.
Cell value_of(const Cell* word) {
    Cell v = *value_address(word);
    if (cell::type(&v) == type_unset) errors::raise_script(err::script::no_value, word);
    return v;
}

Cell* push_value(const Cell* word) { return stack::push_copy(value_address(word)); }

Cell* get(const Cell* word) {
    Cell v = value_of(word);
    return stack::push_copy(&v);
}

// An unbound refinement has context 0 and slot -1. It is appended to the root block whenever that
// block exists, whether or not recording is on.
Cell append_refinement_symbol(const char* text) {
    Cell r = {type_refinement, 0, uint32_t(symbols::make(text)), uint32_t(-1)};
    if (gc::roots.root_block.w2) *series::alloc_tail(&gc::roots.root_block) = r;
    return r;
}

}  // namespace vum::word

namespace vum::issue {

// An issue is tied to the global context but never to a slot (index -1).
Cell* make_at(int32_t symbol, Cell* out) {
    *out = {type_issue, context::global, uint32_t(symbol), uint32_t(-1)};
    return out;
}

void append_to_block(const char* text, const Cell* block) {
    Cell i;
    make_at(symbols::make(text), &i);
    *series::alloc_tail(block) = i;
}

// With recording on and a root block the issue is kept there; otherwise a copy is pushed on the
// stack. The cell is returned either way.
Cell make(const char* text) {
    Cell i;
    make_at(symbols::make(text), &i);
    if (runtime::word_recording && gc::roots.root_block.w2)
        *series::alloc_tail(&gc::roots.root_block) = i;
    else
        stack::push_copy(&i);
    return i;
}

// Only the symbol of the given cell is kept; whatever its kind or binding, the result is a global
// issue.
Cell* push(const Cell* word) {
    Cell i = *word;
    make_at(int32_t(i.w2), &i);
    return stack::push_copy(&i);
}

}  // namespace vum::issue

namespace vum::word_type {

namespace {

using namespace actions;

// Writes the word's own spelling (not its canonical one) within the limit.
int32_t put_name(int32_t symbol, uint32_t buffer, const Cell* arg, int32_t limit) {
    uint32_t name = symbol_type::cache_string(symbol);
    int32_t n = string::length(name);
    // A name that fits goes in whole when both texts are byte-wide.
    int32_t added = 0;
    if ((!arg || limit >= n) && string::append_byte_text(buffer, name, 0, &added)) return limit - added;
    // Char by char: with a limit, writing stops at 0, so a 5-character name under limit 3 writes 3
    // and returns 0. With no arg the limit only counts down and may go negative.
    for (int32_t i = 0; i < n; i++) {
        if (arg && limit <= 0) break;
        string::append_char(buffer, string::char_at(name, i));
        limit--;
    }
    return limit;
}

// When a limit is given and spent, the sigil is dropped and the limit returned unchanged.
int32_t put_sigil(char sigil, uint32_t buffer, const Cell* arg, int32_t limit) {
    if (arg && limit <= 0) return limit;
    string::append_char(buffer, uint8_t(sigil));
    return limit - 1;
}

int32_t word_form(const Cell* v, uint32_t buffer, const Cell* arg, int32_t limit) {
    return put_name(int32_t(v->w2), buffer, arg, limit);
}

int32_t word_mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    return word_form(v, buffer, arg, limit);
}

template <char Sigil>
int32_t sigil_mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    limit = put_sigil(Sigil, buffer, arg, limit);
    return put_name(int32_t(v->w2), buffer, arg, limit);
}

// The colon follows the name, so under a tight limit the name may be cut and the colon dropped.
int32_t set_word_mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    limit = put_name(int32_t(v->w2), buffer, arg, limit);
    return put_sigil(':', buffer, arg, limit);
}

bool word_and_lit_word(uint8_t a, uint8_t b) {
    return (a == type_word && b == type_lit_word) || (a == type_lit_word && b == type_word);
}

int32_t word_compare(const Cell* a, const Cell* b, int32_t op) {
    uint8_t ta = cell::type(a), tb = cell::type(b);
    // Only a word-kind right side compares, and an issue on the right compares only with an issue
    // on the left. A return of 0 means the pair matches and 1 that it does not, for every equality
    // op below.
    if ((tb == type_issue && ta != type_issue) || !is_all_word_type(tb)) return not_comparable;
    int32_t sa = int32_t(a->w2), sb = int32_t(b->w2);
    bool canonical = symbols::resolve(sa) == symbols::resolve(sb);
    switch (op) {
        // Sameness also needs the same context and the exact same symbol, not just its canonical
        // form.
        case op_same: return ta == tb && a->w1 == b->w1 && sa == sb ? 0 : 1;
        // Word and lit-word match each other by exact symbol; other pairs must also be of one
        // kind.
        case op_equal_path_10:
            if (word_and_lit_word(ta, tb)) return sa == sb ? 0 : 1;
            return ta == tb && sa == sb ? 0 : 1;
        case op_strict_equal: return ta == tb && sa == sb ? 0 : 1;
        // As above, but with symbols compared in their canonical form.
        case op_equal_path_11:
            if (word_and_lit_word(ta, tb)) return canonical ? 0 : 1;
            return ta == tb && canonical ? 0 : 1;
        // Plain equality, inequality and find ignore the kind: a and a: match when their symbols
        // resolve alike.
        case op_equal: case op_not_equal: case op_find: return canonical ? 0 : 1;
        // The ordering ops go to symbol!'s name comparison.
        default: return symbol_type::compare_names(sa, sb, op);
    }
}

int32_t issue_compare(const Cell* a, const Cell* b, int32_t op) {
    if (cell::type(b) != type_issue) return not_comparable;
    return word_compare(a, b, op);
}

// Slot index w3 counts from 0 and index? reports it from 1, so slot 0 gives 1; a word with no slot
// (-1) gives none.
void word_index() {
    Cell* v = stack::arg(0);
    if (int32_t(v->w3) == -1)
        cell::make_none(v);
    else
        cell::make_integer(v, int32_t(v->w3) + 1);
}

[[noreturn]] void raise_script_invalid_chars() { errors::raise(err::script::invalid_chars); }

[[noreturn]] void bad_to_arg(uint8_t target, const Cell* spec) {
    Cell type = cell::make_datatype(target);
    errors::raise(err::script::bad_to_arg, &type, spec);
}

// The word that a text loads as, retyped to the target kind; a text that
// does not load as a word kind has invalid characters for one.
void word_from_text(const std::string& text, uint8_t target, Cell* result) {
    // The result starts as none, so a text the lexer leaves untouched fails the word-kind check.
    Cell loaded = {type_none, 0, 0, 0};
    bool any = services::current.load_first_value(text.data(), int32_t(text.size()), &loaded);
    if (!any || !is_all_word_type(cell::type(&loaded))) raise_script_invalid_chars();
    // Retyping keeps the loaded symbol and binding, so the text "a:" can make a plain word spelled
    // a.
    loaded.header = target;
    *result = loaded;
}

std::string char_text(const Cell* c) {
    char bytes[4];
    // Encodes the char's code point, held in w2, as its UTF-8 bytes, at most 4.
    int n = unicode::encode_utf8_char(c->w2, bytes);
    return std::string(bytes, size_t(n));
}

// make and to of the word kinds: `type` is the kind being made.
void word_make_unchecked(const Cell*, const Cell* spec, int32_t type, Cell* result) {
    gc::Local s(*spec);
    // A type that is no word kind falls back to word!.
    uint8_t target = is_all_word_type(uint8_t(type)) ? uint8_t(type) : uint8_t(type_word);
    switch (cell::type(&s)) {
        case type_datatype: {
            // The word is spelled as the datatype's registered name; an unregistered id raises
            // bad-to-arg.
            int32_t t = int32_t(s.w1);
            if (!datatype::is_registered(t)) bad_to_arg(target, &s);
            Cell w = word::global_word(symbols::make(datatype::names[t].name), target);
            *result = w;
            return;
        }
        case type_logic: {
            // Only bit 0 of w1 decides between the words true and false.
            Cell w = word::global_word(symbols::make(s.w1 & 1 ? "true" : "false"), target);
            *result = w;
            return;
        }
        case type_string: word_from_text(string::to_utf8(&s), target, result); return;
        case type_char: word_from_text(char_text(&s), target, result); return;
        // Any word kind keeps its symbol and binding; only the kind changes.
        case type_word: case type_set_word: case type_lit_word: case type_get_word:
            s.header = target;
            *result = s;
            return;
        case type_refinement: case type_issue: {
            // The spelling must lex as a kind between type_word and type_get_word, so /foo and
            // #foo pass while #1 does not. The copy is then bound into the global context.
            int32_t kind = word::spelling_type(int32_t(s.w2));
            if (kind < type_word || kind > type_get_word) bad_to_arg(target, &s);
            context::bind_word(context::global, &s);
            s.header = target;
            *result = s;
            return;
        }
        default: bad_to_arg(target, &s);
    }
}

// Only a word its kind's literal holds: an issue's spelling "$#&" loads
// from "#$#&" and "/" as a word, but ":$#&" is no get-word and "//" no
// refinement, and a spelling with U+FFFE (which the lexer lets into a
// word) cannot be written at all.
void word_make(const Cell* prototype, const Cell* spec, int32_t type, Cell* result) {
    gc::Local s(*spec);
    word_make_unchecked(prototype, &s, type, result);
    if (text_literal::word_holds(result)) return;
    uint8_t from = cell::type(&s);
    if (from == type_string || from == type_char) raise_script_invalid_chars();
    bad_to_arg(cell::type(result), &s);
}

// Uses the reported length, so the string holds exactly the symbol's bytes.
std::string spelling_of(int32_t symbol) {
    int32_t length = 0;
    const char* text = symbols::text(symbol, &length);
    return std::string(text, size_t(length));
}

// Whether "#" and the spelling load back as the issue of that spelling.
bool issue_literal_holds(const std::string& text) {
    if (!text_literal::spelling_is_text(text.data(), int32_t(text.size()))) return false;
    std::string spelling = "#" + text;
    gc::Local loaded({type_none, 0, 0, 0});
    // The whole text with "#" must lex as one issue, which rules out "#a (b)", and loading it must
    // give an issue of the same spelling.
    return services::current.lex_type(spelling.data(), int32_t(spelling.size())) == type_issue &&
           services::current.load_first_value(spelling.data(), int32_t(spelling.size()), &loaded) &&
           cell::type(&loaded) == type_issue && spelling_of(cell::word_symbol(&loaded)) == text;
}

// Only a spelling that an issue literal holds: any other would mold as
// several values ("#a (b)") or as none.
void issue_make(const Cell* prototype, const Cell* spec, int32_t, Cell* result) {
    gc::Local s(*spec);
    std::string text;
    switch (cell::type(&s)) {
        case type_string: text = string::to_utf8(&s); break;
        case type_char: text = char_text(&s); break;
        default: {
            // A word kind passes as it is; anything else goes through word make with issue as the
            // type.
            if (is_all_word_type(cell::type(&s)))
                *result = s;
            else
                word_make_unchecked(prototype, &s, type_issue, result);
            // An issue names a symbol and never a slot, whatever it came from.
            int32_t symbol = cell::word_symbol(result);
            issue::make_at(symbol, result);
            // An issue spec is taken as it stands; any other source must give a spelling that an
            // issue literal holds.
            if (cell::type(&s) != type_issue && !issue_literal_holds(spelling_of(symbol))) bad_to_arg(type_issue, &s);
            return;
        }
    }
    // Text must load back through "#" as the same issue before its symbol is made.
    if (!issue_literal_holds(text)) bad_to_arg(type_issue, &s);
    issue::make_at(symbols::make_from_utf8(text.data(), int32_t(text.size())), result);
}

// A child of word! takes these of word!'s handlers.
Row child(int32_t type, const char* name) {
    // Each child's parent is word!, from which it takes make, to, form, compare and index?; the
    // caller sets its mold.
    Row r(type, name, type_word);
    r.inherit<slot_make, slot_to, slot_form, slot_compare, slot_index_q>();
    return r;
}

}  // namespace

void init() {
    // word! is registered first, as a child of symbol!, with the handlers that child then copies
    // for each word kind.
    Row w(type_word, "word!", type_symbol);
    w.set<slot_make>(word_make)
        .set<slot_to>(word_make)
        .set<slot_form>(word_form)
        .set<slot_mold>(word_mold)
        .set<slot_compare>(word_compare)
        .set<slot_index_q>(word_index);
    datatype::register_type(w);

    Row lit = child(type_lit_word, "lit-word!");
    lit.set<slot_mold>(sigil_mold<'\''>);
    datatype::register_type(lit);

    Row set = child(type_set_word, "set-word!");
    set.set<slot_mold>(set_word_mold);
    datatype::register_type(set);

    Row get = child(type_get_word, "get-word!");
    get.set<slot_mold>(sigil_mold<':'>);
    datatype::register_type(get);

    Row refinement = child(type_refinement, "refinement!");
    refinement.set<slot_mold>(sigil_mold<'/'>)
        .without<slot_index_q>();
    datatype::register_type(refinement);
}

void init_issue() {
    // issue! is a child of word! with its own make, to, mold and compare and word!'s form; it sets
    // no index? handler.
    Row r(type_issue, "issue!", type_word);
    r.set<slot_make>(issue_make)
        .set<slot_to>(issue_make)
        .inherit<slot_form>()
        .set<slot_mold>(sigil_mold<'#'>)
        .set<slot_compare>(issue_compare);
    datatype::register_type(r);
}

}  // namespace vum::word_type
