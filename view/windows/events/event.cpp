// event!: its actions, the event record the loop fills for each message
// that becomes an event, and the call of system/view/awake.
#include "view/windows/event.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "engine/interpreter.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/events/event-state.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/widgets.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

// ---- Names ----

namespace {

constexpr const char* type_names[type_count + 1] = {
    nullptr,    "down",     "up",     "mid-down", "mid-up",   "alt-down", "alt-up",   "aux-down", "aux-up",
    "click",    "dbl-click", "wheel", "over",     "key",      "key-down", "key-up",   "ime",      "focus",
    "unfocus",  "enter",    "zoom",   "pan",      "rotate",   "two-tap",  "press-tap", "select",  "change",
    "menu",     "close",    "move",   "resize",   "moving",   "resizing", "time",     "drawing",  "scroll",
    "minimize", "maximize", "restore",
};

// Field numbers start at 1 and run in the order of field_names, so pick with an integer index n
// reads field n: pick 2 is face and pick 15 is orientation.
enum Field : int32_t {
    f_type = 1, f_face, f_window, f_offset, f_key, f_picked, f_flags, f_away, f_down, f_mid_down, f_alt_down,
    f_aux_down, f_ctrl, f_shift, f_orientation,
};
// Must equal the last enumerator, f_orientation, since names() and pick walk fields 1 through
// field_count.
constexpr int32_t field_count = 15;
constexpr const char* field_names[field_count + 1] = {
    nullptr, "type",      "face",      "window",    "offset", "key",    "picked", "flags",
    "away?", "down?",     "mid-down?", "alt-down?", "aux-down?", "ctrl?", "shift?", "orientation",
};

// The flag words of `make`, and of the `flags` field in its order.
struct FlagWord {
    const char* name;
    uint32_t bit;
};
// read_flags lists set bits in this order but stops before the last entry, so make accepts
// "command" yet a flags read never shows it.
constexpr FlagWord flag_words[] = {
    {"away", flag::away},       {"down", flag::down},   {"mid-down", flag::mid_down},
    {"alt-down", flag::alt_down}, {"aux-down", flag::aux_down}, {"control", flag::ctrl},
    {"shift", flag::shift},     {"alt", flag::alt},     {"command", flag::command},
};
constexpr int32_t flag_word_count = int32_t(sizeof flag_words / sizeof flag_words[0]);

}  // namespace

// Canonical symbols of the names above, made on first use. Made before any
// cell pointer a handler was given is read, as making one may allocate.
// Named outside the file's unnamed namespace, as the events' state holds it.
struct EventSymbols {
    // Indexed by event kind like type_names; slot 0 stays unset because kind 0 has no name.
    int32_t types[type_count + 1];
    int32_t fields[field_count + 1];
    // One entry per flag_words entry, in the same order, so entry f matches flag_words[f].bit.
    int32_t flags[flag_word_count];
    int32_t stop;
};

// The events' state: the message table, the names' symbols, the words of
// the event types.
struct EventState {
    // An event cell's target value picks one of these slots when the event was not built by make.
    MessageSlot slots[message_slot_count];
    EventSymbols symbols{};
    bool symbols_made = false;
    // Cached type words by kind; kind_word rebuilds an entry whenever it is not a word bound to
    // the global context.
    Cell words[type_count + 1];
};

