/*
 * Decodes the Vumbin binary format into cells appended to a destination block. decode_file checks
 * the magic and flags, unpacks a compressed body, and hands the body to a Decoder, which reads a
 * header (compact varints or fixed 32-bit words, with an optional symbol table) and then records
 * until the records area ends. Each record goes through read_head, dispatch and typed to a handler
 * that appends a cell, or fills a slot it reserved, recursing for nested records up to max_depth.
 * Back-references walk index paths from the destination block through values already decoded. Boot
 * mode, set by set_mode or load_boot_image, allows assignment records and root-relative word
 * contexts.
 */
#include "io/vumbin-decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/console-output.h"
#include "base/system-throw.h"
#include "datatypes/bitset.h"
#include "datatypes/calendar.h"
#include "datatypes/char.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/hash.h"
#include "datatypes/image-record.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/money-currencies.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/tuple.h"
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "io/lz-codec.h"
#include "io/vumbin-format.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/hash-table.h"
#include "memory/memory-manager.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"

namespace vum::vumbin {

namespace {

// Read by decode_file to tell each Decoder whether boot records are allowed; load_boot_image sets
// it to boot and does not set it back afterwards.
Mode current_mode = Mode::saved;
// The index in its destination of the first cell a decode appended, as root_base_index answers it.
// decode sets it only when errors are not raised; load_boot_image sets it unless told to keep the
// previous value.
int32_t kept_root_base = 0;

// A blank for locals and scratch cells, and what a function without a body keeps in its body slot.
constexpr Cell none_cell = {type_none, 0, 0, 0};
// In boot mode the class id read from the object record is stored instead.
constexpr uint32_t saved_class_id = 0xFFFFFFFF;  // -1: a decoded object is of no known class

// ---- Cells and series ----

// Every series the decoder writes is one it made: no code has run it yet.
Cell* cell_at(uint32_t node, int64_t i) { return series::cells_mut_untracked(node) + i; }
// Also the index the next appended cell will get, which reserve and owner_in_full rely on.
int32_t cell_count(uint32_t node) { return int32_t(nodes::buffer(node)->count()); }

// Drops the cells from index n on (of a series the decoder made).
void truncate(uint32_t node, int32_t n) {
    // Only the tail moves: each cell is 16 bytes, so n = 3 puts the tail 48 bytes past the head,
    // and the dropped cells' bytes are left in the buffer.
    SeriesBuffer* b = nodes::buffer(node);
    b->tail = b->head + uint32_t(n) * 16;
}

// Reserves the next cell (unset) and answers its index: a record that makes
// a series takes its place in its parent before it allocates, so that what
// it makes is reachable at every allocation and back-references reach it.
int32_t reserve(uint32_t node) {
    // The count before the append is the new cell's index: with 5 cells present, the reserved one
    // is cell 5.
    int32_t i = cell_count(node);
    series::alloc_tail_cell(node);
    return i;
}

// Datatypes with no serialised form.
bool is_refused(uint8_t t) {
    // A record of any of these types raises access no-codec in refuse, even when it is a
    // reference.
    return t == type_routine || t == type_triple || t == type_handle || t == type_port || t == type_event;
}

// The context a context! cell heads: its word cells name it (a context
// without words names none, and no word can be bound to it).
uint32_t context_of_context_cell(const Cell* c) {
    // The first key's word context is taken for the whole context; a context with no keys answers
    // 0.
    uint32_t keys = hashtable::record(cell::context_words(c))->keys;
    if (nodes::buffer(keys)->count() == 0) return 0;
    return cell::word_context(series::cells_head(keys));
}

// The context a value names: an object's, a function's, a word's, a native's
// spec context; 0 for a value that has none.
uint32_t context_of(const Cell* c) {
    // Answers 0 for every type not listed, which the callers turn into a fault.
    uint8_t t = cell::type(c);
    if (is_bindable_word_type(t)) return cell::word_context(c);
    if (t == type_object || t == type_error || t == type_port || t == type_function || t == type_routine)
        return cell::context_node(c);
    // An op wrapping a function or routine keeps the wrapped cell's payload; rebuilding that cell
    // exposes its context node.
    if (t == type_op && (cell::op_source(c) == type_function || cell::op_source(c) == type_routine)) {
        Cell wrapped = cell::op_wrapped(c);
        return cell::context_node(&wrapped);
    }
    // Natives, actions and ops over them keep a context cell first in their function info when
    // they have one.
    if (t == type_native || t == type_action || t == type_op) {
        const Cell* kept = series::cells_head(cell::function_info(c));
        return cell::type(kept) == type_context ? context_of_context_cell(kept) : 0;
    }
    if (t == type_context) return context_of_context_cell(c);
    return 0;
}

// The function an op! wraps, when it wraps one.
bool unwrap_function(const Cell& c, Cell* out) {
    // Answers false for anything else, including an op over a native or action, which callers
    // treat as a fault.
    if (cell::type(&c) == type_function) {
        *out = c;
        return true;
    }
    if (cell::type(&c) == type_op && cell::op_source(&c) == type_function) {
        *out = c;
        // Clearing the type and op-source bits and setting type_function makes the cell read as
        // the function it wraps; the rest of the header and the payload stay as they are.
        out->header = (c.header & ~(uint32_t(cell::type_mask) | cell::op_source_mask)) | type_function;
        return true;
    }
    return false;
}

// The code splits into a category and an id within it: code 402 is category 4, id 2. The category
// must index a catalogue word whose value is an object, and that object must have more than id + 2
// words, so id 2 needs at least five.
bool valid_error_code(uint32_t code) {
    // Before the error catalogue is ready every code fails, so an error record then faults.
    if (!error::ready()) return false;
    uint32_t catalogue = cell::context_node(&error::catalogue());
    uint32_t category = code / 100;
    uint32_t values = cell::context_values(context::context_cell(catalogue));
    if (category >= uint32_t(context::word_count(catalogue)) || category >= uint32_t(cell_count(values)))
        return false;
    const Cell* ids = cell_at(values, category);
    if (cell::type(ids) != type_object) return false;
    return code % 100 + 2 < uint32_t(context::word_count(cell::context_node(ids)));
}

// Year, month and day must be in range, the day checked against the month's real length; with a
// time, that time plus the zone's offset must fall in [0, seconds_per_day).
bool valid_date(uint32_t bits, double time) {
    int32_t year = calendar::year_of(bits), month = calendar::month_of(bits), day = calendar::day_of(bits);
    if (year < calendar::min_year || year > calendar::max_year || month < 1 || month > 12 || day < 1 ||
        day > calendar::month_length(year, month))
        return false;
    if (!calendar::has_time(bits)) return true;
    double local = time + calendar::zone_offset(calendar::zone_of(bits));
    return local >= 0.0 && local < double(calendar::seconds_per_day);
}

// char and integer vectors take 1, 2 or 4 bytes an element, float 4 or 8, percent 8; any other
// element type is refused.
bool valid_vector_width(uint8_t element, uint32_t width) {
    switch (element) {
        case type_char: case type_integer: return width == 1 || width == 2 || width == 4;
        case type_float: return width == 4 || width == 8;
        case type_percent: return width == 8;
        default: return false;
    }
}

// decode_utf8_char reports a bad sequence with a negative code point; symbol names must pass this
// before they are interned.
bool valid_utf8(const uint8_t* p, const uint8_t* end) {
    while (p < end) {
        int32_t cp;
        p = unicode::decode_utf8_char(p, end, &cp);
        if (cp < 0) return false;
    }
    return true;
}

// Little-endian whatever the host: bytes 01 02 03 04 read as 0x04030201.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---- The decoder ----

// What precedes a record's payload: the compact form's prefixes and lead
// byte, or the fixed form's header word.
struct Head {
    // Values carried by the compact lead byte alone, with no type and no payload.
    enum Special : uint8_t { none, small_integer, logic_true, logic_false, back_reference };
    const uint8_t* at;       // the record's first byte
    const uint8_t* lead_at;  // the lead byte, or the header word
    // The compact form keeps the lead byte here so that handlers read the fixed form's flag bits
    // and the compact lead from one place.
    uint32_t bits;           // the fixed header word; the lead byte in the compact form
    uint8_t type;
    Special special;
    // A bit of the compact lead byte that each handler reads its own way: a head index follows, a
    // short number, a negative money, a complemented bitset, object handlers present, or a
    // non-global word.
    bool short_form;
    bool new_line;
    // The value is a back-reference path to a series or owner already decoded, not written out
    // again.
    bool reference;
    // Boot mode only: the record sets a slot and leaves no cell behind.
    bool assign;
};

// One per decode_file call. It holds the reading position and bounds, views into the symbol table,
// the per-decode caches of interned symbols and global slots, and the nesting depth.
class Decoder {
public:
    Decoder(const uint8_t* origin, int64_t shift, bool boot, uint32_t destination, const Cell* source)
        : origin_(origin), shift_(shift), boot_(boot), destination_(destination), source_(source) {
        // Roots in boot mode and the answered base index count from the cells the destination
        // already held.
        first_cell_ = cell_count(destination);
    }

