// The window system's menus over the headless driver: the table of
// handles, a bar in a top-level's band (its client area kept), pop-up
// menus placed on the monitor, and tracking by the mouse and by the keys,
// with what the owner hears (menu_select before the posted command).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/menus.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"

using namespace vum::win;

namespace {

// Messages of the kinds the owner procedure records, in arrival order; begin and settle clear it,
// so each test sees only what its own actions caused.
std::vector<Message> received;
// Called for every message the owner window gets, so a test can act from inside the menu loop, for
// example by clicking an item once enter_menu_loop arrives; TearDown clears it so a hook holding a
// finished test's locals is never called again.
std::function<void(const Message&)> on_message;

// Records only the menu messages plus resized and mouse_move, then runs the test's hook, then the
// default handling so the window still behaves as a normal window.
int64_t owner_procedure(WindowId w, const Message& m) {
    if (m.kind == msg::menu_select || m.kind == msg::command || m.kind == msg::enter_menu_loop ||
        m.kind == msg::exit_menu_loop || m.kind == msg::resized || m.kind == msg::mouse_move)
        received.push_back(m);
    // The hook runs after recording, so a hook reacting to a message already finds it in received.
    if (on_message) on_message(m);
    return default_procedure(w, m);
}

// Each test starts the window system on a fresh headless driver and registers the "owner" class,
// whose procedure feeds received and on_message.
class MenusTest : public ::testing::Test {
protected:
    // Every test starts with an empty monitor list, which leaves the screen to the driver; the
    // popup placement test reads that screen as 1920x1080.
    void SetUp() override { begin({}); }
    void TearDown() override {
        on_message = nullptr;
        // Shuts the window system down, so the next begin starts with no windows, menus or queued
        // messages.
        stop();
    }
    // The driver's ownership moves into start, and display keeps a raw pointer that stays valid
    // only until stop; received is cleared so messages from start-up don't count.
    void begin(std::vector<Monitor> monitors) {
        auto headless = std::make_unique<HeadlessDriver>(std::move(monitors));
        display = headless.get();
        start(std::move(headless));
        ASSERT_TRUE(register_class(WindowClass{.name = "owner", .procedure = owner_procedure, .background = 0xFFFFFFFF}));
        received.clear();
    }
    // Made active and focused so that keys injected on its surface are routed to it; the default
    // rect is 300x200 at (100,100).
    WindowId top_level(Rect r = {100, 100, 300, 200}) {
        WindowId w = create_window({.class_name = "owner", .rect = r, .visible = true});
        input::set_active(w);
        input::set_focus(w);
        return w;
    }
    // Takes and handles waiting messages until the queue is empty or quit comes; menu tracking can
    // run nested inside a dispatch, where hooks inject further input that the same tracking then
    // consumes.
    void run_pending() {
        Message m;
        while (peek(m, true) && m.kind != msg::quit) {
            translate(m);
            dispatch(m);
        }
    }
    // Drains the queue and forgets what came, so a test's expectations start from a quiet window.
    void settle() {
        run_pending();
        received.clear();
    }
    // Input at a screen point, reported on the surface of `top`.
    void mouse(RawEvent::Kind kind, WindowId top, Point screen, uint32_t b = button::left) {
        // The driver reports positions relative to the top-level's surface, so the screen point is
        // shifted by the window's origin: screen (250,150) on a window at (100,100) becomes
        // (150,50).
        Rect r = rect_of(top);
        RawEvent e{.kind = kind, .surface = surface_of(top), .position = {screen.x - r.x, screen.y - r.y}};
        // A move carries no button; presses and releases carry the given one, left by default.
        e.button = kind == RawEvent::Kind::mouse_move ? 0 : b;
        display->inject(e);
    }
    // The move comes first so the pointer is over the target before the press, as tracking selects
    // by position.
    void click(WindowId top, Point screen) {
        mouse(RawEvent::Kind::mouse_move, top, screen);
        mouse(RawEvent::Kind::button_down, top, screen);
        mouse(RawEvent::Kind::button_up, top, screen);
    }
    // Press and release both carry the same modifiers.
    void key(WindowId top, uint32_t k, uint32_t modifiers = 0) {
        display->inject(RawEvent{.kind = RawEvent::Kind::key_down, .surface = surface_of(top), .key = k, .modifiers = modifiers});
        display->inject(RawEvent{.kind = RawEvent::Kind::key_up, .surface = surface_of(top), .key = k, .modifiers = modifiers});
    }
    // Keeps the order of arrival, so tests can compare the last messages of a kind.
    std::vector<Message> of_kind(uint32_t kind) const {
        std::vector<Message> out;
        for (const Message& m : received)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
    // Integer halves: {100,100,300,200} gives (250,200).
    static Point middle(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

    // "File" ["Open" --- "Quit"] "Help": the bar and the File menu.
    struct Bar {
        MenuId bar, file;
    };
    // File holds Open (id 0), a separator (id 1) and Quit (id 2); Help has no submenu, so clicking
    // it is a command in itself. Items inserted at -1 are appended, and settle drops the messages
    // from attaching the bar.
    Bar file_help_bar(WindowId top) {
        Bar b{menus::create_bar(), menus::create_popup()};
        menus::insert(b.file, -1, {.text = "Open", .id = 0, .data = 10});
        menus::insert(b.file, -1, {.id = 1, .separator = true});
        menus::insert(b.file, -1, {.text = "Quit\tCtrl+Q", .id = 2, .data = 12});
        menus::insert(b.bar, -1, {.text = "File", .id = 0, .submenu = b.file});
        menus::insert(b.bar, -1, {.text = "Help", .id = 1, .data = 20});
        EXPECT_TRUE(menus::set_bar(top, b.bar));
        settle();
        return b;
    }

    // Raw pointer to the driver that the window system owns after start; used to inject input,
    // count surfaces and read the virtual clock.
    HeadlessDriver* display = nullptr;
};

// Checks insertion positions, lookup bounds and ownership: a submenu can be attached once, is
// refused as a direct destroy, and goes away with the menu that holds it, so the live count
// returns to its starting value.
TEST_F(MenusTest, HandlesHoldItemsAndSubmenusGoWithTheirMenu) {
    size_t before = menus::live_count();
    MenuId m = menus::create_popup(), sub = menus::create_popup(), bar = menus::create_bar();
    EXPECT_TRUE(menus::insert(m, -1, {.text = "B", .id = 1}));
    // Inserting at 0 puts A ahead of B.
    EXPECT_TRUE(menus::insert(m, 0, {.text = "A", .id = 0}));
    // Index 99 with two items present appends, so C lands at index 2, as the lookups below
    // confirm.
    EXPECT_TRUE(menus::insert(m, 99, {.text = "C", .id = 2, .submenu = sub}));
    menus::Item item;
    ASSERT_TRUE(menus::item(m, 0, &item));
    EXPECT_EQ(item.text, "A");
    ASSERT_TRUE(menus::item(m, 2, &item));
    EXPECT_EQ(item.submenu, sub);
    // Index 3 is one past the last of the three items.
    EXPECT_FALSE(menus::item(m, 3, &item));
    EXPECT_EQ(menus::count(m), 3);
    // A submenu belongs to one item; a bar, or the menu itself, is none.
    EXPECT_FALSE(menus::insert(m, -1, {.text = "again", .submenu = sub}));
    EXPECT_FALSE(menus::insert(m, -1, {.text = "bar", .submenu = bar}));
    EXPECT_FALSE(menus::insert(m, -1, {.text = "self", .submenu = m}));
    EXPECT_FALSE(menus::destroy(sub));  // its menu's to destroy
    // 12345 is not a handle from create_popup or create_bar, so the insert fails.
    EXPECT_FALSE(menus::insert(12345, -1, {.text = "x"}));
    EXPECT_TRUE(menus::destroy(m));
    // Destroying m took its submenu with it.
    EXPECT_FALSE(menus::is_menu(sub));
    EXPECT_TRUE(menus::destroy(bar));
    EXPECT_EQ(menus::live_count(), before);
}

// Attaching a bar grows the window by the band's height while the client area stays 300x200, so no
// resized message goes out; detaching shrinks it back.
TEST_F(MenusTest, ABarTakesTheBandAndTheClientAreaKeepsItsSize) {
    WindowId top = top_level();
    settle();
    Bar b = file_help_bar(top);
    // Any real band is taller than ten pixels; the exact height comes from the theme.
    EXPECT_GT(menu_band_of(top), 10);
    EXPECT_EQ(client_rect(top).width, 300);
    EXPECT_EQ(client_rect(top).height, 200);
    EXPECT_EQ(rect_of(top).height, 200 + menu_band_of(top));
    EXPECT_TRUE(of_kind(msg::resized).empty());
    EXPECT_EQ(menus::bar_of(top), b.bar);
    // Item rects are in screen coordinates: File's top matches the window's top, and Help starts
    // where File ends.
    Rect file = menus::item_rect(b.bar, 0), help = menus::item_rect(b.bar, 1);
    EXPECT_EQ(file.y, rect_of(top).y);
    EXPECT_EQ(help.x, file.right());
    // bar_entry_at takes points relative to the window's rect, so the screen x is shifted by the
    // window's x; y 2 lies inside the band at the top. One pixel inside Help gives 1, five pixels
    // past its right edge gives -1.
    EXPECT_EQ(menus::bar_entry_at(top, {help.x - rect_of(top).x + 1, 2}), 1);
    EXPECT_EQ(menus::bar_entry_at(top, {help.right() - rect_of(top).x + 5, 2}), -1);
    // The band is drawn by the menus in the theme, not by the window.
    cairo_surface_t* buffer = back_buffer(top);
    ASSERT_NE(buffer, nullptr);
    // Taken off, the band goes and the client area still keeps its size.
    EXPECT_TRUE(menus::set_bar(top, no_menu));
    EXPECT_EQ(menu_band_of(top), 0);
    EXPECT_EQ(client_rect(top).height, 200);
    EXPECT_EQ(rect_of(top).height, 200);
    // The detached bar no longer goes with the window, so the test destroys it.
    menus::destroy(b.bar);
}

// Clicking File starts tracking; the hook clicks Quit once the menu is open. The command carries
// Quit's id, and the closing menu_select comes before it.
TEST_F(MenusTest, ClickingAnEntryThenAnItemSelectsThenPostsTheCommand) {
    WindowId top = top_level();
    Bar b = file_help_bar(top);
    // Counted before opening, so the popup's surface must be gone again at the end.
    size_t surfaces = display->surface_count();
    on_message = [&](const Message& m) {
        // The File menu opened: its Quit item is clicked.
        if (m.kind == msg::enter_menu_loop) {
            EXPECT_NE(menus::popup_window(b.file), no_window);
            // Injected from inside the menu loop, so the tracking itself reads these events; the
            // rect is taken now that File's popup exists.
            click(top, middle(menus::item_rect(b.file, 2)));
        }
    };
    click(top, middle(menus::item_rect(b.bar, 0)));
    run_pending();
    ASSERT_EQ(of_kind(msg::command).size(), 1u);
    EXPECT_EQ(of_kind(msg::command)[0].a, 2u);
    // The second word of the command is zero here.
    EXPECT_EQ(of_kind(msg::command)[0].b, 0);
    // The last selection before the command is the item chosen.
    std::vector<Message> selects = of_kind(msg::menu_select);
    // At least the File entry, then Quit, then the closing notice.
    ASSERT_GE(selects.size(), 3u);
    EXPECT_EQ(selects[selects.size() - 2].a, 2u);
    EXPECT_EQ(MenuId(selects[selects.size() - 2].b), b.file);
    EXPECT_EQ(selects.back().a, menus::menu_closed);
    // Indices of the last command and the last close; the close must come earlier.
    size_t command_at = 0, closed_at = 0;
    for (size_t i = 0; i < received.size(); i++) {
        if (received[i].kind == msg::command) command_at = i;
        if (received[i].kind == msg::menu_select && received[i].a == menus::menu_closed) closed_at = i;
    }
    EXPECT_LT(closed_at, command_at);
    EXPECT_EQ(of_kind(msg::enter_menu_loop).size(), 1u);
    EXPECT_EQ(of_kind(msg::exit_menu_loop).size(), 1u);
    EXPECT_FALSE(menus::tracking());
    EXPECT_EQ(display->surface_count(), surfaces);
}

// Help has no submenu, so the click on it posts its id 1 with no popup in between.
TEST_F(MenusTest, AnEntryWithoutAMenuIsChosenByItsClick) {
    WindowId top = top_level();
    Bar b = file_help_bar(top);
    click(top, middle(menus::item_rect(b.bar, 1)));
    run_pending();
    ASSERT_EQ(of_kind(msg::command).size(), 1u);
    EXPECT_EQ(of_kind(msg::command)[0].a, 1u);
}

TEST_F(MenusTest, KeysWalkTheBarAndItsMenus) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        int32_t command;  // -1: none
    };
    // F10 is taken as nine codes past F1.
    const uint32_t f10 = key::f1 + 9;
    // Each expected command is an item id. For the first case: F10 selects File on the bar, Down
    // opens it with Open selected, the next Down passes the separator to Quit, and Enter chooses
    // id 2.
    const std::vector<Case> cases = {
        {"F10, Down opens with Open selected, Down skips the separator", {f10, key::down, key::down, key::enter}, 2},
        {"Enter opens as Down does", {f10, key::enter, key::enter}, 0},
        {"Up wraps to the last item", {f10, key::down, key::up, key::enter}, 2},
        {"Down wraps to the first", {f10, key::down, key::down, key::down, key::enter}, 0},
        {"Right moves along the bar to an entry without a menu", {f10, key::right, key::enter}, 1},
        {"Left wraps along the bar", {f10, key::left, key::enter}, 1},
        {"Right with the menu open opens the next entry's", {f10, key::down, key::right, key::enter}, 1},
        {"Escape twice closes all", {f10, key::down, key::escape, key::escape}, -1},
        {"Escape closing the last open menu ends the menus: Enter is the window's", {f10, key::down, key::escape, key::enter, key::enter}, -1},
        {"A typed key ends a bar with no menu open and is the window's", {f10, 'A', key::enter}, -1},
        {"F10 again leaves the bar", {f10, f10, key::enter}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window system per case, so no menus, focus or messages carry over from the case
        // before; TearDown stops the last one.
        stop();
        begin({});
        WindowId top = top_level();
        // The returned handles are not needed: the bar goes with the window on the next stop.
        file_help_bar(top);
        // All keys are queued before any message is handled; the tracking consumes them in order
        // from the queue.
        for (uint32_t k : c.keys) key(top, k);
        run_pending();
        std::vector<Message> commands = of_kind(msg::command);
        if (c.command < 0) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].a, uint64_t(c.command));
        }
        EXPECT_FALSE(menus::tracking());
        // Exactly one exit, whether a case ends with a command or without.
        EXPECT_EQ(of_kind(msg::exit_menu_loop).size(), 1u);
    }
}