namespace {

EventState& event_state() { return part_of(backend_state().events); }

// Both sides of every comparison are resolved to canonical ids: the table entries here, and each
// word read through canonical_symbol.
int32_t canonical_of(const char* text) { return symbols::resolve(symbols::make(text)); }

// Builds every symbol once per backend state on the first call; later calls return the same table
// without allocating.
const EventSymbols& names() {
    EventState& state = event_state();
    EventSymbols& s = state.symbols;
    if (!state.symbols_made) {
        for (int32_t i = 1; i <= type_count; i++) s.types[i] = canonical_of(type_names[i]);
        for (int32_t i = 1; i <= field_count; i++) s.fields[i] = canonical_of(field_names[i]);
        for (int32_t i = 0; i < flag_word_count; i++) s.flags[i] = canonical_of(flag_words[i].name);
        s.stop = canonical_of("stop");
        state.symbols_made = true;
    }
    return s;
}

int32_t canonical_symbol(const Cell* word) { return symbols::resolve(cell::word_symbol(word)); }

// The event type of a word, 0 for none.
uint32_t type_of_word(const Cell* word) {
    // Linear search over the type symbols; a word that is no event type gives 0, which callers
    // treat as none.
    int32_t symbol = canonical_symbol(word);
    for (int32_t i = 1; i <= type_count; i++)
        if (names().types[i] == symbol) return uint32_t(i);
    return 0;
}

uint32_t word_to_type(const Cell* word) {
    uint32_t t = type_of_word(word);
    if (!t) {
        // The copy is retyped to a plain word, so the error shows the same word whether a word or
        // a lit-word was given.
        gc::Local culprit(*word);
        cell::set_type(&culprit, type_word);
        errors::raise(err::script::not_event_type, &culprit);
    }
    return t;
}

int32_t field_of_word(const Cell* word) {
    // Non-word values, such as an integer used as a key, map to field 0, which pick and path
    // reject.
    if (!is_all_word_type(cell::type(word))) return 0;
    int32_t symbol = canonical_symbol(word);
    for (int32_t i = 1; i <= field_count; i++)
        if (names().fields[i] == symbol) return i;
    return 0;
}

void make_word(Cell* out, const char* text) { *out = word::load(text); }

// Set only by make; without it the event came from the loop and its fields are read from the
// message slot.
bool is_made(const Cell* e) { return (e->header & cell::flag_event_made) != 0; }

// The word of an event type, made once per type: every event function reads
// the type of every event, and making the word looks its spelling up each
// time. A global word's cell stays valid while the global context does.
void kind_word(Cell* out, uint32_t kind) {
    // Kind must lie in 1..type_count; read_field checks this before it calls here.
    Cell& w = event_state().words[kind];
    if (cell::type(&w) != type_word || cell::word_context(&w) != context::global) w = word::load(type_names[kind]);
    *out = w;
}

}  // namespace

// ---- The message table ----

MessageSlot* message_slots() { return event_state().slots; }

// ---- Reading fields ----

namespace {

// The key words by virtual key.
const char* key_word(int32_t vk) {
    // Maps a virtual key to a key word; keys not listed here give nullptr, and the caller then
    // falls back to a character or none.
    switch (vk) {
        case 0x13: return "pause";
        case 0x14: return "caps-lock";
        case 0x21: return "page-up";
        case 0x22: return "page-down";
        case 0x23: return "end";
        case 0x24: return "home";
        case 0x25: return "left";
        case 0x26: return "up";
        case 0x27: return "right";
        case 0x28: return "down";
        case 0x2D: return "insert";
        case 0x2E: return "delete";
        case 0x5B: return "left-command";
        case 0x5C: return "right-command";
        case 0x90: return "num-lock";
        case 0x91: return "scroll-lock";
        case 0xA0: return "left-shift";
        case 0xA1: return "right-shift";
        case 0xA2: return "left-control";
        case 0xA3: return "right-control";
        case 0xA4: return "left-alt";
        case 0xA5: return "right-alt";
        default: break;
    }
    static const char* const function_keys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                 "F7", "F8", "F9", "F10", "F11", "F12"};
    // The function keys form one run, so the offset picks the name: 0x72 gives index 2, "F3".
    if (vk >= 0x70 && vk <= 0x7B) return function_keys[vk - 0x70];
    return nullptr;
}

void logical_point(Cell* out, win::WindowId window, win::Point p) {
    // Window coordinates are divided by the monitor scale, so point (300, 150) at scale 1.5
    // becomes 200x100.
    double scale = corner_monitor_scale(window);
    point_type::make_2d_at(out, p.x / scale, p.y / scale);
}

