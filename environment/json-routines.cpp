#include "environment/json-routines.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/number-scanners.h"
#include "datatypes/string.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/cell.h"
#include "memory/collector.h"
#include "memory/interrupt.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::boot {

namespace {

using routines::MachineValue;
using routines::none_returned;

// ---- Escapes, shared by unescape and the reader ----

int32_t json_hex_digit(uint32_t c) {
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    return -1;
}

uint32_t json_simple_escape(uint32_t c) {
    switch (c) {
        case 'b': return 0x08;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        default: return c;  // the quote, the backslash and the slash
    }
}

// The JSON escapes of the characters [from, end) read through `at`, decoded
// into `out` (at its end). The four hex digits after "\u" that run past the
// end or are not all hex digits make it answer false. A high surrogate and
// a low one escaped after it are one character; either alone is kept as it
// is, as to-json writes a string's lone surrogate.
template <class At>
bool json_decode_escapes(At at, int32_t from, int32_t end, std::u32string& out) {
    auto hex4 = [&](int32_t i) -> int32_t {
        if (i + 4 > end) return -1;
        int32_t code = 0;
        for (int32_t k = 0; k < 4; k++) {
            int32_t d = json_hex_digit(at(i + k));
            if (d < 0) return -1;
            code = code * 16 + d;
        }
        return code;
    };
    int32_t read = from;
    while (read < end) {
        uint32_t c = at(read++);
        if (c == '\\' && read < end) {
            uint32_t kind = at(read++);
            if (kind != 'u') {
                c = json_simple_escape(kind);
            } else {
                int32_t code = hex4(read);
                if (code < 0) return false;
                read += 4;
                if (code >= 0xD800 && code <= 0xDBFF && read + 2 <= end && at(read) == '\\' && at(read + 1) == 'u') {
                    int32_t low = hex4(read + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        read += 6;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                }
                c = uint32_t(code);
            }
        }
        out.push_back(c);
    }
    return true;
}

// unescape str: the JSON escapes of the string decoded in place, from its
// index on.
MachineValue json_unescape(const MachineValue* args, int32_t) {
    Cell text = *args[0].cell;
    uint32_t node = cell::series_node(&text);
    int32_t end = string::length(node);
    int32_t from = string::clip_head(&text);
    std::u32string decoded;
    if (!json_decode_escapes([node](int32_t i) { return string::char_at(node, i); }, from, end, decoded))
        errors::raise(err::script::invalid_data, &text);
    int32_t write = from;
    for (uint32_t c : decoded) string::poke_char(node, write++, c);
    string::cut(node, write);
    *stack::result() = text;
    return none_returned();
}

// ---- The reader ----

// The cells a decode has made and not yet put into their container, for
// the collector to mark while the decode runs (decodes do not nest, but a
// key's conversion to a word runs the loader, so the list is kept general).
struct JsonDecodeCells {
    std::vector<Cell> cells;
    std::vector<Cell> words;  // the key words met, held for the key cache
    JsonDecodeCells* link = nullptr;
};
JsonDecodeCells* json_active_decodes = nullptr;

void mark_json_decodes() {
    for (JsonDecodeCells* d = json_active_decodes; d; d = d->link) {
        if (!d->cells.empty()) gc::mark_cells(d->cells.data(), d->cells.data() + d->cells.size());
        if (!d->words.empty()) gc::mark_cells(d->words.data(), d->words.data() + d->words.size());
    }
}

class JsonDecodeActivation {
public:
    explicit JsonDecodeActivation(JsonDecodeCells* d) : d_(d) {
        if (!json_active_decodes) gc::add_mark_callback(mark_json_decodes);
        d->link = json_active_decodes;
        json_active_decodes = d;
    }
    ~JsonDecodeActivation() {
        json_active_decodes = d_->link;
        if (!json_active_decodes) gc::remove_mark_callback(mark_json_decodes);
    }
    JsonDecodeActivation(const JsonDecodeActivation&) = delete;
    JsonDecodeActivation& operator=(const JsonDecodeActivation&) = delete;

private:
    JsonDecodeCells* d_;
};

// How much of PARSE's work stack the grammar's way spends on one more open
// container, by where it stands in its parent (the first element of an
// array or the first property's value of an object, or a later one): a
// little more than measured, so that what the reader takes the grammar
// would take too. Past the budget the reader leaves the text to the
// grammar, which reports the nesting as its own stack's limit.
constexpr int32_t json_cost_array_first = 12;
constexpr int32_t json_cost_array_later = 17;
constexpr int32_t json_cost_object_first = 14;
constexpr int32_t json_cost_object_later = 19;
constexpr int32_t json_nesting_budget = 9700;

// The 24 characters that end a word's spelling, as the key rule's charset
// lists them.
bool json_not_word_char(uint32_t c) {
    switch (c) {
        case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{': case '}':
        case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n': case 0xA0: case ' ':
        case '\t': case '\r': case '<': case '>':
            return true;
        default:
            return false;
    }
}

// A JSON text from a string's index to its tail read into values, the
// way the grammar of json-codec.vum reads it: the same values, or false
// when the grammar would not read it to a value (not JSON, nested past
// PARSE's stack, a number the lexer refuses), which the caller then hands
// to the grammar for its error.
template <class Unit>
class JsonReader {
public:
    JsonReader(uint32_t node, int32_t from, int32_t end, JsonDecodeCells& made)
        : node_(node), pos_(from), end_(end), made_(made) {}

    bool read(Cell* result);

private:
    struct Open {
        bool object;
        bool first;   // no element yet
        int32_t start;  // its first cell in made_.cells
        int32_t cost;   // the nesting cost up to and with it
    };

    const Unit* text() const { return reinterpret_cast<const Unit*>(nodes::buffer(node_)->head_ptr()); }
    uint32_t at(int32_t i) const { return text()[i]; }
    void skip_ws() {
        const Unit* t = text();
        while (pos_ < end_ && (t[pos_] == ' ' || t[pos_] == '\n' || t[pos_] == '\t' || t[pos_] == '\r')) pos_++;
    }
    bool literal(const char* word) {
        const Unit* t = text();
        int32_t i = pos_;
        for (; *word; word++, i++)
            if (i >= end_ || t[i] != Unit(uint8_t(*word))) return false;
        pos_ = i;
        return true;
    }
    bool string_literal(bool key);
    void push_string(int32_t start, int32_t count, bool decoded, uint32_t widest);
    bool number();
    int32_t key_kind();
    bool property_key();
    bool open(bool object);
    void close();
    void push(const Cell& c) { made_.cells.push_back(c); }

    uint32_t node_;
    int32_t pos_;
    int32_t end_;
    JsonDecodeCells& made_;
    std::vector<Open> open_;
    uint32_t values_ = 0;
    std::u32string scratch_;
    // Each key text's word, or -1 for a key that stays a string.
    std::unordered_map<std::u32string, int32_t> keys_;
};

// A string literal from its quote: its value pushed (a key's text left in
// scratch_ instead). False for what the grammar's string-literal refuses.
template <class Unit>
bool JsonReader<Unit>::string_literal(bool key) {
    const Unit* t = text();
    int32_t start = ++pos_;
    bool escaped = false;
    uint32_t widest = 0;
    for (;;) {
        if (pos_ >= end_) return false;
        uint32_t c = t[pos_];
        if (c == '"') break;
        if (c < 0x20) return false;
        if (c == '\\') {
            escaped = true;
            if (pos_ + 1 >= end_) return false;
            uint32_t kind = t[pos_ + 1];
            if (kind == 'u') {
                if (pos_ + 6 > end_) return false;
                for (int32_t k = 2; k < 6; k++)
                    if (json_hex_digit(t[pos_ + k]) < 0) return false;
                pos_ += 6;
            } else if (kind == '"' || kind == 't' || kind == '\\' || kind == '/' || kind == 'n' || kind == 'r' ||
                       kind == 'b' || kind == 'f') {
                pos_ += 2;
            } else {
                return false;
            }
            continue;
        }
        if (c > widest) widest = c;
        pos_++;
    }
    int32_t stop = pos_++;
    if (key || escaped) {
        scratch_.clear();
        const Unit* u = t;
        json_decode_escapes([u](int32_t i) { return uint32_t(u[i]); }, start, stop, scratch_);
        if (key) return true;
        widest = 0;
        for (uint32_t c : scratch_) widest = c > widest ? c : widest;
    }
    push_string(start, escaped ? int32_t(scratch_.size()) : stop - start, escaped, widest);
    return true;
}

// A new string of the literal's text (from `start` in the input), or of
// the decoded text in scratch_, pushed.
template <class Unit>
void JsonReader<Unit>::push_string(int32_t start, int32_t count, bool decoded, uint32_t widest) {
    uint32_t unit = widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 4;
    Cell made = {type_none, 0, 0, 0};
    gc::Local s(made);
    string::make_at(&s, count, unit);
    SeriesBuffer* b = nodes::buffer(cell::series_node(&s));
    uint8_t* out = b->head_ptr();
    if (!decoded && unit == sizeof(Unit)) {
        std::memcpy(out, text() + start, size_t(count) * unit);
    } else {
        const Unit* from = text() + start;
        for (int32_t i = 0; i < count; i++) {
            uint32_t c = decoded ? scratch_[size_t(i)] : uint32_t(from[i]);
            if (unit == 1) out[i] = uint8_t(c);
            else if (unit == 2) reinterpret_cast<uint16_t*>(out)[i] = uint16_t(c);
            else reinterpret_cast<uint32_t*>(out)[i] = c;
        }
    }
    b->tail = b->head + uint32_t(count) * unit;
    push(s);
}

// A number as the grammar's numeric-literal matches it, made as load makes
// the value of its text.
template <class Unit>
bool JsonReader<Unit>::number() {
    const Unit* t = text();
    int32_t start = pos_;
    auto digit = [&](int32_t i) { return i < end_ && t[i] >= '0' && t[i] <= '9'; };
    if (pos_ < end_ && t[pos_] == '-') pos_++;
    if (!digit(pos_)) return false;
    if (t[pos_] == '0') pos_++;
    else while (digit(pos_)) pos_++;
    bool whole = true;
    if (pos_ < end_ && t[pos_] == '.' && digit(pos_ + 1)) {
        whole = false;
        pos_++;
        while (digit(pos_)) pos_++;
    }
    if (pos_ < end_ && (t[pos_] == 'e' || t[pos_] == 'E')) {
        int32_t e = pos_ + 1;
        if (e < end_ && (t[e] == '+' || t[e] == '-')) e++;
        if (digit(e)) {
            whole = false;
            pos_ = e;
            while (digit(pos_)) pos_++;
        }
    }
    // Digits and signs only: the text is ASCII.
    std::string ascii(size_t(pos_ - start), '\0');
    for (int32_t i = start; i < pos_; i++) ascii[size_t(i - start)] = char(t[i]);
    auto s = reinterpret_cast<const uint8_t*>(ascii.data());
    Cell c = {type_none, 0, 0, 0};
    if (whole) {
        int32_t n = 0;
        double d = 0;
        bool is_float = false;
        if (!scan::integer_text(s, s + ascii.size(), &n, &d, &is_float)) return false;
        if (is_float) cell::make_float(&c, d);
        else cell::make_integer(&c, n);
    } else {
        double d = 0;
        if (!scan::float_text(s, s + ascii.size(), &d)) return false;
        cell::make_float(&c, d);
    }
    push(c);
    return true;
}

// What a property's key becomes, its text in scratch_: the index of its
// word in made_.words when the whole text is a word's spelling that
// converts to that word (as the grammar's property rule decides), -1 when
// it stays a string, -2 for a text this reader leaves to the grammar.
template <class Unit>
int32_t JsonReader<Unit>::key_kind() {
    auto found = keys_.find(scratch_);
    if (found != keys_.end()) return found->second;
    int32_t word = -1;
    bool spelled = !scratch_.empty() && !json_not_word_char(scratch_[0]) && !(scratch_[0] >= '0' && scratch_[0] <= '9') &&
                   scratch_[0] != '\'';
    for (size_t i = 1; spelled && i < scratch_.size(); i++) spelled = !json_not_word_char(scratch_[i]);
    if (spelled) {
        std::string utf8;
        for (uint32_t c : scratch_) {
            char bytes[4];
            int n = unicode::encode_utf8_char(c, bytes);
            utf8.append(bytes, size_t(n));
        }
        Cell none = {type_none, 0, 0, 0};
        gc::Local text(string::from_utf8(utf8.c_str()));
        gc::Local made(none);
        gc::Local error(none);
        // A NUL would end the loader's text early, and a surrogate has no
        // UTF-8 form to come back from: such a key is left to the grammar.
        for (uint32_t c : scratch_)
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return -2;
        bool converted = call::run_catching_errors(
                                                                          [&] {
                                                                              Cell type = cell::make_datatype(type_word);
                                                                              actions::lookup<actions::slot_to>(type_word, &type)(
                                                                                  &type, &text, type_word, &made);
                                                                          },
                                                                          &error);
        if (converted && cell::type(&made) == type_word) {
            int32_t length = 0;
            const char* spelling = symbols::text(cell::word_symbol(&made), &length);
            if (size_t(length) == utf8.size() && std::memcmp(spelling, utf8.data(), utf8.size()) == 0) {
                word = int32_t(made_.words.size());
                made_.words.push_back(made);
            }
        }
    }
    keys_.emplace(scratch_, word);
    return word;
}

// A property's key and its colon, from the key's quote: the key pushed.
template <class Unit>
bool JsonReader<Unit>::property_key() {
    if (pos_ >= end_ || at(pos_) != '"' || !string_literal(true)) return false;
    int32_t word = key_kind();
    if (word == -2) return false;
    if (word >= 0) {
        push(made_.words[size_t(word)]);
    } else {
        uint32_t widest = 0;
        for (uint32_t c : scratch_) widest = c > widest ? c : widest;
        push_string(0, int32_t(scratch_.size()), true, widest);
    }
    skip_ws();
    if (pos_ >= end_ || at(pos_) != ':') return false;
    pos_++;
    return true;
}

template <class Unit>
bool JsonReader<Unit>::open(bool object) {
    int32_t cost = 0;
    if (!open_.empty()) {
        const Open& parent = open_.back();
        cost = parent.cost + (parent.object ? (parent.first ? json_cost_object_first : json_cost_object_later)
                                            : (parent.first ? json_cost_array_first : json_cost_array_later));
    }
    if (cost > json_nesting_budget) return false;
    open_.push_back(Open{object, true, int32_t(made_.cells.size()), cost});
    pos_++;
    return true;
}

// The open container's cells become its block (a map for an object).
template <class Unit>
void JsonReader<Unit>::close() {
    Open o = open_.back();
    open_.pop_back();
    int32_t n = int32_t(made_.cells.size()) - o.start;
    Cell none = {type_none, 0, 0, 0};
    gc::Local made(none);
    if (o.object) {
        // The pairs go straight into the map's own block, as make map! of
        // the grammar's block of them would put them (keys are words and
        // strings, which a map takes).
        map_type::make_literal(made_.cells.data() + o.start, n, &made);
    } else {
        block_actions::make_at(&made, n < 4 ? 4 : n);
        SeriesBuffer* b = nodes::buffer(cell::series_node(&made));
        if (n > 0) std::memcpy(b->tail_ptr(), made_.cells.data() + o.start, size_t(n) * sizeof(Cell));
        b->tail += uint32_t(n) * sizeof(Cell);
    }
    made_.cells.resize(size_t(o.start));
    push(made);
}

template <class Unit>
bool JsonReader<Unit>::read(Cell* result) {
    for (;;) {
        // A value.
        skip_ws();
        if (pos_ >= end_) return false;
        uint32_t c = at(pos_);
        Cell v = {type_none, 0, 0, 0};
        if (c == '{' || c == '[') {
            if (!open(c == '{')) return false;
            skip_ws();
            if (pos_ < end_ && at(pos_) == (c == '{' ? '}' : ']')) {
                pos_++;
                close();
            } else if (c == '{') {
                if (!property_key()) return false;
                continue;
            } else {
                continue;
            }
        } else if (c == '"') {
            if (!string_literal(false)) return false;
        } else if (c == 't' || c == 'f' || c == 'n') {
            if (literal("true")) push(*cell::make_logic(&v, true));
            else if (literal("false")) push(*cell::make_logic(&v, false));
            else if (literal("null")) push(*cell::make_none(&v));
            else return false;
        } else if (!number()) {
            return false;
        }
        // A long text is a long native's work: the interrupt is polled.
        if ((++values_ & 0xFFFF) == 0) interrupt::poll();
        // After a value: its container goes on or closes.
        for (;;) {
            skip_ws();
            if (open_.empty()) {
                if (pos_ != end_) return false;
                *result = made_.cells.back();
                return true;
            }
            if (pos_ >= end_) return false;
            Open& top = open_.back();
            uint32_t d = at(pos_);
            if (d == ',') {
                pos_++;
                top.first = false;
                if (top.object) {
                    skip_ws();
                    if (!property_key()) return false;
                }
                break;
            }
            if (d != (top.object ? '}' : ']')) return false;
            pos_++;
            close();
        }
    }
}

}  // namespace

namespace {

// decode input: a block holding the value of the JSON text from the
// string's index on, or none where the grammar must read it (to say why
// it is not JSON, or to reach its own limit).
MachineValue json_decode(const MachineValue* args, int32_t) {
    Cell input = *args[0].cell;
    uint32_t node = cell::series_node(&input);
    int32_t from = string::clip_head(&input);
    int32_t end = string::length(node);
    Cell* value = stack::push_cell();
    cell::make_none(value);
    bool read = false;
    {
        JsonDecodeCells made;
        JsonDecodeActivation active(&made);
        switch (string::unit_of(node)) {
            case 1: read = JsonReader<uint8_t>(node, from, end, made).read(value); break;
            case 2: read = JsonReader<uint16_t>(node, from, end, made).read(value); break;
            default: read = JsonReader<uint32_t>(node, from, end, made).read(value); break;
        }
    }
    Cell* result = stack::push_cell();
    cell::make_none(result);
    if (read) {
        block_actions::make_at(result, 1);
        block_actions::append_copy(result, value);
    }
    *stack::result() = *result;
    return none_returned();
}

// ---- The writer ----

// How the writer sends a character of a string: as it is, or escaped
// (a short escape, or \u and four upper-case hex digits, twice for a
// character past U+FFFF as its UTF-16 surrogates).
inline bool json_plain(uint32_t c, bool ascii) {
    if (c < 32 || c == '"' || c == '\\') return false;
    return ascii ? c <= 127 : !(c >= 0xD800 && c <= 0xDFFF);
}

inline char json_short_escape(uint32_t c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case 0x08: return 'b';
        case 0x0C: return 'f';
        case 0x0A: return 'n';
        case 0x0D: return 'r';
        case 0x09: return 't';
        default: return 0;
    }
}

template <class Put>
void json_put_code(Put& put, uint32_t code) {
    put('\\');
    put('u');
    for (int shift = 12; shift >= 0; shift -= 4) put(uint32_t(uint8_t(hex_digits[(code >> shift) & 15])));
}

// The characters [from, end) of a string's buffer, of unit In, as JSON
// string text into `out` of unit Out (room measured by the caller).
template <class In, class Out>
void json_write_escaped(const In* in, int32_t from, int32_t end, bool ascii, Out* out) {
    int64_t w = 0;
    auto put = [&](uint32_t c) { out[w++] = Out(c); };
    put('"');
    for (int32_t i = from; i < end; i++) {
        uint32_t c = in[i];
        if (json_plain(c, ascii)) {
            put(c);
        } else if (char e = json_short_escape(c)) {
            put('\\');
            put(uint32_t(uint8_t(e)));
        } else if (c <= 0xFFFF) {
            json_put_code(put, c);
        } else {
            json_put_code(put, 0xD800 + ((c - 0x10000) >> 10));
            json_put_code(put, 0xDC00 + ((c - 0x10000) & 1023));
        }
    }
    put('"');
}

// The units the escaped text takes, and the widest character sent as it is.
template <class In>
int64_t json_escaped_size(const In* in, int32_t from, int32_t end, bool ascii, uint32_t* widest) {
    int64_t size = 2;
    uint32_t wide = '"';
    for (int32_t i = from; i < end; i++) {
        uint32_t c = in[i];
        if (json_plain(c, ascii)) {
            size++;
            wide = c > wide ? c : wide;
        } else {
            size += json_short_escape(c) ? 2 : c <= 0xFFFF ? 6 : 12;
        }
    }
    *widest = wide;
    return size;
}

template <class In>
void json_write_escaped_to(const In* in, int32_t from, int32_t end, bool ascii, uint8_t* out, uint32_t unit) {
    if (unit == 1) json_write_escaped(in, from, end, ascii, out);
    else if (unit == 2) json_write_escaped(in, from, end, ascii, reinterpret_cast<uint16_t*>(out));
    else json_write_escaped(in, from, end, ascii, reinterpret_cast<uint32_t*>(out));
}

// emit-string output value ascii?: the value (from its index) appended to
// the output as a JSON string, quotes and all.
MachineValue json_emit_string(const MachineValue* args, int32_t) {
    const Cell* output = args[0].cell;
    const Cell* value = args[1].cell;
    bool ascii = args[2].integer != 0;
    uint32_t vn = cell::series_node(value);
    int32_t end = string::length(vn);
    int32_t from = std::min(cell::series_index(value), end);
    // Measured first, so the output grows once and at the unit it needs.
    uint32_t widest = 0;
    SeriesBuffer* vb = nodes::buffer(vn);
    uint32_t in_unit = vb->unit();
    int64_t size = in_unit == 1   ? json_escaped_size(vb->head_ptr(), from, end, ascii, &widest)
                   : in_unit == 2 ? json_escaped_size(reinterpret_cast<const uint16_t*>(vb->head_ptr()), from, end,
                                                      ascii, &widest)
                                  : json_escaped_size(reinterpret_cast<const uint32_t*>(vb->head_ptr()), from, end,
                                                      ascii, &widest);
    uint32_t on = cell::series_node(output);
    uint32_t unit = std::max(string::unit_of(on), string::append_unit(widest));
    if (size * unit > INT32_MAX / 2) errors::raise(err::internal::no_memory);
    string::widen_to_unit(on, unit);
    uint8_t* out = series::alloc_tail_bytes(on, int32_t(size * unit));
    vb = nodes::buffer(vn);
    if (in_unit == 1) json_write_escaped_to(vb->head_ptr(), from, end, ascii, out, unit);
    else if (in_unit == 2)
        json_write_escaped_to(reinterpret_cast<const uint16_t*>(vb->head_ptr()), from, end, ascii, out, unit);
    else json_write_escaped_to(reinterpret_cast<const uint32_t*>(vb->head_ptr()), from, end, ascii, out, unit);
    return none_returned();
}

}  // namespace

void register_json_routines() {
    routines::register_routine("json-unescape", json_unescape);
    routines::register_routine("json-decode", json_decode);
    routines::register_routine("json-emit-string", json_emit_string);
}

}  // namespace vum::boot