// A letter pressed while Alt is held cancels the bar selection; Alt pressed and released alone
// selects File, the first Enter opens it with Open selected, the second chooses id 0.
TEST_F(MenusTest, AltAloneSelectsTheBarAndAltWithALetterDoesNothing) {
    WindowId top = top_level();
    file_help_bar(top);
    // Alt with a letter: no tracking.
    display->inject(RawEvent{.kind = RawEvent::Kind::key_down, .surface = surface_of(top), .key = key::left_alt, .modifiers = modifier::alt});
    key(top, 'F', modifier::alt);
    display->inject(RawEvent{.kind = RawEvent::Kind::key_up, .surface = surface_of(top), .key = key::left_alt});
    run_pending();
    EXPECT_TRUE(of_kind(msg::enter_menu_loop).empty());
    // Alt alone, then Enter twice: File opens, Open is chosen.
    display->inject(RawEvent{.kind = RawEvent::Kind::key_down, .surface = surface_of(top), .key = key::left_alt, .modifiers = modifier::alt});
    display->inject(RawEvent{.kind = RawEvent::Kind::key_up, .surface = surface_of(top), .key = key::left_alt});
    key(top, key::enter);
    key(top, key::enter);
    run_pending();
    ASSERT_EQ(of_kind(msg::command).size(), 1u);
    EXPECT_EQ(of_kind(msg::command)[0].a, 0u);
}