void read_flags(uint32_t flags, Cell* out) {
    // Counts the set bits first so the block is made with room for exactly that many words before
    // they are loaded.
    int32_t n = 0;
    for (int32_t i = 0; i < flag_word_count - 1; i++) n += (flags & flag_words[i].bit) != 0;
    block_actions::make_at(out, n);
    for (int32_t i = 0; i < flag_word_count - 1; i++)
        if (flags & flag_words[i].bit) word::load_into_block(symbols::make(flag_words[i].name), out);
}

bool read_flag_bit(int32_t field, uint32_t flags) {
    switch (field) {
        case f_away: return flags & flag::away;
        case f_down: return flags & flag::down;
        case f_mid_down: return flags & flag::mid_down;
        case f_alt_down: return flags & flag::alt_down;
        case f_aux_down: return flags & flag::aux_down;
        case f_ctrl: return flags & flag::ctrl;
        // Only f_shift reaches here, since read_field sends just fields away through shift to this
        // switch.
        default: return flags & flag::shift;
    }
}

void read_native(const Cell* e, int32_t field, Cell* out) {
    uint32_t kind = cell::event_kind(e);
    uint32_t flags = cell::event_flags(e);
    uint32_t slot = cell::event_target(e);
    // A slot index past the table is read as slot 0, the empty message, rather than indexing
    // beyond it.
    const MessageSlot& m = message_slots()[slot < message_slot_count ? slot : 0];
    switch (field) {
        case f_face:
            face_of(message_target_window(m.message), out);
            return;
        case f_window: {
            // The face of the root owner: the top-level, else the one that owns it.
            win::WindowId root = win::is_window(m.message.window) ? win::top_level_of(m.message.window) : win::no_window;
            while (win::owner_of(root) != win::no_window) root = win::owner_of(root);
            face_of(root, out);
            return;
        }
        case f_offset:
            // Leave events and all three key kinds carry no point, so the pointer's current screen
            // position is mapped into the window.
            if ((kind == over && (flags & flag::away)) || (kind >= key && kind <= key_up)) {
                // The pointer where it is now: a leave and a key carry no point.
                win::Point at = win::is_window(m.message.window)
                                    ? win::from_screen(m.message.window, win::driver().pointer_position())
                                    : win::Point{};
                logical_point(out, m.message.window, at);
            } else if (kind == wheel || (kind >= down && kind <= over) || (kind >= move && kind <= resizing)) {
                logical_point(out, m.message.window, m.message.point);
                // A face that keeps its size as a pair! reads its resizes as one.
                WindowExtra* x = (kind == resize || kind == resizing) ? extra_of(m.message.window) : nullptr;
                if (x && x->size_is_pair)
                    pair_type::make_at(out, int32_t(point_type::component(out, 0)), int32_t(point_type::component(out, 1)));
            } else if (kind == menu) {
                logical_point(out, m.message.window, m.menu_point);
            } else {
                cell::make_none(out);
            }
            return;
        case f_key:
            if (kind == key || kind == key_down || kind == key_up) {
                // A pending key of -1 means the key typed a character: a key event with a code
                // point above 0xFFFF returns it whole, otherwise the low 16 bits of flags hold the
                // character.
                if (m.pending_key == -1) {
                    uint32_t c = kind == key && m.code_point > 0xFFFF ? m.code_point : flags & 0xFFFF;
                    *out = char_type::make(c);
                } else if (const char* w = key_word(m.pending_key)) {
                    make_word(out, w);
                } else if (kind == key) {
                    cell::make_none(out);
                } else {
                    *out = char_type::make(flags & 0xFFFF);
                }
            } else if (kind == wheel) {
                make_word(out, "wheel");
            } else if (kind == scroll) {
                bool vertical = m.message.a & win::scroll::vertical;
                // The low byte of the message's first value picks the scroll action and its
                // vertical bit picks the direction words; codes 4 and 6 and up all read as end.
                switch (m.message.a & 0xFF) {
                    case 0: make_word(out, vertical ? "up" : "left"); break;
                    case 1: make_word(out, vertical ? "down" : "right"); break;
                    case 2: make_word(out, vertical ? "page-up" : "page-left"); break;
                    case 3: make_word(out, vertical ? "page-down" : "page-right"); break;
                    case 5: make_word(out, "track"); break;
                    default: make_word(out, "end"); break;
                }
            } else {
                cell::make_none(out);
            }
            return;
        case f_picked:
            if (kind == wheel) {
                // The delta is divided by 120 after values beyond 24000 either way are shifted by
                // 30720: 240 gives 2.0, 30000 gives -720 and so -6.0.
                int32_t delta = int32_t(m.message.b);
                if (delta < -24000) delta += 30720;
                else if (delta > 24000) delta -= 30720;
                cell::make_float(out, delta / 120.0);
            } else if (kind == down || kind == mid_down || kind == alt_down || kind == aux_down ||
                       kind == dbl_click) {
                // The item of the text-list pressed, 1-based; none off its items.
                win::WindowId list = m.message.window;
                gc::Local face(Cell{});
                // Only a face of type text-list is asked for an item; the control's index is
                // 0-based, so item 0 reads as 1 and -1 reads as none.
                int32_t item = face_of(list, &face) && face_type_of(&face) == FaceType::text_list
                                   ? win::controls::list_item_at(list, win::to_screen(list, m.message.point))
                                   : -1;
                if (item < 0) cell::make_none(out);
                else cell::make_integer(out, item + 1);
            } else if (kind == scroll) {
                cell::make_integer(out, int32_t(m.message.b));
            } else if (kind == ime) {
                // The text an input method composes, empty once it ended.
                *out = string::from_utf8(win::running() ? win::input::composition_text().c_str() : "");
            } else if (kind == menu) {
                // A stored whole symbol id wins; otherwise the low 16 bits of flags hold the id,
                // with 0xFFFF meaning no action.
                if (m.menu_symbol >= 0) word::make_at(m.menu_symbol, out);
                else if ((flags & 0xFFFF) == 0xFFFF) cell::make_none(out);
                else word::make_at(int32_t(flags & 0xFFFF), out);
            } else {
                // Other kinds read the low 16 bits of flags as signed, so 0xFFFF reads as -1.
                cell::make_integer(out, int16_t(flags & 0xFFFF));
            }
            return;
        case f_orientation:
            if (kind == scroll) make_word(out, (m.message.a & win::scroll::vertical) ? "vertical" : "horizontal");
            else cell::make_none(out);
            return;
        default:
            cell::make_none(out);
            return;
    }
}

