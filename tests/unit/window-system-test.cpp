// The window system over the headless driver: the queue's order and nested
// loops, painting and update, the virtual clock's timers, capture and
// disabled windows, batched moves, keys, the tree's destruction order,
// compositing, hover and double clicks, monitors.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory/memory-manager.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"

using namespace vum::win;

namespace {

// Every message recording_procedure saw, in order, except hit_test and set_cursor. Those two are
// left out so that kinds_for and count see only what a test caused. settle empties it; settle_keep
// leaves it for the test to read.
std::vector<Message> received;
// When set, a test's lambda answers for recording_procedure in place of default_procedure. SetUp
// and TearDown reset it, so a lambda that captured one test's locals never runs during another
// test.
std::function<int64_t(WindowId, const Message&)> hook;
// The value of paint_bounds() taken while each paint message was being handled, one entry per
// paint, in the order they came.
std::vector<Rect> paint_bounds_seen;

// Records first, then delegates, so a message is in received even when the hook ends the system or
// a loop while handling it. Paint bounds are read here, during the paint, rather than afterwards.
int64_t recording_procedure(WindowId w, const Message& m) {
    if (m.kind != msg::hit_test && m.kind != msg::set_cursor) received.push_back(m);
    if (m.kind == msg::paint) paint_bounds_seen.push_back(paint_bounds());
    if (hook) return hook(w, m);
    return default_procedure(w, m);
}

// Each test gets a running system over its own headless driver and a "test" class. That class has
// an opaque white background and four extra slots; slot 3 is the one the last-slot test writes.
class WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before the move because start takes ownership; display stays
        // usable to inject events and read presents until stop.
        auto headless = std::make_unique<HeadlessDriver>();
        display = headless.get();
        start(std::move(headless));
        ASSERT_TRUE(register_class(
            WindowClass{.name = "test", .procedure = recording_procedure, .background = 0xFFFFFFFF, .extra_slots = 4}));
        // The globals outlive each test, so they are emptied here rather than trusted to be empty
        // from the previous test.
        received.clear();
        paint_bounds_seen.clear();
        hook = nullptr;
    }
    void TearDown() override {
        hook = nullptr;
        // stop drops the whole state, including the "test" class, so the next SetUp can register
        // it again without a duplicate-name failure.
        stop();
    }

    // A visible top-level of class "test" with no style bits, 300 by 200 at the origin unless a
    // rectangle is given.
    WindowId top_level(Rect r = {0, 0, 300, 200}) {
        return create_window({.class_name = "test", .rect = r, .visible = true});
    }
    // Always adds style::child, so more_style only adds bits such as style::transparent; the
    // records test sees exactly child | transparent.
    WindowId child(WindowId parent, Rect r, uint32_t more_style = 0) {
        return create_window(
            {.class_name = "test", .style = style::child | more_style, .rect = r, .parent = parent, .visible = true});
    }
    // Dispatches what is there without waiting, then forgets it.
    void settle() {
        Message m;
        // Takes messages without waiting. It stops at a quit, which is taken and not dispatched,
        // so a pending quit ends the settling instead of looping. Each message goes through
        // translate then dispatch, as a loop would handle it.
        while (peek(m, true) && m.kind != msg::quit) {
            translate(m);
            dispatch(m);
        }
        // Forgetting what settling produced (creation, the first paint and its present) lets each
        // test count only the messages and presents that follow it.
        received.clear();
        paint_bounds_seen.clear();
        display->clear_presented();
    }
    // Dispatches what is there and keeps the record of it.
    void settle_keep() {
        Message m;
        // The same drain as settle, kept separate so a test can read received, paint_bounds_seen
        // and the presents its injected events produced.
        while (peek(m, true) && m.kind != msg::quit) {
            translate(m);
            dispatch(m);
        }
    }
    std::vector<uint32_t> kinds_for(WindowId w) const {
        std::vector<uint32_t> out;
        for (const Message& m : received)
            if (m.window == w) out.push_back(m.kind);
        return out;
    }
    int count(WindowId w, uint32_t kind) const {
        int n = 0;
        // The bool comparison counts as 0 or 1, so this counts the recorded messages of one kind
        // sent to one window.
        for (const Message& m : received) n += m.window == w && m.kind == kind;
        return n;
    }
    // The position is in the top-level surface's coordinates. Children are not named: routing
    // finds the target from the point. button_number stays 0 for moves.
    void inject(RawEvent::Kind kind, WindowId top, Point p, uint32_t button_number = 0) {
        RawEvent e;
        e.kind = kind;
        e.surface = surface_of(top);
        e.position = p;
        e.button = button_number;
        display->inject(e);
    }
    uint32_t pixel(WindowId top, int x, int y) {
        cairo_surface_t* s = back_buffer(top);
        // The flush makes cairo finish pending drawing before the raw bytes are read. Rows are
        // stride bytes apart and each pixel is one 32-bit word. For example, pixel(top, 15, 15)
        // skips 15 strides and then takes the 16th word of that row.
        cairo_surface_flush(s);
        auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<uint32_t*>(row)[x];
    }

    // Not owned: it points into the driver that start owns, and tests that restart the system
    // point it at the new driver.
    HeadlessDriver* display = nullptr;
};

// Tests use marker + n as message kinds of their own, so they never collide with the system's
// kinds below msg::user.
constexpr uint32_t marker = msg::user;

