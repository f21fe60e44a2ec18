// A face's `flags` facet as the backend reads it: one bit per flag word,
// from a single word or a block of them.
#pragma once
#include <cstdint>

#include "memory/cell.h"

namespace vum::view::gui {

namespace face_flag {
enum : uint32_t {
    all_over = 0x1,
    focusable = 0x2,
    tri_state = 0x20000,
    scrollable = 0x40000,
    password = 0x80000,
    no_sync = 0x100000,
    fullscreen = 0x200000,
    popup = 0x1000000,
    modal = 0x2000000,
    resize = 0x4000000,
    no_buttons = 0x8000000,
    no_max = 0x10000000,
    no_min = 0x20000000,
    no_title = 0x40000000,
    no_border = 0x80000000,
};
}

// The mask of a flag word (word! or lit-word!) or of a block of them, from
// the block's index on; 0 for a value that is neither. A word that names no
// flag, or a value in the block that is no word, raises script invalid-arg
// with it. Words compare without regard to case.
uint32_t get_flags(const Cell* flags);

// The bit of one flag word; 0 when the word names none.
uint32_t flag_of_word(const Cell* word);

}  // namespace vum::view::gui
