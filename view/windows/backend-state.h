// The GUI backend's state: one object, made when the backend starts (or
// when one of its parts is first used without it, as a test or drawing on
// an image does) and dropped at its end (end_backend), as the window
// system keeps its own. Each part of the backend keeps its fields in a
// struct of its own file, held here and made on the part's first use, so
// no file reaches another's state but through its calls.
#pragma once
#include <cstdint>
#include <memory>

namespace vum::view::gui {

template <typename T>
using Part = std::unique_ptr<T, void (*)(T*)>;

struct BackendStartState;
struct LoopState;
struct MenuState;
struct DialogState;
struct BaseFaceState;
struct DpiState;
struct ScreenState;
struct ProcedureState;
struct MeasureState;
struct LayoutContexts;
struct DrawSymbols;
struct EventState;
struct FontState;
struct ClassState;
struct ExtraTable;
struct FaceTypeCache;
struct ConsoleState;

struct BackendState {
    Part<BackendStartState> start{nullptr, nullptr};  // backend-init.cpp
    Part<LoopState> loop{nullptr, nullptr};            // event-loop.cpp
    Part<MenuState> menus{nullptr, nullptr};           // menus.cpp
    Part<DialogState> dialogs{nullptr, nullptr};       // dialogs.cpp
    Part<BaseFaceState> base_face{nullptr, nullptr};   // base-face.cpp
    Part<DpiState> dpi{nullptr, nullptr};              // dpi.cpp
    Part<ScreenState> screens{nullptr, nullptr};       // screens.cpp
    Part<ProcedureState> procedure{nullptr, nullptr};  // window-proc.cpp
    Part<MeasureState> measure{nullptr, nullptr};      // text-measure.cpp
    Part<LayoutContexts> contexts{nullptr, nullptr};   // font-map.cpp
    Part<DrawSymbols> draw_symbols{nullptr, nullptr};  // draw-interpret.cpp
    Part<EventState> events{nullptr, nullptr};         // event.cpp
    Part<FontState> fonts{nullptr, nullptr};           // fonts.cpp
    Part<ClassState> classes{nullptr, nullptr};        // window-classes.cpp
    Part<ExtraTable> extras{nullptr, nullptr};         // window-extra.cpp
    Part<FaceTypeCache> face_types{nullptr, nullptr};  // widget-create.cpp
    Part<ConsoleState> console{nullptr, nullptr};      // gui-console-hooks.cpp
    // The test seams' few fields (gui-test.cpp, event-routines.cpp).
    struct Seams {
        bool composing = false;            // an input method composes, injected
        bool test_class_registered = false;
        int32_t test_windows_opened = 0;
    } seams;
};

// The state, made if there is none.
BackendState& backend_state();
// Whether there is one (false once end_backend has run, until the next use).
bool has_backend_state();
// Drops the state and everything its parts hold.
void drop_backend_state();

// A part of the state, made on its first use; T is complete where this is
// called (the part's own file). Zeroed before its initializers run: a field
// they leave out (a cache of cells read as "made" once they look like a
// word) would otherwise start as whatever malloc's block last held.
template <typename T>
T& part_of(Part<T>& slot) {
    if (!slot) slot = Part<T>(new T(), [](T* p) { delete p; });
    return *slot;
}

}  // namespace vum::view::gui
