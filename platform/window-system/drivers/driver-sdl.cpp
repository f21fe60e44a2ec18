#include "platform/window-system/drivers/driver-sdl.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// For the wire-to-event hooks; its min and max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "platform/utf8.h"
#include "platform/window-system/drivers/keymap-watch.h"
#include "platform/window-system/drivers/x-errors.h"
#include "platform/window-system/window-messages.h"

namespace vum::win {

namespace {

uint32_t modifiers_from_sdl(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= modifier::shift;
    if (mod & KMOD_CTRL) m |= modifier::control;
    if (mod & KMOD_ALT) m |= modifier::alt;
    if (mod & KMOD_GUI) m |= modifier::super;
    return m;
}

uint32_t button_from_sdl(uint8_t b) {
    switch (b) {
    case SDL_BUTTON_LEFT: return button::left;
    case SDL_BUTTON_RIGHT: return button::right;
    case SDL_BUTTON_MIDDLE: return button::middle;
    case SDL_BUTTON_X1: return button::extra1;
    default: return button::extra2;
    }
}

// The code point NUL-terminated UTF-8 text starts with (U+FFFD for bytes
// that are not UTF-8); `p` moves past it.
uint32_t next_code_point(const unsigned char*& p) {
    utf8::Decoded d = utf8::decode(p, p + std::strlen(reinterpret_cast<const char*>(p)));
    p += d.length;
    return d.cp;
}

bool modifier_key(int32_t k) {
    switch (k) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: return true;
    default: return false;
    }
}

// The first code point of UTF-8 text, and whether it was the only one.
uint32_t single_code_point(const char* text, bool& single) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (!*p) {
        single = false;
        return 0;
    }
    uint32_t c = next_code_point(p);
    single = *p == 0;
    return c;
}

// The scale the X server's resources give now. A connection of our own:
// SDL's is not shared, and Xlib reads the resources when it connects, so
// a fresh one sees an `xrdb -merge` made since.
double read_x_resource_scale() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1.0;
    double scale = scale_from_x_resources(XResourceManagerString(d));
    XCloseDisplay(d);
    return scale;
}

// The position of the lowest bit of a colour mask and how many bits it has.
void mask_shape(unsigned long mask, int& shift, int& bits) {
    shift = 0, bits = 0;
    if (!mask) return;
    while (!(mask & 1)) mask >>= 1, shift++;
    while (mask & 1) mask >>= 1, bits++;
}

uint32_t channel(unsigned long pixel, int shift, int bits) {
    if (bits == 0) return 0;
    uint32_t v = uint32_t((pixel >> shift) & ((1ul << bits) - 1));
    return bits >= 8 ? v >> (bits - 8) : v * 255 / ((1u << bits) - 1);
}

// An X image's pixels, opaque, into an ARGB32 surface at (dx, dy).
void copy_x_image(XImage* image, cairo_surface_t* into, int dx, int dy) {
    cairo_surface_flush(into);
    unsigned char* data = cairo_image_surface_get_data(into);
    int stride = cairo_image_surface_get_stride(into);
    int width = cairo_image_surface_get_width(into), height = cairo_image_surface_get_height(into);
    if (!data) return;
    int rs, rb, gs, gb, bs, bb;
    mask_shape(image->red_mask, rs, rb);
    mask_shape(image->green_mask, gs, gb);
    mask_shape(image->blue_mask, bs, bb);
    for (int y = 0; y < image->height && y + dy < height; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y + dy) * size_t(stride));
        for (int x = 0; x < image->width && x + dx < width; x++) {
            unsigned long p = XGetPixel(image, x, y);
            row[x + dx] = 0xFF000000u | channel(p, rs, rb) << 16 | channel(p, gs, gb) << 8 | channel(p, bs, bb);
        }
    }
    cairo_surface_mark_dirty(into);
}

// What SDL failed at is told as a display that does not open is: one
// line on standard error naming the display, here with SDL's reason.
std::string shown_display() { return printable(std::getenv("DISPLAY")); }
std::string sdl_reason() { return printable(SDL_GetError()); }

// The X window of an SDL window, or 0 when it is not on X11.
Window x_window_of(SDL_Window* w, Display** display) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    *display = info.info.x11.display;
    return info.info.x11.window;
}

// The gravity a window manager reads the place of a window's next map or
// move request with: Static, the client area's own place; NorthWest, the
// place of the frame's corner.
void set_gravity(SDL_Window* w, int gravity) {
    Display* d = nullptr;
    Window xw = x_window_of(w, &d);
    if (!xw) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(d, xw, hints, &supplied)) hints->flags = 0;
    hints->flags |= PWinGravity;
    hints->win_gravity = gravity;
    XSetWMNormalHints(d, xw, hints);
    XFree(hints);
    XFlush(d);
}