    int32_t first_cell() const { return first_cell_; }

    // The body from begin, of size bytes (negative: unknown).
    void body(const uint8_t* begin, int64_t size, bool compact, bool with_symbols) {
        p_ = begin;
        // A negative size means the length is unknown; data_end_ is then null and the header is
        // read under short fixed bounds.
        end_known_ = size >= 0;
        data_end_ = end_known_ ? begin + size : nullptr;
        compact_ = compact;
        // Reading the header leaves p_ at the first record and end_ at the end of the records
        // area.
        if (compact)
            compact_header(with_symbols);
        else
            fixed_header(with_symbols);
        // Each pass decodes one top-level record into the destination; in the fixed form, filler
        // words between records are skipped first.
        while (p_ < end_) {
            if (!compact_ && skip_filler()) continue;
            record(destination_);
        }
    }

private:
    // Positions in faults count from here.
    const uint8_t* origin_;
    // Added to fault positions so that a position in an unpacked body counts from the file's start
    // (header_size when compressed, else 0).
    int64_t shift_;
    bool boot_;
    // The series every back-reference path starts from and every top-level record is appended to.
    uint32_t destination_;
    // The value named by invalid-data errors.
    const Cell* source_;
    int32_t first_cell_ = 0;
    bool compact_ = true;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;       // of the records area (of the header while it is read)
    // Null when the length is unknown; header bounds then fall back to a fixed stretch.
    const uint8_t* data_end_ = nullptr;
    bool end_known_ = true;
    // Raised per record in dispatch and per block in block_into; past max_depth the decode raises
    // too-deep.
    int32_t depth_ = 0;

    // One little-endian 4-byte offset into names_ per symbol.
    const uint8_t* offsets_ = nullptr;
    // The names back to back; symbol_table requires the last byte to be NUL.
    const uint8_t* names_ = nullptr;
    uint32_t symbol_count_ = 0;
    uint32_t names_size_ = 0;
    // The error fields being decoded, innermost last: until a field's
    // record is done it sits in a scratch cell, where a back-reference from
    // inside it (a near block whose words belong to a function that holds
    // the block) must find it.
    struct PendingField {
        // The error's context node, so that step matches only this error.
        uint32_t context;
        uint32_t field;
        // The series and index of the scratch cell holding the field while it is read.
        uint32_t scratch_series;
        int32_t scratch_index;
    };
    // Pushed around each field record in error_value and searched innermost first by step.
    std::vector<PendingField> pending_fields_;
    std::vector<int32_t> symbol_ids_;      // interned on first use; 0 until then
    std::vector<uint32_t> global_slots_;  // slot + 1 of the global word; 0 until used

    // ---- Faults ----

    [[noreturn]] void fault(const uint8_t* at) const {
        // Positions count from 1: a bad record at byte 10 of a body unpacked with shift
        // header_size reports 10 + header_size + 1, clamped to INT32_MAX.
        int64_t position = (at - origin_) + shift_ + 1;
        Cell n{};
        cell::make_integer(&n, int32_t(std::min<int64_t>(position, INT32_MAX)));
        errors::raise(err::script::vb_invalid_record, &n);
    }
    [[noreturn]] void invalid_data() const { errors::raise(err::script::invalid_data, source_); }

    // ---- Reading ----

