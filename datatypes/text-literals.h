// The text kinds whose literal is their text as it stands (tag!, email!,
// url!): a value of them exists only when its mold loads back as one value
// equal to it. Making one from text that no literal holds is refused, and
// so is an edit (append, insert, change, poke, remove, take ...) that would
// turn a held text into such a text, the value given back as it was.
#pragma once
#include <cstdint>

#include "datatypes/actions.h"
#include "memory/cell.h"

namespace vum::text_literal {

bool is_guarded(uint8_t type);
// Whether the value's mold/all loads back as one value of its type, equal
// to it (for a word kind: one that molds as the same text). An empty text
// holds nothing.
bool holds(const Cell* value);

// Whether a symbol's spelling is text that mold can write: UTF-8 as the
// decoder takes it, without the non-character U+FFFE that the lexer lets
// into a word.
bool spelling_is_text(const char* text, int32_t length);
// holds() for a word kind (word, set-word, get-word, lit-word, refinement):
// a spelling of letters, digits and "-_?!" after a letter reads back as
// every kind without asking the lexer.
bool word_holds(const Cell* word);

// make and to of the kinds: the string! maker, then the check (a size
// makes an empty series to fill and is not checked).
void make(const Cell* prototype, const Cell* spec, int32_t type, Cell* result);
void to(const Cell* prototype, const Cell* spec, int32_t type, Cell* result);
// Raises script bad-to-arg naming the spec when the made value is not held.
void check_made(const Cell* spec, int32_t type, const Cell* made);

// With /all, raises script no-literal for a value its literal does not
// hold (one built up from an empty series and left so): mold/all gives a
// text that loads back as the value or nothing.
void refuse_unheld(const Cell* value, bool all);

// Keeps the text of a guarded series that its literal holds before an
// edit; check() after the edit puts it back and raises script no-literal
// when the edited text is neither empty nor held by a literal.
class EditGuard {
public:
    explicit EditGuard(const Cell* series);
    ~EditGuard();
    EditGuard(const EditGuard&) = delete;
    EditGuard& operator=(const EditGuard&) = delete;
    void check();

private:
    uint8_t type_ = 0;
    uint32_t node_ = 0;
    void* saved_ = nullptr;
};

// Replaces a row's editing slots by string!'s handlers inside an EditGuard.
void guard_edits(actions::Row& row);
// put, which tag! and email! take and url! does not.
void guarded_put(Cell* series, const Cell* key, const Cell* value, bool case_sensitive, Cell* result);

}  // namespace vum::text_literal