// What the frame of a framed window offers, told to the window manager
// through the Motif hints most of them read: the functions the user may
// ask for and the decorations drawn.
void set_frame_hints(SDL_Window* w, const SurfaceStyle& style) {
    Display* d = nullptr;
    Window xw = x_window_of(w, &d);
    if (!xw) return;
    enum : unsigned long {
        functions_given = 1, decorations_given = 2,
        function_resize = 2, function_move = 4, function_minimize = 8, function_maximize = 16, function_close = 32,
        decoration_border = 2, decoration_resize = 4, decoration_title = 8, decoration_menu = 16,
        decoration_minimize = 32, decoration_maximize = 64,
    };
    unsigned long functions = function_move, decorations = decoration_border;
    if (style.resizable) functions |= function_resize, decorations |= decoration_resize;
    if (style.close_button || style.thin_border) functions |= function_close;
    if (!style.thin_border) {
        decorations |= decoration_title;
        if (style.close_button) decorations |= decoration_menu;
        if (style.minimize_button) functions |= function_minimize, decorations |= decoration_minimize;
        if (style.maximize_button) functions |= function_maximize, decorations |= decoration_maximize;
    }
    // flags, functions, decorations, input mode, status: 32-bit items,
    // which Xlib takes as longs.
    unsigned long hints[5] = {functions_given | decorations_given, functions, decorations, 0, 0};
    Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, xw, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(d);
}

// Whether the window manager offers to tell the frame a window will have
// before it is mapped.
bool frame_told_before_map(Display* d) {
    Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool offered = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !offered; i++) offered = atoms[i] == request;
    }
    if (data) XFree(data);
    return offered;
}

// The frame's left, right, top and bottom widths the window manager set on
// the window, when it has.
bool frame_extents(Display* d, Window xw, long* extents) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool got = XGetWindowProperty(d, xw, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                                  &type, &format, &count, &after, &data) == Success &&
               data && format == 32 && count == 4;
    if (got) std::memcpy(extents, data, sizeof(long) * 4);
    if (data) XFree(data);
    return got;
}

// A window larger than its screen, centred, would have its title bar and
// close box above the screen's top, out of the mouse's reach. The window
// manager is asked for the frame it will give the window before the window
// is mapped, and the window placed so that its frame's corner is on the
// screen: it appears where it stays. The answer is waited for a while
// only; without it the place is mended once the frame is known.
void place_frame_on_screen_before_map(SDL_Window* w) {
    Display* d = nullptr;
    Window xw = x_window_of(w, &d);
    if (!xw || !frame_told_before_map(d)) return;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = xw;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(d);
    long extents[4] = {0, 0, 0, 0};
    Uint64 deadline = SDL_GetTicks64() + 1000;
    while (!frame_extents(d, xw, extents)) {
        if (SDL_GetTicks64() >= deadline) return;
        SDL_Delay(2);
    }
    int left = int(extents[0]), top = int(extents[2]);
    int display = SDL_GetWindowDisplayIndex(w);
    SDL_Rect usable{};
    if ((left <= 0 && top <= 0) || display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w, &x, &y);
    int nx = std::max(x, usable.x + left), ny = std::max(y, usable.y + top);
    if (nx == x && ny == y) return;
    // The place is still the client area's own (static gravity).
    XMoveWindow(d, xw, nx, ny);
    XSync(d, False);
}

// The driver the events read off the wire are told to: one display, one
// driver.
class SdlDriver;
SdlDriver* wire_reader = nullptr;