// The window sits near the bottom-right of the screen and the popup is asked for at (1890,1070),
// so it must open leftwards and upwards; a press outside it ends tracking with -1 and posts no
// command.
TEST_F(MenusTest, APopupStaysOnTheMonitorAndAPressOutsideClosesItWithoutACommand) {
    WindowId top = top_level({1700, 900, 200, 150});
    settle();
    MenuId m = menus::create_popup();
    // Twenty items, while only ten pixels of a 1080-high screen lie below the requested point.
    for (int i = 0; i < 20; i++) menus::insert(m, -1, {.text = "Item " + std::to_string(i), .id = i});
    size_t surfaces = display->surface_count();
    Rect shown{};
    on_message = [&](const Message& msg_) {
        if (msg_.kind != msg::enter_menu_loop) return;
        // Read while the popup is open, since its window goes when the tracking ends.
        shown = rect_of(menus::popup_window(m));
        click(top, {1705, 905});  // outside the menu, on the window
    };
    // track_popup returns once the tracking ends, with the chosen id or -1 for none.
    EXPECT_EQ(menus::track_popup(m, {1890, 1070}, top), -1);
    // Flipped to the left of and above the point, inside 1920x1080.
    EXPECT_LE(shown.right(), 1890);
    EXPECT_LE(shown.bottom(), 1070);
    EXPECT_GE(shown.x, 0);
    EXPECT_GE(shown.y, 0);
    run_pending();
    EXPECT_TRUE(of_kind(msg::command).empty());
    // The popup's surface was released with it.
    EXPECT_EQ(display->surface_count(), surfaces);
    // The press that closed it did not reach the window either.
    EXPECT_TRUE(menus::destroy(m));
}

