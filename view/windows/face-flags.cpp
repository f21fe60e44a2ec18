/*
 * Turns a face's `flags` facet into a bit mask. flag_of_word matches a word's spelling against the
 * name table. required_flag raises invalid-arg for a value that matches none. get_flags ORs the
 * bits of a single word, or of each value of a block.
 */
#include "view/windows/face-flags.h"

#include "datatypes/block.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"

namespace vum::view::gui {

namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};

// Each name maps to one face_flag bit; the table is scanned in order.
constexpr FlagName flag_names[] = {
    {"all-over", face_flag::all_over},     {"focusable", face_flag::focusable},
    {"tri-state", face_flag::tri_state},   {"scrollable", face_flag::scrollable},
    {"password", face_flag::password},     {"no-sync", face_flag::no_sync},
    {"fullscreen", face_flag::fullscreen}, {"popup", face_flag::popup},
    {"modal", face_flag::modal},           {"resize", face_flag::resize},
    {"no-buttons", face_flag::no_buttons}, {"no-max", face_flag::no_max},
    {"no-min", face_flag::no_min},         {"no-title", face_flag::no_title},
    {"no-border", face_flag::no_border},
};

bool same_ascii_caseless(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b)) return false;
    // Both strings must end together: "focus" against "focusable" stops with *b still 'a', so
    // false.
    return *a == *b;
}

bool is_flag_word(uint8_t t) { return t == type_word || t == type_lit_word; }

uint32_t required_flag(const Cell* value) {
    // A value that is no word gives 0, just like an unknown word, so both raise.
    uint32_t bit = is_flag_word(cell::type(value)) ? flag_of_word(value) : 0;
    if (!bit) {
        gc::Local culprit(*value);  // the error is made by allocating
        errors::raise(err::script::invalid_arg, &culprit);
    }
    return bit;
}

}  // namespace

uint32_t flag_of_word(const Cell* word) {
    if (!is_flag_word(cell::type(word))) return 0;
    // By spelling, ignoring ASCII case as words do: nothing to intern, so
    // nothing allocates while the caller holds cell addresses.
    const char* text = symbols::text(cell::word_symbol(word));
    for (const FlagName& f : flag_names)
        if (same_ascii_caseless(text, f.name)) return f.bit;
    return 0;
}

uint32_t get_flags(const Cell* flags) {
    uint8_t t = cell::type(flags);
    // A single word must name a flag, whereas a value that is neither word nor block gives 0 with
    // no error.
    if (is_flag_word(t)) return required_flag(flags);
    if (t != type_block) return 0;
    uint32_t mask = 0;
    uint32_t node = cell::series_node(flags);
    int32_t start = cell::series_index(flags);
    int32_t n = block_actions::length_from_head(flags);
    // Nothing here allocates before a raise, so the block's cells stay put.
    for (int32_t i = 0; i < n; i++) mask |= required_flag(block_actions::cell_at(node, start + i));
    // For example, [resize no-max] gives 0x4000000 | 0x10000000 = 0x14000000. A word repeated sets
    // the same bit again, and an empty block gives 0.
    return mask;
}

}  // namespace vum::view::gui