class SdlDriver : public DisplayDriver {
public:
    SdlDriver() {
        wake_event_ = SDL_RegisterEvents(1);
        // SDL does not tell of a window destroyed by another program
        // (xkill, a window manager's "destroy"): the X events it passes on
        // do.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        scale_ = read_x_resource_scale();
    }
    ~SdlDriver() override {
        if (wire_reader == this) wire_reader = nullptr;
        for (auto& [id, cursor] : cursors_) SDL_FreeCursor(cursor);
        for (auto& [id, cursor] : color_cursors_) SDL_FreeCursor(cursor);
        for (auto& [id, window] : windows_) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    const char* name() const override { return "sdl"; }

    SurfaceId create_surface(const Rect& area, const std::string& title, const SurfaceStyle& style) override {
        uint32_t flags = SDL_WINDOW_HIDDEN;
        if (style.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (style.borderless) flags |= SDL_WINDOW_BORDERLESS;
        if (style.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // On X11 a popup menu window is override-redirect: the window
        // manager neither frames it, lists it, nor gives it the focus.
        if (style.popup) flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_BORDERLESS;
        SDL_Window* w = SDL_CreateWindow(title.c_str(), area.x, area.y, std::max(area.width, 1),
                                         std::max(area.height, 1), flags);
        if (!w) {
            std::fprintf(stderr, "vum: cannot open a window on display %s: %s\n", shown_display().c_str(),
                         sdl_reason().c_str());
            return 0;
        }
        SurfaceId id = SDL_GetWindowID(w);
        windows_[id] = w;
        Display* own_display = nullptr;
        if (Window xw = x_window_of(w, &own_display)) {
            x_windows_[xw] = id;
            if (!keymap_watch_tried_) watch_keymap(own_display);
        }
        // A window manager that frames the window puts its frame's corner
        // where the window was asked to be, and the client area a title
        // bar lower: the place read back would creep down at every start.
        // Until it is first shown, the place is the client area's own.
        if (!style.popup && !style.borderless && !style.fullscreen) {
            set_gravity(w, StaticGravity);
            unmapped_.insert(id);
            set_frame_hints(w, style);
        }
        if (style.min_width > 0 || style.min_height > 0)
            SDL_SetWindowMinimumSize(w, std::max(style.min_width, 1), std::max(style.min_height, 1));
        // Transient-for keeps it above its owner, and nothing more: the
        // owner stays as usable as before.
        if (SDL_Window* owner = window(style.owner)) {
            Display* d = nullptr;
            Display* owner_display = nullptr;
            Window xw = x_window_of(w, &d), xowner = x_window_of(owner, &owner_display);
            if (xw && xowner) XSetTransientForHint(d, xw, xowner);
        }
        return id;
    }

    void destroy_surface(SurfaceId surface) override {
        std::erase_if(x_windows_, [surface](const auto& entry) { return entry.second == surface; });
        SDL_Window* w = window(surface);
        if (auto it = gone_.find(surface); it != gone_.end()) {
            // SDL hides a window before it destroys it, and then waits for
            // the server's word that it is unmapped, a word that never
            // comes for a window gone already: it is given here.
            Display* d = nullptr;
            if (w && x_window_of(w, &d)) {
                XEvent unmapped{};
                unmapped.xunmap.type = UnmapNotify;
                unmapped.xunmap.display = d;
                unmapped.xunmap.event = it->second;
                unmapped.xunmap.window = it->second;
                XPutBackEvent(d, &unmapped);
            }
            gone_.erase(it);
        }
        if (w) SDL_DestroyWindow(w);
        windows_.erase(surface);
        unmapped_.erase(surface);
        unframed_.erase(surface);
    }

    void show_surface(SurfaceId surface, bool shown) override {
        SDL_Window* w = window(surface);
        if (!w) return;
        if (!shown) {
            SDL_HideWindow(w);
            return;
        }
        if (unmapped_.count(surface)) place_frame_on_screen_before_map(w);
        SDL_ShowWindow(w);
        if (!unmapped_.erase(surface)) return;
        // The frame's size comes from the window manager after the map:
        // the place is checked as the window's next events come.
        unframed_.insert(surface);
    }

    // Once the frame is known after the map (a window manager that did not
    // tell it before): a window whose frame's corner is off the screen is
    // moved down (and right) until it is on it, its size kept.
    void keep_title_bar_on_screen(SurfaceId surface) {
        SDL_Window* w = window(surface);
        if (!w || !unframed_.count(surface)) return;
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0 || (top <= 0 && left <= 0)) return;
        unframed_.erase(surface);
        int x = 0, y = 0;
        SDL_GetWindowPosition(w, &x, &y);
        int display = SDL_GetWindowDisplayIndex(w);
        SDL_Rect usable{};
        Display* d = nullptr;
        Window xw = x_window_of(w, &d);
        if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            int nx = std::max(x, usable.x + left), ny = std::max(y, usable.y + top);
            // Moved while the place is still the client area's own.
            if (xw && (nx != x || ny != y)) XMoveWindow(d, xw, nx, ny);
            x = nx;
            y = ny;
        }
        // From here on SDL's moves allow for the frame, as the usual
        // gravity wants.
        set_gravity(w, NorthWestGravity);
        // A window manager may keep the place it was given under the old
        // gravity and read it under the new one: the user's first drag or
        // sizing would then put the frame's corner where the client area
        // was, a title bar lower. The same place asked again, as the
        // frame's corner, is one both agree on.
        if (xw) {
            XMoveWindow(d, xw, x - left, y - top);
            XFlush(d);
        }
    }

    void place_surface(SurfaceId surface, const Rect& area) override {
        if (SDL_Window* w = window(surface)) {
            SDL_SetWindowPosition(w, area.x, area.y);
            SDL_SetWindowSize(w, std::max(area.width, 1), std::max(area.height, 1));
        }
    }

    // A size hint the window manager keeps to as the user sizes the window.
    void set_minimum_size(SurfaceId surface, int32_t width, int32_t height) override {
        if (SDL_Window* w = window(surface)) SDL_SetWindowMinimumSize(w, std::max(width, 1), std::max(height, 1));
    }

    void set_title(SurfaceId surface, const std::string& title) override {
        if (SDL_Window* w = window(surface)) SDL_SetWindowTitle(w, title.c_str());
    }

    void present(SurfaceId surface, cairo_surface_t* back_buffer, const Rect& dirty) override {
        SDL_Window* w = window(surface);
        if (!w || !back_buffer) return;
        SDL_Surface* target = SDL_GetWindowSurface(w);
        if (!target) return;
        int width = cairo_image_surface_get_width(back_buffer);
        int height = cairo_image_surface_get_height(back_buffer);
        // Cairo's ARGB32 is SDL's ARGB8888 on this byte order; the window
        // is opaque, so the pixels are copied, not blended.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(back_buffer), width,
                                                                 height, 32, cairo_image_surface_get_stride(back_buffer),
                                                                 SDL_PIXELFORMAT_ARGB8888);
        if (!source) return;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        Rect part = intersect(dirty, {0, 0, std::min(width, target->w), std::min(height, target->h)});
        SDL_Rect r{part.x, part.y, part.width, part.height};
        SDL_Rect to = r;
        if (!part.empty()) {
            SDL_BlitSurface(source, &r, target, &to);
            SDL_UpdateWindowSurfaceRects(w, &r, 1);
        }
        SDL_FreeSurface(source);
    }

