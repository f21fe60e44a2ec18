/*
 * Starts the program. run either serves as a fatal report box's child or calls runtime_main on a
 * large stack. runtime_main records the executable's layout and the arguments in rt, then runs the
 * runtime's start-up and the top-level routine inside the outermost catch. If runtime_main
 * returns, run ends the process with _Exit(0), which skips static destructors and atexit handlers.
 */
#include "base/entry.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/console-output.h"
#include "base/error-box.h"
#include "base/float-text.h"
#include "base/runtime-init.h"
#include "base/runtime-record.h"
#include "base/system-throw.h"
#include "base/tracked-heap.h"
#include "platform/fault-signals.h"
#include "platform/float-unit.h"
#include "platform/runtime-thread.h"

extern "C" char __executable_start;
extern "C" char etext;
extern "C" char edata;
extern "C" char end;

namespace vum {

RunTimeRecord rt{};

namespace entry {

namespace {
ImageRecord image{};

// Carries run's arguments through the single pointer that run_on_large_stack passes to
// runtime_main.
struct Start {
    int argc;
    char** argv;
    TopLevel top_level;
    const uint8_t* boot_image;
    int64_t boot_image_size;
};

void fill_image_record() {
    image.image_base = reinterpret_cast<uintptr_t>(&__executable_start);
    image.code_start = image.image_base;
    // The bounds come from linker-defined symbols: code runs from the image start to etext, data
    // from etext to end.
    image.code_size = reinterpret_cast<uintptr_t>(&etext) - image.code_start;
    image.data_start = reinterpret_cast<uintptr_t>(&etext);
    image.data_size = reinterpret_cast<uintptr_t>(&end) - image.data_start;
}

void platform_start(int argc, char** argv) {
    platform::prepare_thread_for_faults();
    platform::install_fault_filter(sys::exception_filter);
    platform::keep_broken_pipes_as_errors();
    collect_args(argc, argv);
}

// Each module's state that must exist before the runtime starts.
void set_top_level_state() {
    floats::init();
    output::save_default_attribute();
    runtime::init_top_level_state();
}

[[noreturn]] void body(const Start& start) {
    // The boot image must be in rt before set_top_level_state and init_all run.
    rt.boot_image = start.boot_image;
    rt.boot_image_size = start.boot_image_size;
    set_top_level_state();
    runtime::init_all();
    runtime::end_start_up();
    start.top_level();
    // Reached only when top_level returns, which is a normal end with status 0.
    sys::terminate(0, 0);
}

void runtime_main(void* p) {
    const Start& start = *static_cast<Start*>(p);
    platform::reset_float_unit();
    fill_image_record();
    rt.image_record = &image;
    rt.heap_list = &heap::list();
    platform_start(start.argc, start.argv);
    platform::reset_float_unit();

    // The outermost catch frame takes every code.
    int outermost = 0;
    // The address of a local serves as the outermost frame's marker.
    rt.top_catch_frame = &outermost;
    try {
        body(start);
    } catch (const sys::Throw& t) {
        // During start-up, a throw whose last error was a lack of memory is reported as start-up
        // running out of memory, unless it is a silent exit. Any other throw goes to the top catch
        // handler with its code.
        if (sys::starting && t.code != sys::code_silent_exit && runtime::last_error_was_no_memory())
            sys::start_up_out_of_memory();
        sys::top_catch_handler(t.code);
    } catch (const std::bad_alloc&) {
        sys::terminate(94, 0);
    } catch (...) {
        sys::terminate(99, 0);
    }
}
}  // namespace

void collect_args(int argc, char** argv) {
    if (argc <= 0 || !argv) {
        print::value_line({print::Item::text("CommandLineToArgvW failed!")});
        // With no usable arguments the list is a single null slot and the count is 0.
        rt.args = static_cast<char**>(heap::alloc(int32_t(sizeof(char*))));
        rt.args[0] = nullptr;
        rt.arg_count = 0;
        rt.cleared = 0;
        return;
    }
    // The list has argc + 1 slots, the last one null; each argument is copied with its NUL into
    // the tracked heap.
    rt.args = static_cast<char**>(heap::alloc(int32_t(sizeof(char*)) * (argc + 1)));
    for (int i = 0; i < argc; i++) {
        int32_t n = int32_t(std::strlen(argv[i])) + 1;
        rt.args[i] = static_cast<char*>(heap::alloc(n));
        std::memcpy(rt.args[i], argv[i], size_t(n));
    }
    rt.args[argc] = nullptr;
    rt.arg_count = argc;
    rt.cleared = 0;
}

void run(int argc, char** argv, TopLevel top_level, const uint8_t* boot_image, int64_t boot_image_size) {
    // Run again to show a fatal report's box: that and nothing else.
    if (argc == 4 && std::strcmp(argv[1], sys::error_box_switch) == 0) std::_Exit(sys::run_error_box(argv[2], argv[3]));
    Start start{argc, argv, top_level, boot_image, boot_image_size};
    platform::run_on_large_stack(platform::runtime_stack_size_for_limit(), runtime_main, &start);
    std::_Exit(0);
}

}  // namespace entry
}  // namespace vum
