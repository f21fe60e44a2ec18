/*
 * Finds a script's header in raw text, loads text into a block, steps past the header of a loaded
 * block and reads its Title. Loading and any caller's code run through guarded, which returns a
 * language error as a cell and lets other non-local exits pass on. skip_header moves the block's
 * position forward, and title_of reads from the current position, so title_of needs the block
 * still at its header word.
 */
#include "environment/source-runner.h"

#include "base/system-throw.h"
#include "datatypes/string.h"
#include "engine/lexer.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/catch-errors.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"

namespace vum::source {

namespace {
bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The cell at index i of a series value counted from its head, or null.
const Cell* element(const Cell* series, int32_t i) {
    if (i >= series::length_from_head(series)) return nullptr;
    return series::cells_head(series->w2) + series->w1 + i;
}
}  // namespace

int64_t find_header(std::string_view text) {
    // Each "Vum" is tried in turn, and the search resumes one byte later, so in "x Vum/System  ["
    // the result is 2.
    for (size_t at = text.find("Vum"); at != std::string_view::npos; at = text.find("Vum", at + 1)) {
        size_t p = at + 3;
        if (text.substr(p, 7) == "/System") p += 7;
        while (p < text.size() && is_header_space(text[p])) ++p;
        if (p < text.size() && text[p] == '[') return int64_t(at);
    }
    return -1;
}

bool guarded(const char* where, const std::function<void()>& fn, Cell* error) {
    Cell name = context::load_word(where);
    stack::Mark mark;
    stack::push_native_frame(&name);
    stack::push_try_frame(&name);
    uint32_t code = errors::catch_codes(sys::catch_guard, fn);
    if (code == 0) return true;
    // Only language errors become a return value; any other code is rethrown before the thrown
    // state is cleared.
    if (code != sys::code_language_error) sys::rethrow();
    sys::clear_thrown();
    *error = *stack::top_cell();
    return false;
}

bool load(std::string_view text, Cell* out) {
    // The lexer or the error then overwrites this none.
    cell::make_none(out);
    return guarded("transcode", [&] { lexer::load_utf8(text.data(), int32_t(text.size()), out); }, out);
}

Header skip_header(Cell* block) {
    const Cell* first = element(block, 0);
    if (!first) return Header::missing;
    if (cell::type(first) == type_path) {
        const Cell* head = element(first, 0);
        const Cell* next = element(first, 1);
        if (head && next && cell::type(head) == type_word && cell::type(next) == type_word &&
            symbols::spelled(head, "Vum") && symbols::spelled(next, "System"))
            return Header::system;
        return Header::missing;
    }
    if (cell::type(first) != type_word || !symbols::spelled(first, "Vum")) return Header::missing;
    const Cell* second = element(block, 1);
    if (!second || cell::type(second) != type_block) return Header::missing;
    // After the position moves past the word and its block, the block's head is the script body.
    block->w1 += 2;
    return Header::found;
}

std::string title_of(const Cell* whole) {
    const Cell* header = element(whole, 1);
    if (!header || cell::type(header) != type_block) return {};
    // Keys sit at even indexes and values at the following odd ones, and a key with no value ends
    // the scan. The first Title set-word decides the result, so a non-string value gives empty.
    for (int32_t i = 0; const Cell* key = element(header, i); i += 2) {
        const Cell* value = element(header, i + 1);
        if (!value) break;
        if (cell::type(key) == type_set_word && symbols::spelled(key, "Title"))
            return cell::type(value) == type_string ? string::to_utf8(value) : std::string();
    }
    return {};
}

}  // namespace vum::source