    bool next_event(RawEvent& event) override {
        if (take_pending(event)) return true;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (convert(e, event)) return true;
            if (take_pending(event)) return true;
        }
        return false;
    }

    bool wait(int64_t timeout_ms) override {
        if (!has_wait_breaker()) {
            int limit = timeout_ms < 0 ? -1 : int(std::min<int64_t>(timeout_ms, 1 << 30));
            SDL_WaitEventTimeout(nullptr, limit);
            return true;
        }
        // A signal does not end SDL's wait, and its handler may not push an
        // event: the breaker's word is read between slices instead.
        constexpr int64_t slice_ms = 50;
        for (int64_t left = timeout_ms; !wait_broken();) {
            int64_t slice = left < 0 ? slice_ms : std::min(left, slice_ms);
            if (SDL_WaitEventTimeout(nullptr, int(slice))) break;
            if (left >= 0 && (left -= slice) <= 0) break;
        }
        return true;
    }

    void wake() override {
        SDL_Event e{};
        e.type = wake_event_;
        SDL_PushEvent(&e);
    }

    uint64_t now_ms() override { return SDL_GetTicks64(); }

    void set_cursor(Cursor cursor) override {
        if (cursor == Cursor::hidden) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_ShowCursor(SDL_ENABLE);
        SDL_SystemCursor kind = SDL_SYSTEM_CURSOR_ARROW;
        switch (cursor) {
        case Cursor::ibeam: kind = SDL_SYSTEM_CURSOR_IBEAM; break;
        case Cursor::wait: kind = SDL_SYSTEM_CURSOR_WAIT; break;
        case Cursor::crosshair: kind = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
        case Cursor::hand: kind = SDL_SYSTEM_CURSOR_HAND; break;
        case Cursor::size_horizontal: kind = SDL_SYSTEM_CURSOR_SIZEWE; break;
        case Cursor::size_vertical: kind = SDL_SYSTEM_CURSOR_SIZENS; break;
        case Cursor::size_all: kind = SDL_SYSTEM_CURSOR_SIZEALL; break;
        case Cursor::no: kind = SDL_SYSTEM_CURSOR_NO; break;
        default: break;
        }
        SDL_Cursor*& made = cursors_[int(kind)];
        if (!made) made = SDL_CreateSystemCursor(kind);
        if (made) SDL_SetCursor(made);
    }

    // One scale for every monitor: X gives the user's choice once, for
    // the whole screen.
    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
            SDL_Rect r;
            if (SDL_GetDisplayBounds(i, &r) != 0) continue;
            const char* name = SDL_GetDisplayName(i);
            std::string key = std::string(name ? name : "") + "@" + std::to_string(r.x) + "," + std::to_string(r.y);
            out.push_back(Monitor{{r.x, r.y, r.w, r.h}, scale_, monitor_ids_.id_for(key)});
        }
        return out;
    }


    clip::Clipboard& clipboard() override { return clip::display_clipboard(); }

    bool primary_selection(std::string& text) override {
        if (!SDL_HasPrimarySelectionText()) return false;
        char* got = SDL_GetPrimarySelectionText();
        if (!got) return false;
        text = got;
        SDL_free(got);
        return !text.empty();
    }

    // The root window's image: the desktop and every program's windows as
    // the X server has them.
    bool read_screen(const Rect& area, cairo_surface_t* into) override {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        Window root = DefaultRootWindow(d);
        XWindowAttributes attributes;
        bool read = false;
        // Only the part on the root window is asked for: anything past it
        // is an error the server answers instead of pixels.
        if (XGetWindowAttributes(d, root, &attributes)) {
            int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
            int x1 = std::min(area.x + area.width, attributes.width);
            int y1 = std::min(area.y + area.height, attributes.height);
            XImage* image = x1 > x0 && y1 > y0
                                ? XGetImage(d, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap)
                                : nullptr;
            if (image) {
                copy_x_image(image, into, x0 - area.x, y0 - area.y);
                XDestroyImage(image);
                read = true;
            }
        }
        XCloseDisplay(d);
        return read;
    }

    void set_surface_state(SurfaceId surface, SurfaceState state) override {
        SDL_Window* w = window(surface);
        if (!w) return;
        switch (state) {
        case SurfaceState::minimised: SDL_MinimizeWindow(w); break;
        case SurfaceState::maximised: SDL_MaximizeWindow(w); break;
        case SurfaceState::restored: SDL_RestoreWindow(w); break;
        }
    }

    void raise_surface(SurfaceId surface) override {
        if (SDL_Window* w = window(surface)) SDL_RaiseWindow(w);
    }

    Point pointer_position() override {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return {x, y};
    }

    // ---- Input methods and colour cursors ----

    // SDL keeps one rectangle, for whichever window has the keyboard.
    void set_text_input_rect(SurfaceId surface, const Rect& area) override {
        if (!window(surface)) return;
        SDL_Rect r{area.x, area.y, std::max(area.width, 0), std::max(area.height, 0)};
        SDL_SetTextInputRect(&r);
    }

    uint32_t create_color_cursor(int32_t width, int32_t height, const uint32_t* pixels, Point hot_spot) override {
        if (!color_cursor_fits(width, height, pixels, hot_spot)) return 0;
        // SDL copies the pixels; its ARGB8888 is straight alpha.
        SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                                width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!image) return 0;
        SDL_Cursor* made = SDL_CreateColorCursor(image, hot_spot.x, hot_spot.y);
        SDL_FreeSurface(image);
        if (!made) return 0;
        uint32_t id = next_color_cursor_++;
        color_cursors_[id] = made;
        return id;
    }

    void set_color_cursor(uint32_t cursor) override {
        auto it = color_cursors_.find(cursor);
        if (it == color_cursors_.end()) return;
        SDL_ShowCursor(SDL_ENABLE);
        SDL_SetCursor(it->second);
    }

    // SDL puts its default cursor back when the one shown is freed.
    void destroy_color_cursor(uint32_t cursor) override {
        auto it = color_cursors_.find(cursor);
        if (it == color_cursors_.end()) return;
        SDL_FreeCursor(it->second);
        color_cursors_.erase(it);
    }