// `e` is a copy, so reading may allocate.
void read_field(const Cell* e, int32_t field, Cell* out) {
    uint32_t flags = cell::event_flags(e);
    // Type, flags and the flag bits come from the event cell itself, so they read the same for
    // made and loop events.
    if (field == f_type) {
        uint32_t kind = cell::event_kind(e);
        if (kind >= 1 && kind <= uint32_t(type_count)) kind_word(out, kind);
        else cell::make_none(out);  // made without a type
        return;
    }
    if (field == f_flags) return read_flags(flags, out);
    if (field >= f_away && field <= f_shift) {
        cell::make_logic(out, read_flag_bit(field, flags));
        return;
    }
    if (!is_made(e)) return read_native(e, field, out);
    // For a made event the target is the fields block node, or 0 when make was given none of face,
    // window, offset or picked.
    uint32_t block = cell::event_target(e);
    switch (field) {
        case f_face:
        case f_window:
        case f_offset:
        case f_picked: {
            // Block positions follow make's append order: face 0, window 1, offset 2, picked 3.
            int32_t index = field == f_face ? 0 : field == f_window ? 1 : field == f_offset ? 2 : 3;
            if (block) *out = *block_actions::cell_at(block, index);
            else if (field == f_offset) pair_type::make_at(out, 0, 0);
            else if (field == f_picked) cell::make_integer(out, 0);
            else cell::make_none(out);
            return;
        }
        case f_key:
            // A made event keeps its key character in the low 16 bits of flags; 0 reads as none.
            if (flags & 0xFFFF) *out = char_type::make(flags & 0xFFFF);
            else cell::make_none(out);
            return;
        default:
            cell::make_none(out);
            return;
    }
}

// ---- The actions ----