// Trace: the outer loop dispatches marker+1, which starts an inner loop at depth 1. The inner loop
// dispatches marker+2, which posts three quits and then marker+4. marker+4 is still dispatched
// before the quit. The quits collapse into one, carrying the last code (9), so the outer loop sees
// none of them and returns its own 7.
TEST_F(WindowSystemTest, QuitPostsDuringOneDispatchEndOnlyTheInnerLoop) {
    WindowId w = top_level();
    settle();
    std::vector<std::string> trace;
    int32_t inner_result = -1;
    hook = [&](WindowId self, const Message& m) -> int64_t {
        if (m.kind == marker + 1) {
            trace.push_back("outer-dispatch");
            post(self, marker + 2);
            inner_result = run_loop();
            trace.push_back("inner-ended at depth " + std::to_string(loop_depth()));
            post(self, marker + 3);
        } else if (m.kind == marker + 2) {
            trace.push_back("inner-dispatch");
            post_quit(5);
            post_quit(6);
            post_quit(9);
            // Posted messages come before the quit flag.
            post(self, marker + 4);
        } else if (m.kind == marker + 4) {
            trace.push_back("posted-after-quit");
        } else if (m.kind == marker + 3) {
            trace.push_back("outer-continues");
            post_quit(7);
        }
        return default_procedure(self, m);
    };
    post(w, marker + 1);
    EXPECT_EQ(run_loop(), 7);
    EXPECT_EQ(inner_result, 9);
    EXPECT_EQ(loop_depth(), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"outer-dispatch", "inner-dispatch", "posted-after-quit",
                                               "inner-ended at depth 1", "outer-continues"}));
}

TEST_F(WindowSystemTest, TakesPostedThenQuitThenInputThenPaintThenTimers) {
    WindowId w = top_level();
    settle();
    // An interval of 0 and a 5 ms advance make the timer due. The invalidate owes a paint and the
    // move queues input, so all five kinds wait at once.
    set_timer(w, 1, 0);
    display->advance(5);
    invalidate(w);
    inject(RawEvent::Kind::mouse_move, w, {10, 10});
    std::optional<Loop> loop;
    // The loop is made before post_quit, since a loop started after a quit never takes it.
    // Resetting it once the quit arrives lets the remaining kinds still be taken.
    loop.emplace();
    post_quit(0);
    post(w, marker);
    std::vector<uint32_t> order;
    Message m;
    // The break at the timer ends the walk there, because a timer with interval 0 stays due. The
    // expected order shows the posted marker before the quit, even though post_quit was called
    // first.
    while (peek(m, true)) {
        order.push_back(m.kind);
        if (m.kind == msg::timer) break;
        // The quit is the loop's until it leaves.
        if (m.kind == msg::quit) loop.reset();
        else dispatch(m);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{marker, msg::quit, msg::mouse_move, msg::paint, msg::timer}));
}

// A loop ends when its window goes, whoever removes it, or at a quit
// posted while it runs; a loop started after the quit never takes it, and
// a loop ended from outside ends the loops running inside it.
TEST_F(WindowSystemTest, LoopsEndWithTheirWindowAndOnlyTheirQuit) {
    // Three top-levels: main runs the outer loop, dialog runs a nested one, and other is destroyed
    // from inside the dialog to show that its going ends nothing.
    WindowId main = top_level(), other = top_level(), dialog = top_level();
    settle();
    std::vector<std::string> trace;
    std::function<void()> outer_end;
    // When get returns false, taken holds the message that ended the loop. Its a is the quit code,
    // or 0 when the loop's window went away.
    auto run = [&](Loop&, const std::string& name) {
        Message taken;
        while (get(taken)) dispatch(taken);
        trace.push_back(name + " ended " + std::to_string(int64_t(taken.a)));
    };
    hook = [&](WindowId self, const Message& m) -> int64_t {
        // Inside main's loop: the quit 3 is posted before the dialog's loop exists, so that loop
        // skips it. The dialog loop ends with 0 when its window is destroyed, and main's loop then
        // takes the 3. The timer never reaches the trace.
        if (m.kind == marker + 1) {
            // The quit is main's; the dialog's loop starts after it.
            post_quit(3);
            post(dialog, marker + 2);
            Loop for_dialog(dialog);
            run(for_dialog, "dialog");
        } else if (m.kind == marker + 2) {
            trace.push_back("dialog runs");
            // Another window's going ends nothing; the dialog's does,
            // before the timer set meanwhile fires.
            destroy_window(other);
            set_timer(self, 1, 0);
            destroy_window(self);
        } else if (m.kind == marker + 3) {
            trace.push_back("menu runs");
            outer_end();
        } else if (m.kind == msg::timer) {
            trace.push_back("timer");
        }
        return default_procedure(self, m);
    };
    post(main, marker + 1);
    {
        Loop for_main(main);
        run(for_main, "main");
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"dialog runs", "dialog ended 0", "main ended 3"}));

    trace.clear();
    std::optional<Loop> outer;
    // This outer Loop runs no get of its own. Ending it from inside the menu's loop must also end
    // the menu, which ends with the outer loop's code 4.
    outer.emplace(main);
    outer_end = [&] { outer->end(4); };
    post(main, marker + 3);
    {
        Loop menu(main);
        run(menu, "menu");
    }
    EXPECT_TRUE(outer->ended());
    outer.reset();
    EXPECT_EQ(trace, (std::vector<std::string>{"menu runs", "menu ended 4"}));
}

