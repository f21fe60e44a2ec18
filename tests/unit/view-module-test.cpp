// The view module's gui-test routines over the headless driver, called as
// the language calls them: keys, typed text and the pointer reach a window
// as a display's input would (scaled from logical units), /queue only
// injects, the clock fires timers, presents drain; and the module's font
// options, and its reading of whether to run headless.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "evaluator-fixture.h"
#include "datatypes/typeset.h"
#include "engine/interpreter.h"
#include "memory/call.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/stable-text.h"
#include "platform/window-system/windows.h"
#include "view/module-routines.h"
#include "view/windows/text/font-map.h"

using namespace vum;
using routines::MachineValue;

extern "C" {
// The module's routines, declared with C linkage so the fixture can register each one under a word
// and call it through the evaluator, as the language would. Each takes an array of machine values
// and its count.
MachineValue vum_view_gui_test_font_family(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_key(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_type(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_mouse(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_advance(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_presents(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_wheel(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_compose(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_commit(const MachineValue*, int32_t);
MachineValue vum_view_gui_test_monitors(const MachineValue*, int32_t);
}

namespace {

// Kept by recording during dispatch and emptied by seen, so each call to seen reports only what
// arrived since the previous call to seen or settle.
std::vector<win::Message> received;
std::vector<std::string> composed;  // the text of each composition_update, read as it came

// The procedure of the "recorder" class. It keeps input, timer, composition and display messages,
// so creation, paint and focus traffic never show in seen. It then passes every message on to the
// default procedure, so the window still behaves as any other would.
int64_t recording(win::WindowId w, const win::Message& m) {
    using namespace win::msg;
    // Only these kinds are kept, and seen has a case for each of them. A kind added here needs a
    // case there too.
    if (m.kind == key_down || m.kind == key_up || m.kind == character || m.kind == button_down ||
        m.kind == button_up || m.kind == timer || m.kind == wheel || m.kind == composition_start ||
        m.kind == composition_update || m.kind == composition_end || m.kind == display_changed)
        received.push_back(m);
    // The text is read during dispatch, while this update's composition is current. A later update
    // would replace it before seen runs, so one entry is pushed per update, in arrival order.
    if (m.kind == composition_update) composed.push_back(win::input::composition_text());
    return win::default_procedure(w, m);
}

// The messages received, one line each: kind and the values that matter.
std::string seen() {
    std::string out;
    for (const win::Message& m : received) {
        switch (m.kind) {
        // As the cases show, a is the key code and b the character the key makes. For example, 'a'
        // gives 65 and 97, and a key that makes no character, such as f5, gives 0.
        case win::msg::key_down: out += "down " + std::to_string(m.a) + " " + std::to_string(m.b); break;
        case win::msg::key_up: out += "up " + std::to_string(m.a); break;
        case win::msg::character: out += "char " + std::to_string(m.a); break;
        case win::msg::button_down:
        case win::msg::button_up:
            out += (m.kind == win::msg::button_down ? "press " : "release ") + std::to_string(m.a) + " at " +
                   std::to_string(m.point.x) + "," + std::to_string(m.point.y);
            break;
        case win::msg::timer: out += "timer " + std::to_string(m.a); break;
        case win::msg::wheel: out += "wheel " + std::to_string(m.b); break;
        case win::msg::composition_start: out += "compose"; break;
        case win::msg::composition_update:
            // Each composition_update pushed exactly one text in recording. The front entry is
            // therefore this message's text, and erasing it keeps the two lists in step.
            out += "composing " + composed.front() + " caret " + std::to_string(m.a);
            composed.erase(composed.begin());
            break;
        case win::msg::composition_end: out += "composed"; break;
        case win::msg::display_changed: out += "display"; break;
        }
        // Only the low four bits are shown. As the cases show, shift is 1, control 2 and alt 4, so
        // "[shift alt]" prints mods 5. With no modifier nothing is appended.
        if (m.modifiers & 0xF) out += " mods " + std::to_string(m.modifiers & 0xF);
        out += "; ";
    }
    received.clear();
    return out;
}

// Gives an evaluator whose words true, false, none and any-type! are bound, with the gui-test
// routines bound under short names. It also starts a headless window system holding one focused
// recording window.
class GuiTestRoutines : public EvaluatorTest {
protected:
    void SetUp() override {
        EvaluatorTest::SetUp();
        eval::init();
        eval::offer_services(services::current);
        // Clears the registered routines left by any earlier test, so the entry numbers given out
        // here start afresh. TearDown clears them again.
        routines::clear();
        // The sources and the routine specs use true, false and none as values. They are bound as
        // globals so that those words evaluate to logic and none values rather than being unset.
        for (bool b : {false, true}) {
            Cell v;
            cell::make_logic(&v, b);
            set_global(b ? "true" : "false", v);
        }
        Cell none;
        cell::make_none(&none);
        set_global("none", none);
        // The any-type! that the specs name is built from typeset::any_value, with type_unset set
        // in it.
        Cell any = typeset::any_value();
        typeset::set_type(&any, type_unset);
        set_global("any-type!", any);
        // Each spec is a block in the language's own syntax. The word given first is the one the
        // test sources call.
        define_routine("key", vum_view_gui_test_key, "[keys [any-type!] modifiers [any-type!] queue [any-type!]]");
        define_routine("type", vum_view_gui_test_type, "[text [string!] queue [any-type!]]");
        define_routine("mouse", vum_view_gui_test_mouse, "[action [word!] at [pair!] queue [any-type!]]");
        define_routine("advance", vum_view_gui_test_advance, "[ms [integer!]]");
        define_routine("presents", vum_view_gui_test_presents, "[]");
        define_routine("wheel", vum_view_gui_test_wheel, "[notches [any-type!] queue [any-type!]]");
        define_routine("compose", vum_view_gui_test_compose, "[text [string!] queue [any-type!]]");
        define_routine("commit", vum_view_gui_test_commit, "[text [string!] queue [any-type!]]");
        define_routine("monitors", vum_view_gui_test_monitors, "[description [string!]]");

        // A window at 100,100 on a monitor of scale 1.5, active and focused.
        auto headless = std::make_unique<win::HeadlessDriver>(win::HeadlessDriver::parse_monitors("1920x1080@1.5"));
        // A borrowed pointer, taken before ownership moves into win::start. It stays usable only
        // until win::stop in TearDown.
        driver = headless.get();
        win::start(std::move(headless));
        // The class must be registered before create_window names it. If registering fails, the
        // fixture stops here rather than creating a window of an unknown class.
        ASSERT_TRUE(win::register_class({.name = "recorder", .procedure = recording, .background = 0xFFFFFFFF}));
        window = win::create_window({.class_name = "recorder", .rect = {100, 100, 300, 200}, .visible = true});
        win::input::set_focus(window);
        // Drains the creation, show and focus messages and the first present. Each test therefore
        // starts with nothing received and nothing presented.
        settle();
    }
    void TearDown() override {
        // Stops the window system and releases the driver, so the driver pointer is not used after
        // this point.
        win::stop();
        routines::clear();
        partial_services::fill();
        EvaluatorTest::TearDown();
    }

    static void set_global(const char* name, const Cell& value) {
        Cell w = context::load_word(name);
        context::set_word_value(&w, &value);
    }
    // Registers fn under name, which yields an entry number. define_entry then wraps that entry in
    // a routine value.
    void define_routine(const char* name, routines::RoutineFn fn, const char* spec) {
        define_entry(name, routines::register_routine(name, fn), spec);
    }
    // A routine value of an entry registered already.
    void define_entry(const char* name, int32_t entry, const char* spec) {
        // Everything pushed on the stack in this function is popped when the mark goes out of
        // scope. For that reason the routine value is copied into the global before returning.
        stack::Mark mark;
        // load gives a block that wraps the loaded text. Its first cell, the spec block itself,
        // replaces it, because the routine is built from the spec block.
        Cell* s = load(spec);
        *s = series::cells_head(cell::series_node(s))[0];
        Cell* none = cell::make_none(stack::push_cell());
        // Leaves the new routine value on top of the stack, where the following line reads it.
        routines::push(s, none, entry, routines::result_none, false);
        set_global(name, *stack::top_cell());
    }
    // Returns "unset" for a routine that gives no value, "error: " followed by the error's id when
    // the evaluation raised one, and the molded result otherwise.
    std::string run(const char* text) {
        stack::Mark mark;
        Cell* b = load(text);
        Cell* result = stack::push_cell();
        // evaluate_protected returns true when an error was raised, and the error is then left in
        // result.
        if (eval::evaluate_protected(b, result)) {
            Cell e = keep_error(*result);
            return "error: " + error_id(e);
        }
        if (cell::type(result) == type_unset) return "unset";
        return mold(*result);
    }
    // Dispatches what is pending.
    static void pump() {
        win::Message m;
        // Ends when the queue is empty or a quit message comes. Peeking with true must take the
        // message off the queue, since the same message would otherwise be dispatched forever.
        while (win::peek(m, true) && m.kind != win::msg::quit) {
            // Each message is translated and then dispatched, as a display's message loop does.
            win::translate(m);
            win::dispatch(m);
        }
    }
    // The same, then forgets what it brought.
    void settle() {
        pump();
        received.clear();
        driver->clear_presented();
    }

    win::HeadlessDriver* driver = nullptr;
    win::WindowId window = win::no_window;
};

TEST_F(GuiTestRoutines, KeysAsTheDriversGiveThem) {
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"key #\"a\" none none", "down 65 97; char 97; up 65; "},
        {"key #\"A\" none none", "down 65 65 mods 1; char 65 mods 1; up 65 mods 1; "},
        {"key #\"A\" [control] none", "down 65 1 mods 3; char 1 mods 3; up 65 mods 3; "},
        {"key #\"a\" [control] none", "down 65 1 mods 2; char 1 mods 2; up 65 mods 2; "},
        {"key 'enter none none", "down 13 13; char 13; up 13; "},
        {"key 'enter [control] none", "down 13 10 mods 2; char 10 mods 2; up 13 mods 2; "},
        {"key 'backspace [ctrl] none", "down 8 127 mods 2; char 127 mods 2; up 8 mods 2; "},
        {"key 'f5 [shift alt] none", "down 324 0 mods 5; up 324 mods 5; "},
        {"key 'page-down none none", "down 262 0; up 262; "},
        {"key [tab #\"1\"] none none", "down 9 9; char 9; up 9; down 49 49; char 49; up 49; "},
        {"key #\"é\" none none", "down 2097385 233; char 233; up 2097385; "},
        {"key 'keypad-enter none none", "down 367 13; char 13; up 367; "},
        {"key [] none none", ""},
    };
    // Every key routine returns unset. The messages it caused are compared in order: down, then
    // char when the key makes one, then up, repeated for each key in a block. An empty block sends
    // nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.source), "unset") << c.source;
        EXPECT_EQ(seen(), c.expected) << c.source;
    }
}

TEST_F(GuiTestRoutines, InputThatDoesNotReadIsRefusedBeforeAnyIsInjected) {
    // Covered here: an unknown key name, an unknown key inside a block whose other key is
    // readable, an unknown modifier, a key given as an integer, an unknown mouse action and a
    // negative time. In each case the whole call is refused, so not even the readable part reaches
    // the window.
    for (const char* source : {"key 'no-such-key none none", "key [#\"a\" f25] none none", "key #\"a\" [meta] none",
                               "key 1 none none", "mouse 'drag 1x1 none", "advance -1"}) {
        EXPECT_NE(run(source).find("error: "), std::string::npos) << source;
        // Settle drains anything queued, so a message injected before the error would still show
        // in seen.
        settle();
        EXPECT_EQ(seen(), "") << source;
    }
}

TEST_F(GuiTestRoutines, TypedTextIsCharactersWithoutKeys) {
    // Each character of the text becomes a char message with no key_down or key_up. The last four
    // UTF-8 bytes arrive as one message carrying the code point 128512.
    EXPECT_EQ(run("type {aB\xF0\x9F\x98\x80} none"), "unset");
    EXPECT_EQ(seen(), "char 97; char 66; char 128512; ");
}

TEST_F(GuiTestRoutines, QueueOnlyInjects) {
    // With queue set to true, the messages are only placed on the queue. Nothing is dispatched
    // until pump runs, which is why seen is empty just after.
    EXPECT_EQ(run("key #\"a\" none true"), "unset");
    EXPECT_EQ(run("type {b} true"), "unset");
    // The click at 2x2, scaled by 1.5, is pressed and released at 3,3.
    EXPECT_EQ(run("mouse 'click 2x2 true"), "unset");
    EXPECT_EQ(seen(), "");
    pump();
    EXPECT_EQ(seen(), "down 65 97; char 97; up 65; char 98; press 1 at 3,3; release 1 at 3,3; ");
}

TEST_F(GuiTestRoutines, PointerInLogicalUnitsOfTheClientArea) {
    // Points are logical client coordinates multiplied by the monitor's scale of 1.5. So 10x10
    // becomes 15,15, and 10x20 becomes 15,30.
    EXPECT_EQ(run("mouse 'down 10x10 none"), "unset");
    EXPECT_EQ(run("mouse 'up 10x20 none"), "unset");
    // An alt-click uses button 2. The move that follows sends no message of a kind recording
    // keeps.
    EXPECT_EQ(run("mouse 'alt-click 0x0 none"), "unset");
    EXPECT_EQ(run("mouse 'move 1x1 none"), "unset");
    EXPECT_EQ(seen(), "press 1 at 15,15; release 1 at 15,30; press 2 at 0,0; release 2 at 0,0; ");
}

TEST_F(GuiTestRoutines, TheClockFiresTimersAsTheyFallDue) {
    // Timer 7 of the window falls due after 100 ms. Advancing 99 ms leaves it pending, and one
    // more millisecond fires it.
    win::set_timer(window, 7, 100);
    EXPECT_EQ(run("advance 99"), "unset");
    EXPECT_EQ(seen(), "");
    EXPECT_EQ(run("advance 1"), "unset");
    EXPECT_EQ(seen(), "timer 7; ");
}

TEST_F(GuiTestRoutines, PresentsDrainOldestFirst) {
    // Each invalidation, once pumped, presents the whole 300x200 client area once.
    win::invalidate(window, nullptr);
    pump();
    win::invalidate(window, nullptr);
    pump();
    // presents returns the presented rectangles oldest first and empties the list, so the second
    // call gives an empty block.
    EXPECT_EQ(run("presents"), "[[0x0 300x200] [0x0 300x200]]");
    EXPECT_EQ(run("presents"), "[]");
}

TEST_F(GuiTestRoutines, WheelInHundredTwentiethsOfANotch) {
    // The move places the pointer over the window before the wheel is turned.
    EXPECT_EQ(run("mouse 'move 10x10 none"), "unset");
    // Notches are multiplied by 120: 1 gives 120, -0.5 gives -60, and 0.01 gives 1.2, sent as 1.
    EXPECT_EQ(run("wheel 1 none"), "unset");
    EXPECT_EQ(run("wheel -0.5 none"), "unset");
    EXPECT_EQ(run("wheel 0.01 none"), "unset");
    EXPECT_EQ(seen(), "wheel 120; wheel -60; wheel 1; ");
    // 1e300 notches times 120 cannot fit in the message, so the call is refused and nothing is
    // sent.
    EXPECT_NE(run("wheel 1e300 none").find("error: "), std::string::npos);
    EXPECT_EQ(seen(), "");
}

TEST_F(GuiTestRoutines, CompositionsBeginUpdateAndEndWithTheCommit) {
    // The first compose starts a composition. Each compose then sends an update with its text and
    // the caret at the text's length: "k" has the caret at 1 and "ka" at 2.
    EXPECT_EQ(run("compose {k} none"), "unset");
    EXPECT_EQ(run("compose {ka} none"), "unset");
    // The commit ends the composition and then types the committed text as char messages.
    EXPECT_EQ(run("commit {\xE3\x81\x8B} none"), "unset");
    EXPECT_EQ(seen(), "compose; composing k caret 1; composing ka caret 2; composed; char 12363; ");
    // A commit with no composition is typed text alone.
    EXPECT_EQ(run("commit {ab} none"), "unset");
    EXPECT_EQ(seen(), "char 97; char 98; ");
}

TEST_F(GuiTestRoutines, MonitorsReplacedSendTheDisplayChange) {
    // The description replaces the driver's monitors with two, the second at scale 1.5, and sends
    // display_changed.
    EXPECT_EQ(run("monitors {1920x1080,2880x1620+1920+0@1.5}"), "unset");
    EXPECT_EQ(seen(), "display; ");
    ASSERT_EQ(driver->monitors().size(), 2u);
    EXPECT_EQ(driver->monitors()[1].scale, 1.5);
    // A description that cannot be read raises an error, and the previous two monitors stay in
    // place.
    EXPECT_NE(run("monitors {nonsense}").find("error: "), std::string::npos);
    EXPECT_EQ(driver->monitors().size(), 2u);
}

TEST_F(GuiTestRoutines, ForwardersFindTheModulesCode) {
    // Registers the module's routines under their names. Each row gives a name and the symbol of
    // the code behind it.
    view::register_module_routines();
    int32_t count = 0;
    const view::ModuleRoutine* rows = view::module_routines(&count);
    ASSERT_GT(count, 0);
    for (int32_t i = 0; i < count; i++) {
        int32_t entry = routines::find(rows[i].name);
        ASSERT_NE(entry, 0) << rows[i].name;
        // The forwarder stands in for the code, and the code is there.
        EXPECT_NE(reinterpret_cast<void*>(routines::entry(entry)), view::module_entry(rows[i].entry)) << rows[i].name;
    }
    define_entry("family", routines::find("gui-test-font-family"), "[name [string!]]");
    // The first call goes through the forwarder to the code, which gives the family the font map
    // puts in place of the one asked for.
    EXPECT_EQ(run("family {Courier New}"), "\"Liberation Mono\"");
    EXPECT_EQ(run("family {Courier New}"), "\"Liberation Mono\"");  // now straight to the code
    EXPECT_EQ(reinterpret_cast<void*>(view::module_entry("vum_view_gui_test_font_family")),
              reinterpret_cast<void*>(&vum_view_gui_test_font_family));

    stack::Mark mark;
    Cell* error = stack::push_cell();
    // An unknown symbol raises an error with the id cannot-open. run_catching_errors catches it,
    // returns false and leaves the error in error.
    EXPECT_FALSE(call::run_catching_errors([] { view::module_entry("vum_view_no_such_entry"); }, error));
    EXPECT_EQ(error_id(keep_error(*error)), "cannot-open");
}

TEST(ViewModule, FontOptionsArePinned) {
    // Both objects belong to the test and are let go at its end: the context with g_object_unref
    // and the options with cairo_font_options_destroy.
    cairo_font_options_t* options = win::stable_font_options();
    EXPECT_EQ(cairo_font_options_get_antialias(options), CAIRO_ANTIALIAS_GRAY);
    EXPECT_EQ(cairo_font_options_get_hint_style(options), CAIRO_HINT_STYLE_NONE);
    EXPECT_EQ(cairo_font_options_get_hint_metrics(options), CAIRO_HINT_METRICS_OFF);
    PangoContext* context = view::stable_context();
    ASSERT_NE(context, nullptr);
    // The Pango context carries the same pinned options: gray antialiasing, no hinting and no
    // hinted metrics.
    EXPECT_TRUE(cairo_font_options_equal(pango_cairo_context_get_font_options(context), options));
    g_object_unref(context);
    cairo_font_options_destroy(options);
}

TEST(ViewModule, HeadlessAsTheDriversDecideIt) {
    struct Case {
        const char* vum_display;  // null: unset
        const char* display;
        bool headless;
    } cases[] = {
        {nullptr, nullptr, true}, {nullptr, "", true},           {nullptr, ":0", false},
        {"headless", ":0", true}, {"sdl", ":0", false},          {"headless", nullptr, true},
        {"", ":1", false},        {"HEADLESS", ":0", false},
    };
    // The two variables are saved, together with whether they were set at all. They are restored
    // afterwards, because setenv and unsetenv change the whole process for the tests that follow.
    std::string saved_vum = std::getenv("VUM_DISPLAY") ? std::getenv("VUM_DISPLAY") : "";
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    bool had_vum = std::getenv("VUM_DISPLAY"), had = std::getenv("DISPLAY");
    for (const Case& c : cases) {
        // In the cases, VUM_DISPLAY equal to "headless" forces headless mode, and the match is
        // exact, so "HEADLESS" does not. Any other value, the empty one included, leaves the
        // choice to DISPLAY. An unset or empty DISPLAY means headless.
        c.vum_display ? setenv("VUM_DISPLAY", c.vum_display, 1) : unsetenv("VUM_DISPLAY");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        EXPECT_EQ(view::headless_wanted(), c.headless) << (c.vum_display ? c.vum_display : "-") << " "
                                                       << (c.display ? c.display : "-");
        // The view module and the window system must agree in every case.
        EXPECT_EQ(view::headless_wanted(), win::headless_wanted());
    }
    had_vum ? setenv("VUM_DISPLAY", saved_vum.c_str(), 1) : unsetenv("VUM_DISPLAY");
    had ? setenv("DISPLAY", saved.c_str(), 1) : unsetenv("DISPLAY");
}

}  // namespace
