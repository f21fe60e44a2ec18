// The window system module's entries for the runtime (the module is built
// with hidden symbols but these).
#include <SDL2/SDL.h>

#include "platform/window-system/clipboard.h"
#include "platform/window-system/drivers/display-driver.h"

extern "C" __attribute__((visibility("default"))) int vum_windows_read_clipboard(vum::clip::Content* content) {
    return int(vum::clip::system_clipboard().read(*content));
}

extern "C" __attribute__((visibility("default"))) bool vum_windows_write_clipboard(const vum::clip::Content* content) {
    return vum::clip::system_clipboard().write(*content);
}

// A process of its own shows a fatal report: SDL's message box, needing
// no window system of ours.
extern "C" __attribute__((visibility("default"))) bool vum_windows_error_box(const char* caption, const char* text) {
    // SDL's own handlers would turn Ctrl-C and SIGTERM into a quit event
    // that the box never reads: their default ends the box's process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!vum::win::display_opens() || SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0;
    SDL_Quit();
    return shown;
}

extern "C" __attribute__((visibility("default"))) bool vum_windows_display_opens() { return vum::win::display_opens(); }
