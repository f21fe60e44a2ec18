/*
 * Builds native menus from a face's `menu` block and turns a chosen item into a menu event. build
 * numbers entries in order: a string is an item, optionally followed by a block (its submenu) or a
 * word (its data), and the word `---` is a separator. A window face's block that does not start
 * with `popup` becomes its top-level window's menu bar, rebuilt on each update_menu_bar call. Any
 * other menu block is shown by show_context_menu. menu_selected records the last highlighted item
 * in the shared MenuState. menu_command reads that item's word back, lets the context menu go, and
 * sends the event to the context menu's window or to the given one.
 */
#include "view/windows/widgets/menus.h"

#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/symbols.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/event.h"
#include "view/windows/face-access.h"

namespace vum::view::gui {

// What the menus last reported selected, and the context menu being
// tracked with the window whose face it belongs to.
struct MenuState {
    // last_item -1 with last_menu no_menu means no item is recorded; menu_command looks the item
    // up from this pair.
    int32_t last_item = -1;
    win::MenuId last_menu = win::no_menu;
    // The context menu is destroyed by menu_command, by a track that ends without a choice, or by
    // the next context menu.
    win::MenuId context_menu = win::no_menu;
    win::WindowId context_target = win::no_window;
};

namespace {

MenuState& menu_state() { return part_of(backend_state().menus); }


struct Names {
    int32_t separator, popup, window;
};

// Looked up before any value is read: making a symbol may allocate.
Names names() {
    return {symbols::resolve(symbols::make("---")), symbols::resolve(symbols::make("popup")),
            symbols::resolve(symbols::make("window"))};
}

bool is_word(const Cell* v, int32_t symbol) {
    return v && cell::type(v) == type_word && symbols::resolve(cell::word_symbol(v)) == symbol;
}

// The blocks being built, outermost first: one met again is a cycle.
void build(const Cell* block, win::MenuId menu, const Names& n, std::vector<uint32_t>& chain) {
    uint32_t node = cell::series_node(block);
    // A block that is already open is skipped, so a block that contains itself cannot recurse
    // forever.
    for (uint32_t open : chain)
        if (open == node) return;
    // Past max_menu_depth open blocks, the submenu is left empty.
    if (int32_t(chain.size()) >= max_menu_depth) return;
    chain.push_back(node);
    int32_t end = block_actions::buffer_length(node);
    int32_t position = 0;
    for (int32_t i = cell::series_index(block); i < end; i++) {
        const Cell* v = block_actions::cell_at(node, i);
        if (is_word(v, n.separator)) {
            // Separators take an id too, so ids follow positions in the menu: in ["Open" open ---
            // "Quit" quit], Open is 0, the separator 1 and Quit 2.
            win::menus::insert(menu, -1, win::menus::Item{.id = position++, .separator = true});
            continue;
        }
        // Values that are neither a separator nor a string are skipped.
        if (cell::type(v) != type_string) continue;
        win::menus::Item item{.text = string::to_utf8(v), .id = position};
        const Cell* next = i + 1 < end ? block_actions::cell_at(node, i + 1) : nullptr;
        if (next && cell::type(next) == type_block) {
            Cell sub = *next;
            item.submenu = win::menus::create_popup();
            build(&sub, item.submenu, n, chain);
            i++;
        } else if (next && cell::type(next) == type_word && !is_word(next, n.separator)) {
            // The whole symbol id: an item's word is compared whole.
            item.data = cell::word_symbol(next);
            i++;
        }
        // The id advances only when the insert succeeds. A failed item's submenu is destroyed
        // here, since nothing else holds it.
        if (win::menus::insert(menu, -1, item)) position++;
        else if (item.submenu) win::menus::destroy(item.submenu);
    }
    chain.pop_back();
}

bool menu_bar_of(const Cell* facet, bool window_face, const Names& n) {
    if (!window_face || !facet || cell::type(facet) != type_block) return false;
    uint32_t node = cell::series_node(facet);
    int32_t at = cell::series_index(facet);
    // An empty block is not a bar.
    if (at >= block_actions::buffer_length(node)) return false;
    // Only a leading `popup` word keeps a window face's block off the menu bar.
    return !is_word(block_actions::cell_at(node, at), n.popup);
}

bool window_face(const Cell* face, const Names& n) {
    int32_t s = facet_symbol(face, facet::type);
    // facet_symbol gives a negative value when `type` holds no word, which never matches.
    return s >= 0 && symbols::resolve(s) == n.window;
}

}  // namespace

void update_menu_bar(win::WindowId window, const Cell* face) {
    // Only top-level windows get a bar.
    if (!win::is_window(window) || win::parent_of(window) != win::no_window) return;
    Names n = names();
    win::MenuId old = win::menus::bar_of(window);
    const Cell* facet = facet_of(face, facet::menu);
    if (menu_bar_of(facet, window_face(face, n), n)) {
        win::MenuId bar = win::menus::create_bar();
        Cell block = *facet;
        std::vector<uint32_t> chain;
        build(&block, bar, n, chain);
        // The new bar is set before the old one is destroyed below.
        win::menus::set_bar(window, bar);
    } else {
        win::menus::set_bar(window, win::no_menu);
    }
    MenuState& state = menu_state();
    // The recorded selection is forgotten when an old bar goes, since last_menu may name one of
    // that bar's menus.
    if (old != win::no_menu && state.last_menu != win::no_menu) state.last_item = -1, state.last_menu = win::no_menu;
    win::menus::destroy(old);
}

bool show_context_menu(win::WindowId window, win::Point screen) {
    MenuState& state = menu_state();
    // The selection is cleared first, even when no menu ends up shown.
    state.last_item = -1;
    state.last_menu = win::no_menu;
    gc::Local face(Cell{});
    if (!face_of(window, &face)) return false;
    Names n = names();
    const Cell* facet = facet_of(&face, facet::menu);
    if (!facet || cell::type(facet) != type_block || menu_bar_of(facet, window_face(&face, n), n)) return false;
    // No second menu opens while one is being tracked.
    if (win::menus::tracking()) return false;
    // A child window's menu is owned by its parent.
    win::WindowId owner = win::parent_of(window) != win::no_window ? win::parent_of(window) : window;
    // A context menu left from before is let go: one is open at a time.
    if (state.context_menu != win::no_menu) win::menus::destroy(state.context_menu);
    state.context_target = window;
    state.context_menu = win::menus::create_popup();
    Cell block = *facet;
    std::vector<uint32_t> chain;
    build(&block, state.context_menu, n, chain);
    win::MenuId shown = state.context_menu;
    int32_t chosen = win::menus::track_popup(shown, screen, owner);
    // Without a choice no command comes to let it go: it goes now.
    if (chosen < 0 && state.context_menu == shown) {
        win::menus::destroy(shown);
        state.context_menu = win::no_menu;
        state.context_target = win::no_window;
    }
    return true;
}

void menu_selected(const win::Message& m) {
    // A close notice is ignored so the last item survives until the command arrives.
    if (m.a == win::menus::menu_closed) return;
    menu_state().last_item = int32_t(int64_t(m.a));
    menu_state().last_menu = win::MenuId(m.b);
}

void menu_command(win::WindowId window, const win::Message& m) {
    MenuState& state = menu_state();
    int32_t symbol = -1;
    win::menus::Item item;
    // A missing item, or data outside 0..INT32_MAX, leaves symbol at -1.
    if (win::menus::item(state.last_menu, state.last_item, &item) && item.data >= 0 && item.data <= INT32_MAX)
        symbol = int32_t(item.data);
    win::WindowId target =
        state.context_target != win::no_window && win::is_window(state.context_target) ? state.context_target : window;
    // The message being handled is copied when there is one, and only its window is replaced.
    win::Message e = current_message() ? *current_message() : m;
    e.window = target;
    if (state.context_menu != win::no_menu) {
        win::menus::destroy(state.context_menu);
        state.context_menu = win::no_menu;
    }
    state.context_target = win::no_window;
    make_menu_event(e, symbol);
}

}  // namespace vum::view::gui
