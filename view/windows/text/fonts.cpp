/*
 * Turns font! objects into native font records held in the handle registry, with handles cached in
 * each font's three-slot `state` block. describe_font reads a font's fields into a FontRecord.
 * make_font fills slot 2 at 96 DPI and, when scaled, slot 0 at the current DPI. font_of and
 * face_font reuse what is there; face_font also fills slot 1 on first use. free_font and
 * update_font drop the records so that the next request makes them again. Every remake bumps the
 * shared generation in FontState, which is reached through backend_state.
 */
#include "view/windows/text/fonts.h"

#include <pango/pango.h>
#include <strings.h>

#include <climits>

#include "base/handle-registry.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/utf8.h"
#include "view/windows/backend-init.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"

namespace vum::view::gui {

// The fonts' state: the font_state().generation layouts compare theirs with, the
// registry kind of font handles, and the default font before the backend
// starts.
struct FontState {
    FontState() = default;
    FontState(const FontState&) = delete;
    FontState& operator=(const FontState&) = delete;
    ~FontState() {
        if (fallback) pango_font_description_free(fallback);
    }
    // Bumped by make_font and by free_font whenever it released anything.
    uint64_t generation = 1;
    // Zero until font_handle_kind registers the kind.
    int32_t font_kind_id = 0;
    int32_t layout_kind_id = 0;  // text-layout.cpp's handles
    // Owned here and made lazily by default_text_font; freed by the destructor.
    PangoFontDescription* fallback = nullptr;
};

namespace {

FontState& font_state() { return part_of(backend_state().fonts); }

// font_handle_kind compares the registry's tag with this array by address, so this array itself,
// not an equal string, identifies the kind.
const char font_tag[] = "font";

void apply_style(const Cell* v, FontRecord* out) {
    // Each word sets one thing and nothing clears one; unknown words and non-words are ignored.
    if (word_is(v, "bold")) pango_font_description_set_weight(out->description, PANGO_WEIGHT_BOLD);
    else if (word_is(v, "italic")) pango_font_description_set_style(out->description, PANGO_STYLE_ITALIC);
    else if (word_is(v, "underline")) out->underline = true;
    else if (word_is(v, "strike")) out->strike = true;
}

// The first n characters of a string, as UTF-8.
std::string cut_name(const Cell* s, int32_t n) {
    std::string all = string::to_utf8(s);
    // utf8::skip gives the byte offset after n characters, so resizing to it keeps whole
    // characters; n of zero or less gives an empty name.
    all.resize(n > 0 ? utf8::skip(all, 0, size_t(n)) : 0);
    return all;
}

// A state value: the record of a font handle there, null for anything
// else.
FontRecord* state_record(const Cell* state, int32_t i) {
    // A non-block, or one too short from its head, gives null; a none in the slot gives null
    // through font_record's type check.
    if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) <= i) return nullptr;
    return font_record(block_actions::cell_at(cell::series_node(state), cell::series_index(state) + i));
}

// The face recorded as a user of the font: its `parent` block gets it once.
void link_face(const Cell* face, const Cell* font) {
    if (!face || !is_face(face)) return;
    // A font without a `parent` field records no users.
    Cell* parent = field_of(font, "parent");
    if (!parent) return;
    if (cell::type(parent) == type_block) {
        uint32_t node = cell::series_node(parent);
        int32_t n = block_actions::buffer_length(node);
        // Scans the whole buffer from index 0, not from the block's head, and matches faces by
        // context node, so a face already listed, even before the head, is not added twice.
        for (int32_t i = 0; i < n; i++) {
            const Cell* v = block_actions::cell_at(node, i);
            if (cell::type(v) == type_object && cell::context_node(v) == cell::context_node(face)) return;
        }
        gc::Local block(*parent);
        // The local copy names the same series, so the append lands in the font's own block.
        block_actions::append_copy(&block, face);
        return;
    }
    // Any value other than a block or none is left alone.
    if (cell::type(parent) != type_none) return;
    gc::Local block(Cell{});
    block_actions::make_at(&block, 4);
    block_actions::append_copy(&block, face);
    // Looked up again after make_at and append_copy have allocated, rather than reusing `parent`.
    if (Cell* slot = field_of(font, "parent")) *slot = block;
}

}  // namespace

