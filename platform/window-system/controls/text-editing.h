// What the one-line edit and the edit of many lines share: positions
// counted in characters over UTF-8 text, the selection with its length
// limit, the keys, characters and messages that edit the selection or
// move it through the clipboard, and the mouse selecting. Each edit keeps
// its own state and lays its text out its own way; it hands these the few
// things they differ in.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window-system/controls/control-common.h"

namespace vum::win::controls::detail {

// The characters of s's bytes from..to.
int32_t length_of(const std::string& s, size_t from = 0, size_t to = std::string::npos);
// The byte `count` characters after the byte `from`.
size_t byte_in(const std::string& s, size_t from, int32_t count);
std::string encode(uint32_t code_point);

struct Selection {
    int32_t anchor = 0;  // where the selection started
    int32_t caret = 0;   // where it ends, and the caret is
    int32_t limit = 0;   // the most characters the user may type; 0: none
    bool selecting = false;  // the left button went down in it and is held
    int32_t from() const { return anchor < caret ? anchor : caret; }
    int32_t to() const { return anchor < caret ? caret : anchor; }
};

// The part of `piece` that fits the limit in place of the characters
// from..to of a text `length` characters long.
std::string fit_to_limit(const std::string& piece, int32_t length, int32_t from, int32_t to, int32_t limit);

// What each edit does its own way.
struct Editor {
    Selection& (*selection)(WindowId window);
    // The text's length in characters.
    int32_t (*length)(WindowId window);
    // The selection set, clamped to the text, and the caret kept in view.
    void (*select)(WindowId window, int32_t anchor, int32_t caret);
    // The selection replaced by text as the user types it (cut to the
    // limit); `tell`: the parent is told of the change.
    void (*replace_selection)(WindowId window, const std::string& text, bool tell);
    // The clipboard's text as the edit takes it.
    std::string (*pasted)(const std::string& clipboard);
    // Shows a password: its text is never copied out.
    bool (*secret)(WindowId window);
    // The character under a client point.
    int32_t (*index_at)(WindowId window, Point point);
    // The selection a double click on the character makes; null: a
    // double click is a click.
    void (*select_word)(WindowId window, int32_t index);
};

// The edit's style makes it read-only: the user selects and copies only.
bool read_only(WindowId window);

// Delete, Shift+Delete, Ctrl+Insert and Shift+Insert; false for any other key.
bool editing_key(WindowId window, const Message& m, const Editor& editor);
// Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+X and Backspace; false for any other character.
bool editing_character(WindowId window, uint32_t c, const Editor& editor);
// The selection, limit and clipboard messages, the focus lost, and the
// mouse selecting; false for any other message, and for those the window
// system's default is to see too.
bool editing_message(WindowId window, const Message& m, const Editor& editor, int64_t* result);

}  // namespace vum::win::controls::detail