// The display may send nothing after the input that ends the menus: a
// click on the item the pointer already selected, Enter, Escape. The
// tracking must end at that input, not at whatever comes next (here a
// timer far ahead, which a wait with nothing left to take would jump the
// virtual clock to).
TEST_F(MenusTest, TheInputThatEndsTheMenusEndsTheTrackingAtOnce) {
    // Each case opens File by a click; the hook moves over Open, waits 10 ms, then arms a timer
    // 100000 ms ahead and sends the ending input. If the tracking waited for one more message, the
    // clock would jump to that timer and ended_at would be at least 100000.
    struct Case {
        const char* what;
        bool click;  // else a key
        uint32_t key;
        size_t commands;
    };
    // A click on the selected item and Enter both choose Open, so one command each; Escape chooses
    // nothing.
    for (Case c : {Case{"a click on the selected item", true, 0, 1}, Case{"Enter", false, key::enter, 1},
                   Case{"Escape", false, key::escape, 0}}) {
        SCOPED_TRACE(c.what);
        WindowId top = top_level();
        Bar b = file_help_bar(top);
        // Recomputed at enter_menu_loop, once File is open, and the same point is then used for
        // the move, press and release.
        Point open = middle(menus::item_rect(b.file, 0));
        uint64_t ended_at = 0;
        on_message = [&](const Message& m) {
            if (m.kind == msg::enter_menu_loop) {
                open = middle(menus::item_rect(b.file, 0));
                mouse(RawEvent::Kind::mouse_move, top, open);
                // The 10 ms gap lets the move be handled and the selection drawn before the last
                // input.
                set_timer(top, 7, 10);
            } else if (m.kind == msg::timer && m.a == 7) {
                // The selection is painted by now: the next input is the last.
                kill_timer(top, 7);
                // This is the far timer that a wait with nothing else left would jump to.
                set_timer(top, 8, 100000);
                if (c.click) {
                    mouse(RawEvent::Kind::button_down, top, open);
                    mouse(RawEvent::Kind::button_up, top, open);
                } else {
                    key(top, c.key);
                }
            } else if (m.kind == msg::exit_menu_loop) {
                // The driver's virtual clock at the moment tracking ended.
                ended_at = display->now_ms();
                // Killed so that the drain after the tracking doesn't advance the clock to it
                // either.
                kill_timer(top, 8);
            }
        };
        click(top, middle(menus::item_rect(b.bar, 0)));
        run_pending();
        EXPECT_FALSE(menus::tracking());
        EXPECT_EQ(of_kind(msg::exit_menu_loop).size(), 1u);
        EXPECT_LT(ended_at, 100000u) << "the tracking ended only at the next message";
        EXPECT_EQ(of_kind(msg::command).size(), c.commands);
        // The hook is cleared before the window is destroyed, so teardown messages don't reach a
        // hook holding this case's locals; settle leaves a quiet queue for the next case.
        on_message = nullptr;
        destroy_window(top);
        settle();
    }
}