// A value of the spec: a word or get-word stands for its value.
void spec_value(const Cell* v, Cell* out) {
    uint8_t t = cell::type(v);
    // Words and get-words are looked up in their context, while every other value, lit-words
    // included, is taken as written.
    if (t == type_word || t == type_get_word) *out = *context::get_word_value(v);
    else *out = *v;
}

void make(const Cell*, const Cell* spec_cell, int32_t, Cell* result) {
    gc::Local spec(*spec_cell);
    // Forces the symbol table to be built before any spec cell is read, as making it may allocate.
    const EventSymbols& s = names();
    (void)s;
    uint32_t kind = 0, flags = 0;
    gc::Local face(Cell{}), window(Cell{}), offset(Cell{}), picked(Cell{});
    cell::make_none(&face);
    cell::make_none(&window);
    pair_type::make_at(&offset, 0, 0);
    cell::make_integer(&picked, 0);
    // Set once any face, window, offset or picked value is accepted; only then is a fields block
    // made.
    bool fields = false;
    if (cell::type(&spec) == type_block) {
        int32_t n = block_actions::length_from_head(&spec);
        uint32_t node = cell::series_node(&spec);
        int32_t head = cell::series_index(&spec);
        // Scans for set-word/value pairs: a non-set-word steps on by one, and a set-word in the
        // last position has no value and is ignored.
        for (int32_t i = 0; i + 1 < n; i++) {
            Cell key_cell = *block_actions::cell_at(node, head + i);
            if (cell::type(&key_cell) != type_set_word) continue;
            gc::Local value(Cell{});
            spec_value(block_actions::cell_at(node, head + i + 1), &value);
            // Skips the value just consumed so the next pass starts at the following key.
            i++;
            int32_t field = field_of_word(&key_cell);
            uint8_t vt = cell::type(&value);
            switch (field) {
                case f_type:
                    // A type word that names no event type raises through word_to_type.
                    if (vt == type_word || vt == type_lit_word) kind = word_to_type(&value);
                    break;
                case f_key:
                    // Only the low 16 bits of the character are kept, the same bits read_field
                    // returns as the key.
                    if (vt == type_char) flags |= cell::char_code(&value) & 0xFFFF;
                    break;
                case f_flags:
                    if (vt == type_block) {
                        int32_t m = block_actions::length_from_head(&value);
                        // Each word in the block that matches a flag word's symbol sets that
                        // flag's bit; unknown words and non-words are skipped.
                        for (int32_t k = 0; k < m; k++) {
                            const Cell* w =
                                block_actions::cell_at(cell::series_node(&value), cell::series_index(&value) + k);
                            if (!is_all_word_type(cell::type(w))) continue;
                            int32_t symbol = canonical_symbol(w);
                            for (int32_t f = 0; f < flag_word_count; f++)
                                if (names().flags[f] == symbol) flags |= flag_words[f].bit;
                        }
                    }
                    break;
                case f_face:
                    // Values of the wrong type are dropped silently and the field keeps its
                    // default.
                    if (vt == type_object) face = value, fields = true;
                    break;
                case f_window:
                    if (vt == type_object) window = value, fields = true;
                    break;
                case f_offset:
                    if (vt == type_pair || vt == type_point2d) offset = value, fields = true;
                    break;
                case f_picked:
                    if (vt == type_integer) picked = value, fields = true;
                    break;
                default:
                    break;
            }
        }
    }
    uint32_t block = 0;
    if (fields) {
        gc::Local b(Cell{});
        // The block holds exactly the four fields in the order read_field indexes them.
        block_actions::make_at(&b, 4);
        block_actions::append_copy(&b, &face);
        block_actions::append_copy(&b, &window);
        block_actions::append_copy(&b, &offset);
        block_actions::append_copy(&b, &picked);
        block = cell::series_node(&b);
    }
    // The made flag marks the cell so read_field reads the block and flags instead of a message
    // slot.
    cell::make_event(result, uint32_t(type_event) | cell::flag_event_made, kind, block, flags);
}

int32_t form(const Cell*, uint32_t buffer, const Cell* arg, int32_t limit) {
    // Forming any event gives the fixed text "event", cut to the limit.
    return string::put_limited(buffer, "event", arg, limit);
}

