// EDIT with edit_style::multi_line: text over many lines with a caret and
// a selection, scrolled through the window's own scroll bars (vertically
// in pixels, sideways in pixels), wrapped at the client width unless the
// style asks for sideways scrolling. Only the lines in view are laid out
// to paint; unwrapped lines are one line height each and their widths are
// measured once and kept, so a key typed in a long text lays out only the
// line it changed; a long wrapped line is laid out in blocks of whole rows,
// so a key typed into it lays out only the rows about it. Positions count
// characters; line ends are LF.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "platform/window-system/controls/control-class.h"
#include "platform/window-system/controls/line-table.h"
#include "platform/window-system/controls/text-editing.h"
#include "platform/window-system/input-routing.h"

namespace vum::win::controls::detail {

namespace area_control {
namespace {

constexpr int32_t padding = 2;
constexpr int32_t classic_limit = 30000;  // characters, until the owner raises it
constexpr size_t block_bytes = 1024;      // a wrapped line's text laid out at a time

// A block of a long wrapped line: a run of its rows, from the line's start.
// Greedy wrapping gives the same rows from a row start over the same text,
// so a block laid out on its own wraps as the whole line would, as long as
// its layout goes on over the next block: its last row then wraps there as
// in the line (a last row would keep its trailing space's width).
struct Block {
    size_t start;   // its first byte
    int32_t chars;  // the characters before it
    int64_t top;    // its top, in Pango units (rows need not be whole pixels)
};

// Wrapped: each line's blocks and then its end (its bytes, characters and
// height); none for a line laid out whole, as most are. A line holds only
// the number of its list, so that lines broken or joined move four bytes a
// line after them, not a list each.
class LineBlocks {
public:
    size_t size() const { return slot_.size(); }
    const std::vector<Block>& of(size_t line) const {
        static const std::vector<Block> none;
        return line < slot_.size() ? lists_[slot_[line]] : none;
    }
    void reset(size_t lines) {
        slot_.assign(lines, 0);
        lists_.assign(1, {});
        unused_.clear();
    }
    void set(size_t line, std::vector<Block> blocks) {
        uint32_t& at = slot_[line];
        if (blocks.empty()) return release(at);
        if (!at) {
            if (unused_.empty()) at = uint32_t(lists_.size()), lists_.emplace_back();
            else at = unused_.back(), unused_.pop_back();
        }
        lists_[at] = std::move(blocks);
    }
    // The lines at..at + removed give way to `added` lines without blocks.
    void splice(size_t at, size_t removed, size_t added) {
        for (size_t i = at; i < at + removed; i++) release(slot_[i]);
        vum::win::controls::detail::splice(slot_, at, removed, std::vector<uint32_t>(added, 0));
    }

private:
    void release(uint32_t& at) {
        if (!at) return;
        lists_[at].clear();
        lists_[at].shrink_to_fit();
        unused_.push_back(at);
        at = 0;
    }
    std::vector<uint32_t> slot_;
    std::vector<std::vector<Block>> lists_{1};  // the first is no line's
    std::vector<uint32_t> unused_;
};

struct AreaState : Selection, ControlState {
    AreaState() { limit = classic_limit; }
    LineTable<size_t> starts;     // each line's first byte
    LineTable<int32_t> chars;     // each line's first character
    int32_t length = 0;           // the text's characters
    std::vector<int32_t> widths;  // unwrapped: each line's width in pixels
    // Unwrapped: how many lines have each width, so that the widest is
    // known again when it goes without looking at every line.
    std::map<int32_t, int32_t> width_counts;
    LineTable<int32_t> tops;      // wrapped: each line's top, and the total last
    LineBlocks blocks;            // wrapped: each line's blocks, if it has them
    int32_t wrap_width = -1;      // the width the tops were made for
    int32_t line_height = 0;
    int32_t wheel = 0;            // 1/120 notches not yet scrolled
    bool editing = false;
};

AreaState& state_of(WindowId window) { return control_state<AreaState>(window); }

bool wraps(WindowId window) { return !(control_style_of(window) & edit_style::auto_hscroll); }
int32_t inset(WindowId window) { return padding + ((control_style_of(window) & edit_style::client_edge) ? 1 : 0); }

int32_t line_count(const AreaState& s) { return int32_t(s.starts.size()); }

std::string line_text(WindowId window, const AreaState& s, int32_t line) {
    const std::string& text = text_of(window);
    size_t from = s.starts[size_t(line)];
    size_t to = line + 1 < line_count(s) ? s.starts[size_t(line) + 1] - 1 : text.size();
    return text.substr(from, to - from);
}

int32_t text_width(WindowId window) { return std::max(1, client_rect(window).width - 2 * inset(window)); }

// Wrapped lines are aligned by Pango over the text width, so its own
// positions and hit tests carry the shift; unwrapped ones by line_shift.
PangoLayout* line_layout(WindowId window, const std::string& line) {
    PangoLayout* layout = kept_layout(window, line, wraps(window), wraps(window) ? text_width(window) : 0);
    uint32_t style = control_style_of(window);
    bool aligned = wraps(window) && (style & (edit_style::center | edit_style::right));
    pango_layout_set_alignment(layout, !aligned                      ? PANGO_ALIGN_LEFT
                                       : (style & edit_style::right) ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_CENTER);
    return layout;
}

// An unwrapped line's parts, or none when it is laid out whole.
const std::vector<TextPart>& parts_of(WindowId window, const std::string& line, int64_t* width) {
    static const std::vector<TextPart> whole;
    return wraps(window) ? whole : parts_of_line(window, line, width);
}

int32_t measure(WindowId window, const std::string& line, bool height) {
    int64_t width = 0;
    if (!height && !parts_of(window, line, &width).empty()) return int32_t(PANGO_PIXELS_CEIL(width));
    PangoLayout* layout = line_layout(window, line);
    int32_t w, h;
    layout_size(layout, &w, &h);
    g_object_unref(layout);
    return height ? h : w;
}

// Line `line`'s first byte in the text and the byte past its end.
std::pair<size_t, size_t> line_span(WindowId window, const AreaState& s, int32_t line) {
    size_t from = s.starts[size_t(line)];
    return {from, line + 1 < line_count(s) ? s.starts[size_t(line) + 1] - 1 : text_of(window).size()};
}

// Its length in characters.
int32_t line_length(const AreaState& s, int32_t line) {
    return (line + 1 < line_count(s) ? s.chars[size_t(line) + 1] - 1 : s.length) - s.chars[size_t(line)];
}

int32_t characters_in(std::string_view text) {
    int32_t n = 0;
    for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

// The line's blocks then its end; a line laid out whole is one block.
std::vector<Block> blocks_of(WindowId window, const AreaState& s, int32_t line) {
    if (const std::vector<Block>& kept = s.blocks.of(size_t(line)); !kept.empty()) return kept;
    auto [from, to] = line_span(window, s, line);
    return {{0, 0, 0}, {to - from, line_length(s, line), INT64_MAX}};
}

// Block i's layout: its own rows, then the next block's, so that its last
// row wraps as it does in the line.
PangoLayout* block_layout(WindowId window, const AreaState& s, int32_t line, const std::vector<Block>& blocks,
                          size_t i) {
    size_t from = line_span(window, s, line).first;
    size_t end = blocks[std::min(i + 2, blocks.size() - 1)].start;
    return line_layout(window, text_of(window).substr(from + blocks[i].start, end - blocks[i].start));
}

// The block holding a point `units` below the line's top, or a character.
size_t block_at_y(const std::vector<Block>& blocks, int64_t units) {
    size_t i = 0;
    while (i + 2 < blocks.size() && blocks[i + 1].top <= units) i++;
    return i;
}

size_t block_of_char(const std::vector<Block>& blocks, int32_t index) {
    size_t i = 0;
    while (i + 2 < blocks.size() && blocks[i + 1].chars <= index) i++;
    return i;
}

// A wrapped line laid out in blocks from the block `at` on (at a row start;
// `blocks` holds the ones before it). `old` holds the blocks of the line as
// it was that start at or past what was edited, moved to the new text, and
// its end: where a new row starts where one of them does, the rows from
// there on are the old ones, and so are the blocks. Each layout is cut
// short of the line, so its last two rows are not kept: the text past the
// cut decides where they end.
std::vector<Block> lay_line(WindowId window, std::string_view line, std::vector<Block> blocks, Block at,
                            const std::vector<Block>& old) {
    size_t next = 0;
    auto converged = [&](Block here) {
        while (next + 1 < old.size() && old[next].start < here.start) next++;
        if (next + 1 >= old.size() || old[next].start != here.start) return false;
        int64_t shift = here.top - old[next].top;
        for (size_t j = next; j < old.size(); j++) blocks.push_back({old[j].start, old[j].chars, old[j].top + shift});
        return true;
    };
    for (size_t want = block_bytes;;) {
        if (converged(at)) return blocks;
        size_t end = at.start + want;
        if (end >= line.size()) end = line.size();
        else
            while (end > at.start && (uint8_t(line[end]) & 0xC0) == 0x80) end--;
        PangoLayout* layout = line_layout(window, std::string(line.substr(at.start, end - at.start)));
        if (end == line.size()) {
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            g_object_unref(layout);
            blocks.push_back(at);
            blocks.push_back({line.size(), at.chars + characters_in(line.substr(at.start)), at.top + logical.height});
            return blocks;
        }
        int rows = pango_layout_get_line_count(layout);
        if (rows < 3) {
            g_object_unref(layout);
            want *= 2;
            continue;
        }
        std::vector<std::pair<size_t, int64_t>> row_starts;  // byte and top of rows 1 .. rows - 2
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        for (int r = 1; r <= rows - 2 && pango_layout_iter_next_line(it); r++) {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            row_starts.push_back({at.start + size_t(pango_layout_iter_get_line_readonly(it)->start_index), logical.y});
        }
        pango_layout_iter_free(it);
        g_object_unref(layout);
        blocks.push_back(at);
        Block from = at;
        for (auto [byte, top] : row_starts) {
            Block row{byte, from.chars + characters_in(line.substr(from.start, byte - from.start)), from.top + top};
            if (converged(row)) return blocks;  // the old blocks go on from this row
            at = row;
        }
        want = block_bytes;
    }
}

// Lays the line out (see lay_line) and keeps its blocks; its height.
int32_t keep_line(WindowId window, int32_t line, std::vector<Block> head, Block begin, const std::vector<Block>& tail) {
    AreaState& s = state_of(window);
    auto [from, to] = line_span(window, s, line);
    std::string_view text(text_of(window));
    std::vector<Block> laid = lay_line(window, text.substr(from, to - from), std::move(head), begin, tail);
    int64_t units = laid.back().top;
    if (laid.size() <= 2) laid.clear();
    s.blocks.set(size_t(line), std::move(laid));
    return std::max(s.line_height, int32_t(PANGO_PIXELS_CEIL(units)));
}

// The line starts found again over the whole text, and every line measured.
void reindex(WindowId window) {
    AreaState& s = state_of(window);
    const std::string& text = text_of(window);
    s.starts.assign(1, 0);
    s.chars.assign(1, 0);
    int32_t n = 0;
    for (size_t i = 0; i < text.size(); i = utf8::next(text, i)) {
        n++;
        if (text[i] == '\n') s.starts.push_back(i + 1), s.chars.push_back(n);
    }
    s.length = n;
    if (s.line_height <= 0) s.line_height = std::max(1, measure(window, "Xg", true));
    if (wraps(window)) {
        s.wrap_width = -1;  // the tops are made again when next needed
        return;
    }
    int32_t now = line_count(s);
    s.widths.resize(size_t(now));
    s.width_counts.clear();
    for (int32_t i = 0; i < now; i++) {
        s.widths[size_t(i)] = measure(window, line_text(window, s, i), false);
        s.width_counts[s.widths[size_t(i)]]++;
    }
}

// After the characters `from` on, `removed` of them in `removed_bytes`
// bytes from the byte `at`, on lines first..last, gave way to `piece`: the
// line starts past them moved on (pending, see LineTable), the lines the
// piece makes measured, and every other line's measure kept. A key typed
// into a long text so costs neither a pass over the text nor one over the
// lines after it, and lays out one line.
void respan(WindowId window, int32_t first, int32_t last, size_t at, size_t removed_bytes, int32_t from,
            int32_t removed, const std::string& piece) {
    AreaState& s = state_of(window);
    int32_t before = line_count(s);
    // A wrapped line's blocks before the edit and past it are kept.
    bool kept = wraps(window) && s.wrap_width == text_width(window) && int32_t(s.tops.size()) == before + 1 &&
                int32_t(s.blocks.size()) == before;
    std::vector<Block> old_first = kept ? s.blocks.of(size_t(first)) : std::vector<Block>{};
    std::vector<Block> old_last = kept ? s.blocks.of(size_t(last)) : std::vector<Block>{};
    size_t old_first_start = s.starts[size_t(first)], old_last_start = s.starts[size_t(last)];
    int32_t old_last_chars = s.chars[size_t(last)];
    std::vector<size_t> starts;
    std::vector<int32_t> chars;
    int32_t n = 0;
    for (size_t i = 0; i < piece.size(); i = utf8::next(piece, i)) {
        n++;
        if (piece[i] == '\n') starts.push_back(at + i + 1), chars.push_back(from + n);
    }
    ptrdiff_t byte_shift = ptrdiff_t(piece.size()) - ptrdiff_t(removed_bytes);
    int32_t char_shift = n - removed;
    s.starts.move_from(size_t(last) + 1, size_t(byte_shift));
    s.chars.move_from(size_t(last) + 1, char_shift);
    s.starts.splice(size_t(first) + 1, size_t(last - first), starts);
    s.chars.splice(size_t(first) + 1, size_t(last - first), chars);
    s.length += char_shift;
    int32_t fresh = int32_t(starts.size()) + 1;  // the lines from `first` the piece spans
    if (wraps(window)) {
        if (!kept) {
            s.wrap_width = -1;
            return;
        }
        s.blocks.splice(size_t(first), size_t(last - first) + 1, size_t(fresh));
        std::vector<int32_t> bottoms;  // of the lines the piece spans
        int32_t y = s.tops[size_t(first)];
        for (int32_t i = first; i < first + fresh; i++) {
            // The first line is laid out again from the block before the
            // one edited, since the edit may let its last row take more;
            // the last one until its rows meet the old ones past the edit.
            std::vector<Block> head, tail;
            Block begin{0, 0, 0};
            if (i == first && !old_first.empty()) {
                size_t edited = 0;
                while (edited + 2 < old_first.size() && old_first[edited + 1].start <= at - old_first_start) edited++;
                size_t from_block = edited > 0 ? edited - 1 : 0;
                head.assign(old_first.begin(), old_first.begin() + ptrdiff_t(from_block));
                begin = old_first[from_block];
            }
            if (i == first + fresh - 1 && !old_last.empty()) {
                size_t past = at + removed_bytes - old_last_start, now_past = at + piece.size() - s.starts[size_t(i)];
                int32_t past_chars = from + removed - old_last_chars, now_past_chars = from + n - s.chars[size_t(i)];
                for (const Block& b : old_last)
                    if (b.start >= past)
                        tail.push_back({b.start - past + now_past, b.chars - past_chars + now_past_chars, b.top});
            }
            bottoms.push_back(y += keep_line(window, i, std::move(head), begin, tail));
        }
        s.tops.move_from(size_t(last) + 2, y - s.tops[size_t(last) + 1]);
        s.tops.splice(size_t(first) + 1, size_t(last - first) + 1, bottoms);
        return;
    }
    if (int32_t(s.widths.size()) != before) {
        reindex(window);
        return;
    }
    std::vector<int32_t> widths;
    for (int32_t i = first; i < first + fresh; i++) widths.push_back(measure(window, line_text(window, s, i), false));
    for (int32_t i = first; i <= last; i++)
        if (auto it = s.width_counts.find(s.widths[size_t(i)]); it != s.width_counts.end() && --it->second == 0)
            s.width_counts.erase(it);
    for (int32_t w : widths) s.width_counts[w]++;
    splice(s.widths, size_t(first), size_t(last - first) + 1, widths);
}

// Wrapped lines' tops, made for the current width.
void ensure_tops(WindowId window) {
    AreaState& s = state_of(window);
    if (!wraps(window) || s.wrap_width == text_width(window)) return;
    s.wrap_width = text_width(window);
    s.tops.assign(1, 0);
    s.blocks.reset(size_t(line_count(s)));
    for (int32_t i = 0; i < line_count(s); i++)
        s.tops.push_back(s.tops.back() + keep_line(window, i, {}, {0, 0, 0}, {}));
}

int32_t top_of(WindowId window, int32_t line) {
    AreaState& s = state_of(window);
    if (!wraps(window)) return line * s.line_height;
    ensure_tops(window);
    return s.tops[size_t(line)];
}

int32_t total_height(WindowId window) { return top_of(window, line_count(state_of(window))); }

int32_t line_at_y(WindowId window, int32_t y) {
    AreaState& s = state_of(window);
    int32_t n = line_count(s);
    if (!wraps(window)) return std::clamp(y / std::max(1, s.line_height), 0, n - 1);
    ensure_tops(window);
    return std::clamp(int32_t(s.tops.upper_bound(y)) - 1, 0, n - 1);
}

// An unwrapped line narrower than the text width moves right by the room
// its alignment gives it, as a field's text does; a wider one scrolls
// from the left.
int32_t line_shift(WindowId window, int32_t line) {
    AreaState& s = state_of(window);
    uint32_t style = control_style_of(window);
    if (wraps(window) || !(style & (edit_style::center | edit_style::right))) return 0;
    if (size_t(line) >= s.widths.size()) return 0;
    int32_t spare = std::max(0, text_width(window) - 1 - s.widths[size_t(line)]);
    return (style & edit_style::right) ? spare : spare / 2;
}

int32_t line_of_char(const AreaState& s, int32_t index) {
    return std::max(0, int32_t(s.chars.upper_bound(index)) - 1);
}

int32_t widest_line(WindowId window) {
    AreaState& s = state_of(window);
    if (wraps(window)) return 0;
    return s.width_counts.empty() ? 0 : std::max(0, s.width_counts.rbegin()->first);
}

// The bars' ranges and pages from the text and the client area.
void update_bars(WindowId window) {
    Rect area = client_rect(window);
    ScrollState v = scroll_state(window, true), h = scroll_state(window, false);
    set_scroll_state(window, true, {0, std::max(0, total_height(window) - 1), std::max(1, area.height), v.position});
    int32_t widest = widest_line(window);
    set_scroll_state(window, false, {0, std::max(0, widest + 2 * inset(window)), std::max(1, area.width), h.position});
}

// The caret's point in the text's own coordinates (before scrolling).
Point caret_point(WindowId window, int32_t index) {
    AreaState& s = state_of(window);
    int32_t line = line_of_char(s, index);
    if (wraps(window)) {
        ensure_tops(window);
        std::vector<Block> blocks = blocks_of(window, s, line);
        int32_t in_line = index - s.chars[size_t(line)];
        size_t i = block_of_char(blocks, in_line);
        PangoLayout* layout = block_layout(window, s, line, blocks, i);
        const char* text = pango_layout_get_text(layout);
        size_t byte = byte_in(text, 0, in_line - blocks[i].chars);
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, int(byte), &pos);
        g_object_unref(layout);
        return {PANGO_PIXELS(pos.x), top_of(window, line) + int32_t(PANGO_PIXELS(blocks[i].top + pos.y))};
    }
    std::string text = line_text(window, s, line);
    size_t byte = byte_in(text, 0, index - s.chars[size_t(line)]);
    int64_t width = 0;
    if (const std::vector<TextPart>& parts = parts_of(window, text, &width); !parts.empty())
        return {line_shift(window, line) + parted_x(window, text, parts, byte), top_of(window, line)};
    PangoLayout* layout = line_layout(window, text);
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, int(byte), &pos);
    g_object_unref(layout);
    return {line_shift(window, line) + PANGO_PIXELS(pos.x), top_of(window, line) + PANGO_PIXELS(pos.y)};
}

void place_caret(WindowId window, bool follow) {
    AreaState& s = state_of(window);
    Point p = caret_point(window, s.caret);
    Rect area = client_rect(window);
    int32_t in = inset(window);
    ScrollState v = scroll_state(window, true), h = scroll_state(window, false);
    if (follow) {
        if (p.y < v.position) v.position = p.y;
        else if (p.y + s.line_height > v.position + area.height - 2 * in)
            v.position = p.y + s.line_height - (area.height - 2 * in);
        if (p.x < h.position) h.position = p.x;
        else if (p.x > h.position + area.width - 2 * in - 1) h.position = p.x - (area.width - 2 * in - 1);
        set_scroll_state(window, true, v);
        set_scroll_state(window, false, h);
        v = scroll_state(window, true), h = scroll_state(window, false);
    }
    if (caret_window() == window) set_caret_position({in + p.x - h.position, in + p.y - v.position});
    invalidate(window);
}

void select(WindowId window, int32_t anchor, int32_t caret, bool follow = true) {
    AreaState& s = state_of(window);
    s.anchor = std::clamp(anchor, 0, s.length);
    s.caret = std::clamp(caret, 0, s.length);
    place_caret(window, follow);
}

// The selection replaced in place: the text around it is neither copied
// nor scanned again.
void replace_selection(WindowId window, const std::string& insert, bool tell) {
    AreaState& s = state_of(window);
    int32_t from = s.from(), to = s.to();
    std::string piece = fit_to_limit(insert, s.length, from, to, s.limit);
    if (piece.empty() && from == to) return;
    int32_t first = line_of_char(s, from), last = line_of_char(s, to);
    const std::string& text = text_of(window);
    size_t a = byte_in(text, s.starts[size_t(first)], from - s.chars[size_t(first)]);
    size_t b = byte_in(text, s.starts[size_t(last)], to - s.chars[size_t(last)]);
    size_t expected = text.size() - (b - a) + piece.size();
    s.editing = true;
    replace_text(window, a, b, piece, from, to);
    if (!is_window(window)) return;
    state_of(window).editing = false;
    // Whatever set the text again meanwhile is taken whole.
    if (text_of(window).size() == expected) respan(window, first, last, a, b - a, from, to - from, piece);
    else reindex(window);
    AreaState& now = state_of(window);
    now.anchor = now.caret = std::min(from + length_of(piece), now.length);
    update_bars(window);
    place_caret(window, true);
    if (tell) notify_parent(window, notify::changed);
}

// Line ends taken as LF, whether CR LF, CR or LF.
std::string pasted(const std::string& clipboard) {
    std::string text;
    for (size_t i = 0; i < clipboard.size(); i++)
        if (clipboard[i] != '\r' || i + 1 == clipboard.size() || clipboard[i + 1] != '\n')
            text += clipboard[i] == '\r' ? '\n' : clipboard[i];
    return text;
}

// The character under a client point.
int32_t index_at(WindowId window, Point point) {
    AreaState& s = state_of(window);
    int32_t in = inset(window);
    int32_t y = point.y - in + scroll_state(window, true).position;
    int32_t x = point.x - in + scroll_state(window, false).position;
    int32_t line = line_at_y(window, std::max(0, y));
    x -= line_shift(window, line);
    if (wraps(window)) {
        std::vector<Block> blocks = blocks_of(window, s, line);
        int64_t units = int64_t(y - top_of(window, line)) * PANGO_SCALE;
        size_t i = block_at_y(blocks, units);
        PangoLayout* layout = block_layout(window, s, line, blocks, i);
        int index = 0, trailing = 0;
        pango_layout_xy_to_index(layout, x * PANGO_SCALE, int(units - blocks[i].top), &index, &trailing);
        int32_t in_block = length_of(pango_layout_get_text(layout), 0, size_t(index));
        g_object_unref(layout);
        int32_t at = s.chars[size_t(line)] + blocks[i].chars + in_block + (trailing > 0 ? 1 : 0);
        return std::min(at, s.chars[size_t(line)] + line_length(s, line));
    }
    std::string text = line_text(window, s, line);
    int index = 0, trailing = 0;
    int64_t width = 0;
    if (const std::vector<TextPart>& parts = parts_of(window, text, &width); !parts.empty()) {
        parted_index(window, text, parts, x, &index, &trailing);
    } else {
        PangoLayout* layout = line_layout(window, text);
        pango_layout_xy_to_index(layout, x * PANGO_SCALE, (y - top_of(window, line)) * PANGO_SCALE, &index, &trailing);
        g_object_unref(layout);
    }
    int32_t i = length_of(text, 0, size_t(index));
    int32_t at = s.chars[size_t(line)] + i + (trailing > 0 ? 1 : 0);
    int32_t line_end = s.chars[size_t(line)] + length_of(text);
    return std::min(at, line_end);
}

const Editor editor{
    .selection = [](WindowId window) -> Selection& { return state_of(window); },
    .length = [](WindowId window) { return state_of(window).length; },
    .select = [](WindowId window, int32_t anchor, int32_t caret) { select(window, anchor, caret); },
    .replace_selection = replace_selection,
    .pasted = pasted,
    .secret = [](WindowId) { return false; },
    .index_at = index_at,
    .select_word = nullptr,
};

void scroll_to(WindowId window, bool vertical, int32_t position) {
    ScrollState b = scroll_state(window, vertical);
    if (b.position == position) return;
    b.position = position;
    set_scroll_state(window, vertical, b);
    place_caret(window, false);
}

void on_bar(WindowId window, const Message& m) {
    bool vertical = m.a & scroll::vertical;
    AreaState& s = state_of(window);
    ScrollState b = scroll_state(window, vertical);
    int32_t line = vertical ? s.line_height : std::max(1, s.line_height);
    switch (m.a & 0xFF) {
        case scroll::line_up: scroll_to(window, vertical, b.position - line); break;
        case scroll::line_down: scroll_to(window, vertical, b.position + line); break;
        case scroll::page_up: scroll_to(window, vertical, b.position - b.page); break;
        case scroll::page_down: scroll_to(window, vertical, b.position + b.page); break;
        case scroll::track:
        case scroll::position: scroll_to(window, vertical, int32_t(m.b)); break;
        default: break;
    }
}

void on_key(WindowId window, const Message& m) {
    AreaState& s = state_of(window);
    bool shift = m.modifiers & modifier::shift, control = m.modifiers & modifier::control;
    int32_t n = s.length;
    auto move = [&](int32_t to) { select(window, shift ? s.anchor : to, to); };
    auto vertical_move = [&](int32_t pixels) {
        Point p = caret_point(window, s.caret);
        Point in = {p.x - scroll_state(window, false).position + inset(window),
                    p.y + pixels - scroll_state(window, true).position + inset(window)};
        if (p.y + pixels < 0) return move(0);
        if (p.y + pixels >= total_height(window)) return move(n);
        move(index_at(window, in));
    };
    int32_t line = line_of_char(s, s.caret);
    int32_t line_end = s.chars[size_t(line)] + line_length(s, line);
    switch (m.a) {
        case key::left: move(std::max(0, s.caret - 1)); break;
        case key::right: move(std::min(n, s.caret + 1)); break;
        case key::up: vertical_move(-s.line_height); break;
        case key::down: vertical_move(s.line_height); break;
        case key::page_up: vertical_move(-std::max(s.line_height, client_rect(window).height)); break;
        case key::page_down: vertical_move(std::max(s.line_height, client_rect(window).height)); break;
        case key::home: move(control ? 0 : s.chars[size_t(line)]); break;
        case key::end: move(control ? n : line_end); break;
        default: editing_key(window, m, editor); break;
    }
}

void on_character(WindowId window, uint32_t c) {
    if (editing_character(window, c, editor)) return;
    if (read_only(window)) return;
    if (c == 13 || c == 10) return replace_selection(window, "\n", true);
    if (c == 9) return replace_selection(window, "\t", true);
    if (c < 32 || c == 127) return;
    replace_selection(window, encode(c), true);
}

// Registered as the edit's, which hands it the windows whose style asks
// for many lines.
struct Area {
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void destroyed(WindowId window) {
        if (caret_window() == window) destroy_caret();
    }
    static void resized(WindowId window) {
        state_of(window).wrap_width = -1;
        update_bars(window);
        place_caret(window, false);
    }
};

// A parted line, and the selection of its characters [a, b) (and its end)
// over it.
void paint_parts(WindowId window, cairo_t* cr, const std::string& text, double x, int32_t y, uint32_t colour,
                 bool selected, int32_t a, int32_t b, bool with_end, bool focused) {
    int64_t width = 0;
    const std::vector<TextPart>& parts = parts_of(window, text, &width);
    int32_t client_width = client_rect(window).width;
    draw_parts(cr, window, text, parts, width, x, y, client_width, colour);
    if (!selected) return;
    int32_t x0 = parted_x(window, text, parts, byte_in(text, 0, a));
    int32_t x1 = parted_x(window, text, parts, byte_in(text, 0, b)) + (with_end ? 4 : 0);
    if (x1 <= x0) return;
    draw_parts_selected(cr, window, text, parts, width, x, y, x0, x1, state_of(window).line_height, focused, colour);
}

// A block of a line's rows, with the line's part of the selection [a, b)
// over it when selected (in characters from the line's start; its end shown
// past the text when with_end), the line's top at y. A line of one block is drawn whole; a
// block's layout goes on over the next block's rows, which that one draws.
void paint_block(WindowId window, cairo_t* cr, PangoLayout* layout, double x, int32_t y,
                 const std::vector<Block>& blocks, size_t i, uint32_t colour, bool selected, int32_t a,
                 int32_t b, bool with_end, bool focused) {
    AreaState& s = state_of(window);
    bool whole = blocks.size() == 2, last_block = i + 2 == blocks.size();
    int own_bytes = int(blocks[i + 1].start - blocks[i].start);
    auto draw = [&](uint32_t argb) {
        if (whole) return draw_layout(cr, layout, x, y, argb);
        cairo_save(cr);
        set_source(cr, argb);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* row = pango_layout_iter_get_line_readonly(it);
            if (row->start_index >= own_bytes) break;
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            int64_t baseline = blocks[i].top + pango_layout_iter_get_baseline(it);
            cairo_move_to(cr, std::round(x) + double(logical.x) / PANGO_SCALE, y + double(baseline) / PANGO_SCALE);
            pango_cairo_show_layout_line(cr, row);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        cairo_restore(cr);
    };
    draw(colour);
    a -= blocks[i].chars, b -= blocks[i].chars;
    int32_t own = blocks[i + 1].chars - blocks[i].chars;
    if (!selected) return;
    // The selection, row by row; the line end shows as a narrow box past
    // the text.
    std::string text = pango_layout_get_text(layout);
    int ba = int(byte_in(text, 0, std::clamp(a, 0, own))), bb = int(byte_in(text, 0, std::clamp(b, 0, own)));
    with_end = with_end && last_block;
    std::vector<std::pair<int32_t, int32_t>> boxes;  // x0, x1, one a row
    std::vector<int32_t> rows;                       // each box's top
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine* row = pango_layout_iter_get_line_readonly(it);
        if (row->start_index >= own_bytes && !whole) break;
        bool last_row = pango_layout_iter_at_last_line(it);
        int ra = std::max(ba, row->start_index), rb = std::min(bb, row->start_index + row->length);
        if (ra > rb || (ra == rb && !(last_row && with_end))) continue;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        int x0, x1;
        pango_layout_line_index_to_x(row, ra, false, &x0);
        pango_layout_line_index_to_x(row, rb, false, &x1);
        int32_t end = last_row && with_end ? 4 : 0;
        boxes.push_back({PANGO_PIXELS(logical.x + x0), PANGO_PIXELS(logical.x + x1) + end});
        rows.push_back(int32_t(PANGO_PIXELS(blocks[i].top + logical.y)));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    if (boxes.empty()) return;
    cairo_save(cr);
    for (size_t k = 0; k < boxes.size(); k++)
        cairo_rectangle(cr, x + boxes[k].first, y + rows[k], boxes[k].second - boxes[k].first, s.line_height);
    cairo_clip(cr);
    uint32_t ground = focused ? 0xFF0078D7 : 0xFFCCCCCC;
    for (size_t k = 0; k < boxes.size(); k++)
        fill_rect(cr, x + boxes[k].first, y + rows[k], boxes[k].second - boxes[k].first, s.line_height, ground);
    draw(focused ? 0xFFFFFFFF : colour);
    cairo_restore(cr);
}

void Area::paint(WindowId window, cairo_t* cr) {
    AreaState& s = state_of(window);
    Rect area = client_rect(window);
    Look look = look_of(window);
    bool enabled = is_enabled(window), focused = input::focus() == window;
    uint32_t ground = !enabled || read_only(window) ? button_face_colour : window_colour;
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, ground));
    if (control_style_of(window) & edit_style::client_edge)
        frame_rect(cr, 0, 0, area.width, area.height, focused ? 0xFF0078D7 : 0xFF7A7A7A);
    int32_t in = inset(window);
    cairo_rectangle(cr, in, in, std::max(0, area.width - 2 * in), std::max(0, area.height - 2 * in));
    cairo_clip(cr);
    int32_t top = scroll_state(window, true).position, left = scroll_state(window, false).position;
    uint32_t colour = enabled ? or_theme(look.text_colour, text_colour) : grey_text_colour;
    bool show_selection =
        s.anchor != s.caret && (focused || (control_style_of(window) & edit_style::no_hide_selection));
    int32_t from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
    int32_t n = line_count(s);
    for (int32_t line = line_at_y(window, top); line < n; line++) {
        int32_t y = in + top_of(window, line) - top;
        if (y >= area.height) break;
        double x = in - left + line_shift(window, line);
        int32_t first = s.chars[size_t(line)], last = first + line_length(s, line);
        bool selected = show_selection && from <= last && to > first;
        int32_t a = std::max(from, first) - first, b = std::min(to, last) - first;
        bool with_end = to > last && line + 1 < n;
        if (!wraps(window)) {
            std::string text = line_text(window, s, line);
            if (int64_t width = 0; !parts_of(window, text, &width).empty()) {
                paint_parts(window, cr, text, x, y, colour, selected, a, b, with_end, focused);
                continue;
            }
        }
        std::vector<Block> blocks = blocks_of(window, s, line);
        for (size_t i = 0; i + 1 < blocks.size(); i++) {
            if (y + PANGO_PIXELS(blocks[i].top) >= area.height) break;
            if (i + 2 < blocks.size() && y + PANGO_PIXELS(blocks[i + 1].top) < 0) continue;
            PangoLayout* layout = block_layout(window, s, line, blocks, i);
            paint_block(window, cr, layout, x, y, blocks, i, colour, selected, a, b, with_end, focused);
            g_object_unref(layout);
        }
    }
}