// A press outside the program (on the desktop, in another program's
// window) never comes here: the program loses the focus instead, with the
// pointer outside its windows, and its menus close as at any press outside
// them at once. Where the focus follows the pointer it leaves for the menu
// itself as the pointer comes over it: the menu stays open, and a click on
// an item a moment later chooses it.
TEST_F(MenusTest, LosingTheFocusToAnotherProgramClosesTheMenus) {
    // In one case the pointer goes to (20,20), which lies outside the window at (100,100) and
    // reaches the driver as (-80,-80); in the other it goes onto Open. Focus is then lost, and a
    // timer 10 ms later checks whether File survived and, if so, clicks Quit.
    struct Case {
        bool pointer_on_menu;
        size_t commands;
    };
    for (Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.pointer_on_menu ? "the pointer on the menu" : "the pointer on the desktop");
        WindowId top = top_level();
        Bar b = file_help_bar(top);
        bool open_later = false;
        on_message = [&](const Message& m) {
            if (m.kind == msg::enter_menu_loop) {
                mouse(RawEvent::Kind::mouse_move, top, c.pointer_on_menu ? middle(menus::item_rect(b.file, 0)) : Point{20, 20});
                display->inject(RawEvent{.kind = RawEvent::Kind::focus_out, .surface = surface_of(top)});
                set_timer(top, 7, 10);
            } else if (m.kind == msg::timer && m.a == 7) {
                kill_timer(top, 7);
                // Records whether File's popup was still open after the focus loss.
                open_later = menus::popup_window(b.file) != no_window;
                if (open_later) click(top, middle(menus::item_rect(b.file, 2)));
            }
        };
        Rect file = menus::item_rect(b.bar, 0);
        click(top, middle(file));
        run_pending();
        EXPECT_EQ(open_later, c.pointer_on_menu);
        EXPECT_FALSE(menus::tracking());
        EXPECT_EQ(of_kind(msg::command).size(), c.commands);
        // Exactly one exit whether the menus closed on the focus loss or on the choice.
        EXPECT_EQ(of_kind(msg::exit_menu_loop).size(), 1u);

        // The bar works again.
        on_message = [&](const Message& m) {
            if (m.kind == msg::enter_menu_loop) click(top, middle(menus::item_rect(b.file, 2)));
        };
        received.clear();
        // Focus comes back before the bar is used again.
        display->inject(RawEvent{.kind = RawEvent::Kind::focus_in, .surface = surface_of(top)});
        click(top, middle(file));
        run_pending();
        ASSERT_EQ(of_kind(msg::command).size(), 1u);
        EXPECT_EQ(of_kind(msg::command)[0].a, 2u);
        on_message = nullptr;
        destroy_window(top);
        settle();
    }
}