int32_t mold(const Cell*, uint32_t buffer, bool, bool, bool, const Cell* arg, int32_t limit, int32_t) {
    return string::put_limited(buffer, "event", arg, limit);
}

int32_t compare(const Cell*, const Cell* b, int32_t op) {
    // A non-event operand is not comparable; any two events compare as 0 under the equality, sort,
    // same and find operations, and other operations are not comparable.
    if (cell::type(b) != type_event) return actions::not_comparable;
    switch (op) {
        case actions::op_equal: case actions::op_not_equal: case actions::op_strict_equal:
        case actions::op_sort: case actions::op_case_sort: case actions::op_same: case actions::op_find:
            return 0;
        default:
            return actions::not_comparable;
    }
}

void path(const actions::PathStep& step, Cell* result) {
    // Builds the symbol table before the path's cells are read, as it may allocate.
    names();
    gc::Local e(*step.parent);
    gc::Local element(*step.element);
    // Errors name the whole path when there is one, else the event itself.
    gc::Local where(step.path ? *step.path : *step.parent);
    int32_t field = field_of_word(&element);
    if (!step.value) {
        // A read needs a known field name; anything else raises an invalid path error.
        if (!field) errors::raise(err::script::invalid_path, &where, &element);
        read_field(&e, field, result);
        return;
    }
    gc::Local value(*step.value);
    uint8_t vt = cell::type(&value);
    // Only the type field can be set, and only with a word or lit-word; every other set raises.
    if (field != f_type || (vt != type_word && vt != type_lit_word))
        errors::raise(err::script::bad_path_set, &where, &element);
    uint32_t kind = word_to_type(&value);
    // An event is held whole in its cell: the new type goes to the parent
    // cell, which the path evaluator stores back where it came from.
    cell::set_event_kind(const_cast<Cell*>(step.parent), kind);
    *result = value;
    actions::field_set(step, &value);
}

// Accepts a field word or an integer index 1..field_count; any other index type raises invalid
// argument.
void pick(const Cell* value, const Cell* index, int32_t, Cell* result) {
    names();
    gc::Local e(*value);
    gc::Local at(*index);
    int32_t field = 0;
    if (is_all_word_type(cell::type(&at))) {
        field = field_of_word(&at);
        if (!field) {
            Cell type_name = cell::make_datatype(type_event);
            errors::raise(err::script::cannot_use, &at, &type_name);
        }
    } else if (cell::type(&at) == type_integer) {
        int32_t n = cell::get_integer(&at);
        if (n < 1 || n > field_count) errors::raise(err::script::out_of_range, &at);
        field = n;
    } else {
        errors::raise(err::script::invalid_arg, &at);
    }
    read_field(&e, field, result);
}

}  // namespace

}  // namespace vum::view::gui

// These C entry points forward unchanged to the event actions above.
extern "C" void vum_view_event_make(const vum::Cell* p, const vum::Cell* s, int32_t t, vum::Cell* r) {
    vum::view::gui::make(p, s, t, r);
}
extern "C" int32_t vum_view_event_form(const vum::Cell* v, uint32_t b, const vum::Cell* a, int32_t l) {
    return vum::view::gui::form(v, b, a, l);
}
extern "C" int32_t vum_view_event_mold(const vum::Cell* v, uint32_t b, bool o, bool a, bool f, const vum::Cell* g,
                                       int32_t l, int32_t i) {
    return vum::view::gui::mold(v, b, o, a, f, g, l, i);
}
extern "C" void vum_view_event_path(const vum::actions::PathStep& step, vum::Cell* r) {
    vum::view::gui::path(step, r);
}
extern "C" int32_t vum_view_event_compare(const vum::Cell* a, const vum::Cell* b, int32_t op) {
    return vum::view::gui::compare(a, b, op);
}
extern "C" void vum_view_event_pick(const vum::Cell* v, const vum::Cell* i, int32_t boxed, vum::Cell* r) {
    vum::view::gui::pick(v, i, boxed, r);
}
