// The table of widget kinds, by face type, and the face's type read from
// its `type` word through it.
#include "view/windows/widgets/widget-kinds.h"

#include <strings.h>

#include "memory/cell-access.h"
#include "memory/symbols.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/backend-state.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/window-classes.h"

namespace vum::view::gui {

namespace {

namespace cn = class_names;

// In the order of FaceType. Columns: type word, class, takes the look;
// making: styles, set-up, fill, look again; updates: data, selected;
// notifications.
constexpr WidgetKind kinds[int(FaceType::count)] = {
    {"window", cn::window, false, window_styles, nullptr, nullptr, false, nullptr, window_selected, nullptr},
    {"panel", cn::panel, false, panel_styles, nullptr, nullptr, false, nullptr, nullptr, nullptr},
    {"base", cn::base, false, base_styles, nullptr, nullptr, false, nullptr, nullptr, nullptr},
    {"rich-text", cn::base, false, base_styles, nullptr, nullptr, false, rich_text_data, nullptr, nullptr},
    {"button", cn::button, true, button_styles, nullptr, button_fill, false, nullptr, nullptr, button_notified},
    {"toggle", cn::button, true, toggle_styles, check_set_up, button_fill, false, check_data, nullptr,
     check_notified},
    {"check", cn::button, true, check_styles, check_set_up, nullptr, false, check_data, nullptr, check_notified},
    {"radio", cn::button, true, radio_styles, check_set_up, nullptr, false, check_data, nullptr, radio_notified},
    {"group-box", cn::panel, false, nullptr, group_box_set_up, nullptr, false, nullptr, nullptr, nullptr},
    {"text", cn::face, true, nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr},
    {"field", cn::field, true, field_styles, field_set_up, nullptr, false, nullptr, text_selected, nullptr},
    {"area", cn::area, true, area_styles, area_set_up, nullptr, false, nullptr, text_selected, area_notified},
    {"text-list", cn::list_box, true, list_styles, nullptr, list_fill, true, list_data, list_selected,
     list_notified},
    {"drop-down", cn::combo, true, combo_styles, nullptr, combo_fill, true, combo_data, combo_selected,
     combo_notified},
    {"drop-list", cn::combo, true, combo_styles, nullptr, combo_fill, true, combo_data, combo_selected,
     combo_notified},
    {"progress", cn::progress, false, ranged_styles, ranged_set_up, nullptr, false, ranged_data, nullptr, nullptr},
    {"slider", cn::slider, true, ranged_styles, ranged_set_up, nullptr, false, ranged_data, nullptr, nullptr},
    {"scroller", cn::scroller, false, ranged_styles, scroller_set_up, nullptr, false, ranged_data,
     scroller_selected, nullptr},
    {"tab-panel", cn::tab_panel, true, tab_panel_styles, nullptr, tab_panel_fill, true, tab_panel_data,
     tab_panel_selected, nullptr},
    {"camera", cn::camera, false, nullptr, camera_set_up, nullptr, false, nullptr, camera_selected, nullptr},
    {"calendar", cn::calendar, true, nullptr, nullptr, calendar_fill, true, calendar_data, nullptr, nullptr},
    {"screen", nullptr, false, nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr},
};

constexpr WidgetKind no_kind = {};

}  // namespace

const WidgetKind& widget_kind(FaceType type) {
    return type > FaceType::unknown && type < FaceType::count ? kinds[int(type)] : no_kind;
}

bool takes_look(const win::WindowClass* c) {
    if (!c) return false;
    const char* n = c->name.c_str();
    if (strcasecmp(n, win::controls::button_class) == 0) return true;
    for (const WidgetKind& k : kinds)
        if (k.takes_look && strcasecmp(n, k.class_name) == 0) return true;
    return false;
}

// Updates ask a face's type of every face they touch: the type a spelling
// was last found to name is tried first, with one comparison instead of a
// walk of the table (checked again, so a stale entry costs only the walk).
struct FaceTypeCache {
    struct Seen {
        int32_t symbol = -1;
        FaceType type = FaceType::unknown;
    };
    Seen seen[32];
};

FaceType face_type_of(const Cell* face_cell) {
    // By the word's spelling: nothing is interned, so nothing allocates.
    int32_t s = facet_symbol(face_cell, facet::type);
    if (s < 0) return FaceType::unknown;
    const char* name = symbols::text(s);
    FaceTypeCache::Seen& hit = part_of(backend_state().face_types).seen[uint32_t(s) % 32];
    if (hit.symbol == s && strcasecmp(kinds[int32_t(hit.type)].type_word, name) == 0) return hit.type;
    for (int32_t t = 0; t < int32_t(FaceType::count); t++)
        if (strcasecmp(kinds[t].type_word, name) == 0) {
            hit = {s, FaceType(t)};
            return FaceType(t);
        }
    return FaceType::unknown;
}

}  // namespace vum::view::gui