public:
    // The X connection's reading of key presses and mapping changes, as
    // each event comes off the wire: before SDL, its input method and the
    // keymap Xlib keeps see it, and in the order the server sent them.
    void mapping_changed_on_wire(const XMappingEvent& e) {
        if (e.serial < counted_from_serial_ || e.request != MappingKeyboard) return;
        uint64_t change = keymap_watch_->told(uint8_t(e.first_keycode), uint8_t(e.count));
        for (int k = e.first_keycode; k < e.first_keycode + e.count && k < 256; k++) last_change_[k] = change + 1;
    }

    // A spare key bound for a moment to a character the layout lacks
    // (xdotool types so) types what it was bound to when pressed. By the
    // time SDL reads it, it is often bound to nothing or to the next
    // character: such a press becomes a message of ours carrying its text.
    void key_pressed_on_wire(XEvent& event) {
        const XKeyEvent& e = event.xkey;
        if (e.keycode == 0 || e.keycode > 255 || !keymap_watch_->spare_key(uint8_t(e.keycode))) return;
        uint64_t changed = last_change_[e.keycode];
        if (!changed) return;
        uint64_t number = next_spare_press_++;
        spare_presses_[number] = {e.window, e.state, uint8_t(e.keycode), changed};
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.serial = e.serial;
        message.send_event = False;
        message.display = e.display;
        message.window = None;
        message.message_type = key_text_atom_;
        message.format = 32;
        message.data.l[0] = long(number);
        event.xclient = message;
    }

private:
    void watch_keymap(Display* display);

    // The mapping is read here, not off the wire: the watch may be a
    // little behind, and Xlib holds the connection while it converts.
    void typed_on_spare_key(const XClientMessageEvent& message) {
        auto it = spare_presses_.find(uint64_t(message.data.l[0]));
        if (it == spare_presses_.end()) return;
        SparePress press = it->second;
        spare_presses_.erase(it);
        auto window = x_windows_.find(press.window);
        std::vector<uint32_t> symbols;
        if (window == x_windows_.end() ||
            !keymap_watch_->symbols_after(press.changed - 1, press.keycode, symbols))
            return;
        std::string text = text_of_key_symbols(symbols, press.state);
        if (!text.empty()) committed(window->second, text.c_str());
    }

    bool take_pending(RawEvent& event) {
        if (pending_.empty()) return false;
        event = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }

    // SDL reports only the text being composed: a composition starts with
    // its first text and ends when the text empties or is committed.
    void composing(SurfaceId surface, const char* text, int32_t caret) {
        RawEvent e;
        e.surface = surface;
        e.time = SDL_GetTicks64();
        if (!*text) {
            end_composition(surface);
            return;
        }
        if (!composing_) {
            e.kind = RawEvent::Kind::composition_start;
            pending_.push_back(e);
            composing_ = true;
        }
        e.kind = RawEvent::Kind::composition;
        e.text = text;
        e.caret = std::max(caret, 0);
        pending_.push_back(e);
    }

    void end_composition(SurfaceId surface) {
        if (!composing_) return;
        composing_ = false;
        RawEvent e;
        e.kind = RawEvent::Kind::composition_end;
        e.surface = surface;
        e.time = SDL_GetTicks64();
        pending_.push_back(e);
    }

    // Committed text, a `text` event for each of its characters.
    void committed(SurfaceId surface, const char* text) {
        end_composition(surface);
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (*p) {
            RawEvent e;
            e.kind = RawEvent::Kind::text;
            e.surface = surface;
            e.time = SDL_GetTicks64();
            e.character = next_code_point(p);
            if (e.character) pending_.push_back(e);
        }
    }

    // Top-levels not shown yet, placed by their client area's corner.
    std::set<SurfaceId> unmapped_;
    // Top-levels shown whose frame the window manager has not told yet.
    std::set<SurfaceId> unframed_;

    SDL_Window* window(SurfaceId surface) {
        auto it = windows_.find(surface);
        return it == windows_.end() ? nullptr : it->second;
    }

    bool convert(const SDL_Event& e, RawEvent& out) {
        using K = RawEvent::Kind;
        out = RawEvent{};
        out.time = SDL_GetTicks64();
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // A modifier the user still holds as a window gets the focus
            // (Alt after an Alt+F4 that closed another window) is told by
            // SDL as a press of its own, with no key press from X behind
            // it: that is no press made in this window, and its release
            // must not read as a lone Alt tap here.
            bool pressed_here = x_key_pressed_;
            x_key_pressed_ = false;
            if (e.type == SDL_KEYDOWN && !pressed_here && focus_arrived_ && modifier_key(e.key.keysym.sym))
                return false;
            out.kind = e.type == SDL_KEYDOWN ? K::key_down : K::key_up;
            out.surface = e.key.windowID;
            out.key = key_from_sdl(e.key.keysym.sym);
            out.modifiers = modifiers_from_sdl(e.key.keysym.mod);
            // The text a key types follows it as an event of its own: one
            // character joins its key, anything longer stays text.
            SDL_Event next;
            bool single = false;
            // A key pressed with the left Alt (not AltGr, not with Ctrl) is
            // a system key: X11 has it type its letter, the windows here
            // expect none, so Alt+O opens the settings without an "o".
            uint16_t mod = e.key.keysym.mod;
            bool system_key = (mod & KMOD_LALT) && !(mod & (KMOD_CTRL | KMOD_RALT | KMOD_MODE));
            // With Ctrl a key of a layout that is not Latin is its
            // shortcut's Latin key, and the letter X11 has it type with
            // Ctrl goes: Ctrl+V pastes on a Russian layout too.
            bool shortcut = false;
            if (system_key || ((mod & KMOD_CTRL) && !(mod & (KMOD_RALT | KMOD_MODE)))) {
                uint32_t latin = shortcut_key(out.key, e.key.keysym.scancode);
                shortcut = latin != out.key;
                out.key = latin;
            }
            if (unnamed_key(e.key.keysym.sym) &&
                !(e.type == SDL_KEYDOWN && SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                  next.type == SDL_TEXTINPUT))
                return false;
            // Only the event right behind it: a later key's text is that key's.
            if (e.type == SDL_KEYDOWN && SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                next.type == SDL_TEXTINPUT) {
                uint32_t c = single_code_point(next.text.text, single);
                if (system_key || shortcut) {
                    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
                    single = false;
                } else if (single) {
                    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
                    out.character = c;
                }
            }
            if (e.type == SDL_KEYDOWN && !out.character && !single) out.character = control_character(out.key, out.modifiers);
            return true;
        }
        case SDL_TEXTINPUT:
            committed(e.text.windowID, e.text.text);
            return false;
        case SDL_TEXTEDITING:
            composing(e.edit.windowID, e.edit.text, e.edit.start);
            return false;