TEST_F(WindowSystemTest, UpdatePaintsTheChildOnceWithoutTakingInput) {
    WindowId top = top_level();
    WindowId c = child(top, {10, 10, 50, 30});
    settle();
    // A mouse move waits in the queue the whole time, showing that update_window paints
    // synchronously without taking or dispatching input first.
    inject(RawEvent::Kind::mouse_move, top, {100, 100});
    invalidate(c);
    EXPECT_TRUE(update_window(c));
    EXPECT_EQ(kinds_for(c), (std::vector<uint32_t>{msg::paint}));
    EXPECT_EQ(count(top, msg::paint), 0);  // opaque: nothing under it to paint
    EXPECT_EQ(count(top, msg::mouse_move), 0);
    EXPECT_FALSE(update_window(c));  // nothing left invalid
    Message m;
    ASSERT_TRUE(peek(m, true));
    EXPECT_EQ(m.kind, msg::mouse_move);
    EXPECT_FALSE(peek(m, false));  // no paint is owed any more
    ASSERT_EQ(display->presented().size(), 1u);
    // The present's dirty rectangle is the child's rectangle in its top-level's coordinates, since
    // the top-level sits at the origin.
    EXPECT_EQ(display->presented()[0].dirty, (Rect{10, 10, 50, 30}));
}

// Case traces: 333 ms fires at 333, 666 and 999, then timer 2 at 1000 kills both and quits.
// Setting 250 over 100 gives fires at 250, 500, 750 and 1000 before 1100. The killed case stops at
// 666, where nothing is left to wait for. The exact elapsed times show the clock jumping to each
// due time.
TEST_F(WindowSystemTest, TimersRunOnTheVirtualClock) {
    WindowId w = top_level();
    settle();
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<void(uint64_t id, int fired)> on_timer;
        int expected_fires;
        uint64_t expected_end;
    };
    int fires = 0;
    const Case cases[] = {
        {"333 ms over 1000 ms", [&] { set_timer(w, 1, 333); set_timer(w, 2, 1000); }, nullptr, 3, 1000},
        {"set again replaces the interval",
         [&] {
             set_timer(w, 1, 100);
             set_timer(w, 1, 250);
             set_timer(w, 2, 1100);
         },
         nullptr, 4, 1100},
        {"killed after the second",
         [&] { set_timer(w, 1, 333); }, [&](uint64_t, int n) { if (n == 2) kill_timer(w, 1); }, 2, 666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fires = 0;
        uint64_t begin = display->now_ms();
        // Reassigned for each case, so c refers to the current case. Timer 2 is the stopper: it
        // kills both timers and posts a quit. The hook returns 0 without calling
        // default_procedure.
        hook = [&](WindowId self, const Message& m) -> int64_t {
            if (m.kind == msg::timer && m.a == 2) {
                kill_timer(self, 2);
                kill_timer(self, 1);
                post_quit(0);
            } else if (m.kind == msg::timer && m.a == 1) {
                ++fires;
                if (c.on_timer) c.on_timer(m.a, fires);
            }
            return 0;
        };
        c.setup();
        // The last case ends when nothing is left to wait for.
        run_loop();
        EXPECT_EQ(fires, c.expected_fires);
        EXPECT_EQ(display->now_ms() - begin, c.expected_end);
    }
}

// b is disabled before settling. Both children sit at the top-level's origin corner, so their
// coordinates match the top-level's.
TEST_F(WindowSystemTest, CaptureAndDisabledWindows) {
    WindowId top = top_level({0, 0, 300, 200});
    WindowId a = child(top, {0, 0, 50, 50});
    WindowId b = child(top, {100, 0, 50, 50});
    enable_window(b, false);
    settle();

    // With capture on a, a move at 150,150, well outside a's 50 by 50 rectangle, still goes only
    // to a, with the point left as given.
    input::set_capture(a);
    inject(RawEvent::Kind::mouse_move, top, {150, 150});
    settle_keep();
    // One message exactly: hit_test and set_cursor are not recorded, so only the routed move is
    // counted.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].window, a);
    EXPECT_EQ(received[0].point, (Point{150, 150}));

    // Releasing capture tells the window that had it with one capture_lost.
    input::release_capture();
    EXPECT_EQ(count(a, msg::capture_lost), 1);
    received.clear();
    inject(RawEvent::Kind::mouse_move, top, {120, 10});
    inject(RawEvent::Kind::button_down, top, {120, 10}, button::left);
    inject(RawEvent::Kind::button_up, top, {120, 10}, button::left);
    inject(RawEvent::Kind::button_down, top, {10, 10}, button::left);
    settle_keep();
    // The disabled b still gets the move over it, but not the press or release at the same spot.
    // The later press at 10,10 goes to a by position, now that capture is released.
    EXPECT_EQ(kinds_for(b), (std::vector<uint32_t>{msg::mouse_move}));
    EXPECT_EQ(received.back().window, a);
    EXPECT_EQ(received.back().kind, msg::button_down);
    EXPECT_EQ(received.back().point, (Point{10, 10}));
}

TEST_F(WindowSystemTest, ABatchOfMovesRepaintsOnceTheUnionOfTheirRectangles) {
    WindowId top = top_level({0, 0, 400, 300});
    WindowId kids[3] = {child(top, {10, 10, 20, 20}), child(top, {50, 10, 20, 20}), child(top, {90, 10, 20, 20})};
    settle();
    // The three moves are applied together. Worked union: the old rectangles span x 10 to 110 and
    // y 10 to 30; the new ones span x 10 to 120 (the last one widens to 30) and y 100 to 120. As
    // x, y, width, height that gives {10, 10, 110, 110}.
    MoveBatch batch;
    batch.add(kids[0], {10, 100, 20, 20});
    batch.add(kids[1], {50, 100, 20, 20});
    batch.add(kids[2], {90, 100, 30, 20});
    batch.apply();
    settle_keep();
    // One paint of the parent, one present, and the paint bounds equal to the whole union show
    // that the batch did not repaint once per move.
    EXPECT_EQ(count(top, msg::paint), 1);
    ASSERT_EQ(display->presented().size(), 1u);
    Rect whole{10, 10, 110, 110};
    EXPECT_EQ(display->presented()[0].dirty, whole);
    ASSERT_FALSE(paint_bounds_seen.empty());
    EXPECT_EQ(paint_bounds_seen[0], whole);
    for (WindowId k : kids) EXPECT_EQ(count(k, msg::paint), 1);
}

