#include "view/windows/widgets/face-cleanup.h"

#include <strings.h>

#include <vector>

#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/symbols.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/drawing/render-target.h"
#include "view/windows/face-access.h"
#include "view/windows/text/fonts.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/window-extra.h"

namespace vum::view::gui {

namespace {

// A font or para object keeps the faces that use it in its `parent`
// block; the face is taken out of it. A font that no face uses any more
// lets its native font go. The block is searched from its head: linking
// leaves the field at the block's tail.
void unlink_from(const Cell* face, int32_t position) {
    const Cell* shared = facet_of(face, position);
    if (!shared || cell::type(shared) != type_object) return;
    Cell parent_word = word::load("parent");
    const Cell* users = object_type::select_word(shared, &parent_word);
    if (!users || cell::type(users) != type_block) return;
    uint32_t node = cell::series_node(users);
    int32_t n = block_actions::buffer_length(node);
    for (int32_t i = 0; i < n; i++) {
        const Cell* u = block_actions::cell_at(node, i);
        if (cell::type(u) == type_object && cell::context_node(u) == cell::context_node(face)) {
            block_actions::close_gap(node, i, 1);
            if (position == facet::font && block_actions::buffer_length(node) == 0) free_font(shared);
            return;
        }
    }
}

// Panes nest as deep as a program builds them and may even loop: the walk
// keeps its own list of faces to free (held for the collector) and goes no
// further than this many.
constexpr int32_t max_faces = 100000;

// Whether the face's state names a window, one that is gone included.
bool names_window(const Cell* face) {
    const Cell* state = facet_of(face, facet::state);
    if (!state || cell::type(state) != type_block || block_actions::length_from_head(state) < 1) return false;
    const Cell* first = block_actions::cell_at(cell::series_node(state), cell::series_index(state));
    return cell::type(first) == type_handle && cell::handle_kind(first) == handle::kind_window;
}

}  // namespace

void window_destroyed(win::WindowId window) {
    render::release_window_target(window);
    WindowExtra* e = extra_of(window);
    if (e && e->owns_caret) {
        if (win::caret_window() == window) win::destroy_caret();
        e->owns_caret = false;
    }
}

void free_faces(const Cell* top, bool close) {
    win::WindowId top_window = face_handle(top);
    // Faces whose windows went from under them (the top's among them) are
    // freed all the same.
    bool top_gone = top_window == win::no_window;
    if (top_gone && !names_window(top)) return;
    // A window never shown (its making refused) runs no loop and is in no
    // call of its own: it goes at once rather than at a close to come.
    const WindowExtra* top_extra = top_gone ? nullptr : extra_of(top_window);
    bool never_shown = top_extra && top_extra->hidden_until_shown && !win::is_visible(top_window);
    // The faces still to free, on a block the collector sees.
    gc::Local pending(Cell{});
    block_actions::make_at(&pending, 8);
    block_actions::append_copy(&pending, top);
    // A panel's own window goes last, its children's faces freed first
    // (destroying it takes the windows inside with it).
    std::vector<win::WindowId> panels;
    int32_t done = 0;
    while (block_actions::length_from_head(&pending) > 0 && done++ < max_faces) {
        gc::Local face(*block_actions::cell_at(cell::series_node(&pending),
                                               block_actions::length_from_head(&pending) - 1));
        block_actions::remove_last(&pending);
        win::WindowId window = face_handle(&face);
        if (window == win::no_window && !(top_gone && names_window(&face))) continue;
        bool is_window = face_type_is(&face, "window");
        if (is_window && window != win::no_window) win::show_window(window, false);
        unlink_from(&face, facet::font);
        unlink_from(&face, facet::para);
        if (const Cell* pane = facet_of(&face, facet::pane); pane && cell::type(pane) == type_block) {
            gc::Local children(*pane);
            int32_t n = block_actions::length_from_head(&children);
            for (int32_t i = n - 1; i >= 0; i--) {
                const Cell* child = block_actions::cell_at(cell::series_node(&children),
                                                           int32_t(cell::series_index(&children)) + i);
                if (cell::type(child) == type_object) block_actions::append_copy(&pending, child);
            }
        }
        WindowExtra* extra = window != win::no_window ? extra_of(window) : nullptr;
        if (is_window) {
            Cell none;
            cell::make_none(&none);
            set_facet_quiet(&face, facet::selected, &none);
            if (extra) extra->closes_silently = true;
        }
        if (extra && extra->cursor_image) {
            win::driver().destroy_color_cursor(uint32_t(extra->cursor_image));
            extra->cursor_image = 0;
        }
        // A camera's capture ends with its face, before its window goes.
        if (window != win::no_window) {
            if (face_type_is(&face, "camera")) close_camera(window);
            detach_face(window);
        }
        Cell none;
        cell::make_none(&none);
        set_facet_quiet(&face, facet::state, &none);
        if (face_type_is(&face, "panel") && window != top_window && window != win::no_window) panels.push_back(window);
    }
    for (auto it = panels.rbegin(); it != panels.rend(); ++it)
        if (win::is_window(*it)) win::destroy_window(*it);
    if (close && win::is_window(top_window)) {
        if (never_shown) win::destroy_window(top_window);
        else win::post(top_window, win::msg::close);
    }
}

}  // namespace vum::view::gui
