// Whether code could reach a given series: remove-each and PARSE leave a
// series in a state of their own between two edits (a gap not yet closed)
// and let code run meanwhile only when that code cannot read the series.
// Code can read it only through a word, a path, a function of its own or a
// native that looks words up or runs code it is handed; code made of
// literal data, words holding such data, and natives, actions and
// operators that work on their arguments alone (nested blocks of the same)
// cannot.
#pragma once
#include <cstdint>
#include <vector>

#include "memory/cell.h"

namespace vum::code_reach {

// Values of these types lead to no other series.
bool inert_type(uint8_t t);

struct Check {
    uint32_t walked = 0;            // the series' node
    std::vector<Cell> loop_words;   // words the caller sets: compared by context and slot
    std::vector<uint32_t> seen;     // blocks already looked at
    int32_t budget = 4096;          // cells looked at before giving up
    // Set-words of any word whose setting runs no handler are allowed, and
    // words are read where the interpreter reads them (function frames
    // too). Otherwise only the loop words may be set, and words of a
    // function's frame count as unknown.
    bool any_set_word = false;

    bool walked_series(const Cell* c) const;
    bool loop_word(const Cell* w) const;
    bool word_ok(const Cell* w) const;
    // The block's cells (and those of blocks and parens within) cannot
    // reach the walked series.
    bool block_ok(uint32_t node);
};

}  // namespace vum::code_reach