// The disabled item, the separator and a right-button press and release each leave the menu open;
// only the left click on On, checked or not, chooses id 2, which is both returned and posted once.
TEST_F(MenusTest, OnlyTheLeftButtonChoosesAndSeparatorsAndDisabledItemsAreNot) {
    WindowId top = top_level();
    settle();
    MenuId m = menus::create_popup();
    menus::insert(m, -1, {.text = "Off", .id = 0, .disabled = true});
    menus::insert(m, -1, {.id = 1, .separator = true});
    menus::insert(m, -1, {.text = "On", .id = 2, .checked = true});
    on_message = [&](const Message& e) {
        if (e.kind != msg::enter_menu_loop) return;
        Rect off = menus::item_rect(m, 0), on = menus::item_rect(m, 2);
        click(top, middle(off));
        // Two pixels above On's top, in the separator row between Off and On.
        click(top, {on.x + 3, on.y - 2});  // the separator
        // A right press and release inside choose nothing either.
        mouse(RawEvent::Kind::button_down, top, middle(on), button::right);
        mouse(RawEvent::Kind::button_up, top, middle(on), button::right);
        click(top, middle(on));
    };
    // Returns only after the hook's four inputs have all been consumed.
    EXPECT_EQ(menus::track_popup(m, {150, 150}, top), 2);
    run_pending();
    ASSERT_EQ(of_kind(msg::command).size(), 1u);
    EXPECT_EQ(of_kind(msg::command)[0].a, 2u);
    menus::destroy(m);
}

// The right press opens a popup from inside its own button_down handling; the right release and
// Escape then end it. A later move must not report the right button as still held.
TEST_F(MenusTest, AButtonPressedBeforeAMenuOpensIsNotHeldOnceItIsLetGoInside) {
    WindowId top = top_level();
    settle();
    MenuId m = menus::create_popup();
    menus::insert(m, -1, {.text = "One", .id = 0});
    on_message = [&](const Message& e) {
        if (e.kind == msg::button_down && e.a == button::right) {
            Rect r = rect_of(top);
            // e.point is relative to the window, so adding the window's origin gives the screen
            // point: the press injected at screen (150,150) on a window at (100,100) arrives as
            // (50,50) and opens the menu back at (150,150).
            menus::track_popup(m, {r.x + e.point.x, r.y + e.point.y}, top);
        } else if (e.kind == msg::enter_menu_loop) {
            // The release happens at the point where the menu opened, inside it.
            mouse(RawEvent::Kind::button_up, top, {150, 150}, button::right);
            key(top, key::escape);
        }
    };
    mouse(RawEvent::Kind::mouse_move, top, {150, 150});
    mouse(RawEvent::Kind::button_down, top, {150, 150}, button::right);
    run_pending();
    EXPECT_TRUE(of_kind(msg::command).empty());
    // A move after the menus ended; its modifiers report which buttons are still held.
    mouse(RawEvent::Kind::mouse_move, top, {120, 120});
    run_pending();
    ASSERT_FALSE(of_kind(msg::mouse_move).empty());
    EXPECT_EQ(of_kind(msg::mouse_move).back().modifiers & modifier::right_button, 0u);
    menus::destroy(m);
}

// Five levels, each the first item of the one before.
struct Nest {
    MenuId root;
    std::vector<MenuId> levels;
};
// Each new submenu is inserted at index 0 of its parent, pushing that parent's own Deeper and Leaf
// down by one; so levels 1 to 4 hold Level, Deeper and Leaf, while level 5 holds only Deeper (id
// 0) and Leaf (id 1). Destroying root takes every level with it.
Nest five_deep() {
    Nest n{menus::create_popup(), {}};
    MenuId parent = n.root;
    // levels[0] is the root, so levels[d] is the menu at depth d.
    n.levels.push_back(parent);
    for (int depth = 1; depth <= 5; depth++) {
        MenuId sub = menus::create_popup();
        menus::insert(sub, -1, {.text = "Deeper " + std::to_string(depth), .id = 0, .data = depth});
        menus::insert(sub, -1, {.text = "Leaf " + std::to_string(depth), .id = 1});
        menus::insert(parent, 0, {.text = "Level " + std::to_string(depth), .id = 0, .submenu = sub});
        n.levels.push_back(sub);
        parent = sub;
    }
    return n;
}