#if SDL_VERSION_ATLEAST(2, 0, 22)
        case SDL_TEXTEDITING_EXT:
            composing(e.editExt.windowID, e.editExt.text ? e.editExt.text : "", e.editExt.start);
            SDL_free(e.editExt.text);
            return false;
#endif
        case SDL_MOUSEMOTION:
            out.kind = K::mouse_move;
            out.surface = e.motion.windowID;
            out.position = {e.motion.x, e.motion.y};
            out.modifiers = modifiers_from_sdl(SDL_GetModState());
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out.kind = e.type == SDL_MOUSEBUTTONDOWN ? K::button_down : K::button_up;
            out.surface = e.button.windowID;
            out.position = {e.button.x, e.button.y};
            out.button = button_from_sdl(e.button.button);
            out.modifiers = modifiers_from_sdl(SDL_GetModState());
            return true;
        case SDL_MOUSEWHEEL: {
            out.kind = K::wheel;
            out.surface = e.wheel.windowID;
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            out.position = {x, y};
            // In 1/120 notches: a smooth wheel or touchpad moves by less
            // than one.
#if SDL_VERSION_ATLEAST(2, 0, 18)
            float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
#else
            float dx = float(e.wheel.x), dy = float(e.wheel.y);
#endif
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            out.horizontal = dy == 0 && dx != 0;
            out.delta = int32_t(std::lround((out.horizontal ? dx : dy) * 120.0f));
            out.modifiers = modifiers_from_sdl(SDL_GetModState());
            return out.delta != 0;
        }
        case SDL_WINDOWEVENT:
            out.surface = e.window.windowID;
            keep_title_bar_on_screen(out.surface);
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: out.kind = K::close; return true;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                focus_arrived_ = true;
                out.kind = K::focus_in;
                return true;
            case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = K::focus_out; return true;
            case SDL_WINDOWEVENT_LEAVE: out.kind = K::mouse_left; return true;
            case SDL_WINDOWEVENT_EXPOSED: out.kind = K::exposed; return true;
            case SDL_WINDOWEVENT_MOVED:
                out.kind = K::moved;
                out.position = {e.window.data1, e.window.data2};
                return true;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                out.kind = K::resized;
                out.position = {e.window.data1, e.window.data2};
                return true;
            case SDL_WINDOWEVENT_MINIMIZED: out.kind = K::minimised; return true;
            case SDL_WINDOWEVENT_MAXIMIZED: out.kind = K::maximised; return true;
            case SDL_WINDOWEVENT_RESTORED: out.kind = K::restored; return true;
            default: return false;
            }
        case SDL_DISPLAYEVENT:
            scale_ = read_x_resource_scale();
            out.kind = K::display_changed;
            return true;
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* m = e.syswm.msg;
            if (m && m->subsystem == SDL_SYSWM_X11 && m->msg.x11.event.type == ClientMessage &&
                m->msg.x11.event.xclient.message_type == key_text_atom_) {
                typed_on_spare_key(m->msg.x11.event.xclient);
                return false;
            }
            if (m && m->subsystem == SDL_SYSWM_X11 && m->msg.x11.event.type == KeyPress)
                x_key_pressed_ = true, focus_arrived_ = false;
            if (!m || m->subsystem != SDL_SYSWM_X11 || m->msg.x11.event.type != DestroyNotify) return false;
            // Ours go from this map before they are destroyed.
            auto it = x_windows_.find(m->msg.x11.event.xdestroywindow.window);
            if (it == x_windows_.end()) return false;
            out.kind = K::gone;
            out.surface = it->second;
            gone_[it->second] = it->first;
            x_windows_.erase(it);
            return true;
        }
        default: return false;
        }
    }

    std::map<SurfaceId, SDL_Window*> windows_;
    std::map<Window, SurfaceId> x_windows_;  // the X window of each surface
    std::map<SurfaceId, Window> gone_;         // surfaces whose X window another program destroyed
    std::map<int, SDL_Cursor*> cursors_;
    uint32_t wake_event_ = 0;
    double scale_ = 1.0;
    MonitorIds monitor_ids_;

    // An X key press came just now (SDL's key event for it follows), and
    // whether the focus came since the last one.
    bool x_key_pressed_ = false;
    bool focus_arrived_ = false;

    // A spare key's press read off the wire, until SDL passes it on.
    struct SparePress {
        Window window;
        unsigned state;
        uint8_t keycode;
        uint64_t changed;
    };
    std::unique_ptr<KeymapWatch> keymap_watch_;
    bool keymap_watch_tried_ = false;
    unsigned long counted_from_serial_ = 0;  // changes told before the watch started are not counted
    // The last change of each key's mapping, numbered from 1; 0 for none
    // since the watch started.
    uint64_t last_change_[256] = {};
    Atom key_text_atom_ = None;
    std::map<uint64_t, SparePress> spare_presses_;  // read off the wire, not yet dispatched by SDL
    uint64_t next_spare_press_ = 0;

    // Raw events one SDL event made beyond the first (composition, text).
    std::deque<RawEvent> pending_;
    bool composing_ = false;
    std::map<uint32_t, SDL_Cursor*> color_cursors_;
    uint32_t next_color_cursor_ = 1;
};

