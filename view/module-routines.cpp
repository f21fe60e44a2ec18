/*
 * Binds language routines to code in a separately loaded view module without mapping that module
 * at start-up. register_module_routines gives each table row a forwarder instantiated with the
 * row's index. On its first call the forwarder asks module_entry for the row's symbol, caches the
 * function pointer in a static and from then on calls it directly. module_entry sets module_loaded
 * on any successful lookup, and face_to_image reads that flag to answer none while no entry was
 * ever found. Two routines, gui-headless? and do-no-sync, answer here without the module.
 */
#include "view/module-routines.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "engine/interpreter.h"
#include "environment/system-object.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "platform/module-loader.h"

namespace vum::view {

namespace {

using routines::MachineValue;
using routines::RoutineFn;

// Set once an entry of the module was found: before that no window exists.
bool module_loaded = false;

// The table: a routine's word, its entry in the module. Adding a routine
// of the module is one line here and its boot-routine line in view/*.vum.
constexpr ModuleRoutine table[] = {
    {"gui-test-font-family", "vum_view_gui_test_font_family"},
    {"gui-test-advance", "vum_view_gui_test_advance"},
    {"gui-test-presents", "vum_view_gui_test_presents"},
    {"gui-test-cursor", "vum_view_gui_test_cursor"},
    {"gui-test-key", "vum_view_gui_test_key"},
    {"gui-test-type", "vum_view_gui_test_type"},
    {"gui-test-mouse", "vum_view_gui_test_mouse"},
    {"gui-test-wheel", "vum_view_gui_test_wheel"},
    {"gui-test-compose", "vum_view_gui_test_compose"},
    {"gui-test-commit", "vum_view_gui_test_commit"},
    {"gui-test-monitors", "vum_view_gui_test_monitors"},
    {"event?", "vum_view_event_q"},
    {"find-flag?", "vum_view_find_flag_q"},
    {"send-event-os", "vum_view_send_event_os"},
    {"gui-test-do-events", "vum_view_gui_test_do_events"},
    {"gui-test-loop-counts", "vum_view_gui_test_loop_counts"},
    {"gui-test-window", "vum_view_gui_test_window"},
    {"gui-test-close", "vum_view_gui_test_close"},
    {"gui-test-exit-loop", "vum_view_gui_test_exit_loop"},
    {"gui-test-capture", "vum_view_gui_test_capture"},
    {"gui-test-face-window", "vum_view_gui_test_face_window"},
    {"gui-test-manage", "vum_view_gui_test_manage"},
    {"gui-test-notify", "vum_view_gui_test_notify"},
    {"gui-test-rate", "vum_view_gui_test_rate"},
    {"gui-test-menu-bar", "vum_view_gui_test_menu_bar"},
    {"gui-test-cameras", "vum_view_gui_test_cameras"},
    {"gui-test-camera", "vum_view_gui_test_camera"},
    {"gui-test-camera-threads", "vum_view_gui_test_camera_threads"},
    {"draw-image", "vum_view_draw_image"},
    {"draw-face", "vum_view_draw_face"},
    {"view-backend-init", "vum_view_backend_init"},
    {"make-null-handle", "vum_view_make_null_handle"},
    {"set-dark-mode", "vum_view_set_dark_mode"},
    {"support-dark-mode?", "vum_view_support_dark_mode_q"},
    {"toggle-GPU", "vum_view_toggle_gpu"},
    {"fetch-all-screens", "vum_view_fetch_all_screens"},
    {"get-current-screen", "vum_view_get_current_screen"},
    {"get-screen-size", "vum_view_get_screen_size"},
    {"size-text", "vum_view_size_text"},
    {"update-text", "vum_view_update_text"},
    {"refresh-window", "vum_view_refresh_window"},
    {"redraw", "vum_view_redraw"},
    {"show-window", "vum_view_show_window"},
    {"make-view", "vum_view_make_view"},
    {"update-view", "vum_view_update_view"},
    {"destroy-view", "vum_view_destroy_view"},
    {"on-change-facet", "vum_view_on_change_facet"},
    {"detach-image", "vum_view_detach_image"},
    {"do-event-loop", "vum_view_do_event_loop"},
    {"exit-event-loop", "vum_view_exit_event_loop"},
    {"loop-for-window", "vum_view_loop_for_window"},
    {"halt-on-if-signalled", "vum_view_halt_on_if_signalled"},
    {"gui-test-native-style", "vum_view_gui_test_native_style"},
    {"gui-test-image", "vum_view_gui_test_image"},
    {"gui-test-list-state", "vum_view_gui_test_list_state"},
    {"text-box-metrics", "vum_view_text_box_metrics"},
    {"update-font", "vum_view_update_font"},
    {"update-para", "vum_view_update_para"},
    {"gui-test-font-record", "vum_view_gui_test_font_record"},
    {"gui-test-para-styles", "vum_view_gui_test_para_styles"},
    {"gui-test-style", "vum_view_gui_test_style"},
    {"gui-test-combo-text", "vum_view_gui_test_combo_text"},
    {"update-scroller", "vum_view_update_scroller"},
    {"gui-test-bar", "vum_view_gui_test_bar"},
    {"gui-console-hooks", "vum_view_gui_console_hooks"},
    {"gui-console-held-paste", "vum_view_gui_console_held_paste"},
    {"gui-console-selection", "vum_view_gui_console_selection"},
    {"gui-console-minimum-size", "vum_view_gui_console_minimum_size"},
    {"gui-console-close-under-modal", "vum_view_gui_console_close_under_modal"},
    {"os-request-file", "vum_view_request_file"},
    {"os-request-dir", "vum_view_request_dir"},
    {"os-request-font", "vum_view_request_font"},
    {"gui-test-answer", "vum_view_gui_test_answer"},
    {"alert-answer", "vum_view_alert_answer"},
    {"alert-waits", "vum_view_alert_waits"},
    {"gui-test-dialog", "vum_view_gui_test_dialog"},
    {"gui-test-dialog-image", "vum_view_gui_test_dialog_image"},
};
// Derived from the array length, so the integer sequence built from it gives every row exactly one
// forwarder, indices 0 through table_size - 1.
constexpr int32_t table_size = int32_t(sizeof table / sizeof table[0]);

// The module's exported function must have RoutineFn's signature, since the symbol address is cast
// to it unchecked.
RoutineFn resolve(int32_t i) { return reinterpret_cast<RoutineFn>(module_entry(table[i].entry)); }

// One forwarder per row: routine code is a plain function, so the row it
// stands for is its template argument. Until its code is found, every
// call asks again (and raises what the loader says).
template <int32_t I>
MachineValue forward(const MachineValue* args, int32_t count) {
    // Each template instance has its own static, so each row caches its own pointer. After a
    // lookup that found nothing it stays null, and the next call looks again.
    static RoutineFn code = nullptr;
    if (!code) code = resolve(I);
    // Arguments and count pass through unchanged; the forwarder adds nothing to the call.
    return code(args, count);
}

// The comma fold registers rows in index order, which is table order, the order module_routines
// reports.
template <int32_t... I>
void register_forwarders(std::integer_sequence<int32_t, I...>) {
    (routines::register_routine(table[I].name, &forward<I>), ...);
}

// Answers integer 1 or 0 rather than a logic value, and reads the environment again on every call.
MachineValue gui_headless(const MachineValue*, int32_t) { return {.integer = headless_wanted() ? 1 : 0}; }

// do-no-sync: the code evaluated as `do` evaluates a block, with
// system/view/auto-sync? off, and the setting put back however the code
// ends. A function in its place would stop a `return` meant for the
// caller's function; a routine's frame lets it through, as it lets break,
// continue, throw and errors through.
MachineValue do_no_sync(const MachineValue* args, int32_t) {
    // The setting is restored in a destructor, so it is put back whenever this scope is left, not
    // only on the normal return below.
    class Restore {
    public:
        Restore() {
            // When the field is absent, saved_ keeps its none, and the destructor then writes none
            // back.
            if (Cell* setting = system_object::field({"view", "auto-sync?"})) saved_ = *setting;
            Cell off;
            cell::make_logic(&off, false);
            system_object::set_field({"view", "auto-sync?"}, &off, false);
        }
        ~Restore() { system_object::set_field({"view", "auto-sync?"}, &saved_, false); }
        // Copying is deleted so that only one destructor can write the saved value back.
        Restore(const Restore&) = delete;
        Restore& operator=(const Restore&) = delete;

    private:
        // Held as gc::Local so the saved cell stays visible to the collector while the block
        // evaluates and may allocate.
        gc::Local saved_{Cell{type_none, 0, 0, 0}};
    };
    // The block is copied into a Local so it stays reachable for the whole evaluation.
    gc::Local code(*args[0].cell);
    // Built after the block is captured and just before evaluation, so auto-sync? is off only
    // while the block runs.
    Restore restore;
    eval::eval_block(&code, true);
    return routines::none_returned();
}

}  // namespace

void* module_entry(const char* symbol) {
    std::string why;
    // The loader fills why only when it finds no address; that text becomes the error's reason.
    void* address = platform::module_symbol(module_file, symbol, &why);
    // The flag is only ever set here, never cleared, so one successful lookup of any symbol marks
    // the module as loaded.
    if (address) module_loaded = true;
    if (!address) {
        // The file name and reason are made language strings held in Locals, so they survive any
        // allocation the raise performs.
        gc::Local file(string::from_utf8(module_file));
        gc::Local reason(string::from_utf8(why.c_str()));
        errors::raise(err::access::cannot_open, &file, &reason);
    }
    return address;
}

bool face_to_image(const Cell* face, Cell* result) {
    // The minimum word count of a face: an object with 24 words is rejected, while one with 25 or
    // more is taken as a face.
    constexpr int32_t face_fields = 25;
    if (cell::type(face) != type_object || object_type::word_count(face) < face_fields) return false;
    // result is none before the module check, so an unloaded module yields none with true.
    cell::make_none(result);
    if (!module_loaded) return true;
    using Capture = void (*)(const Cell*, Cell*);
    // Cached across calls as the forwarders do, so the symbol is looked up once per process.
    static Capture capture = nullptr;
    if (!capture) capture = reinterpret_cast<Capture>(module_entry("vum_view_face_to_image"));
    capture(face, result);
    return true;
}

bool headless_wanted() {
    const char* wanted = std::getenv("VUM_DISPLAY");
    // The comparison is exact and case-sensitive: "Headless" falls through to the DISPLAY test.
    if (wanted && std::strcmp(wanted, "headless") == 0) return true;
    const char* display = std::getenv("DISPLAY");
    // DISPLAY unset or "" gives true; ":0" gives false.
    return !display || !*display;
}


// The caller must pass a non-null count, which receives the row count.
const ModuleRoutine* module_routines(int32_t* count) {
    *count = table_size;
    return table;
}

void register_module_routines() {
    // The table rows are registered first, then the two routines that answer here.
    register_forwarders(std::make_integer_sequence<int32_t, table_size>());
    routines::register_routine("gui-headless?", gui_headless);
    routines::register_routine("do-no-sync", do_no_sync);
}

}  // namespace vum::view
