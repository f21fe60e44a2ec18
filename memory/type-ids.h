// Every datatype's id: the low byte of a cell's header.
#pragma once
#include <cstdint>

namespace vum {

enum TypeId : uint8_t {
    type_datatype = 1,
    type_unset = 2,
    type_none = 3,
    type_logic = 4,
    type_block = 5,
    type_paren = 6,
    type_string = 7,
    type_file = 8,
    type_url = 9,
    type_char = 10,
    type_integer = 11,
    type_float = 12,
    type_symbol = 13,
    type_context = 14,
    type_word = 15,
    type_set_word = 16,
    type_lit_word = 17,
    type_get_word = 18,
    type_refinement = 19,
    type_issue = 20,
    type_native = 21,
    type_action = 22,
    type_op = 23,
    type_function = 24,
    type_path = 25,
    type_lit_path = 26,
    type_set_path = 27,
    type_get_path = 28,
    type_routine = 29,
    type_bitset = 30,
    type_triple = 31,
    type_object = 32,
    type_typeset = 33,
    type_error = 34,
    type_vector = 35,
    type_hash = 36,
    type_pair = 37,
    type_percent = 38,
    type_tuple = 39,
    type_map = 40,
    type_binary = 41,
    type_series = 42,
    type_time = 43,
    type_tag = 44,
    type_email = 45,
    type_handle = 46,
    type_date = 47,
    type_port = 48,
    type_money = 49,
    type_ref = 50,
    type_point2d = 51,
    type_point3d = 52,
    type_image = 53,
    type_event = 54,
};

constexpr int max_type_slots = 57;  // ids 0..56; 55 and 56 are free room

// ---- Ranges of ids ----
// Each range is named for what the language calls it, so that a caller says
// which one it means; the word ranges rest on the order of the ids above.

// any-word!: word!, set-word!, lit-word!, get-word!.
constexpr bool is_any_word_type(uint8_t t) { return t >= type_word && t <= type_get_word; }
// any-word! and refinement!: the kinds that bind gives a context.
constexpr bool is_bindable_word_type(uint8_t t) { return t >= type_word && t <= type_refinement; }
// all-word!: any-word!, refinement! and issue!.
constexpr bool is_all_word_type(uint8_t t) { return t >= type_word && t <= type_issue; }
// any-string!: string!, file!, url!, tag!, email!, ref!.
constexpr bool is_any_string_type(uint8_t t) {
    return t == type_string || t == type_file || t == type_url || t == type_tag || t == type_email ||
           t == type_ref;
}
// number!: integer!, float!, percent!.
constexpr bool is_number_type(uint8_t t) { return t == type_integer || t == type_float || t == type_percent; }
// any-list!: block!, paren!, hash!.
constexpr bool is_any_list_type(uint8_t t) { return t == type_block || t == type_paren || t == type_hash; }
// any-path!: path!, lit-path!, set-path!, get-path!.
constexpr bool is_any_path_type(uint8_t t) { return t >= type_path && t <= type_get_path; }
// any-block!: any-list! and any-path!.
constexpr bool is_any_block_type(uint8_t t) { return is_any_list_type(t) || is_any_path_type(t); }
// any-block! but hash!: the blocks whose cells are the whole of them; a
// hash! keeps a table beside its cells that must follow every change.
constexpr bool is_any_block_but_hash_type(uint8_t t) { return is_any_block_type(t) && t != type_hash; }
// series!: any-block!, any-string!, binary!, vector!, image!.
constexpr bool is_series_type(uint8_t t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_binary || t == type_vector ||
           t == type_image;
}
// any-function!: native!, action!, op!, function!, routine!.
constexpr bool is_any_function_type(uint8_t t) {
    return (t >= type_native && t <= type_function) || t == type_routine;
}
// any-function! but op!: the functions a word calls with the arguments
// after it.
// A mask: the evaluator asks this of every value it meets.
constexpr bool is_prefix_function_type(uint8_t t) {
    constexpr uint64_t mask = 1ull << type_native | 1ull << type_action | 1ull << type_function | 1ull << type_routine;
    return t < 64 && (mask >> t & 1);
}
// any-object!: object!, error!, port!.
constexpr bool is_any_object_type(uint8_t t) { return t == type_object || t == type_error || t == type_port; }

}  // namespace vum