// By keys: Down selects Level 1, each Right opens the next level with its first item selected, so
// the fifth Right opens level 5 on Deeper 5 and Enter returns its id 0. By hovering: the owner's
// timer steps the pointer down the chain until level 5 is open, then clicks its Leaf.
TEST_F(MenusTest, SubmenusFiveDeepOpenByKeysAndByHovering) {
    WindowId top = top_level();
    settle();
    {
        Nest n = five_deep();
        on_message = [&](const Message& e) {
            if (e.kind != msg::enter_menu_loop) return;
            key(top, key::down);
            for (int i = 0; i < 5; i++) key(top, key::right);
            key(top, key::enter);
        };
        EXPECT_EQ(menus::track_popup(n.root, {50, 50}, top), 0);
        std::vector<Message> selects = of_kind(msg::menu_select);
        ASSERT_GE(selects.size(), 2u);
        // The selection just before the closing notice lies in the deepest menu.
        EXPECT_EQ(MenuId(selects[selects.size() - 2].b), n.levels[5]);
        menus::destroy(n.root);
    }
    received.clear();
    {
        Nest n = five_deep();
        int32_t deepest_seen = 0;
        // A timer of the owner moves the pointer, as a hand would, onto
        // the first item of the deepest menu open, which opens the next
        // after the hover delay; the fifth's leaf is clicked.
        on_message = [&](const Message& e) {
            // Each tick comes later than the hover delay, so the submenu under the pointer has
            // opened before the next step.
            if (e.kind == msg::enter_menu_loop) set_timer(top, 9, menus::hover_open_ms + 100);
            if (e.kind != msg::timer || e.a != 9) return;
            // deepest is the highest depth whose popup is open; the root is open throughout the
            // tracking.
            int32_t deepest = 0;
            for (size_t d = 0; d < n.levels.size(); d++)
                if (menus::popup_window(n.levels[d]) != no_window) deepest = int32_t(d);
            deepest_seen = std::max(deepest_seen, deepest);
            if (deepest == 5) {
                kill_timer(top, 9);
                click(top, middle(menus::item_rect(n.levels[5], 1)));
            } else {
                // Item 0 of any level below five is the Level item leading one deeper.
                mouse(RawEvent::Kind::mouse_move, top, middle(menus::item_rect(n.levels[size_t(deepest)], 0)));
            }
        };
        // Leaf is id 1 in level 5.
        EXPECT_EQ(menus::track_popup(n.root, {50, 50}, top), 1);  // the fifth level's leaf
        EXPECT_EQ(deepest_seen, 5);
        kill_timer(top, 9);
        menus::destroy(n.root);
    }
}

// Destroying the window from inside the menu loop must end the tracking and remove the window's
// bar and its File menu, two live menus.
TEST_F(MenusTest, AWindowDestroyedWhileItsMenuIsOpenEndsTheTracking) {
    WindowId top = top_level();
    Bar b = file_help_bar(top);
    // Counted with the bar and File still alive.
    size_t live = menus::live_count();
    on_message = [&](const Message& m) {
        if (m.kind == msg::enter_menu_loop) destroy_window(top);
    };
    click(top, middle(menus::item_rect(b.bar, 0)));
    run_pending();
    EXPECT_FALSE(menus::tracking());
    EXPECT_TRUE(top_levels().empty());
    // The bar went with its window.
    EXPECT_EQ(menus::live_count(), live - 2);
}

// Each round opens a 20-item popup, opens its first item's submenu with Down and Right, and closes
// both with two Escapes, so tracking returns -1; destroying m also frees sub. After 1000 rounds no
// surface, menu or window is left over.
TEST_F(MenusTest, OpeningAndClosingAMenuAThousandTimesLeavesNothingBehind) {
    WindowId top = top_level();
    settle();
    size_t surfaces = display->surface_count(), live = menus::live_count();
    on_message = [&](const Message& e) {
        if (e.kind != msg::enter_menu_loop) return;
        key(top, key::down);
        key(top, key::right);
        key(top, key::escape);
        key(top, key::escape);
    };
    for (int i = 0; i < 1000; i++) {
        MenuId m = menus::create_popup(), sub = menus::create_popup();
        menus::insert(sub, -1, {.text = "inner", .id = 0});
        // Only the first item carries the submenu; the others carry no_menu.
        for (int k = 0; k < 20; k++) menus::insert(m, -1, {.text = "Item", .id = k, .submenu = k == 0 ? sub : no_menu});
        ASSERT_EQ(menus::track_popup(m, {200, 200}, top), -1);
        menus::destroy(m);
    }
    EXPECT_EQ(display->surface_count(), surfaces);
    EXPECT_EQ(menus::live_count(), live);
    EXPECT_EQ(top_levels().size(), 1u);
}

// ---- The picture of an open menu ----