// Xlib's converters of the events the driver reads off the wire.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
WireToEvent core_key_press = nullptr, core_mapping = nullptr;

Bool key_press_off_wire(Display* d, XEvent* re, xEvent* ev) {
    if (!core_key_press(d, re, ev)) return False;
    if (wire_reader) wire_reader->key_pressed_on_wire(*re);
    return True;
}

// Xlib, a client of the keyboard extension, is told a change made through
// the core protocol both ways, one made through the extension only the
// extension's way; the core ones are the watch's to match (it is told each
// change the core way).
Bool mapping_off_wire(Display* d, XEvent* re, xEvent* ev) {
    if (!core_mapping(d, re, ev)) return False;
    if (wire_reader && re->type == MappingNotify) wire_reader->mapping_changed_on_wire(re->xmapping);
    return True;
}

// The watch starts with the first window, the first moment SDL's
// connection is at hand. Changes the server told before it are counted
// by neither side.
void SdlDriver::watch_keymap(Display* display) {
    keymap_watch_tried_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (wire_reader || !driver || std::strcmp(driver, "x11") != 0) return;
    keymap_watch_ = KeymapWatch::start();
    if (!keymap_watch_) return;
    key_text_atom_ = XInternAtom(display, "_VUM_SPARE_KEY_TEXT", False);
    counted_from_serial_ = NextRequest(display);
    XSync(display, False);
    wire_reader = this;
    core_key_press = XESetWireToEvent(display, KeyPress, key_press_off_wire);
    core_mapping = XESetWireToEvent(display, MappingNotify, mapping_off_wire);
}

}  // namespace

