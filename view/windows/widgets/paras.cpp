#include "view/windows/widgets/paras.h"

#include <strings.h>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/widgets/face-geometry.h"

namespace vum::view::gui {

namespace {

// The changed-facet bit of `para`.
constexpr uint32_t para_bit = 1u << (facet::para - 1);

enum Family { family_none, family_base, family_button, family_check, family_field, family_text };

Family family_of(const Cell* face) {
    const Cell* type = facet_of(face, facet::type);
    if (word_is(type, "base") || word_is(type, "rich-text")) return family_base;
    if (word_is(type, "button") || word_is(type, "toggle")) return family_button;
    if (word_is(type, "check") || word_is(type, "radio")) return family_check;
    if (word_is(type, "field") || word_is(type, "area")) return family_field;
    if (word_is(type, "text")) return family_text;
    return family_none;
}

// Which of three words the value is (0, 1, 2), 3 for anything else.
int32_t which(const Cell* v, const char* a, const char* b, const char* c) {
    return word_is(v, a) ? 0 : word_is(v, b) ? 1 : word_is(v, c) ? 2 : 3;
}

// Per family: the bits of align left / center / right / unset, of v-align
// top / middle / bottom / unset.
struct Row {
    uint32_t align[4];
    uint32_t v_align[4];
};

}  // namespace

uint32_t para_styles(const Cell* face) {
    const Cell* para = facet_of(face, facet::para);
    if (!para || cell::type(para) != type_object) return 0;
    Family f = family_of(face);
    namespace bs = win::controls::button_style;
    namespace es = win::controls::edit_style;
    namespace ss = win::controls::static_style;
    static constexpr Row base{{0, 1, 2, 1}, {0, 4, 8, 4}};
    static constexpr Row rich{{0, 1, 2, 0}, {0, 4, 8, 0}};
    static constexpr Row button{{bs::left, bs::center, bs::right, bs::center},
                                {bs::top, bs::vertical_center, bs::bottom, bs::vertical_center}};
    static constexpr Row check{{bs::left, bs::center, bs::right, bs::left},
                               {bs::top, bs::vertical_center, bs::bottom, bs::vertical_center}};
    static constexpr Row edit{{0, es::center, es::right, 0}, {0, es::center_vertically, 0, 0}};
    static constexpr Row label{{0, ss::center, ss::right, 0}, {0, ss::center_vertically, 0, 0}};
    const Row* row = nullptr;
    switch (f) {
        case family_base: row = word_is(facet_of(face, facet::type), "base") ? &base : &rich; break;
        case family_button: row = &button; break;
        case family_check: row = &check; break;
        case family_field: row = &edit; break;
        case family_text: row = &label; break;
        case family_none: return 0;
    }
    uint32_t bits = row->align[which(field_of(para, "align"), "left", "center", "right")] |
                    row->v_align[which(field_of(para, "v-align"), "top", "middle", "bottom")];
    const Cell* wrap = field_of(para, "wrap?");
    bool on = wrap && cell::type(wrap) == type_logic && cell::logic_value(wrap);
    bool off = wrap && cell::type(wrap) == type_logic && !cell::logic_value(wrap);
    bool unset = !wrap || cell::type(wrap) == type_none;
    if (f == family_base && (on || unset)) bits |= 0x10;
    if (f == family_field && off) bits |= es::auto_vscroll | es::auto_hscroll;
    if (f == family_text && off) bits |= ss::end_ellipsis;
    return bits;
}

uint32_t para_mask(const Cell* face) {
    switch (family_of(face)) {
        // Every bit the para gives: alignment, vertical alignment and the
        // wrap bit, so that wrapping turned off is off.
        case family_base: return 0x1F;
        case family_button:
        case family_check:
            return win::controls::button_style::horizontal_mask | win::controls::button_style::vertical_mask;
        // Vertical centring too, so that it can be turned off.
        case family_field:
            return win::controls::edit_style::center | win::controls::edit_style::right |
                   win::controls::edit_style::auto_vscroll | win::controls::edit_style::auto_hscroll |
                   win::controls::edit_style::center_vertically;
        case family_text:
            return win::controls::static_style::center | win::controls::static_style::right |
                   win::controls::static_style::center_vertically | win::controls::static_style::end_ellipsis;
        case family_none: return 0;
    }
    return 0;
}

void apply_para_styles(win::WindowId window, const Cell* face) {
    if (window == win::no_window || facet_symbol(face, facet::type) < 0) return;
    uint32_t mask = para_mask(face);
    if (mask == 0) return;
    // The bits belong to the control's own style word, which our controls
    // read as they paint, so an area takes its new style like the others
    // instead of being made again. The window system's style holds other
    // things (child, transparent, ...) and is not touched.
    win::set_control_style(window, (win::control_style_of(window) & ~mask) | para_styles(face));
    // Wrapping on or off decides which bars an area needs.
    if (word_is(facet_of(face, facet::type), "area")) area_scrollbars(window, nullptr);
    win::invalidate(window);
}

void update_para(const Cell* face) {
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block) return;
    if (facet_symbol(face, facet::type) < 0 || para_mask(face) == 0) return;
    apply_para_styles(face_handle(face), face);
    state = facet_of(face, facet::state);
    if (state && cell::type(state) == type_block && block_actions::length_from_head(state) >= 2) {
        Cell* changed = block_actions::cell_at_mut(cell::series_node(state), cell::series_index(state) + 1);
        if (cell::type(changed) == type_integer)
            cell::make_integer(changed, int32_t(uint32_t(cell::get_integer(changed)) | para_bit));
    }
}

}  // namespace vum::view::gui

namespace {

using vum::routines::MachineValue;

// face [object!] flags [integer!]: the face's para changed.
MachineValue update_para_routine(const MachineValue* args, int32_t) {
    vum::gc::Local face(*args[0].cell);
    vum::view::gui::update_para(&face);
    vum::cell::make_unset(vum::stack::result());
    return {.integer = 0};
}

// face [object!]: the para's style bits for the face's type.
MachineValue para_styles_routine(const MachineValue* args, int32_t) {
    vum::cell::make_integer(vum::stack::result(), int32_t(vum::view::gui::para_styles(args[0].cell)));
    return {.integer = 0};
}

// window [handle!]: its control style bits, where the para's land.
MachineValue style_routine(const MachineValue* args, int32_t) {
    const vum::Cell* h = args[0].cell;
    uint32_t style = 0;
    if (vum::cell::handle_kind(h) == vum::handle::kind_window)
        style = vum::win::control_style_of(vum::cell::handle_data(h));
    vum::cell::make_integer(vum::stack::result(), int32_t(style));
    return {.integer = 0};
}

}  // namespace

VUM_VIEW_ROUTINE(vum_view_update_para, update_para_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_para_styles, para_styles_routine)
VUM_VIEW_ROUTINE(vum_view_gui_test_style, style_routine)
