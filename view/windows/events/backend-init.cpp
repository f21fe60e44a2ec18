#include "view/windows/backend-init.h"

#include <pango/pango.h>
#include <unistd.h>

#include "base/handle-registry.h"
#include "datatypes/map.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "environment/system-object.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/drawing/render-target.h"
#include "view/windows/text/font-map.h"
#include "view/windows/text/fonts.h"
#include "view/windows/view-module.h"
#include "view/windows/widgets/window-classes.h"

namespace vum::view::gui {

struct BackendStartState {
    BackendStartState() = default;
    BackendStartState(const BackendStartState&) = delete;
    BackendStartState& operator=(const BackendStartState&) = delete;
    ~BackendStartState() {
        if (gui_font) pango_font_description_free(gui_font);
    }
    BackendFacts facts;
    bool started = false;
    PangoFontDescription* gui_font = nullptr;
};

namespace {

BackendStartState& start_state() { return part_of(backend_state().start); }

// What the window system draws its own parts with: bars 17 logical units
// thick, black text on white, panels and buttons in light grey.
constexpr int32_t scroller_thickness = 17;
constexpr uint8_t text_colour[] = {0, 0, 0};
constexpr uint8_t window_colour[] = {255, 255, 255};
constexpr uint8_t panel_colour[] = {240, 240, 240};

void set_view_field(std::initializer_list<const char*> names, const Cell* value) {
    system_object::set_field(names, value, false);
}

void set_platform_integer(const char* name, int32_t n) {
    Cell v{};
    cell::make_integer(&v, n);
    set_view_field({"view", "platform", name}, &v);
}

// The metrics table of that name, made a map when it is none; null when
// it is something else (a script replaced it: left alone).
bool metrics_map(const char* name, Cell* out) {
    Cell* table = system_object::field({"view", "metrics", name});
    if (!table) return false;
    if (cell::type(table) == type_none) {
        gc::Local made(Cell{});
        map_type::make_at(&made, nullptr, 8);
        set_view_field({"view", "metrics", name}, &made);
        *out = made;
        return true;
    }
    if (cell::type(table) != type_map) return false;
    *out = *table;
    return true;
}

void put(const Cell* map, const char* key, const Cell* value) {
    gc::Local k(word::load(key));
    map_type::set_value(map, &k, value, false);
}

void put_colour(const Cell* map, const char* key, const uint8_t* rgb) {
    gc::Local colour(Cell{});
    tuple_type::make_at(&colour, rgb, 3);
    put(map, key, &colour);
}

// The view's metrics: the current DPI, the bars' size, and the colours
// faces take when they set none. The tables keyed by face type start as
// maps, ready for the view engine to extend.
void fill_metrics() {
    Cell dpi{};
    cell::make_integer(&dpi, dpi_state().dpi_x);
    set_view_field({"view", "metrics", "dpi"}, &dpi);

    gc::Local table(Cell{});
    for (const char* name : {"paddings", "margins", "def-heights", "fixed-heights"}) metrics_map(name, &table);
    if (metrics_map("misc", &table)) {
        gc::Local scroller(Cell{});
        pair_type::make_at(&scroller, scroller_thickness, scroller_thickness);
        put(&table, "scroller", &scroller);
    }
    if (metrics_map("colors", &table)) {
        put_colour(&table, "text", text_colour);
        put_colour(&table, "window", window_colour);
        put_colour(&table, "panel", panel_colour);
    }
}

}  // namespace

const BackendFacts& backend() { return start_state().facts; }
bool backend_started() { return start_state().started; }
const PangoFontDescription* default_font() { return start_state().gui_font; }

void make_default_font() {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, default_font_family);
    pango_font_description_set_size(font, default_font_points * PANGO_SCALE);
    PangoFontDescription*& kept = start_state().gui_font;
    if (kept) pango_font_description_free(kept);
    kept = font;

    gc::Local name(string::from_utf8(default_font_family));
    set_view_field({"view", "fonts", "system"}, &name);
    Cell size{};
    cell::make_integer(&size, default_font_points);
    set_view_field({"view", "fonts", "size"}, &size);
}

bool support_dark_mode() {
    const BackendFacts& facts = start_state().facts;
    return facts.is_win10 && !facts.high_contrast && facts.dark_theme;
}
bool dark_mode_asked() { return support_dark_mode(); }

uint64_t counter() { return win::running() ? win::driver().now_ms() : 0; }

double elapsed(uint64_t start) {
    uint64_t now = counter();
    double ticks = double(int64_t(now - start));
    uint64_t frequency = start_state().facts.clock_frequency;
    return frequency ? ticks / double(frequency) : 0.0;
}

void init() {
    BackendStartState& state = start_state();
    if (state.started) return;
    state.started = true;
    BackendFacts& facts = state.facts;

    // The process, and the window system that stands for the screen.
    facts.process_id = int32_t(getpid());
    ensure_window_system();

    // The version and what follows from it. The common controls are the
    // window system's own, there from its start.
    facts.major = 10, facts.minor = 0, facts.build = 0, facts.product = 1;
    facts.dwm_composition = true;  // every top-level is composited from its back buffer
    facts.is_win10 = facts.major > 9;
    facts.can_compose = facts.major > 9 || (facts.major >= 6 && facts.minor >= 2);
    facts.no_direct2d = facts.major < 6;
    {
        gc::Local version(Cell{});
        const uint8_t bytes[] = {uint8_t(facts.major), uint8_t(facts.minor), 0};
        tuple_type::make_at(&version, bytes, 3);
        set_view_field({"view", "platform", "version"}, &version);
    }

    set_dpi(cursor_dpi());
    if (!facts.no_direct2d) render::create_devices();
    make_default_font();
    register_classes();
    // The controls the window system draws lay their text out with our
    // fonts, as faces do, from the first one made.
    win::controls::set_font_map(font_map());

    set_platform_integer("build", facts.build);
    facts.is_win11 = facts.build > 21999;
    set_platform_integer("product", facts.product);
    font_handle_kind();

    fill_metrics();

    facts.high_contrast = false;
    facts.dark_mode = dark_mode_asked();
    // The clock counts the driver's milliseconds.
    facts.clock_frequency = 1000;
}

void end_backend() {
    if (!has_backend_state()) return;
    if (start_state().started && win::running()) unregister_classes();
    drop_backend_state();
}

}  // namespace vum::view::gui