// The sequence a typed "aB" gives; the Xvfb test holds xdotool to the same.
TEST_F(WindowSystemTest, InjectedKeysGiveKeyDownCharacterKeyUp) {
    WindowId top = top_level();
    input::set_focus(top);
    settle();
    // Builds a key event by hand because inject fills only position and button. character is 0 for
    // keys that type nothing, such as shift or any key up.
    auto key = [&](RawEvent::Kind kind, uint32_t code, uint32_t character, uint32_t mods) {
        RawEvent e;
        e.kind = kind;
        e.surface = surface_of(top);
        e.key = code;
        e.character = character;
        e.modifiers = mods;
        display->inject(e);
    };
    using K = RawEvent::Kind;
    key(K::key_down, 'A', 'a', 0);
    key(K::key_up, 'A', 0, 0);
    key(K::key_down, key::left_shift, 0, modifier::shift);
    key(K::key_down, 'B', 'B', modifier::shift);
    key(K::key_up, key::left_shift, 0, 0);  // as xdotool does: shift first
    key(K::key_up, 'B', 0, 0);
    // translate runs during settling, so each key_down that carries a character is followed by a
    // character message. m.a holds the key code or the character.
    settle_keep();
    std::vector<std::pair<uint32_t, uint64_t>> got;
    for (const Message& m : received)
        if (m.window == top) got.push_back({m.kind, m.a});
    std::vector<std::pair<uint32_t, uint64_t>> want = {
        {msg::key_down, 'A'},           {msg::character, 'a'},         {msg::key_up, 'A'},
        {msg::key_down, key::left_shift}, {msg::key_down, 'B'},        {msg::character, 'B'},
        {msg::key_up, key::left_shift}, {msg::key_up, 'B'},
    };
    EXPECT_EQ(got, want);
}

TEST_F(WindowSystemTest, DestroyingSendsParentsFirstThenFreesChildrenFirst) {
    WindowId top = top_level();
    WindowId c = child(top, {0, 0, 100, 100});
    WindowId g = child(c, {0, 0, 10, 10});
    // No parent and no visible flag: an owned top-level that goes when its owner does, although it
    // is not a child.
    WindowId owned = create_window({.class_name = "test", .rect = {0, 0, 10, 10}, .owner = top});
    input::set_focus(g);
    set_timer(g, 1, 10);
    // Cleared directly rather than settled, so only the messages of destroy_window are recorded.
    received.clear();
    destroy_window(top);
    std::vector<std::pair<WindowId, uint32_t>> got;
    for (const Message& m : received)
        if (m.kind == msg::destroying || m.kind == msg::destroyed) got.push_back({m.window, m.kind});
    // The owned window is destroyed completely first. Then destroying goes down the tree, parents
    // first, and destroyed comes back up, children first.
    std::vector<std::pair<WindowId, uint32_t>> want = {
        {owned, msg::destroying}, {owned, msg::destroyed}, {top, msg::destroying}, {c, msg::destroying},
        {g, msg::destroying},     {g, msg::destroyed},     {c, msg::destroyed},   {top, msg::destroyed},
    };
    EXPECT_EQ(got, want);
    for (WindowId w : {top, c, g, owned}) EXPECT_FALSE(is_window(w));
    // Focus was on the grandchild, so destroying its ancestor leaves no focus.
    EXPECT_EQ(input::focus(), no_window);
    EXPECT_TRUE(top_levels().empty());
    // The slot's next window has an id of its own.
    WindowId again = top_level();
    EXPECT_NE(again, top);
    EXPECT_FALSE(is_window(top));
}

// Replaces the class procedure: it records, then fills the whole paint context with opaque red. It
// returns 0 for every message and never calls default_procedure.
int64_t red_painter(WindowId, const Message& m) {
    received.push_back(m);
    if (m.kind == msg::paint) {
        cairo_set_source_rgb(paint_context(), 1, 0, 0);
        cairo_paint(paint_context());
    }
    return 0;
}

// Fills the paint context with blue at half alpha, so what the parent painted under it shows
// through.
int64_t half_blue_painter(WindowId, const Message& m) {
    received.push_back(m);
    if (m.kind == msg::paint) {
        cairo_set_source_rgba(paint_context(), 0, 0, 1, 0.5);
        cairo_paint(paint_context());
    }
    return 0;
}

