/*
 * Editing behaviour shared by the text controls, with the text and selection reached only through
 * the `Editor` callbacks they pass in. Positions in a `Selection` count characters (code points),
 * while the text is UTF-8 bytes, so `length_of` and `byte_in` convert between the two.
 * `editing_key`, `editing_character` and `editing_message` each return true when they have dealt
 * with the input, and false when the caller should handle it itself. Copy, cut and paste go
 * through the driver's clipboard as plain text, and every change to the text goes through
 * `editor.replace_selection`.
 */
#include "platform/window-system/controls/text-editing.h"

#include <algorithm>

#include "platform/utf8.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"

namespace vum::win::controls::detail {

// Counts the code points between byte offsets from and to, with to clamped to the string's size.
// An empty or reversed range counts 0.
int32_t length_of(const std::string& s, size_t from, size_t to) {
    to = std::min(to, s.size());
    return from < to ? int32_t(utf8::count(std::string_view(s).substr(from, to - from))) : 0;
}

// The byte offset count code points after from. A count of 0 or less, or from at the end, gives
// from unchanged.
size_t byte_in(const std::string& s, size_t from, int32_t count) {
    return count > 0 && from < s.size() ? utf8::skip(s, from, size_t(count)) : from;
}

std::string encode(uint32_t cp) {
    std::string out;
    utf8::append(out, cp);
    return out;
}

// Counts are in characters, and a limit of 0 or less means none. Room is the limit less the text
// kept outside the replaced range from–to: limit 10, length 8 and 2 selected give room 4, so a
// 6-character piece keeps its first 4, cut on a code point boundary.
std::string fit_to_limit(const std::string& piece, int32_t length, int32_t from, int32_t to, int32_t limit) {
    if (limit <= 0) return piece;
    int32_t room = limit - (length - (to - from));
    if (room <= 0) return {};
    if (length_of(piece) > room) return piece.substr(0, byte_in(piece, 0, room));
    return piece;
}

bool read_only(WindowId window) { return control_style_of(window) & edit_style::read_only; }

namespace {

std::string selected_text(WindowId window, const Selection& s) {
    const std::string& text = text_of(window);
    // The second conversion starts from a, so it walks only the selected characters.
    size_t a = byte_in(text, 0, s.from()), b = byte_in(text, a, s.to() - s.from());
    return text.substr(a, b - a);
}

void copy(WindowId window, const Editor& editor) {
    Selection& s = editor.selection(window);
    // Nothing is copied from a secret editor or from an empty selection.
    if (editor.secret(window) || s.anchor == s.caret) return;
    clip::Content content;
    content.kind = clip::Content::Kind::text;
    content.text = selected_text(window, s);
    driver().clipboard().write(content);
}

void paste(WindowId window, const Editor& editor) {
    clip::Content content;
    // Only text content is pasted, and a failed read does nothing. The text passes through
    // editor.pasted before replacing the selection.
    if (driver().clipboard().read(content) != clip::ReadStatus::ok || content.kind != clip::Content::Kind::text) return;
    editor.replace_selection(window, editor.pasted(content.text), true);
}

// The selection deleted, or when there is none, the character before
// (step -1) or after (step 1) the caret.
void delete_selection_or(WindowId window, const Editor& editor, int32_t step) {
    // With no selection, the anchor moves one step so that the selection covers one character. At
    // the start (for Backspace) or the end (for Delete) nothing is deleted.
    Selection& s = editor.selection(window);
    if (s.anchor == s.caret) {
        int32_t to = s.caret + step;
        if (to < 0 || to > editor.length(window)) return;
        s.anchor = to;
    }
    editor.replace_selection(window, "", true);
}

}  // namespace

bool editing_key(WindowId window, const Message& m, const Editor& editor) {
    bool shift = m.modifiers & modifier::shift, control = m.modifiers & modifier::control;
    switch (m.a) {
        case key::delete_key:
            // A read-only control still consumes Delete, so the caller does not handle it.
            if (read_only(window)) return true;
            // Shift+Delete cuts, Ctrl+Insert copies and Shift+Insert pastes. Other keys return
            // false for the caller.
            if (shift) {
                copy(window, editor);
                editor.replace_selection(window, "", true);
                return true;
            }
            delete_selection_or(window, editor, 1);
            return true;
        case key::insert:
            if (control) copy(window, editor);
            else if (shift && !read_only(window)) paste(window, editor);
            return true;
        default: return false;
    }
}

bool editing_character(WindowId window, uint32_t c, const Editor& editor) {
    switch (c) {
        case 1: editor.select(window, 0, editor.length(window)); return true;  // Ctrl+A
        case 3: copy(window, editor); return true;                                   // Ctrl+C
        case 22:                                                                     // Ctrl+V
            if (!read_only(window)) paste(window, editor);
            return true;
        case 24:  // Ctrl+X
            // Key commands pass true to replace_selection, while the cut and clear_selection
            // messages pass false.
            if (read_only(window) || editor.secret(window)) return true;
            copy(window, editor);
            editor.replace_selection(window, "", true);
            return true;
        case 8:  // Backspace
            if (!read_only(window)) delete_selection_or(window, editor, -1);
            return true;
        default: return false;
    }
}

bool editing_message(WindowId window, const Message& m, const Editor& editor, int64_t* result) {
    *result = 0;
    switch (m.kind) {
        case controls::msg::get_selection: {
            Selection& s = editor.selection(window);
            *result = int64_t(s.from()) | (int64_t(s.to()) << 32);
            return true;
        }
        case controls::msg::set_selection: {
            int32_t n = editor.length(window);
            int64_t a = int64_t(m.a), b = m.b;
            // A negative value selects up to the end of the text, and larger values are cut to the
            // length.
            editor.select(window, a < 0 ? n : int32_t(std::min<int64_t>(a, n)),
                          b < 0 ? n : int32_t(std::min<int64_t>(b, n)));
            return true;
        }
        case controls::msg::set_limit:
            // Capped so the limit fits in an int32, and fit_to_limit reads 0 as no limit.
            editor.selection(window).limit = int32_t(std::min<uint64_t>(m.a, 0x7FFFFFFE));
            return true;
        case controls::msg::get_limit: *result = editor.selection(window).limit; return true;
        case controls::msg::copy: copy(window, editor); return true;
        case controls::msg::cut:
            if (!editor.secret(window)) {
                copy(window, editor);
                editor.replace_selection(window, "", false);
            }
            return true;
        case controls::msg::paste: paste(window, editor); return true;
        case controls::msg::clear_selection: editor.replace_selection(window, "", false); return true;
        case win::msg::kill_focus:
            // The caret is destroyed only when this window holds it.
            if (caret_window() == window) destroy_caret();
            invalidate(window);
            notify_parent(window, notify::kill_focus);
            return true;
        case win::msg::button_down:
        case win::msg::button_double: {
            if (m.a != button::left) return false;
            // Setting focus may destroy the window, hence the check before going on.
            if (input::focus() != window) input::set_focus(window);
            if (!is_window(window)) return true;
            int32_t at = editor.index_at(window, m.point);
            // A double click selects a word only when the editor supplies select_word. With Shift,
            // a click extends from the existing anchor.
            if (m.kind == win::msg::button_double && editor.select_word) editor.select_word(window, at);
            else editor.select(window, (m.modifiers & modifier::shift) ? editor.selection(window).anchor : at, at);
            editor.selection(window).selecting = true;
            // Capture keeps mouse_move and button_up coming while dragging outside, and mouse_move
            // extends from the anchor while selecting is set.
            input::set_capture(window);
            return true;
        }
        case win::msg::mouse_move: {
            Selection& s = editor.selection(window);
            if (!s.selecting) return false;
            editor.select(window, s.anchor, editor.index_at(window, m.point));
            return true;
        }
        case win::msg::button_up:
            if (m.a != button::left) return false;
            editor.selection(window).selecting = false;
            if (input::capture() == window) input::release_capture();
            return true;
        // Returns false so that the caller handles the lost capture as well.
        case win::msg::capture_lost: editor.selection(window).selecting = false; return false;
        default: return false;
    }
}

}  // namespace vum::win::controls::detail
