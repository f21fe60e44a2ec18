// The backend's start-up and the facts it learns: run once, when the first
// routine that needs the backend loads the view module, never at program
// start (which maps no GUI library). It starts the window system, takes
// the DPI of the monitor under the pointer, makes the default GUI font and
// fills the view's metrics and system font.
//
// The backend stands on our own window system, not on an operating system
// whose version decides what it can do: the version it reports is the one
// whose branches fit what that window system offers (10.0, build 0,
// product 1), and the capabilities follow from it.
#pragma once
#include <cstdint>

#include "platform/window-system/window-messages.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace vum::view::gui {

struct BackendFacts {
    int32_t process_id = 0;
    int32_t major = 10;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t product = 1;          // a workstation
    bool is_win10 = false;        // major above 9
    bool is_win11 = false;        // build above 21999
    bool can_compose = false;     // per-window transparency and layering
    bool no_direct2d = false;     // no 2D drawing device: never here
    bool dwm_composition = false; // top-levels are composited
    bool high_contrast = false;
    bool dark_theme = false;      // the window system draws in one light theme
    bool dark_mode = false;       // applied to windows: never, as it is not supported
    uint64_t clock_frequency = 0; // counter ticks a second
};

// What start-up learnt; all defaults until it has run.
const BackendFacts& backend();
bool backend_started();

// The start-up; later calls do nothing. The language reaches it through
// the routine view-backend-init.
void init();
// The backend's end: its window classes unregistered (those with windows
// alive stay) and its state dropped, so that the next init starts afresh.
void end_backend();

// The default GUI font: fonts/system at fonts/size points, made again by
// each call (the previous one freed) and kept for the process. The name and
// size also go into system/view/fonts. Null before start-up.
void make_default_font();
const PangoFontDescription* default_font();
// The point size and family of the default font.
constexpr const char* default_font_family = "Segoe UI";
constexpr int32_t default_font_points = 9;

// The handle-registry kind of font handles (a FontRecord each, fonts.h;
// freed when the handle is collected), registered on first use.
int32_t font_handle_kind();

// Dark mode: supported when the window system has a dark theme to draw
// with and high contrast is off; it has none, so nothing is ever themed
// dark.
bool support_dark_mode();
bool dark_mode_asked();

// The clock text and timers measure with: milliseconds of the window
// system's driver (virtual under the headless one).
uint64_t counter();
// Seconds since a counter() reading.
double elapsed(uint64_t start);

}  // namespace vum::view::gui