TEST_F(WindowSystemTest, ChildrenCompositeOverTheirParents) {
    WindowId top = create_window({.class_name = "test", .rect = {0, 0, 100, 100}, .visible = true});
    set_procedure(top, red_painter);
    // glass is transparent, so its parent is painted under it. card is opaque and keeps the "test"
    // class procedure, so it shows that class's background.
    WindowId glass = child(top, {10, 10, 20, 20}, style::transparent);
    set_procedure(glass, half_blue_painter);
    WindowId card = child(top, {50, 50, 20, 20});
    settle();
    EXPECT_EQ(pixel(top, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(pixel(top, 15, 15), 0xFF7F0080u);  // half blue over red
    EXPECT_EQ(pixel(top, 55, 55), 0xFFFFFFFFu);  // the opaque child's white background

    // Invalidating the glass repaints its parent under it first, once.
    received.clear();
    invalidate(glass);
    update_window(glass);
    EXPECT_EQ(count(top, msg::paint), 1);
    EXPECT_EQ(count(glass, msg::paint), 1);
    EXPECT_EQ(pixel(top, 15, 15), 0xFF7F0080u);
    // A window moved off a spot leaves its parent's paint there.
    move_window(card, {70, 70, 20, 20});
    update_window(top);
    EXPECT_EQ(pixel(top, 55, 55), 0xFFFF0000u);
    EXPECT_EQ(pixel(top, 75, 75), 0xFFFFFFFFu);
}

TEST_F(WindowSystemTest, HoverLeaveAndDoubleClicks) {
    // A second class with double_clicks on and an opaque black background, so presses on pad can
    // pair while presses on the top-level cannot.
    ASSERT_TRUE(register_class(WindowClass{.name = "clicky",
                                           .procedure = recording_procedure,
                                           .class_style = class_style::double_clicks,
                                           .background = 0xFF000000}));
    WindowId top = top_level();
    WindowId pad = create_window(
        {.class_name = "clicky", .style = style::child, .rect = {0, 0, 50, 50}, .parent = top, .visible = true});
    settle();
    // Leave tracking on pad. The second move, at 100,10, is outside pad's 50 by 50 rectangle and
    // gives the one leave. The move back in gives no second leave.
    input::track_leave(pad);
    inject(RawEvent::Kind::mouse_move, top, {10, 10});
    inject(RawEvent::Kind::mouse_move, top, {100, 10});
    inject(RawEvent::Kind::mouse_move, top, {10, 10});
    settle_keep();
    EXPECT_EQ(count(pad, msg::mouse_leave), 1);

    received.clear();
    // Three clicks 100 ms apart: the second press pairs with the first as a double, and the third
    // starts again as a plain press. After 600 ms more, the next press is plain too.
    for (int i = 0; i < 3; ++i) {
        inject(RawEvent::Kind::button_down, top, {10, 10}, button::left);
        inject(RawEvent::Kind::button_up, top, {10, 10}, button::left);
        display->advance(100);
    }
    display->advance(600);
    inject(RawEvent::Kind::button_down, top, {10, 10}, button::left);
    // The top-level's class asks for no double clicks.
    inject(RawEvent::Kind::button_down, top, {100, 100}, button::left);
    inject(RawEvent::Kind::button_down, top, {100, 100}, button::left);
    settle_keep();
    std::vector<uint32_t> presses;
    for (const Message& m : received)
        if (m.kind == msg::button_down || m.kind == msg::button_double) presses.push_back(m.kind);
    EXPECT_EQ(presses, (std::vector<uint32_t>{msg::button_down, msg::button_double, msg::button_down, msg::button_down,
                                              msg::button_down, msg::button_down}));
}

TEST_F(WindowSystemTest, FocusActivationAndCoordinates) {
    // Two top-levels side by side. field is nested in one, and inner is nested in field, for the
    // coordinate chain.
    WindowId one = top_level({100, 50, 300, 200});
    WindowId two = top_level({500, 50, 300, 200});
    WindowId field = child(one, {20, 30, 100, 20});
    WindowId inner = child(field, {5, 5, 10, 10});
    settle();
    // Worked: 100 + 20 + 5 + 1 = 126 and 50 + 30 + 5 + 2 = 87. Mapping to two subtracts its
    // origin: 125 − 500 = −375 and 85 − 50 = 35.
    EXPECT_EQ(to_screen(inner, {1, 2}), (Point{126, 87}));
    EXPECT_EQ(map_point(inner, two, {0, 0}), (Point{-375, 35}));
    // The point 26,36 in one's coordinates lies in inner, which spans 25 to 35 by 35 to 45, so the
    // deepest window under the point is chosen.
    EXPECT_EQ(window_at(one, {26, 36}), inner);
    // Focusing a child activates its top-level. Moving focus to two sends two its activate before
    // field loses focus.
    input::set_focus(field);
    EXPECT_EQ(input::active(), one);
    input::set_focus(two);
    std::vector<std::pair<WindowId, uint32_t>> got;
    for (const Message& m : received)
        if (m.kind == msg::activate || m.kind == msg::set_focus || m.kind == msg::kill_focus)
            got.push_back({m.window, m.kind});
    std::vector<std::pair<WindowId, uint32_t>> want = {
        {one, msg::activate}, {field, msg::set_focus}, {one, msg::activate},
        {two, msg::activate}, {field, msg::kill_focus}, {two, msg::set_focus},
    };
    EXPECT_EQ(got, want);
    // Reparenting: a window cannot go inside itself.
    EXPECT_FALSE(set_parent(field, inner));
    EXPECT_TRUE(set_parent(inner, two));
    EXPECT_EQ(children_of(two), (std::vector<WindowId>{inner}));
    // inner keeps its 5,5 offset under its new parent: 500 + 5 and 50 + 5.
    EXPECT_EQ(to_screen(inner, {0, 0}), (Point{505, 55}));
}

// One visible, already painted window, no posts and no timers: get cannot block. It returns false
// with a quit message and writes a diagnostic to stderr.
TEST_F(WindowSystemTest, NothingLeftToWaitForEndsTheLoop) {
    top_level();
    settle();
    testing::internal::CaptureStderr();
    Message m;
    EXPECT_FALSE(get(m));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("left to wait for"), std::string::npos);
    EXPECT_EQ(m.kind, msg::quit);
}

// ASCII control codes. Control with a letter gives its alphabet position ('C' is 3, 'Z' is 26 even
// with shift). Shift leaves escape as 27. Control turns backspace into 127 and enter into 10. A
// plain letter or control with an arrow gives 0.
TEST(KeyCharacters, ControlKeysTypeTheirControlCodes) {
    struct Case {
        uint32_t key, modifiers, character;
    } cases[] = {
        {key::backspace, 0, 8},           {key::backspace, modifier::control, 127},
        {key::enter, 0, 13},              {key::enter, modifier::control, 10},
        {key::tab, 0, 9},                 {key::escape, modifier::shift, 27},
        {'C', modifier::control, 3},      {'Z', modifier::control | modifier::shift, 26},
        {'C', 0, 0},                      {key::left, modifier::control, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control_character(c.key, c.modifiers), c.character) << c.key << " with " << c.modifiers;
}

TEST_F(WindowSystemTest, ClassNamesMatchWhateverTheirCase) {
    // Names compare without case. A second registration under another casing is refused, and
    // creation and lookup both find the one class.
    ASSERT_TRUE(register_class(WindowClass{.name = "VumTabpanel", .procedure = recording_procedure}));
    const WindowClass* registered = find_class("VumTabpanel");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(find_class("VumTabPanel"), registered);
    EXPECT_EQ(find_class("VUMTABPANEL"), registered);
    EXPECT_EQ(find_class("VumTabPane"), nullptr);
    EXPECT_FALSE(register_class(WindowClass{.name = "VUMTABPANEL", .procedure = recording_procedure}));
    // A class derived from the base, found by a differently cased name. It outlives the base's
    // unregistering below.
    EXPECT_NE(superclass("Tabs", "vumtabpanel", nullptr), nullptr);
    WindowId w = create_window({.class_name = "VumTabPanel", .rect = {0, 0, 10, 10}});
    ASSERT_NE(w, no_window);
    EXPECT_EQ(class_of(w), registered);
    // Unregistering fails while a window of the class exists and succeeds once that window is
    // destroyed.
    EXPECT_FALSE(unregister_class("vumtabPANEL"));  // a window of the class lives
    destroy_window(w);
    EXPECT_TRUE(unregister_class("vumtabPANEL"));
    EXPECT_EQ(find_class("VumTabpanel"), nullptr);
    EXPECT_NE(find_class("TABS"), nullptr);
}

TEST_F(WindowSystemTest, RecordsAreReadByIdAndAGoneWindowReadsEmpty) {
    WindowId owner = top_level();
    // A popup owned by owner. It is not created visible, yet it still gets a surface of its own.
    WindowId owned = create_window({.class_name = "test", .style = style::popup, .rect = {5, 5, 40, 30},
                                    .owner = owner});
    WindowId c = child(owner, {1, 2, 3, 4}, style::transparent);
    EXPECT_EQ(window_of_surface(surface_of(owner)), owner);
    EXPECT_NE(surface_of(owned), surface_of(owner));
    // A child gets no surface (0) and draws in its top-level's. Only top-levels and owned windows
    // have surfaces.
    EXPECT_EQ(surface_of(c), 0u);
    EXPECT_EQ(owner_of(owned), owner);
    EXPECT_EQ(owner_of(c), no_window);  // a child has a parent, never an owner
    EXPECT_EQ(style_of(c), style::child | style::transparent);
    EXPECT_EQ(class_of(c), find_class("test"));
    EXPECT_EQ(procedure_of(c), &recording_procedure);
    // Destroying the owner takes the owned window and the child with it. Every accessor then
    // returns 0, no_window or nullptr for the three ids rather than their old values.
    destroy_window(owner);
    for (WindowId gone : {owner, owned, c}) {
        EXPECT_EQ(surface_of(gone), 0u);
        EXPECT_EQ(owner_of(gone), no_window);
        EXPECT_EQ(style_of(gone), 0u);
        EXPECT_EQ(class_of(gone), nullptr);
        EXPECT_EQ(procedure_of(gone), nullptr);
    }
}

// A window's last slot and whether it lives, read together: a window
// being destroyed (its `destroying` handled) is no longer live, as
// is_window says, though its slots still read.
TEST_F(WindowSystemTest, TheLastSlotIsReadOnlyOfALiveWindow) {
    WindowId top = top_level();
    WindowId c = child(top, {1, 2, 3, 4});
    // Index 3 is the last of the class's four extra slots.
    set_extra(c, 3, 77);
    int64_t last = -1;
    EXPECT_TRUE(live_last_extra(c, &last));
    EXPECT_EQ(last, 77);
    std::vector<std::pair<bool, int64_t>> while_destroying;
    hook = [&](WindowId w, const Message& m) {
        if (m.kind == msg::destroying && w == c) {
            int64_t seen = -1;
            // During destroying, live_last_extra reports not live and leaves seen as it was, while
            // last_extra still reads the stored 77.
            while_destroying.push_back({live_last_extra(w, &seen), last_extra(w)});
            EXPECT_EQ(seen, -1);  // untouched when not live
        }
        return default_procedure(w, m);
    };
    destroy_window(top);
    hook = nullptr;
    EXPECT_EQ(while_destroying, (std::vector<std::pair<bool, int64_t>>{{false, 77}}));
    EXPECT_FALSE(live_last_extra(c, &last));
    EXPECT_FALSE(live_last_extra(no_window, &last));
}

// A window's top-level's rectangle and whether it lives, read in one walk:
// the rectangle rect_of(top_level_of(w)) gives for a window at any depth,
// nothing for one gone or being destroyed.
TEST_F(WindowSystemTest, TheTopLevelsRectangleIsReadOnlyOfALiveWindow) {
    WindowId top = top_level();
    move_window(top, {30, 40, 200, 100});
    WindowId c = child(top, {1, 2, 50, 60});
    WindowId grandchild = child(c, {3, 4, 5, 6});
    WindowId other = create_window({.class_name = "test", .rect = {300, 5, 20, 10}, .visible = true});
    for (WindowId w : {top, c, grandchild, other}) {
        Rect r{-1, -1, -1, -1};
        EXPECT_TRUE(live_top_level_rect(w, &r)) << w;
        EXPECT_EQ(r, rect_of(top_level_of(w))) << w;
    }
    Rect seen{-1, -1, -1, -1};
    std::vector<bool> while_destroying;
    hook = [&](WindowId w, const Message& m) {
        // Asked for the grandchild while its destroying is handled: the walk reports not live,
        // although the window still exists.
        if (m.kind == msg::destroying && w == grandchild) while_destroying.push_back(live_top_level_rect(w, &seen));
        return default_procedure(w, m);
    };
    destroy_window(top);
    hook = nullptr;
    EXPECT_EQ(while_destroying, std::vector<bool>{false});
    for (WindowId gone : {top, c, grandchild, no_window}) EXPECT_FALSE(live_top_level_rect(gone, &seen)) << gone;
    EXPECT_EQ(seen, (Rect{-1, -1, -1, -1}));  // untouched when not live
    // The unrelated top-level survives the other tree's destruction and still reads its own
    // rectangle.
    EXPECT_TRUE(live_top_level_rect(other, &seen));
    EXPECT_EQ(seen, (Rect{300, 5, 20, 10}));
}

// A program shows and closes windows for as long as it runs: nothing kept
// per window or per present may outlive it when no test reads the record.
TEST_F(WindowSystemTest, OpeningAndClosingWindowsLeavesTheHeapAsItWas) {
    SurfaceId last_surface = 0;
    // Each round paints and presents a top-level with one child, then destroys it. i % 7 shifts
    // the x origin among seven positions.
    auto open_and_close = [&](int times) {
        for (int i = 0; i < times; i++) {
            WindowId top = top_level({10 + i % 7, 10, 200, 100});
            child(top, {10, 10, 50, 30});
            last_surface = surface_of(top);
            settle_keep();  // painted and presented
            destroy_window(top);
            settle_keep();
            received.clear();
            paint_bounds_seen.clear();
        }
    };
    // 300 rounds first, so tables and caches reach their working sizes before the heap is
    // measured.
    open_and_close(300);  // tables and caches at their working sizes
    ASSERT_EQ(display->presented().size(), HeadlessDriver::presents_kept);
    double before = vum::memory::malloc_bytes_in_use();
    open_and_close(2000);
    // After 2000 more rounds, growth must stay under 2048 bytes: about one byte per window pair,
    // with no per-window or per-present record piling up.
    EXPECT_LT(vum::memory::malloc_bytes_in_use() - before, 2048.0);
    // The present record stays at presents_kept entries, dropping the oldest, so the last one is
    // from the final round's surface.
    ASSERT_EQ(display->presented().size(), HeadlessDriver::presents_kept);
    EXPECT_EQ(display->presented().back().surface, last_surface);  // the latest are the ones kept
}

TEST_F(WindowSystemTest, StopDropsTheWholeStateAndTheNextStartBeginsClean) {
    WindowId w = top_level();
    WindowId c = child(w, {10, 10, 50, 50});
    settle();
    // Every kind of state is set up before stop: focus, capture, leave tracking, caret, a timer, a
    // posted message, a quit and a cross-thread post.
    input::set_focus(c);
    input::set_capture(c);
    input::track_leave(c);
    create_caret(c, 2, 10);
    show_caret(true);
    set_timer(w, 1, 10);
    post(w, marker);
    post_quit(3);
    post_from_any_thread(w, marker + 1);
    stop();
    ASSERT_FALSE(running());
    EXPECT_EQ(input::focus(), no_window);
    EXPECT_EQ(caret_window(), no_window);

    // The fresh start also drops the "test" class SetUp registered. TearDown's stop then stops
    // this second system.
    auto fresh = std::make_unique<HeadlessDriver>();
    display = fresh.get();
    start(std::move(fresh));
    EXPECT_FALSE(is_window(w));
    EXPECT_TRUE(top_levels().empty());
    EXPECT_EQ(find_class("test"), nullptr);
    EXPECT_EQ(input::focus(), no_window);
    EXPECT_EQ(input::capture(), no_window);
    EXPECT_EQ(input::active(), no_window);
    EXPECT_EQ(caret_window(), no_window);
    EXPECT_EQ(paint_context(), nullptr);
    EXPECT_EQ(loop_depth(), 0);
    // Advancing 1000 ms passes the 10 ms timer's due time, so any timer that survived would now be
    // due.
    display->advance(1000);
    Message m;
    EXPECT_FALSE(peek(m, true));  // no posted message, quit flag, foreign post or timer survived
}

// A procedure may stop (and start again) the window system while the loops,
// the paint pass and the routing that called it are still on the stack:
// they must neither touch the old state nor count themselves in the new.
TEST_F(WindowSystemTest, AProcedureMayStopTheSystemUnderItsCallers) {
    // Stops the system and starts a new one from inside a procedure, with new globals and a new
    // driver, while its callers are still on the stack.
    auto restart = [&] {
        stop();
        auto fresh = std::make_unique<HeadlessDriver>();
        display = fresh.get();
        start(std::move(fresh));
    };
    WindowId w = top_level();
    child(w, {10, 10, 50, 50});
    settle();
    hook = [&](WindowId self, const Message& m) -> int64_t {
        if (m.kind == msg::paint) restart();
        return default_procedure(self, m);
    };
    invalidate(w);
    // update_window still reports that it painted, even though the system it was painting for is
    // gone. The new system has no paint context and nothing dirty.
    EXPECT_TRUE(update_window(w));
    EXPECT_FALSE(is_window(w));
    EXPECT_EQ(paint_context(), nullptr);
    EXPECT_EQ(next_dirty_top_level(), no_window);

    hook = nullptr;
    // The restart dropped the class, so it is registered again before new windows can be made.
    ASSERT_TRUE(register_class(WindowClass{.name = "test", .procedure = recording_procedure}));
    w = top_level();
    settle();
    std::vector<int32_t> depth_seen;
    // The outer loop sees depth 1 and the nested loop depth 2. After the restart inside the nested
    // loop, both loops end and neither counts toward the new system's depth.
    hook = [&](WindowId self, const Message& m) -> int64_t {
        if (m.kind == marker) {
            depth_seen.push_back(loop_depth());
            post(self, marker + 1);
            run_loop();
        } else if (m.kind == marker + 1) {
            depth_seen.push_back(loop_depth());
            restart();
        }
        return default_procedure(self, m);
    };
    post(w, marker);
    run_loop();  // both loops end: the new system has nothing to wait for
    EXPECT_EQ(loop_depth(), 0);
    EXPECT_EQ(depth_seen, (std::vector<int32_t>{1, 2}));

    hook = nullptr;
    ASSERT_TRUE(register_class(WindowClass{.name = "test", .procedure = recording_procedure}));
    w = top_level();
    // Clears active first so that the press will activate w. The activate with a == 1 then
    // restarts the system in the middle of routing.
    input::set_active(no_window);
    settle();
    hook = [&](WindowId self, const Message& m) -> int64_t {
        if (m.kind == msg::activate && m.a == 1) restart();
        return default_procedure(self, m);
    };
    inject(RawEvent::Kind::button_down, w, {5, 5}, button::left);
    Message m;
    EXPECT_FALSE(peek(m, true));  // the press died with the system it came to
    EXPECT_EQ(input::active(), no_window);

    // Restarted while stop destroys the windows: stop leaves the new
    // system's windows alone, though they took the old ones' ids.
    hook = nullptr;
    ASSERT_TRUE(register_class(WindowClass{.name = "test", .procedure = recording_procedure}));
    WindowId first = top_level();
    top_level();
    settle();
    std::vector<WindowId> made_after;
    // The restart happens while stop is destroying the first window. The guard on made_after makes
    // it happen once, although the new windows can take the old windows' ids.
    hook = [&](WindowId self, const Message& m) -> int64_t {
        if (m.kind == msg::destroying && self == first && made_after.empty()) {
            restart();
            register_class(WindowClass{.name = "test", .procedure = recording_procedure});
            made_after = {top_level(), top_level()};
        }
        return default_procedure(self, m);
    };
    stop();
    hook = nullptr;
    ASSERT_TRUE(running());
    for (WindowId made : made_after) EXPECT_TRUE(is_window(made));
}

TEST(WindowSystemBeforeStart, AskingForTheDriverIsAClearFault) {
    // The threadsafe style re-runs the test binary for the death check, which suits a process that
    // may hold global state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(running());
    EXPECT_DEATH(driver(), "display driver was asked for before start");
    // The calls that would reach the driver answer as with nothing to do.
    post(1, marker);
    post_quit(1);
    set_timer(1, 1, 10);
    Message m;
    EXPECT_FALSE(peek(m, false));
    EXPECT_FALSE(get(m));
    EXPECT_EQ(run_loop(), 0);
    EXPECT_EQ(loop_depth(), 0);
    EXPECT_FALSE(update_window(1));
    EXPECT_EQ(create_window({.class_name = "test"}), no_window);
    EXPECT_EQ(input::set_focus(1), no_window);
}

// Entries are comma-separated: WIDTHxHEIGHT, then an optional +X+Y origin (default 0,0), then an
// optional @scale (default 1.0). An entry that does not parse is skipped, and empty text gives no
// monitors.
TEST(HeadlessMonitors, DescriptionsRead) {
    struct Case {
        const char* text;
        std::vector<Rect> areas;
        std::vector<double> scales;
    } cases[] = {
        {"1920x1080", {{0, 0, 1920, 1080}}, {1.0}},
        {"1920x1080,1280x1024+1920+0@1.5", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {1.0, 1.5}},
        {"junk,800x600@2", {{0, 0, 800, 600}}, {2.0}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = HeadlessDriver::parse_monitors(c.text);
        ASSERT_EQ(got.size(), c.areas.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].area, c.areas[i]);
            EXPECT_EQ(got[i].scale, c.scales[i]);
        }
    }
    // A driver built with no description has one 1920 by 1080 monitor at the origin.
    EXPECT_EQ(HeadlessDriver().monitors()[0].area, (Rect{0, 0, 1920, 1080}));
}

TEST(ClipboardUriList, RoundTripsOddNames) {
    // Paths with a space, a percent sign, non-ASCII bytes and a '#', all of which must survive the
    // trip to URIs and back.
    std::vector<std::string> files = {"/tmp/a b/c%d.txt", "/srv/\xC3\xA9t\xC3\xA9", "/x#y"};
    std::string list = vum::clip::files_to_uri_list(files);
    // Space becomes %20 and the percent sign becomes %25 in the first URI, which takes exactly
    // these 27 characters.
    EXPECT_EQ(list.substr(0, 27), "file:///tmp/a%20b/c%25d.txt");
    EXPECT_EQ(vum::clip::uri_list_to_files(list), files);
    EXPECT_EQ(vum::clip::uri_list_to_files("# comment\r\nhttp://x/y\r\nfile://host/etc/z\r\nfile:///bad%zz\r\n"),
              (std::vector<std::string>{"/etc/z"}));
}

}  // namespace