FontRecord::~FontRecord() {
    if (description) pango_font_description_free(description);
}

// The finalizer registered for the "font" kind; the registry calls it with the record pointer.
void delete_font_record(void* data) { delete static_cast<FontRecord*>(data); }

int32_t font_handle_kind() {
    int32_t& id = font_state().font_kind_id;
    const handle_registry::HandleKind* k = id ? handle_registry::kind(id) : nullptr;
    // Registers again when the stored id is 0 or no longer names a kind with this exact tag
    // pointer; make_font treats a result of 0 as failure.
    if (!k || k->tag != font_tag) id = handle_registry::register_kind(font_tag, delete_font_record);
    return id;
}

const PangoFontDescription* default_text_font() {
    if (const PangoFontDescription* d = default_font()) return d;
    // Before the backend starts (drawing on an image needs no window
    // system): the same font.
    PangoFontDescription*& fallback = font_state().fallback;
    // Made once and reused by every later call until FontState is destroyed.
    if (!fallback) {
        fallback = pango_font_description_new();
        pango_font_description_set_family(fallback, default_font_family);
        pango_font_description_set_size(fallback, default_font_points * PANGO_SCALE);
    }
    return fallback;
}

uint64_t font_generation() { return font_state().generation; }
int32_t& layout_kind_id() { return font_state().layout_kind_id; }

void describe_font(const Cell* font, int32_t dpi, FontRecord* out) {
    // Every field is reset first, so a reused record keeps nothing from an earlier font.
    if (out->description) pango_font_description_free(out->description);
    out->description = pango_font_description_new();
    out->name = default_font_family;
    int32_t points = default_font_points;
    out->angle = 0;
    out->underline = out->strike = false;
    out->quality = quality_default;
    if (const Cell* name = field_of(font, "name"); name && cell::type(name) == type_string) {
        std::string cut = cut_name(name, font_name_limit);
        // An empty name, or one that cuts to nothing, keeps the default family.
        if (!cut.empty()) out->name = cut;
    }
    if (const Cell* size = field_of(font, "size"); size && cell::type(size) == type_integer &&
                                                   cell::get_integer(size) > 0)
        points = cell::get_integer(size);
    // -(size x dpi / 72), in 64 bits so that no size overflows.
    int64_t height = -(int64_t(points) * dpi / 72);
    // The value is at most 0 for a positive DPI, so only the lower bound needs a clamp.
    out->height = height < INT32_MIN ? INT32_MIN : int32_t(height);
    pango_font_description_set_family(out->description, out->name.c_str());
    // Drawn no larger than the font rasteriser takes.
    pango_font_description_set_size(out->description,
                                    (points > largest_font_points ? largest_font_points : points) * PANGO_SCALE);
    if (const Cell* angle = field_of(font, "angle"); angle && cell::type(angle) == type_integer) {
        int64_t tenths = int64_t(cell::get_integer(angle)) * 10;
        // Degrees to tenths, wrapped by C++ %, which keeps the dividend's sign: 45 gives 450, 450
        // gives 4500, and -90 gives -900.
        out->angle = int32_t(tenths % 36000);
    }
    if (const Cell* aa = field_of(font, "anti-alias?")) {
        // true means antialiased and false the default; the word ClearType selects ClearType, and
        // any other value leaves the default.
        if (cell::type(aa) == type_logic) out->quality = cell::logic_value(aa) ? quality_antialiased : quality_default;
        else if (word_is(aa, "ClearType")) out->quality = quality_cleartype;
    }
    if (const Cell* style = field_of(font, "style")) {
        if (cell::type(style) == type_block) {
            uint32_t node = cell::series_node(style);
            int32_t n = block_actions::length_from_head(style);
            // Walks the style block from its head, so words before the head are skipped.
            for (int32_t i = 0; i < n; i++) apply_style(block_actions::cell_at(node, cell::series_index(style) + i), out);
        } else {
            apply_style(style, out);
        }
    }
}

