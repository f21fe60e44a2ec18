#include "datatypes/text-literals.h"

#include <string>

#include "datatypes/registry.h"
#include "datatypes/string-text.h"
#include "datatypes/string-type.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/memory-manager.h"
#include "memory/raise-error.h"
#include "memory/runtime-services.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "platform/utf8.h"

namespace vum::text_literal {

bool is_guarded(uint8_t type) { return type == type_tag || type == type_email || type == type_url; }

// These literals have no escapes that could hold every text (a tag's or an
// email's none at all, a URL's none for its scheme), so the law is tested
// on what mold writes: the lexer must read it as one token of the type and
// give back the very same text.
namespace {
bool testing = false;  // holds() molds: the refusal in mold/all must not run
}

bool holds(const Cell* value) {
    struct Testing {
        bool outer = testing;
        Testing() { testing = true; }
        ~Testing() { testing = outer; }
    } now;
    gc::Local v(*value);
    uint8_t type = cell::type(&v);
    uint32_t scratch = memory::alloc_units(16, 1);
    gc::ProtectNode keep_scratch(&scratch);
    actions::call_mold(&v, scratch, false, true, false, false, -1, 0);
    std::string spelling = string::node_to_utf8(scratch);
    if (spelling.empty() || services::current.lex_type(spelling.data(), int32_t(spelling.size())) != type) return false;
    gc::Local loaded({type_none, 0, 0, 0});
    if (!services::current.load_first_value(spelling.data(), int32_t(spelling.size()), &loaded)) return false;
    if (cell::type(&loaded) != type) return false;
    if (is_guarded(type)) return string::compare_strings(&loaded, &v, actions::op_strict_equal, false) == 0;
    // Other kinds (the words): the value read back writes the same text.
    uint32_t again = memory::alloc_units(16, 1);
    gc::ProtectNode keep_again(&again);
    actions::call_mold(&loaded, again, false, true, false, false, -1, 0);
    return string::node_to_utf8(again) == spelling;
}

bool spelling_is_text(const char* text, int32_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + length;
    while (p < end) {
        utf8::Decoded d = utf8::decode(p, end);
        if (!d.valid() || d.cp == 0xFFFE) return false;
        p += d.length;
    }
    return true;
}

namespace {
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool plain_spelling(const char* text, int32_t length) {
    if (length == 0 || !ascii_letter(text[0])) return false;
    for (int32_t i = 1; i < length; i++) {
        char c = text[i];
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '?' && c != '!') return false;
    }
    return true;
}
}  // namespace

bool word_holds(const Cell* word) {
    int32_t length = 0;
    const char* text = symbols::text(cell::word_symbol(word), &length);
    if (plain_spelling(text, length)) return true;
    // Mold cannot write a spelling that is not text, so nothing reads back.
    if (!spelling_is_text(text, length)) return false;
    return holds(word);
}

void refuse_unheld(const Cell* value, bool all) {
    if (!all || testing || holds(value)) return;
    Cell t = cell::make_datatype(cell::type(value));
    errors::raise(err::script::no_literal, &t);
}

void check_made(const Cell* spec, int32_t type, const Cell* made) {
    if (holds(made)) return;
    Cell target = cell::make_datatype(uint8_t(type)), s = *spec;
    errors::raise(err::script::bad_to_arg, &target, &s);
}

void make(const Cell* prototype, const Cell* spec, int32_t type, Cell* result) {
    gc::Local s(*spec);
    uint8_t t = cell::type(&s);
    string::make(prototype, &s, type, result);
    if (t != type_integer && t != type_float) check_made(&s, type, result);
}

void to(const Cell* prototype, const Cell* spec, int32_t type, Cell* result) {
    gc::Local s(*spec);
    string::to(prototype, &s, type, result);
    check_made(&s, type, result);
}

EditGuard::EditGuard(const Cell* series) {
    if (!is_guarded(cell::type(series))) return;
    Cell whole;
    cell::make_series(&whole, cell::type(series), cell::series_node(series), 0);
    // Only a value that its literal holds is kept so: one being built up
    // from an empty series (make url! 60, then the scheme, then the rest)
    // passes through texts that no literal holds.
    if (!holds(&whole)) return;
    type_ = cell::type(series);
    node_ = cell::series_node(series);
    int32_t n = string::length(node_);
    auto* saved = new std::u32string;
    saved->reserve(size_t(n));
    for (int32_t i = 0; i < n; i++) saved->push_back(char32_t(string::char_at(node_, i)));
    saved_ = saved;
}

EditGuard::~EditGuard() { delete static_cast<std::u32string*>(saved_); }

void EditGuard::check() {
    if (!saved_ || string::length(node_) == 0) return;
    Cell whole;
    cell::make_series(&whole, type_, node_, 0);
    if (holds(&whole)) return;
    string::cut(node_, 0);
    for (char32_t c : *static_cast<std::u32string*>(saved_)) string::append_char(node_, uint32_t(c));
    Cell t = cell::make_datatype(type_);
    errors::raise(err::script::no_literal, &t);
}

namespace {

using namespace actions;

template <Slot S, class Fn>
struct Guarded;

// The edit runs on the series' own text (string!'s handler), checked after.
template <Slot S, class... Rest>
struct Guarded<S, void (*)(Cell*, Rest...)> {
    static void run(Cell* series, Rest... rest) {
        EditGuard guard(series);
        lookup<S>(type_string, series)(series, rest...);
        guard.check();
    }
};

// swap and move edit two series, either of which may be guarded.
void swap(Cell* a, Cell* b, Cell* result) {
    EditGuard first(a), second(b);
    lookup<slot_swap>(type_string, a)(a, b, result);
    first.check();
    second.check();
}

void move(Cell* origin, Cell* target, const Cell* part, Cell* result) {
    EditGuard first(origin), second(target);
    lookup<slot_move>(type_string, origin)(origin, target, part, result);
    first.check();
    second.check();
}

template <Slot S>
constexpr SlotFnT<S> guarded() {
    return &Guarded<S, SlotFnT<S>>::run;
}

}  // namespace

void guarded_put(Cell* series, const Cell* key, const Cell* value, bool case_sensitive, Cell* result) {
    Guarded<slot_put, PutFn>::run(series, key, value, case_sensitive, result);
}

void guard_edits(Row& row) {
    row.set<slot_append>(guarded<slot_append>())
        .set<slot_insert>(guarded<slot_insert>())
        .set<slot_change>(guarded<slot_change>())
        .set<slot_clear>(guarded<slot_clear>())
        .set<slot_poke>(guarded<slot_poke>())
        .set<slot_remove>(guarded<slot_remove>())
        .set<slot_reverse>(guarded<slot_reverse>())
        .set<slot_take>(guarded<slot_take>())
        .set<slot_swap>(swap)
        .set<slot_move>(move);
}

}  // namespace vum::text_literal
