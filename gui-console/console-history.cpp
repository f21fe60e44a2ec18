#include "gui-console/console-history.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace vum::console_history {

namespace {

// How many entries the two lists share at their ends.
size_t common_tail(const Entries& a, const Entries& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) n++;
    return n;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One quoted string from `at` (its opening quote) to its closing quote on
// the same line; false when the line ends first.
bool parse_string(const std::string& text, size_t& at, std::string& out) {
    for (at++; at < text.size() && text[at] != '\n'; at++) {
        char c = text[at];
        if (c == '"') {
            at++;
            return true;
        }
        if (c != '^' || at + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++at];
        if (e == '/') out += '\n';
        else if (e == '-') out += '\t';
        else if (e == '(') {
            uint32_t cp = 0;
            size_t k = at + 1;
            while (k < text.size() && hex_digit(text[k]) >= 0 && cp <= 0x10FFFF) cp = cp * 16 + uint32_t(hex_digit(text[k++]));
            if (k >= text.size() || text[k] != ')' || k == at + 1 || cp > 0x10FFFF) return false;
            utf8::append(out, cp);
            at = k;
        } else out += e;
    }
    return false;
}

}  // namespace

Entries parse(const std::string& text) {
    Entries entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t first = text.find_first_not_of(" \t\r", at);
        size_t last = text.find_last_not_of(" \t\r", end - 1);
        if (first < end && last != std::string::npos && last >= first) {
            std::string entry;
            size_t after = first;
            bool ours = text[first] == '"' && parse_string(text, after, entry) && after == last + 1;
            // A line that is not one string as entry_text writes it (one
            // edited by hand) is kept as the text it holds: the next save
            // writes that text as a string, and nothing of the file is lost.
            entries.push_back(ours ? std::move(entry) : text.substr(first, last + 1 - first));
        }
        at = end + 1;
    }
    return entries;
}

std::string entry_text(const std::string& entry) {
    std::string text = "\"";
    for (unsigned char c : entry) {
        if (c == '"' || c == '^') {
            text += '^';
            text += char(c);
        } else if (c == '\n') {
            text += "^/";
        } else if (c == '\t') {
            text += "^-";
        } else if (c < 0x20 || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            text += "^(";
            text += digits[c >> 4];
            text += digits[c & 15];
            text += ')';
        } else {
            text += char(c);
        }
    }
    text += "\"\n";
    return text;
}

Entries merge(const Entries& ours, const Entries& ours_base, const Entries& theirs, const Entries& file_base) {
    const size_t our_kept = common_tail(ours, ours_base);
    const size_t their_kept = common_tail(theirs, file_base);
    Entries merged(ours.begin(), ours.end() - std::ptrdiff_t(our_kept));
    merged.insert(merged.end(), theirs.begin(), theirs.end() - std::ptrdiff_t(their_kept));
    Entries rest(file_base.end() - std::ptrdiff_t(their_kept), file_base.end());
    for (size_t k = 0; k < ours_base.size() - our_kept; k++) {
        auto found = std::find(rest.begin(), rest.end(), ours_base[k]);
        if (found != rest.end()) rest.erase(found);
    }
    merged.insert(merged.end(), rest.begin(), rest.end());
    return merged;
}

}  // namespace vum::console_history