FontRecord* font_record(const Cell* handle) {
    // Only a handle! of the font handle kind reaches the registry lookup.
    if (!handle || cell::type(handle) != type_handle || cell::handle_kind(handle) != handle::kind_font) return nullptr;
    return static_cast<FontRecord*>(handle::registered_data(handle, font_handle_kind()));
}

FontRecord* make_font(const Cell* face, const Cell* font, bool scaled) {
    if (!font || cell::type(font) != type_object || font_handle_kind() == 0) return nullptr;
    // Local copies of the font and face are held for the rest of the function, across the
    // allocations below.
    gc::Local keep_font(*font);
    gc::Local keep_face(face ? *face : Cell{});
    if (!face) cell::make_none(&keep_face);
    Cell* state = field_of(&keep_font, "state");
    if (!state) return nullptr;
    // A state that is not a block of at least three values is replaced by a new block of three
    // nones.
    if (cell::type(state) != type_block || block_actions::length_from_head(state) < 3) {
        gc::Local block(Cell{});
        block_actions::make_at(&block, 3);
        Cell none{};
        cell::make_none(&none);
        for (int i = 0; i < 3; i++) block_actions::append_copy(&block, &none);
        if (Cell* s = field_of(&keep_font, "state")) *s = block;
    }
    // 96 DPI first (value 3), then the current DPI's (value 1).
    FontRecord* made = nullptr;
    // Pass 0 writes slot 2 at 96 DPI. Pass 1, run only when `scaled`, writes slot 0 at
    // dpi_state().dpi_x. The returned record is the last one made.
    for (int32_t pass = 0; pass < (scaled ? 2 : 1); pass++) {
        int32_t index = pass == 0 ? 2 : 0;
        auto* record = new FontRecord;
        describe_font(&keep_font, pass == 0 ? 96 : dpi_state().dpi_x, record);
        gc::Local h(Cell{});
        handle::make_registered(&h, handle::kind_font, record, font_handle_kind());
        // The state is fetched again after make_registered has allocated; if it is no longer a
        // block of three, the function returns null.
        const Cell* s = field_of(&keep_font, "state");
        if (!s || cell::type(s) != type_block || block_actions::length_from_head(s) < 3) return nullptr;
        *block_actions::cell_at_mut(cell::series_node(s), cell::series_index(s) + index) = h;
        made = record;
    }
    // Bumped so that layouts made with the older records are laid out again.
    font_state().generation++;
    link_face(face ? &keep_face : nullptr, &keep_font);
    return made;
}

FontRecord* font_of(const Cell* face, const Cell* font) {
    // Slot 0 alone decides: when it holds no font handle, make_font remakes both slot 0 and slot
    // 2.
    if (FontRecord* r = state_record(field_of(font, "state"), 0)) return r;
    return make_font(face, font, true);
}

void free_font(const Cell* font) {
    Cell* state = field_of(font, "state");
    if (!state || cell::type(state) != type_block) return;
    bool released = false;
    uint32_t node = cell::series_node(state);
    int32_t head = cell::series_index(state);
    int32_t n = block_actions::length_from_head(state);
    // Only the first three slots are checked, and only font handles in them are released and set
    // to none.
    for (int32_t i = 0; i < n && i < 3; i++) {
        Cell* v = block_actions::cell_at_mut(node, head + i);
        if (font_record(v)) {
            handle_registry::release(int32_t(cell::handle_data(v)), true);
            cell::make_none(v);
            released = true;
        }
    }
    if (released) {
        font_state().generation++;
        // Setting the whole state to none makes the next make_font build a fresh block of three.
        if (Cell* s = field_of(font, "state")) cell::make_none(s);
    }
}