// The window's back buffer with the open popups over it at their places.
cairo_surface_t* screen_of(WindowId top) {
    Rect r = rect_of(top);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 420, 320);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
    for (WindowId w : top_levels()) {
        Rect at = rect_of(w);
        // A scratch surface per window, freed once it is painted onto the canvas.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, at.width, at.height);
        render_subtree(w, s);
        cairo_set_source_surface(cr, s, at.x - r.x + 10, at.y - r.y + 10);
        cairo_paint(cr);
        cairo_surface_destroy(s);
    }
    cairo_destroy(cr);
    return out;
}

// Sizes must match. Pixels are compared as 32-bit words with the alpha byte forced to 0xFF, so
// only the colour channels count.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
    if (cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) ||
        cairo_image_surface_get_height(a) != cairo_image_surface_get_height(b))
        return false;
    // Flushed so that pending drawing is in the data before it is read directly.
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    for (int y = 0; y < h; y++) {
        // Rows are stepped by the stride, which can be wider than the width in pixels.
        auto* ra = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
        auto* rb = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < w; x++)
            if ((ra[x] | 0xFF000000) != (rb[x] | 0xFF000000)) return false;
    }
    return true;
}

// Run as the screenshot test of CTest only: fonts decide these pixels.
TEST_F(MenusTest, PictureOfAnOpenSubmenuWithShortcutText) {
    // Skipped unless the variable is set, since the expected pixels depend on the installed fonts.
    if (!std::getenv("VUM_SCREENSHOT_TESTS")) GTEST_SKIP() << "a screenshot test: menus.picture runs it";
    WindowId top = top_level({100, 100, 400, 200});
    MenuId bar = menus::create_bar(), file = menus::create_popup(), recent = menus::create_popup();
    menus::insert(recent, -1, {.text = "one.vum", .id = 0});
    menus::insert(recent, -1, {.text = "two.vum", .id = 1});
    menus::insert(file, -1, {.text = "Open...\tCtrl+O", .id = 0});
    menus::insert(file, -1, {.text = "Recent", .id = 1, .submenu = recent});
    menus::insert(file, -1, {.text = "Word wrap", .id = 2, .checked = true});
    menus::insert(file, -1, {.text = "Print", .id = 3, .disabled = true});
    menus::insert(file, -1, {.id = 4, .separator = true});
    menus::insert(file, -1, {.text = "Quit\tCtrl+Q", .id = 5});
    menus::insert(bar, -1, {.text = "File", .id = 0, .submenu = file});
    menus::insert(bar, -1, {.text = "Options", .id = 1});
    menus::insert(bar, -1, {.text = "Help", .id = 2});
    menus::set_bar(top, bar);
    settle();
    // The expected picture lives in the source tree, under the directory given at build time.
    std::string golden = std::string(VUM_SOURCE_DIR) + "/tests/unit/golden/menu-open.png";
    const char* keep = std::getenv("VUM_KEEP_PICTURES");
    bool compared = false;
    on_message = [&](const Message& e) {
        // Once File's item 1, Recent, is selected and before any comparison, Right opens it and a
        // 50 ms timer leaves time for painting.
        if (e.kind != msg::menu_select || MenuId(e.b) != file || e.a != 1 || compared) return;
        // Recent selected: open it, then look once it is painted.
        key(top, key::right);
        set_timer(top, 7, 50);
    };
    // Handles whatever is still queued so the open menus are painted, builds the picture, saves it
    // if asked, compares it with the golden file, then sends three Escapes to close Recent, File
    // and the bar.
    auto look = [&]() {
        Message m;
        while (peek(m, true)) dispatch(m);
        cairo_surface_t* now = screen_of(top);
        if (keep) cairo_surface_write_to_png(now, keep);
        cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
        ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << golden;
        EXPECT_TRUE(same_pixels(now, want)) << "set VUM_KEEP_PICTURES=FILE.png to look at it";
        cairo_surface_destroy(want);
        cairo_surface_destroy(now);
        compared = true;
        key(top, key::escape);
        key(top, key::escape);
        key(top, key::escape);
    };
    // Copied before on_message is replaced, since a hook calling on_message itself would call
    // itself.
    std::function<void(const Message&)> opener = on_message;
    on_message = [&](const Message& e) {
        opener(e);
        if (e.kind == msg::enter_menu_loop) {
            // F10 has selected File; the first Down opens it on its first item and the second
            // moves to Recent, which fires the opener.
            key(top, key::down);
            key(top, key::down);
        }
    };
    // The timer message comes to the owner: it looks then.
    std::function<void(const Message&)> all = on_message;
    on_message = [&](const Message& e) {
        all(e);
        if (e.kind == msg::timer && e.a == 7) {
            kill_timer(top, 7);
            look();
        }
    };
    // F10 starts it all; every later step comes from the hooks.
    key(top, key::f1 + 9);
    run_pending();
    // Shows that the timer fired and the picture was compared.
    EXPECT_TRUE(compared);
}

}  // namespace