uint32_t key_from_sdl(int32_t k) {
    if (k >= 'a' && k <= 'z') return uint32_t(k - 'a' + 'A');
    if (k >= '0' && k <= '9') return uint32_t(k);
    switch (k) {
    case SDLK_BACKSPACE: return key::backspace;
    case SDLK_TAB: return key::tab;
    case SDLK_RETURN: return key::enter;
    case SDLK_ESCAPE: return key::escape;
    case SDLK_SPACE: return key::space;
    case SDLK_LEFT: return key::left;
    case SDLK_UP: return key::up;
    case SDLK_RIGHT: return key::right;
    case SDLK_DOWN: return key::down;
    case SDLK_PAGEUP: return key::page_up;
    case SDLK_PAGEDOWN: return key::page_down;
    case SDLK_HOME: return key::home;
    case SDLK_END: return key::end;
    case SDLK_INSERT: return key::insert;
    case SDLK_DELETE: return key::delete_key;
    case SDLK_LSHIFT: return key::left_shift;
    case SDLK_RSHIFT: return key::right_shift;
    case SDLK_LCTRL: return key::left_control;
    case SDLK_RCTRL: return key::right_control;
    case SDLK_LALT: return key::left_alt;
    case SDLK_RALT: return key::right_alt;
    case SDLK_LGUI: return key::left_super;
    case SDLK_RGUI: return key::right_super;
    case SDLK_CAPSLOCK: return key::caps_lock;
    case SDLK_NUMLOCKCLEAR: return key::num_lock;
    case SDLK_SCROLLLOCK: return key::scroll_lock;
    case SDLK_PAUSE: return key::pause;
    case SDLK_APPLICATION: return key::menu;
    case SDLK_KP_MULTIPLY: return key::keypad_multiply;
    case SDLK_KP_PLUS: return key::keypad_add;
    case SDLK_KP_MINUS: return key::keypad_subtract;
    case SDLK_KP_PERIOD: return key::keypad_decimal;
    case SDLK_KP_DIVIDE: return key::keypad_divide;
    case SDLK_KP_ENTER: return key::keypad_enter;
    default: break;
    }
    if (k >= SDLK_F1 && k <= SDLK_F12) return key::f1 + uint32_t(k - SDLK_F1);
    if (k >= SDLK_F13 && k <= SDLK_F24) return key::f1 + 12 + uint32_t(k - SDLK_F13);
    if (k == SDLK_KP_0) return key::keypad_0;
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return key::keypad_0 + 1 + uint32_t(k - SDLK_KP_1);
    if (k > 32 && k < 127) return key::punctuation + uint32_t(k);
    // A layout's own keys (a German ü, every letter of a Russian one) are
    // named by the character they type.
    if (k >= 0x80 && k <= 0x10FFFF) return key::layout_character + uint32_t(k);
    return key::other;
}

uint32_t shortcut_key(uint32_t key, int32_t scancode) {
    if (key < key::layout_character || key > key::layout_character + 0x10FFFF) return key;
    // Latin letters beyond ASCII (Latin-1 and the Latin Extended blocks, a
    // German ü, a Czech ř) are the layout's own shortcuts already.
    uint32_t c = key - key::layout_character;
    if (c < 0x250 || (c >= 0x1E00 && c < 0x1F00)) return key;
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return uint32_t('A' + (scancode - SDL_SCANCODE_A));
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return uint32_t('1' + (scancode - SDL_SCANCODE_1));
    if (scancode == SDL_SCANCODE_0) return '0';
    switch (scancode) {
    case SDL_SCANCODE_MINUS: return key::punctuation + '-';
    case SDL_SCANCODE_EQUALS: return key::punctuation + '=';
    case SDL_SCANCODE_LEFTBRACKET: return key::punctuation + '[';
    case SDL_SCANCODE_RIGHTBRACKET: return key::punctuation + ']';
    case SDL_SCANCODE_BACKSLASH: return key::punctuation + '\\';
    case SDL_SCANCODE_SEMICOLON: return key::punctuation + ';';
    case SDL_SCANCODE_APOSTROPHE: return key::punctuation + '\'';
    case SDL_SCANCODE_GRAVE: return key::punctuation + '`';
    case SDL_SCANCODE_COMMA: return key::punctuation + ',';
    case SDL_SCANCODE_PERIOD: return key::punctuation + '.';
    case SDL_SCANCODE_SLASH: return key::punctuation + '/';
    default: return key;
    }
}

bool unnamed_key(int32_t sdl_key) { return sdl_key == SDLK_UNKNOWN || sdl_key == SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_UNKNOWN); }

double scale_from_x_resources(const char* resources) {
    if (!resources) return 1.0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return 1.0;
    char* type = nullptr;
    XrmValue value{};
    double scale = 1.0;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        char* end = nullptr;
        double dpi = std::strtod(value.addr, &end);
        if (end != value.addr && dpi > 0 && dpi < 10000) scale = dpi / 96.0;
    }
    XrmDestroyDatabase(db);
    return scale;
}

std::unique_ptr<DisplayDriver> make_sdl_driver() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A click on a window that is not active both activates it and reaches
    // what lies under the pointer, as on every desktop: SDL would spend it
    // on the activation alone.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // X11's own framebuffer: an accelerated one would make SDL recreate the
    // X window at the first present, dropping the owner (transient-for)
    // set on the one it replaces, and load Mesa's software GL (its JIT and
    // threads, and memory lost when SDL unloads it). A window's pixels are
    // copies of its back buffer, which X11's shared-memory image takes as
    // they are.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#ifdef SDL_HINT_IME_SUPPORT_EXTENDED_TEXT
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");  // compositions longer than 32 bytes
#endif
    // Before SDL starts: SDL hands the errors it does not expect to the
    // handler it found, and SDL itself sends events to windows that may
    // just have gone (its wake-up of a loop waiting on a window closed
    // meanwhile).
    keep_x_errors_harmless();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "vum: cannot open display %s: %s; running without one\n", shown_display().c_str(),
                     sdl_reason().c_str());
        return nullptr;
    }
    end_on_lost_connection();
    return std::make_unique<SdlDriver>();
}

}  // namespace vum::win
