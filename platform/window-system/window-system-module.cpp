// The runtime's side of the window system module: its entries, looked up
// on first use.
#include "platform/window-system/window-system-module.h"

#include "platform/module-loader.h"

namespace vum::clip {

namespace {
constexpr const char* module = "libvum-windows.so";
using ReadFn = int (*)(Content*);
using WriteFn = bool (*)(const Content*);

// Looks the name up in the module and casts it to the entry's type; a null result makes every
// caller below report failure.
template <typename Fn>
Fn entry(const char* name) {
    return reinterpret_cast<Fn>(platform::module_symbol(module, name));
}
}  // namespace

ReadStatus read_system_clipboard(Content& content) {
    // The static is set on the first call only, so the module is looked up once and a failed
    // lookup stays null for the rest of the run.
    static ReadFn read = entry<ReadFn>("vum_windows_read_clipboard");
    return read ? ReadStatus(read(&content)) : ReadStatus::failed;
}

bool write_system_clipboard(const Content& content) {
    static WriteFn write = entry<WriteFn>("vum_windows_write_clipboard");
    return write && write(&content);
}

}  // namespace vum::clip

namespace vum::win {

bool show_error_box(const char* caption, const char* text) {
    using BoxFn = bool (*)(const char*, const char*);
    // Not static, unlike the others: the lookup is repeated on each call.
    BoxFn box = clip::entry<BoxFn>("vum_windows_error_box");
    return box && box(caption, text);
}

bool display_available() {
    using OpensFn = bool (*)();
    static OpensFn opens = clip::entry<OpensFn>("vum_windows_display_opens");
    return opens && opens();
}

}  // namespace vum::win