    size_t left() const { return size_t(end_ - p_); }
    // Bounded by end_, which is the records area once the header is read.
    void need(size_t n, const uint8_t* at) const {
        if (left() < n) fault(at);
    }
    uint8_t u8() {
        need(1, p_);
        return *p_++;
    }
    uint32_t u32() {
        need(4, p_);
        uint32_t v = read_le32(p_);
        p_ += 4;
        return v;
    }
    double f64() {
        need(8, p_);
        // Two little-endian words, low word first, joined and bit-copied into a double.
        uint64_t bits = uint64_t(read_le32(p_ + 4)) << 32 | read_le32(p_);
        p_ += 8;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // At most five bytes; the fifth carries the top four bits only.
    uint32_t uvarint() {
        // Seven bits a byte, low bits first, a set top bit meaning more: bytes 0xAC 0x02 give 0x2C
        // | 2 << 7 = 300.
        const uint8_t* at = p_;
        uint32_t v = 0;
        for (int i = 0; i < 5; i++) {
            if (p_ >= end_) fault(at);
            uint8_t b = *p_++;
            // After four bytes 28 bits are filled, so only the fifth byte's low four bits fit; a
            // higher bit, the continuation bit included, faults.
            if (i == 4) {
                if (b & 0xF0) fault(at);
                return v | uint32_t(b) << 28;
            }
            v |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return v;
        }
        return v;
    }
    // Zigzag: 0, 1, 2, 3 decode to 0, -1, 1, -2.
    int32_t svarint() { return unzigzag(uvarint()); }
    // The form's unsigned and signed integers.
    uint32_t unsigned_value() { return compact_ ? uvarint() : u32(); }
    int32_t signed_value() { return compact_ ? svarint() : int32_t(u32()); }
    // A count of items of at least `least` bytes each in the rest of the records area.
    uint32_t item_count(size_t least) {
        // A count is refused when that many items of the least size could not fit in what is left:
        // 1000 items of at least 4 bytes with 100 bytes left fault before anything is allocated.
        const uint8_t* at = p_;
        uint32_t n = unsigned_value();
        if (n > uint32_t(INT32_MAX) || uint64_t(n) * least > left()) fault(at);
        return n;
    }
    // The smallest record is one byte in the compact form and one header word in the fixed form.
    uint32_t record_count() { return item_count(compact_ ? 1 : 4); }
    // A series' head index: the compact form writes it only with the short-form bit.
    uint32_t head_index(const Head& h, uint32_t unit) {
        // Bounded so that head times unit stays within max_series_bytes; a unit of 16 is a cell.
        const uint8_t* at = p_;
        uint32_t head = compact_ ? (h.short_form ? uvarint() : 0) : u32();
        if (head > uint32_t(cell::max_series_bytes) / unit) fault(at);
        return head;
    }
    // Raw bytes: the fixed form pads them to whole words.
    const uint8_t* take_bytes(uint64_t n, const uint8_t* at) {
        // The fixed form rounds up to whole words: 5 bytes take 8. The answer points into the
        // input; nothing is copied.
        uint64_t span = compact_ ? n : (n + 3) & ~uint64_t(3);
        if (span > left()) fault(at);
        const uint8_t* start = p_;
        p_ += span;
        return start;
    }

    // ---- Header and symbol table ----

    // Before the records area is known each read is bounded by the data's end,
    // or, when that is unknown, by a short stretch past the position.
    void bound_header(size_t stretch) {
        // With the end known and within the stretch, reads stop at the data's end; otherwise at
        // the stretch past p_.
        end_ = end_known_ && size_t(data_end_ - p_) <= stretch ? data_end_ : p_ + stretch;
    }
    // SIZE_MAX when the length is unknown, so the checks that use it pass.
    size_t data_left() const { return end_known_ ? size_t(data_end_ - p_) : SIZE_MAX; }

    void compact_header(bool with_symbols) {
        // Each varint gets a fresh 20-byte bound, since p_ moves after each.
        bound_header(20);
        uvarint();  // root count: the records area's size says where they end
        bound_header(20);
        const uint8_t* size_at = p_;
        uint32_t records = uvarint();
        if (with_symbols) {
            bound_header(20);
            const uint8_t* count_at = p_;
            // The symbol count and names size come before the table, and the records area begins
            // after it.
            uint32_t count = uvarint();
            bound_header(20);
            const uint8_t* names_at = p_;
            uint32_t names = uvarint();
            symbol_table(count, count_at, names, names_at);
        }
        records_area(records, size_at);
    }

    void fixed_header(bool with_symbols) {
        // Both header words must be there before any is read.
        if (data_left() < 8) invalid_data();
        bound_header(8);
        u32();  // root count
        const uint8_t* size_at = p_;
        uint32_t records = u32();
        if (with_symbols) {
            bound_header(8);
            const uint8_t* count_at = p_;
            uint32_t count = u32();
            const uint8_t* names_at = p_;
            uint32_t names = u32();
            symbol_table(count, count_at, names, names_at);
        }
        records_area(records, size_at);
    }

    void symbol_table(uint32_t count, const uint8_t* count_at, uint32_t names, const uint8_t* names_at) {
        // Each symbol takes a 4-byte offset, so the count is bounded by a quarter of what is left.
        if (count > uint32_t(INT32_MAX) || count > data_left() / 4) fault(count_at);
        // The names must fit after the offsets.
        if (names > uint32_t(INT32_MAX) || names > data_left() - size_t(count) * 4) fault(names_at);
        offsets_ = p_;
        names_ = p_ + size_t(count) * 4;
        symbol_count_ = count;
        names_size_ = names;
        // A last byte of NUL keeps the strlen in symbol_reference inside the table for any offset
        // below names_size_.
        if (names > 0 && names_[names - 1] != 0) fault(names_ + names - 1);
        // Every symbol starts uninterned; 0 marks that.
        symbol_ids_.assign(count, 0);
        // The records area begins right after the names.
        p_ = names_ + names;
    }

    void records_area(uint32_t size, const uint8_t* size_at) {
        // The size must fit in the data left; end_ then bounds every later read.
        if (size > uint32_t(INT32_MAX) || size > data_left()) fault(size_at);
        end_ = p_ + size;
    }

    // A symbol reference: its index in the file's table, interned on first use.
    uint32_t symbol_reference() {
        // Answers the table index, not the id, so that global_word can cache slots by index.
        const uint8_t* at = p_;
        uint32_t index = unsigned_value();
        if (index >= symbol_count_) fault(at);
        if (symbol_ids_[index]) return index;
        uint32_t offset = read_le32(offsets_ + size_t(index) * 4);
        // An offset inside the names, together with the table's final NUL, keeps the name inside
        // the table.
        if (offset >= names_size_) fault(at);
        const uint8_t* name = names_ + offset;
        size_t length = std::strlen(reinterpret_cast<const char*>(name));  // the table ends with a NUL
        if (!valid_utf8(name, name + length)) fault(at);
        symbol_ids_[index] = symbols::make_from_utf8(reinterpret_cast<const char*>(name), int32_t(length));
        return index;
    }
    int32_t symbol() { return symbol_ids_[symbol_reference()]; }

    // The global word of a symbol: its slot is looked up (or made) once a decode.
    Cell global_word(uint32_t reference, uint8_t type) {
        // word::make_at makes or finds the global slot; storing slot + 1 lets 0 mean not yet
        // looked up.
        int32_t id = symbol_ids_[reference];
        if (global_slots_.empty()) global_slots_.assign(symbol_count_, 0);
        if (!global_slots_[reference]) {
            Cell w{};
            word::make_at(id, &w);
            global_slots_[reference] = uint32_t(cell::word_index(&w)) + 1;
        }
        // The cell is built directly with the record's word type, the global context, the symbol
        // and the slot.
        return {type, context::global, uint32_t(id), global_slots_[reference] - 1};
    }

    // ---- Record heads ----

    bool skip_filler() {
        // A word whose type bits are zero is filler and is stepped over.
        need(4, p_);
        if (read_le32(p_) & fixed_type_mask) return false;
        p_ += 4;
        return true;
    }

    Head read_head() { return compact_ ? compact_head() : fixed_head(); }

    Head compact_head() {
        Head h{};
        h.at = p_;
        // Prefixes may come in any order and may repeat; each sets its flag.
        for (;;) {
            need(1, p_);
            uint8_t b = *p_;
            if (b == prefix_new_line) {
                h.new_line = true;
            } else if (b == prefix_reference) {
                h.reference = true;
            } else if (b == prefix_assignment) {
                // Assignment records are allowed only when decoding in boot mode.
                if (!boot_) fault(p_);
                h.assign = true;
            } else {
                break;
            }
            p_++;
        }
        h.lead_at = p_;
        uint8_t lead = *p_++;
        h.bits = lead;
        // Lead bytes from lead_small_integer up to the first prefix are integers: the value is
        // lead minus lead_small_integer.
        if (lead >= lead_small_integer && lead < prefix_new_line) {
            h.special = Head::small_integer;
        } else if (lead == lead_true || lead == lead_false) {
            h.special = lead == lead_true ? Head::logic_true : Head::logic_false;
        } else if (lead == lead_back_reference) {
            h.special = Head::back_reference;
        } else if (lead >= prefix_new_line) {
            fault(h.lead_at);
        } else {
            // The low bits carry the type, unless they hold lead_type_follows, in which case the
            // type comes as a varint after the lead.
            uint32_t type = lead & lead_type_mask;
            h.short_form = (lead & lead_short_form) != 0;
            if (type == lead_type_follows) type = uvarint();
            // Type 0, or one beyond a byte, faults.
            if (type == 0 || type > 0xFF) fault(h.lead_at);
            h.type = uint8_t(type);
        }
        // Specials carry no payload, so a reference or assignment prefix on them faults.
        if (h.special != Head::none && (h.reference || h.assign)) fault(h.lead_at);
        // Only bindable words and issues can be assigned to.
        if (h.assign && !(is_bindable_word_type(h.type) || h.type == type_issue)) fault(h.lead_at);
        refuse(h);
        return h;
    }

    // In the fixed form everything is in one header word after any filler.
    Head fixed_head() {
        while (skip_filler()) {
        }
        Head h{};
        h.at = h.lead_at = p_;
        h.bits = u32();
        h.type = uint8_t(h.bits & fixed_type_mask);
        h.new_line = (h.bits & fixed_new_line) != 0;
        h.reference = (h.bits & fixed_reference) != 0;
        // The assign bit counts only in boot mode and only for bindable words.
        h.assign = boot_ && is_bindable_word_type(h.type) && (h.bits & fixed_word_assign);
        refuse(h);
        return h;
    }

    // Specials never name a refused type.
    void refuse(const Head& h) const {
        if (h.special != Head::none || !is_refused(h.type)) return;
        Cell datatype = cell::make_datatype(h.type);
        errors::raise(err::access::no_codec, &datatype);
    }

    // ---- Records ----

    // Decodes one record and appends what it makes to the block (nothing for
    // an assignment).
    void record(uint32_t into) {
        Head h = read_head();
        dispatch(h, into);
    }

    // A record that must make exactly one value: no assignment.
    void value(uint32_t into) {
        // A caller that expects one cell at a known index uses this, since an assignment leaves no
        // cell.
        Head h = read_head();
        if (h.assign) fault(h.at);
        dispatch(h, into);
    }

    void append(uint32_t into, Cell c, const Head& h) {
        if (h.new_line) c.header |= cell::flag_new_line;
        *series::alloc_tail_cell(into) = c;
    }

    // Writes a cell that reserve made room for earlier.
    void place(uint32_t into, int32_t index, Cell c, const Head& h) {
        if (h.new_line) c.header |= cell::flag_new_line;
        *cell_at(into, index) = c;
    }

    void dispatch(const Head& h, uint32_t into) {
        // Every record counts, specials included, so depth is bounded whatever the record.
        if (++depth_ > max_depth) errors::raise(err::internal::too_deep);
        switch (h.special) {
            case Head::small_integer: {
                Cell c{};
                append(into, *cell::make_integer(&c, int32_t(h.bits - lead_small_integer)), h);
                break;
            }
            case Head::logic_true: case Head::logic_false: {
                Cell c{};
                append(into, *cell::make_logic(&c, h.special == Head::logic_true), h);
                break;
            }
            case Head::back_reference: {
                const uint8_t* at = p_;
                // The path yields a copy of a cell already decoded.
                Cell c = walk_path();
                // A path ending on a cell whose type is 0 is refused.
                if (cell::type(&c) == 0) fault(at);
                // The new-line flag of the cell found is dropped; only this record's own prefix
                // sets one.
                cell::clear_new_line(&c);
                append(into, c, h);
                break;
            }
            case Head::none: typed(h, into); break;
        }
        depth_--;
    }

    // Nested records recurse through here once a level; the handlers are kept
    // out of line (noinline) so that their locals do not widen every level's
    // frame: max_depth levels must fit a thread's ordinary stack.
    void typed(const Head& h, uint32_t into) {
        switch (h.type) {
            case type_datatype: {
                const uint8_t* at = p_;
                uint32_t id = unsigned_value();
                // The id must be in range and registered as a datatype.
                if (id == 0 || id >= uint32_t(max_type_slots) || !datatype::is_registered(int32_t(id))) fault(at);
                append(into, cell::make_datatype(uint8_t(id)), h);
                break;
            }
            case type_unset: {
                Cell c{};
                append(into, *cell::make_unset(&c), h);
                break;
            }
            case type_none: append(into, none_cell, h); break;
            case type_logic: {
                // The compact form writes logic values only as special lead bytes.
                if (compact_) fault(h.lead_at);  // the compact form has lead bytes for both
                const uint8_t* at = p_;
                uint32_t v = u32();
                // The fixed form's payload word must be 0 or 1.
                if (v > 1) fault(at);
                Cell c{};
                append(into, *cell::make_logic(&c, v != 0), h);
                break;
            }
            case type_char: {
                const uint8_t* at = p_;
                uint32_t cp = unsigned_value();
                if (cp > char_type::max_code_point) fault(at);
                append(into, char_type::make(cp), h);
                break;
            }
            case type_integer: {
                Cell c{};
                append(into, *cell::make_integer(&c, signed_value()), h);
                break;
            }
            case type_float: case type_percent: case type_time: number(h, into); break;
            case type_pair: {
                int32_t x = signed_value();
                int32_t y = signed_value();
                append(into, {type_pair, 0, uint32_t(x), uint32_t(y)}, h);
                break;
            }
            case type_point2d: case type_point3d: {
                // Point coordinates are copied as raw words in both forms, never as varints.
                uint32_t x = u32(), y = u32();
                uint32_t z = h.type == type_point3d ? u32() : 0;
                append(into, {h.type, x, y, z}, h);
                break;
            }
            case type_date: date(h, into); break;
            case type_typeset: typeset(h, into); break;
            case type_tuple: tuple(h, into); break;
            case type_money: money(h, into); break;
            case type_issue: issue(h, into); break;
            case type_word: case type_set_word: case type_lit_word: case type_get_word: case type_refinement:
                word(h, into);
                break;
            case type_block: case type_paren: case type_path: case type_lit_path: case type_set_path:
            case type_get_path: case type_hash:
                block_series(h, into);
                break;
            case type_string: case type_file: case type_url: case type_tag: case type_email: case type_ref:
            case type_binary:
                text(h, into);
                break;
            case type_vector: vector(h, into); break;
            case type_bitset: bitset(h, into); break;
            case type_image: image(h, into); break;
            case type_map: map(h, into); break;
            case type_context: context_value(h, into); break;
            case type_object: object(h, into); break;
            case type_function: function(h, into); break;
            case type_native: case type_action: native(h, into); break;
            case type_op: op(h, into); break;
            case type_error: error_value(h, into); break;
            default: fault(h.lead_at);
        }
    }

    // ---- Scalars ----

    [[gnu::noinline]] void number(const Head& h, uint32_t into) {
        double d;
        // The short form writes a whole number: a percent is divided by 100, so 25 becomes 0.25,
        // and a float or time takes the integer itself.
        if (compact_ && h.short_form) {
            int32_t i = svarint();
            d = h.type == type_percent ? i / 100.0 : double(i);
        } else {
            d = f64();
        }
        Cell c{};
        cell::make_float(&c, d);
        // make_float gives a float cell; setting the type back keeps percent and time values.
        cell::set_type(&c, h.type);
        append(into, c, h);
    }

    [[gnu::noinline]] void date(const Head& h, uint32_t into) {
        const uint8_t* at = p_;
        uint32_t bits = u32();
        bool with_time = calendar::has_time(bits);
        double time = 0;
        if (compact_) {
            // In the compact form the short bit must agree with the date's own time flag, and the
            // double is present only with a time.
            if (with_time != h.short_form) fault(at);
            if (with_time) time = f64();
        } else {
            time = f64();
        }
        if (!valid_date(bits, time)) fault(at);
        if (!with_time) time = 0;  // the fixed form carries the double all the same
        Cell c{};
        append(into, *date_type::make_from(&c, bits, time), h);
    }

    [[gnu::noinline]] void typeset(const Head& h, uint32_t into) {
        Cell c = {type_typeset, 0, 0, 0};
        cell::Payload bits{};
        if (compact_) {
            const uint8_t* at = p_;
            // The compact form writes a byte count, then that many bytes; the words it leaves are
            // zero.
            uint8_t n = u8();
            if (n > max_typeset_bytes) fault(at);
            static_assert(sizeof bits.words == max_typeset_bytes);
            const uint8_t* bytes = take_bytes(n, at);
            std::memcpy(bits.words, bytes, n);
        } else {
            for (uint32_t& w : bits.words) w = u32();
        }
        cell::set_payload(&c, bits);
        append(into, c, h);
    }

    [[gnu::noinline]] void tuple(const Head& h, uint32_t into) {
        uint8_t bytes[max_tuple_bytes] = {};
        // A compact record without the short bit holds three bytes.
        int32_t n = 3;
        if (compact_) {
            const uint8_t* at = p_;
            if (h.short_form) {
                // With the short bit a length byte of 1 up to max_tuple_bytes comes first: length
                // 4 reads four bytes.
                n = u8();
                if (n < 1 || n > max_tuple_bytes) fault(at);
            }
            std::memcpy(bytes, take_bytes(uint64_t(n), at), size_t(n));
        } else {
            // The fixed form keeps the length in the header's unit bits and always stores
            // max_tuple_bytes bytes.
            n = int32_t((h.bits & fixed_unit_mask) >> fixed_unit_shift);
            if (n < 1 || n > max_tuple_bytes) fault(h.lead_at);
            std::memcpy(bytes, take_bytes(max_tuple_bytes, p_), max_tuple_bytes);
        }
        Cell c{};
        append(into, *tuple_type::make_at(&c, bytes, n), h);
    }

    [[gnu::noinline]] void money(const Head& h, uint32_t into) {
        // The sign comes from the header alone.
        bool negative = compact_ ? h.short_form : (h.bits & fixed_money_negative) != 0;
        const uint8_t* at = p_;
        const uint8_t* bytes = take_bytes(1 + money_type::packed_bytes, at);
        // The first payload byte is a currency index, which must not exceed the count of
        // currencies.
        if (bytes[0] > money_type::currencies::count()) fault(at);
        Cell c{};
        // make_at refuses packed digits it cannot take.
        if (!money_type::make_at(&c, negative, bytes[0], bytes + 1)) fault(at);
        append(into, c, h);
    }

    // ---- Back-references ----

    // Walks a path from the destination block and answers the cell it names.
    [[gnu::noinline]] Cell walk_path() {
        // Path [3 1] takes cell 3 of the destination, then cell 1 of whatever that names. Indices
        // count from a series' first cell, not from a block's head index.
        const uint8_t* at = p_;
        uint32_t n = unsigned_value();
        // At least one step, at most max_path_length, and each step needs at least the smallest
        // index's bytes left.
        if (n < 1 || n > max_path_length || uint64_t(n) * (compact_ ? 1 : 4) > left()) fault(at);
        Cell c = {type_block, 0, destination_, 0};
        for (uint32_t k = 0; k < n; k++) {
            at = p_;
            uint32_t index = unsigned_value();
            c = step(c, index, at);
        }
        return c;
    }

    Cell step(const Cell& from, uint32_t index, const uint8_t* at) const {
        uint8_t t = cell::type(&from);
        uint32_t node = 0;
        uint64_t skip = 0;
        Cell function{};
        // Functions and ops over functions step into their spec or body.
        if (unwrap_function(from, &function)) return function_step(function, index, at);
        // Blocks and maps index their series.
        if (is_any_block_type(t) || t == type_map) {
            node = cell::series_node(&from);
        } else if (t == type_native || t == type_action || t == type_op) {
            node = cell::function_spec(&from);
        } else if (is_bindable_word_type(t)) {
            uint32_t ctx = cell::word_context(&from);
            if (!ctx) fault(at);
            if (unwrap_function(*context::owner_cell(ctx), &function)) return function_step(function, index, at);
            node = values_of(ctx, at);
        } else if (t == type_object || t == type_error || t == type_port) {
            if (t == type_error) {
                // An error field still being read is reached through its scratch cell, innermost
                // first, while the scratch cell exists.
                for (auto p = pending_fields_.rbegin(); p != pending_fields_.rend(); ++p)
                    if (p->context == cell::context_node(&from) && p->field == index &&
                        p->scratch_index < cell_count(p->scratch_series))
                        return *cell_at(p->scratch_series, p->scratch_index);
            }
            node = values_of(cell::context_node(&from), at);
            // Error paths count from the first argument field, so index 0 is field_arg1.
            if (t == type_error) skip = error::field_arg1;
        } else if (t == type_context) {
            // A stack context has no values series to step into.
            if (from.header & cell::flag_stack_context) fault(at);
            node = cell::context_values(&from);
        } else {
            fault(at);
        }
        // Out of range indices, and kinds with no series, fault.
        if (!node || uint64_t(index) + skip >= uint64_t(cell_count(node))) fault(at);
        return *cell_at(node, int64_t(index + skip));
    }

    Cell function_step(const Cell& function, uint32_t index, const uint8_t* at) const {
        // Index 0 answers the spec as a block, index 1 the stored body cell; any other faults.
        if (index == 0) return {type_block, 0, cell::function_spec(&function), 0};
        if (index == 1) return *cell_at(cell::function_info(&function), function::info_body);
        fault(at);
    }

    uint32_t values_of(uint32_t ctx, const uint8_t* at) const {
        // Stack contexts hold no values series.
        if (context::is_stack(ctx)) fault(at);
        return cell::context_values(context::context_cell(ctx));
    }

    // An object or function named through one of its words: an owner written
    // in full inside a word record stands where the word now stands.
    static Cell owner_named(const Cell& c) {
        // Anything else comes back as it is.
        if (is_bindable_word_type(cell::type(&c)) && cell::word_context(&c))
            return *context::owner_cell(cell::word_context(&c));
        return c;
    }

    // The cell a reference names, which must be of a kind the record accepts.
    template <class Accepts>
    Cell referenced(Accepts accepts) {
        const uint8_t* at = p_;
        Cell c = walk_path();
        // The path is walked first; a cell of the wrong kind faults at the path's start.
        if (!accepts(cell::type(&c))) fault(at);
        return c;
    }

    // ---- Words ----

    [[gnu::noinline]] void word(const Head& h, uint32_t into) {
        // The symbol is interned before any use.
        uint32_t reference = symbol_reference();
        int32_t symbol_id = symbol_ids_[reference];
        bool global = false;
        uint32_t ctx = 0;
        int32_t slot = -1;
        int32_t owner_index = -1;  // where an owner written in full was decoded
        const uint8_t* slot_at = p_;
        if (boot_) {
            // In boot mode a word never comes by reference in the compact form.
            if (compact_ && h.reference) fault(h.lead_at);
            const uint8_t* root_at = p_;
            // Compact: the short bit says a root follows, else the word is global; fixed: a signed
            // root word, where -1 means global.
            int64_t root = compact_ ? (h.short_form ? int64_t(uvarint()) : -1) : int64_t(int32_t(u32()));
            global = root == -1;
            if (!compact_ || !global) {  // the fixed form writes a slot for a global word too
                slot_at = p_;
                slot = signed_value();
            }
            if (!global) {
                ctx = root_context(root, root_at);
                // A slot of -1 asks for the word to be looked up by its symbol in the root's
                // context.
                if (slot == -1) slot = context::find_word(ctx, symbol_id, true);
                if (slot < 0 || slot >= context::word_count(ctx)) fault(slot_at);
            }
        } else {
            // Outside boot mode the short bit marks a contextual word in the compact form, a
            // header flag marks a global one in the fixed form.
            global = compact_ ? !h.short_form : (h.bits & fixed_word_global) != 0;
            if (compact_ && global && h.reference) fault(h.lead_at);
            if (!compact_ || !global) {
                slot_at = p_;
                slot = signed_value();
            }
            if (!global) {
                // The owner's context comes by path for a reference, otherwise from an object or
                // function record written right after.
                ctx = h.reference ? owner_by_path() : owner_in_full(into, &owner_index);
                // Here -1 passes as the word's index, unlike boot mode, where it triggers a
                // lookup.
                if (slot < -1 || slot >= context::word_count(ctx)) fault(slot_at);
            }
        }
        // A global word takes its cached slot; any other keeps the record's context and slot.
        Cell w = global ? global_word(reference, h.type) : Cell{h.type, ctx, uint32_t(symbol_id), uint32_t(slot)};
        // The word takes its owner's place; its context keeps the owner alive.
        int32_t index = owner_index >= 0 ? owner_index : reserve(into);
        place(into, index, w, h);
        // The assignment writes into whatever context and slot the word ended up with.
        if (h.assign) assign(into, index, cell::word_context(&w), cell::word_index(&w), h.at);
    }

    // Boot mode: the context of root cell r, counted from this decode's first cell.
    uint32_t root_context(int64_t root, const uint8_t* at) const {
        // Root 0 is the first cell this decode appended; the root must already be in the
        // destination and name a context.
        if (root < 0 || first_cell_ + root >= cell_count(destination_)) fault(at);
        uint32_t ctx = context_of(cell_at(destination_, first_cell_ + root));
        if (!ctx) fault(at);
        return ctx;
    }

    uint32_t owner_by_path() {
        const uint8_t* at = p_;
        Cell owner = walk_path();
        // The named value must have a context, or the word faults.
        uint32_t ctx = context_of(&owner);
        if (!ctx) fault(at);
        return ctx;
    }

    // The owning object or function written in full: decoded where the word
    // will stand, so that references made inside it and later ones find it
    // there (and through the word, once it has taken the place).
    [[gnu::noinline]] uint32_t owner_in_full(uint32_t into, int32_t* index) {
        // Only an object or function record written out in full is accepted.
        Head h = read_head();
        if (h.special != Head::none || h.assign || (h.type != type_object && h.type != type_function))
            fault(h.lead_at);
        *index = cell_count(into);
        dispatch(h, into);
        // The answer is read from the owner's cell after decoding, so it is the context the record
        // made.
        return cell::context_node(cell_at(into, *index));
    }

    // Boot mode's assignment: the next record is the value of the slot;
    // neither it nor the word stays in the block.
    void assign(uint32_t into, int32_t word_index, uint32_t ctx, int32_t slot, const uint8_t* at) {
        // The value lands right after the word, at word_index + 1.
        value(into);
        // Checked after the value is read: a negative slot or a stack context, which has no
        // values, faults.
        if (slot < 0 || context::is_stack(ctx)) fault(at);
        uint32_t values = cell::context_values(context::context_cell(ctx));
        if (slot >= cell_count(values)) fault(at);
        *cell_at(values, slot) = *cell_at(into, word_index + 1);
        truncate(into, word_index);
    }

    [[gnu::noinline]] void issue(const Head& h, uint32_t into) {
        int32_t symbol_id = symbol();
        Cell c{};
        issue::make_at(symbol_id, &c);
        if (!h.assign) {
            append(into, c, h);
            return;
        }
        // An issue names no slot: its assignment goes to the global word of its name.
        int32_t slot = context::add_word(context::global, symbol_id);
        int32_t index = reserve(into);
        place(into, index, c, h);
        assign(into, index, context::global, slot, h.at);
    }

    // ---- Series ----

    void block_series(const Head& h, uint32_t into) {
        // Cells are 16 bytes, so the head index is bounded in cells.
        uint32_t head = head_index(h, 16);
        if (h.reference) {
            bool hash = h.type == type_hash;
            // A hash must name a hash and also takes its table; other block kinds may share any
            // block series but a hash's.
            Cell c = referenced([hash](uint8_t t) { return hash ? t == type_hash : is_any_block_but_hash_type(t); });
            append(into, {h.type, head, cell::series_node(&c), hash ? cell::hash_table(&c) : 0}, h);
            return;
        }
        uint32_t n = record_count();
        int32_t index = reserve(into);
        // At least one cell is allocated even for an empty block.
        uint32_t node = memory::alloc_cells(int32_t(std::max(n, 1u)));
        place(into, index, {h.type, head, node, 0}, h);
        for (uint32_t k = 0; k < n; k++) record(node);
        // A hash is indexed after all its records are read, with a size of at least 1.
        if (h.type == type_hash) {
            Cell c = *cell_at(into, index);
            hash_type::index_in_place(&c, std::max(cell_count(node), 1));
            *cell_at(into, index) = c;
        }
    }

    // A block! record whose cells go into a series made already (a function's
    // spec or body, a native's spec); answers its head index. With none_allowed
    // a none! record stands for no block (a function without a body): -1.
    [[gnu::noinline]] int64_t block_into(uint32_t node, bool none_allowed = false) {
        Head h = read_head();
        // A plain none record with no prefixes stands for no block and answers -1.
        if (none_allowed && h.special == Head::none && h.type == type_none && !h.reference && !h.assign) return -1;
        if (h.special != Head::none || h.type != type_block || h.reference || h.assign) fault(h.lead_at);
        // Counted here since this path does not go through dispatch.
        if (++depth_ > max_depth) errors::raise(err::internal::too_deep);
        uint32_t head = head_index(h, 16);
        uint32_t n = record_count();
        for (uint32_t k = 0; k < n; k++) record(node);
        depth_--;
        return head;
    }

    // The string kinds and binary!: characters of one width.
    [[gnu::noinline]] void text(const Head& h, uint32_t into) {
        bool binary = h.type == type_binary;
        uint32_t head = head_index(h, 1);
        if (h.reference) {
            Cell c = referenced([binary](uint8_t t) { return binary ? t == type_binary : is_any_string_type(t); });
            append(into, {h.type, head, cell::series_node(&c), 0}, h);
            return;
        }
        const uint8_t* at = p_;
        uint32_t unit = 1, n;
        if (compact_) {
            // In the compact form the low two bits of the length give the width as a power of two
            // and the rest the count: 22 means width 4, count 5, 20 bytes. Binary takes the whole
            // value as its byte count.
            uint32_t length = uvarint();
            uint32_t code = binary ? 0 : length & 3;
            if (code == 3) fault(at);
            unit = 1u << code;
            n = binary ? length : length >> 2;
        } else {
            // The fixed form takes the width from the header: binary only 1, strings 1, 2 or 4.
            unit = (h.bits & fixed_unit_mask) >> fixed_unit_shift;
            if (unit != 1 && (binary || (unit != 2 && unit != 4))) fault(h.lead_at);
            at = p_;
            n = u32();
        }
        uint64_t bytes = uint64_t(n) * unit;
        if (bytes > uint64_t(cell::max_series_bytes)) fault(at);
        const uint8_t* chars = take_bytes(bytes, at);
        // Each four-byte character must be a valid code point.
        if (unit == 4)
            for (uint32_t i = 0; i < n; i++)
                if (read_le32(chars + size_t(i) * 4) > char_type::max_code_point) fault(at);
        // The slot is reserved only once the payload has passed every check, and before the series
        // is allocated.
        int32_t index = reserve(into);
        uint32_t node = memory::alloc_units(int32_t(n), int32_t(unit));
        fill(node, chars, size_t(bytes));
        place(into, index, {h.type, head, node, 0}, h);
    }

    static void fill(uint32_t node, const uint8_t* bytes, size_t n) {
        SeriesBuffer* b = nodes::buffer(node);
        // Copies the payload and sets the tail to its end, so the series holds exactly those
        // bytes.
        if (n) std::memcpy(b->head_ptr(), bytes, n);
        b->tail = b->head + uint32_t(n);
    }

    [[gnu::noinline]] void vector(const Head& h, uint32_t into) {
        uint32_t head = head_index(h, 1);
        if (h.reference) {
            Cell c = referenced([](uint8_t t) { return t == type_vector; });
            append(into, {type_vector, head, cell::series_node(&c), cell::vector_element_type(&c)}, h);
            return;
        }
        const uint8_t* at = p_;
        uint32_t element, width, n;
        if (compact_) {
            uint8_t kind = u8();
            // A kind byte packs the element type above two width bits: kind 11 gives element 2,
            // width 1 << 3 = 8.
            element = kind >> 2;
            width = 1u << (kind & 3);
            n = uvarint();
        } else {
            // The fixed form takes the width from the header, then the count and the element type
            // as words.
            width = (h.bits & fixed_unit_mask) >> fixed_unit_shift;
            n = u32();
            element = u32();
        }
        // The element must fit a byte and suit the width.
        if (element > 0xFF || !valid_vector_width(uint8_t(element), width)) fault(at);
        uint64_t bytes = uint64_t(n) * width;
        if (bytes > uint64_t(cell::max_series_bytes)) fault(at);
        const uint8_t* data = take_bytes(bytes, at);
        int32_t index = reserve(into);
        uint32_t node = memory::alloc_units(int32_t(n), int32_t(width));
        fill(node, data, size_t(bytes));
        place(into, index, {type_vector, head, node, element}, h);
    }

    [[gnu::noinline]] void bitset(const Head& h, uint32_t into) {
        if (h.reference) {
            Cell c = referenced([](uint8_t t) { return t == type_bitset; });
            append(into, bitset::make_cell(cell::series_node(&c)), h);
            return;
        }
        bool complemented = compact_ ? h.short_form : (h.bits & fixed_bitset_complemented) != 0;
        const uint8_t* at = p_;
        // Bounded by the bytes left, since each bit byte is one byte of payload.
        uint32_t n = item_count(1);
        const uint8_t* bytes = take_bytes(n, at);
        int32_t index = reserve(into);
        uint32_t node = bitset::make_bytes(int32_t(n), 0);
        if (n) std::memcpy(bitset::bits_pointer(node), bytes, n);
        // The complement flag is set on the series itself.
        bitset::set_complemented(node, complemented);
        place(into, index, bitset::make_cell(node), h);
    }

    // The position, the size and the stored pixels, into a new record (or
    // none for an image without pixels); a reference shares the record.
    [[gnu::noinline]] void image(const Head& h, uint32_t into) {
        const uint8_t* head_at = p_;
        uint32_t head = head_index(h, 4);
        if (h.reference) {
            Cell c = referenced([](uint8_t t) { return t == type_image; });
            uint32_t size = cell::image_size(&c);
            // The image size keeps the width in the low 16 bits and the height in the high 16; the
            // head may not pass the pixel count.
            if (head > (size & 0xFFFF) * (size >> 16)) fault(head_at);
            append(into, {type_image, head, cell::series_node(&c), size}, h);
            return;
        }
        const uint8_t* at = p_;
        uint32_t width, height;
        if (compact_) {
            width = uvarint();
            height = uvarint();
        } else {
            // The fixed form packs width and height into one word the same way.
            uint32_t size = u32();
            width = size & 0xFFFF;
            height = size >> 16;
        }
        if (width > uint32_t(imaging::max_side) || height > uint32_t(imaging::max_side)) fault(at);
        uint64_t bytes = uint64_t(width) * height * 4;
        // Four bytes a pixel, and the total must stay below imaging::max_bytes.
        if (int64_t(bytes) >= imaging::max_bytes) fault(at);
        // The head counts pixels and may reach their end: a 3 by 2 image takes heads 0 to 6.
        if (head > width * height) fault(head_at);
        const uint8_t* pixels = take_bytes(bytes, at);
        imaging::Pixels made_pixels;
        made_pixels.width = int32_t(width);
        made_pixels.height = int32_t(height);
        // A failed allocation becomes the language's no-memory error.
        try {
            made_pixels.bgra.assign(pixels, pixels + bytes);
        } catch (const std::bad_alloc&) {
            errors::raise(err::internal::no_memory);
        }
        int32_t index = reserve(into);
        Cell made{};
        // The pixels are marked as the current bitmap and as written.
        image::make_from_pixels(&made, std::move(made_pixels),
                                image_record::flag_bitmap_current | image_record::flag_bitmap_written, false, true);
        // The head index is set after the image is made, as the record gave it.
        cell::set_series_index(&made, int32_t(head));
        place(into, index, made, h);
    }

    [[gnu::noinline]] void map(const Head& h, uint32_t into) {
        if (h.reference) {
            Cell c = referenced([](uint8_t t) { return t == type_map; });
            cell::clear_new_line(&c);
            append(into, c, h);
            return;
        }
        const uint8_t* at = p_;
        uint32_t n = record_count();
        // Keys and values come in pairs, so the count must be even.
        if (n % 2) fault(at);
        int32_t index = reserve(into);
        // At least two cells are allocated, room for one pair.
        uint32_t pairs = memory::alloc_cells(int32_t(std::max(n, 2u)));
        // The map is whole, table and all, before its pairs are read: a
        // pair that refers back to it (a map that holds itself, or a map
        // holding one that holds it) copies this very cell, so its table
        // must be the one the map keeps. The keys are indexed once read.
        uint32_t table;
        {
            // The pairs series stays protected while the table is created.
            gc::ProtectNode keep_pairs(&pairs);
            Cell block = {type_block, 0, pairs, 0};
            table = hashtable::create(int32_t(n / 2), &block, hashtable::kind_map, 0);
        }
        place(into, index, {type_map, 0, pairs, table}, h);
        for (uint32_t k = 0; k < n; k++) {
            const uint8_t* key_at = p_;
            value(pairs);
            // Only keys are checked for a type a map allows, at each even position.
            if (k % 2 == 0 && !map_type::valid_key_type(cell::type(cell_at(pairs, k)))) fault(key_at);
        }
        hashtable::index_from(table, 0, 2);
    }

    // ---- Contexts, objects, functions ----

    struct ContextShape {
        const uint8_t* at;
        bool values;
        int32_t count;
    };

    // The context! record's head inside an object! or function! record.
    Head context_head() {
        Head h{};
        h.at = h.lead_at = p_;
        // Inside an object or function, the context record's head is one type byte with no
        // prefixes in the compact form.
        if (compact_) {
            if (u8() != type_context) fault(h.at);
        } else {
            h.bits = u32();
            // The fixed form's word must name a context and may not be a reference.
            if ((h.bits & fixed_type_mask) != type_context || (h.bits & fixed_reference)) fault(h.at);
        }
        h.type = type_context;
        return h;
    }

    // Reads a context! record's flags and words into a new context (*ctx,
    // which the caller protects).
    ContextShape context_words(const Head& h, uint32_t* ctx) {
        ContextShape shape{h.at, false, 0};
        uint32_t kind;
        bool stack, made;
        if (compact_) {
            shape.at = p_;
            // The compact form keeps the kind and flags in one byte after the head; the fixed form
            // keeps them in the header word.
            uint8_t flags = u8();
            kind = flags & context_kind_bits;
            stack = flags & context_stack;
            made = flags & context_made;
            shape.values = flags & context_values;
        } else {
            kind = (h.bits >> fixed_context_kind_shift) & 3;
            stack = h.bits & fixed_context_stack;
            made = h.bits & fixed_context_flag;
            shape.values = h.bits & fixed_context_values;
        }
        // The kind may not pass object, and a stack context cannot carry values.
        if (kind > context::kind_object || (stack && shape.values)) fault(shape.at);
        shape.count = int32_t(record_count());
        *ctx = context::make(shape.count, stack, made, 0, context::Kind(kind));
        for (int32_t k = 0; k < shape.count; k++) {
            const uint8_t* at = p_;
            int32_t added;
            // A word the context already holds makes find_or_add_word answer its slot, which
            // faults.
            if (context::find_or_add_word(*ctx, symbol(), true, &added) >= 0) fault(at);  // twice in one context
        }
        return shape;
    }

    void fill_values(uint32_t ctx, const ContextShape& shape) {
        // Stack contexts get no values at all.
        if (context::is_stack(ctx)) return;
        uint32_t values = cell::context_values(context::context_cell(ctx));
        for (int32_t k = 0; k < shape.count; k++) {
            // Without values in the record each slot is unset.
            if (shape.values)
                value(values);
            else
                cell::make_unset(series::alloc_tail_cell(values));
        }
    }

    [[gnu::noinline]] void context_value(const Head& h, uint32_t into) {
        if (h.reference) {
            // A reference gives the context cell of whatever the path names.
            const uint8_t* at = p_;
            Cell named = walk_path();
            uint32_t ctx = context_of(&named);
            if (!ctx) fault(at);
            append(into, *context::context_cell(ctx), h);
            return;
        }
        // The slot is reserved before the context is made; ctx is protected until placed.
        int32_t index = reserve(into);
        uint32_t ctx = 0;
        gc::ProtectNode keep(&ctx);
        ContextShape shape = context_words(h, &ctx);
        place(into, index, *context::context_cell(ctx), h);
        fill_values(ctx, shape);
    }

    [[gnu::noinline]] void object(const Head& h, uint32_t into) {
        if (h.reference) {
            const uint8_t* at = p_;
            Cell c = owner_named(walk_path());
            if (cell::type(&c) != type_object) fault(at);
            cell::clear_new_line(&c);
            append(into, c, h);
            return;
        }
        // The class id is always read, whatever the mode.
        int32_t class_id = signed_value();
        bool handlers = compact_ ? h.short_form : (h.bits & fixed_object_handlers) != 0;
        const uint8_t* handlers_at = p_;
        uint32_t record[2] = {0, 0};
        // Two signed words of handler data follow only with the flag.
        if (handlers) {
            record[0] = uint32_t(signed_value());
            record[1] = uint32_t(signed_value());
        }
        Head context_record = context_head();
        int32_t index = reserve(into);
        uint32_t ctx = 0;
        gc::ProtectNode keep(&ctx);
        ContextShape shape = context_words(context_record, &ctx);
        // An object's context may not be a stack context.
        if (context::is_stack(ctx)) fault(shape.at);
        Cell o = {type_object, ctx, boot_ ? uint32_t(class_id) : saved_class_id, 0};
        place(into, index, o, h);
        *context::owner_cell(ctx) = o;
        fill_values(ctx, shape);
        if (handlers) change_handlers(into, index, record, shape.count, handlers_at);
    }

    // The object's change record as stored: each handler's field position
    // must name a field (0xFFFF: none). With on-deep-change* the object owns
    // the series in its fields, as an object made by the language does.
    void change_handlers(uint32_t into, int32_t index, const uint32_t* record, int32_t fields,
                         const uint8_t* at) {
        int32_t position[2];
        for (int k = 0; k < 2; k++) {
            // High 16 bits: the handler's field position; low 16 bits go to make_change_record as
            // they are: 0x00020005 gives position 2 and 5.
            uint32_t p = record[k] >> 16;
            if (p != object_type::no_handler && p >= uint32_t(fields)) fault(at);
            position[k] = p == object_type::no_handler ? -1 : int32_t(p);
        }
        uint32_t node = object_type::make_change_record(position[0], int32_t(record[0] & 0xFFFF), 0, position[1],
                                                        int32_t(record[1] & 0xFFFF), 0);
        Cell* o = cell_at(into, index);
        cell::set_change_record(o, node);
        // The owner cell is refreshed to carry the change record, without the new-line flag.
        gc::Local owner(*o);
        cell::clear_new_line(&owner);
        uint32_t ctx = cell::context_node(&owner);
        *context::owner_cell(ctx) = owner;
        // Without the second handler no field is given an owner.
        if (position[1] < 0) return;
        for (int32_t k = 0; k < fields; k++) {
            // Each field's value gets the object as owner and a word naming that field.
            gc::Local field({type_word, ctx, uint32_t(cell::word_symbol(context::word_at(ctx, k))), uint32_t(k)});
            ownership::set_owner(cell_at(cell::context_values(context::context_cell(ctx)), k), &owner, &field);
        }
        context::context_cell(ctx)->header |= cell::flag_owner;
    }

    [[gnu::noinline]] void function(const Head& h, uint32_t into) {
        if (h.reference) {
            const uint8_t* at = p_;
            Cell named = owner_named(walk_path());
            Cell f{};
            if (!unwrap_function(named, &f)) fault(at);
            cell::clear_new_line(&f);
            append(into, f, h);
            return;
        }
        // Both lengths are still bounds-checked as counts.
        record_count();  // spec and body lengths: their records say as much
        record_count();
        Head context_record = context_head();
        int32_t index = reserve(into);
        uint32_t ctx = 0, spec = 0, body = 0;
        gc::ProtectNode keep_ctx(&ctx), keep_spec(&spec), keep_body(&body);
        ContextShape shape = context_words(context_record, &ctx);
        // A function's context must be a stack context.
        if (!context::is_stack(ctx)) fault(shape.at);
        spec = memory::alloc_cells(1);
        body = memory::alloc_cells(1);
        Cell spec_cell = {type_block, 0, spec, 0};
        {
            stack::Mark mark;
            // The function is made with an empty spec and no body, then read from the stack top
            // and copied out before the mark's scope ends.
            function::push(&spec_cell, &none_cell, ctx, 0, 0, 0);
            Cell f = *stack::top_cell();
            *cell_at(cell::function_info(&f), function::info_body) = {type_block, 0, body, 0};
            place(into, index, f, h);
        }
        const uint8_t* spec_at = p_;
        block_into(spec);
        int64_t body_head = block_into(body, true);
        // Re-read from the block, since reading the spec and body may have moved cells.
        Cell* stored_body = cell_at(cell::function_info(cell_at(into, index)), function::info_body);
        if (body_head < 0)
            *stored_body = none_cell;
        else
            cell::set_series_index(stored_body, int32_t(body_head));
        // Checked only after the spec is read in full.
        if (!spec_matches_context(spec, ctx)) fault(spec_at);
    }

    // The words a function's context holds are those that its spec names, in
    // order, as the language makes them: a call lays its arguments out by the
    // spec and its words read them by slot.
    static bool spec_matches_context(uint32_t spec, uint32_t ctx) {
        // Spec [a b /c d] over context words a b c d meets slots 0, 1, 2, 3 in order and passes.
        // Spec [b a] over [a b] fails at once, b's slot 1 being ahead of next 0. A word met again
        // passes; at the end every context word must be covered.
        int32_t next = 0;
        for (int32_t i = 0, n = cell_count(spec); i < n; i++) {
            const Cell* c = cell_at(spec, i);
            uint8_t t = cell::type(c);
            if (t != type_word && t != type_lit_word && t != type_get_word && t != type_refinement) continue;
            int32_t slot = context::find_word(ctx, cell::word_symbol(c), true);
            if (slot < 0 || slot > next) return false;
            if (slot == next) next++;
        }
        return next == context::word_count(ctx);
    }

    [[gnu::noinline]] void native(const Head& h, uint32_t into) {
        const uint8_t* at = p_;
        uint32_t position = unsigned_value();
        bool action = h.type == type_action;
        // Actions are looked up among the front-end entries, natives among the natives.
        uint32_t limit = uint32_t(action ? natives::front_end_count : natives::native_count);
        if (position < 1 || position > limit) fault(at);
        // The position must name an existing entry.
        if (!(action ? natives::front_end_at(int32_t(position)) : natives::native_at(int32_t(position)))) fault(at);
        int32_t index = reserve(into);
        uint32_t spec = 0, info = 0;
        gc::ProtectNode keep_spec(&spec), keep_info(&info);
        spec = memory::alloc_cells(1);
        // The info holds two none cells; the first becomes the spec's context once the spec is
        // read.
        info = memory::alloc_cells(2);
        cell::make_none(series::alloc_tail_cell(info));
        cell::make_none(series::alloc_tail_cell(info));
        // The cell keeps the position in its first word.
        place(into, index, {h.type, position, spec, info}, h);
        block_into(spec);
        // A built-in's code reads the frame of its own spec: a spec that
        // gives another would have it read cells no call pushed.
        if (!natives::fits_frame(h.type, int32_t(position), spec)) fault(at);
        Cell spec_cell = {type_block, 0, spec, 0};
        // The context is built from the spec that was read and passed the frame check.
        uint32_t ctx = context::make_from_block(&spec_cell, true, false, context::kind_function);
        *cell_at(info, 0) = *context::context_cell(ctx);
    }

    [[gnu::noinline]] void op(const Head& h, uint32_t into) {
        // The inner record is a native, action or function, written out or referenced.
        Head inner = read_head();
        if (inner.special != Head::none || inner.assign ||
            (inner.type != type_native && inner.type != type_action && inner.type != type_function))
            fault(inner.lead_at);
        int32_t index = cell_count(into);
        // The inner value is decoded in place, then rewritten as the op.
        dispatch(inner, into);
        Cell source = *cell_at(into, index);
        cell::clear_new_line(&source);
        uint8_t t = cell::type(&source);
        // A function keeps the function cell in its info_op slot.
        if (t == type_function) *cell_at(cell::function_info(&source), function::info_op) = source;
        Cell o = source;
        o.header = (source.header & ~(uint32_t(cell::type_mask) | cell::op_source_mask)) | type_op |
                   uint32_t(t) << cell::op_source_shift;
        // The new-line flag from the inner record is kept, and place adds the outer one.
        if (inner.new_line) o.header |= cell::flag_new_line;
        place(into, index, o, h);
    }

    [[gnu::noinline]] void error_value(const Head& h, uint32_t into) {
        const uint8_t* at = p_;
        uint32_t code = unsigned_value();
        if (!valid_error_code(code)) fault(at);
        // The error is made from its code and placed before its fields are read.
        int32_t index = reserve(into);
        {
            gc::Local made(none_cell);
            Cell spec{};
            cell::make_integer(&spec, int32_t(code));
            error::make(&spec, &made);
            place(into, index, made, h);
        }
        // Six fields from arg1 on: each is read into a scratch cell at index + 1, copied into its
        // field, then dropped.
        for (int32_t k = 0; k < 6; k++) {
            // Registering the scratch cell lets a path into this field, made while the field is
            // read, find it.
            pending_fields_.push_back({cell::context_node(cell_at(into, index)), uint32_t(k), into, index + 1});
            value(into);
            pending_fields_.pop_back();
            Cell e = *cell_at(into, index);
            *error::field(&e, error::Field(error::field_arg1 + k)) = *cell_at(into, index + 1);
            truncate(into, index + 1);
        }
    }
};

// A boot image that is none, or whose packed body does not unpack: the
// program cannot start, and says so where failures go, with a status that
// tells the shell.
[[noreturn]] void refuse_boot_image(const char* message) {
    // Pending output goes out first, then the message goes to descriptor 2 and the process ends
    // with status 1.
    output::flush();
    output::set_descriptor(2);
    output::write_line8(message, int32_t(std::strlen(message)));
    sys::exit_process(1);
}

// The file: magic, flags, the body (decompressed first when it is packed).
int32_t decode_file(const uint8_t* data, int64_t length, Cell* destination_block, bool raise_errors,
                    const Cell* source_value) {
    gc::Local destination(*destination_block);
    gc::Local source(source_value ? *source_value : none_cell);
    bool known = length >= 0;
    std::vector<uint8_t> copy;
    const uint8_t* start = data;
    // With a known length the bytes are copied first and everything is read from the copy.
    if (known) {
        copy.assign(data, data + length);
        start = copy.data();
    }
    // With an unknown length the magic is compared directly; either way a mismatch raises, or
    // refuses to boot when errors are not raised.
    if ((known && length < int64_t(sizeof magic)) || std::memcmp(start, magic, sizeof magic) != 0) {
        if (raise_errors) errors::raise(err::script::invalid_data, &source);
        refuse_boot_image("Error: Not a Vumbin file!");
    }
    // A file shorter than the header faults at position header_size.
    if (known && length < header_size) {
        Cell position{};
        cell::make_integer(&position, header_size);
        errors::raise(err::script::vb_invalid_record, &position);
    }
    // The flags are byte 7, right after the magic.
    uint8_t flags = start[7];
    const uint8_t* body = start + header_size;
    int64_t body_size = known ? length - header_size : -1;
    const uint8_t* origin = start;
    int64_t shift = 0;
    std::optional<std::vector<uint8_t>> unpacked;
    if (flags & flag_compressed) {
        // Unknown length: the container's own header says how long it is.
        size_t size = known ? size_t(body_size) : size_t(read_le32(body)) + 8;
        unpacked = lz::decompress(body, size);
        if (!unpacked) {
            if (raise_errors) errors::raise(err::script::invalid_data, &source);
            refuse_boot_image("Error: Vumbin compressed data corrupted!");
        }
        body = unpacked->data();
        body_size = int64_t(unpacked->size());
        origin = body;
        // Faults in an unpacked body then count from the file's start.
        shift = header_size;
    }
    Decoder decoder(origin, shift, current_mode == Mode::boot, cell::series_node(&destination), &source);
    // The flags choose the compact or fixed form and whether a symbol table follows.
    decoder.body(body, body_size, (flags & flag_compact) != 0, (flags & flag_symbols) != 0);
    return decoder.first_cell();
}

}  // namespace

Mode mode() { return current_mode; }
void set_mode(Mode m) { current_mode = m; }

void decode(const uint8_t* data, int64_t length, Cell* destination_block, bool raise_errors,
            const Cell* source_value) {
    int32_t base = decode_file(data, length, destination_block, raise_errors, source_value);
    // Only a decode that does not raise errors records its base.
    if (!raise_errors) kept_root_base = base;
}

int32_t load_boot_image(const uint8_t* image, bool keep_root_base, int64_t length) {
    // The collector is off for the whole load and its previous state comes back when the struct's
    // destructor runs, a raised error included.
    struct CollectorOff {
        int32_t saved = gc::state.enabled;
        CollectorOff() { gc::state.enabled = 0; }
        ~CollectorOff() { gc::state.enabled = saved; }
    } off;
    int32_t previous = kept_root_base;
    current_mode = Mode::boot;
    int32_t base = decode_file(image, length, &gc::roots.root_block, false, nullptr);
    // With keep_root_base the previous base stays, though this load's base is still answered.
    kept_root_base = keep_root_base ? previous : base;
    return base;
}

int32_t root_base_index() { return kept_root_base; }

}  // namespace vum::vumbin