int64_t Area::message(WindowId window, const Message& m) {
    switch (m.kind) {
        case win::msg::created:
            reindex(window);
            update_bars(window);
            break;
        case win::msg::set_cursor: break;
        case win::msg::text_changed:
            if (!state_of(window).editing) {
                AreaState& s = state_of(window);
                s.anchor = s.caret = 0;
                reindex(window);
                set_scroll_state(window, true, {0, 0, 0, 0});
                set_scroll_state(window, false, {0, 0, 0, 0});
                update_bars(window);
                place_caret(window, false);
            }
            break;
        case win::msg::set_focus:
            create_caret(window, 1, std::max(1, state_of(window).line_height));
            place_caret(window, false);
            show_caret(true);
            notify_parent(window, notify::set_focus);
            return 0;
        case win::msg::wheel: {
            // Three lines a notch, a notch being 120; parts of one add up.
            if (m.a) break;
            AreaState& s = state_of(window);
            s.wheel += int32_t(m.b);
            int32_t lines = s.wheel * 3 / 120;
            if (!lines) return 0;
            s.wheel -= lines * 120 / 3;
            scroll_to(window, true, scroll_state(window, true).position - lines * s.line_height);
            return 0;
        }
        case win::msg::scroll:
            if (!(m.a & scroll::from_control)) {
                on_bar(window, m);
                return 0;
            }
            break;
        case win::msg::key_down: on_key(window, m); return 0;
        case win::msg::character: on_character(window, uint32_t(m.a)); return 0;
        case controls::msg::font_changed: {
            AreaState& s = state_of(window);
            s.line_height = 0;
            forget_parts(window);
            reindex(window);
            update_bars(window);
            if (caret_window() == window) create_caret(window, 1, std::max(1, s.line_height)), show_caret(true);
            place_caret(window, false);
            return 0;
        }
        case controls::msg::style_changed:
            // Wrapping on or off changes every line's measure; an alignment
            // moves the caret.
            if ((uint32_t(m.a) ^ control_style_of(window)) & edit_style::auto_hscroll) reindex(window);
            update_bars(window);
            place_caret(window, false);
            invalidate(window);
            return 0;
        case controls::msg::get_extent: {
            int32_t widest = widest_line(window);
            return int64_t(uint32_t(widest)) | (int64_t(total_height(window)) << 32);
        }
        default: {
            int64_t result;
            if (editing_message(window, m, editor, &result)) return result;
            break;
        }
    }
    return default_procedure(window, m);
}

}  // namespace
}  // namespace area_control

int64_t area_procedure(WindowId window, const Message& m) { return control_procedure<area_control::Area>(window, m); }

}  // namespace vum::win::controls::detail