const PangoFontDescription* face_font(const Cell* face) {
    const Cell* font = facet_of(face, facet::font);
    // A face without a font object, or one whose records cannot be made, uses the default GUI
    // font.
    if (!font || cell::type(font) != type_object) return default_text_font();
    gc::Local keep(*font);
    if (!font_of(face, &keep)) return default_text_font();
    // Value 2: the font as text layouts take it, made by the first that
    // asks (sizes in points: the layout's resolution scales them).
    const Cell* state = field_of(&keep, "state");
    if (FontRecord* r = state_record(state, 1)) return r->description;
    auto* record = new FontRecord;
    // Described at 96 DPI, so the size stays in points and the layout's own resolution scales it.
    describe_font(&keep, 96, record);
    Cell h{};
    handle::make_registered(&h, handle::kind_font, record, font_handle_kind());
    // The state is fetched again after the handle's allocation before slot 1 is written.
    state = field_of(&keep, "state");
    *block_actions::cell_at_mut(cell::series_node(state), cell::series_index(state) + 1) = h;
    return record->description;
}

bool font_colour(const Cell* font, Colour* out) {
    const Cell* c = field_of(font, "color");
    // Anything other than a tuple returns false and leaves *out untouched.
    if (!c || cell::type(c) != type_tuple) return false;
    *out = colour_of_tuple(c);
    return true;
}

}  // namespace vum::view::gui

namespace {

using vum::routines::MachineValue;

// font [object!] flags [integer!]: the field of that position changed.
// The fields a native font is made from (name, size, style, angle,
// anti-alias?) make it again; the others change nothing here.
MachineValue update_font(const MachineValue* args, int32_t) {
    const vum::Cell* font = args[0].cell;
    int32_t field = args[1].integer;
    // Only field positions 0 to 3 and 5 remake the font; other positions leave the current records
    // in place.
    if ((field >= 0 && field <= 3) || field == 5) {
        vum::gc::Local keep(*font);
        // Freeing first releases the old handles and sets state to none. The remake passes no
        // face, so the `parent` block is not changed.
        vum::view::gui::free_font(&keep);
        vum::view::gui::make_font(nullptr, &keep, true);
    }
    vum::cell::make_unset(vum::stack::result());
    return {.integer = 0};
}

// font [object!]: its records (made when it has none) as a block: name,
// height at the current DPI, height at 96 DPI, angle, underline?,
// strike?, quality.
MachineValue font_record_routine(const MachineValue* args, int32_t) {
    using namespace vum;
    gc::Local font(*args[0].cell);
    // Called to make the records when they are missing; its result is not used, because both slots
    // are read below.
    view::gui::font_of(nullptr, &font);
    gc::Local out(Cell{});
    block_actions::make_at(&out, 7);
    view::gui::FontRecord* scaled = nullptr;
    view::gui::FontRecord* unscaled = nullptr;
    Cell word = word::load("state");
    const Cell* state = object_type::select_word(&font, &word);
    if (cell::type(state) == type_block && block_actions::length_from_head(state) >= 3) {
        scaled = view::gui::font_record(block_actions::cell_at(cell::series_node(state), cell::series_index(state)));
        unscaled =
            view::gui::font_record(block_actions::cell_at(cell::series_node(state), cell::series_index(state) + 2));
    }
    // Both slot 0 and slot 2 are needed; without either, the result is an empty block.
    if (scaled && unscaled) {
        gc::Local v(string::from_utf8(scaled->name.c_str()));
        block_actions::append_copy(&out, &v);
        Cell n{};
        for (int32_t i : {scaled->height, unscaled->height, scaled->angle}) {
            cell::make_integer(&n, i);
            block_actions::append_copy(&out, &n);
        }
        cell::make_logic(&n, scaled->underline);
        block_actions::append_copy(&out, &n);
        cell::make_logic(&n, scaled->strike);
        block_actions::append_copy(&out, &n);
        // The Quality value as an integer: 0, 4 or 5.
        cell::make_integer(&n, scaled->quality);
        block_actions::append_copy(&out, &n);
    }
    *stack::result() = out;
    return {.integer = 0};
}

}  // namespace

VUM_VIEW_ROUTINE(vum_view_gui_test_font_record, font_record_routine)
VUM_VIEW_ROUTINE(vum_view_update_font, update_font)
