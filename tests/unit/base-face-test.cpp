// The base face's window procedure over the headless driver: the capture
// kept through nested presses and given up on the last release only, a
// count that never goes below 0 and starts again when the capture is taken
// away, the companion class that lets the pointer through, and a base face
// that paints over its parent unless its colour is opaque; the cursor a
// face's options name, an image's as a colour cursor gone with the window;
// an input method's candidates placed at the face's caret.
#include <gtest/gtest.h>

#include <memory>

#include "datatype-fixture.h"
#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "memory/cell-slots.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/base-face.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/window-extra.h"

using namespace vum;
using namespace vum::view;

namespace {

class BaseFace : public DatatypeTest {
protected:
    void SetUp() override {
        DatatypeTest::SetUp();
        slots::init();
        win::start(std::make_unique<win::HeadlessDriver>(win::HeadlessDriver::parse_monitors("800x600")));
        gui::set_dpi(96);
        gui::register_classes();
        top = make("VumWindow", make_face("window"), win::no_window);
    }
    void TearDown() override {
        win::stop();
        // The faces and options pushed go, and the images they held with
        // them.
        stack::reset_to_base();
        gc::collect();
        DatatypeTest::TearDown();
    }

    // An object of the 25 face fields, none but its type; on the value
    // stack, so it lives through the test.
    static Cell* make_face(const char* type) {
        static const char* names[gui::face_field_count] = {
            "type",     "offset",   "size",  "text",    "image",  "color", "menu",  "data", "enabled?",
            "visible?", "selected", "flags", "options", "parent", "pane",  "state", "rate", "edge",
            "para",     "font",     "actors", "extra",  "draw",   "on-change*", "on-deep-change*"};
        Cell* face = stack::push_cell();
        object_type::make_at(face, gui::face_field_count);
        Cell none;
        cell::make_none(&none);
        for (const char* name : names)
            context::add_word_with_value(cell::context_node(face), symbols::make(name), &none);
        Cell word = word::load(type);
        gui::set_facet_quiet(face, gui::facet::type, &word);
        return face;
    }

    static win::WindowId make(const char* class_name, Cell* face, win::WindowId parent) {
        return win::create_window({.class_name = class_name,
                                   .style = parent ? win::style::child : 0u,
                                   .rect = {10, 10, 100, 50},
                                   .parent = parent,
                                   .visible = true,
                                   .create_data = reinterpret_cast<int64_t>(face)});
    }

    win::WindowId top = win::no_window;

    win::HeadlessDriver& driver() { return static_cast<win::HeadlessDriver&>(win::driver()); }

    // The face's options block: [key value].
    static void set_option(Cell* face, const char* key, const Cell* value) {
        Cell* options = stack::push_cell();
        block_actions::make_at(options, 2);
        Cell word = word::load(key);
        block_actions::append_copy(options, &word);
        block_actions::append_copy(options, value);
        gui::set_facet_quiet(face, gui::facet::options, options);
    }
};

TEST_F(BaseFace, NestedPressesKeepTheCaptureUntilTheLastRelease) {
    win::WindowId base = make("VumBase", make_face("base"), top);
    auto press = [&] { return win::send(base, win::msg::button_down, win::button::left); };
    auto release = [&] { return win::send(base, win::msg::button_up, win::button::left); };
    EXPECT_EQ(press(), 0);
    EXPECT_EQ(win::input::capture(), base);
    press();
    EXPECT_EQ(gui::extra_of(base)->capture_count, 2);
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(win::input::capture(), base);  // one press still down
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(win::input::capture(), win::no_window);
    // A release with nothing pressed neither counts below 0 nor is taken.
    release();
    EXPECT_EQ(gui::extra_of(base)->capture_count, 0);

    // The capture taken away: the next press takes it again.
    press();
    win::WindowId other = make("VumBase", make_face("base"), top);
    win::input::set_capture(other);
    EXPECT_EQ(gui::extra_of(base)->capture_count, 0);
    win::input::release_capture();
    press();
    EXPECT_EQ(win::input::capture(), base);
    // Other buttons leave the count alone.
    win::send(base, win::msg::button_down, win::button::right);
    EXPECT_EQ(gui::extra_of(base)->capture_count, 1);
}

TEST_F(BaseFace, TheCompanionLetsThePointerThrough) {
    win::WindowId companion = make("VumBaseInternal", make_face("base"), top);
    EXPECT_EQ(win::send(companion, win::msg::hit_test), win::hit::transparent);
    EXPECT_NE(gui::extra_of(companion), nullptr);
}

TEST_F(BaseFace, OnlyAnOpaqueColourHidesTheParent) {
    struct Case {
        int32_t length;  // 0: no colour
        uint8_t bytes[4];
        bool transparent;
    } cases[] = {{0, {}, true},
                 {3, {255, 0, 0}, false},
                 {4, {0, 0, 255, 0}, false},
                 {4, {0, 0, 255, 128}, true},
                 {4, {1, 2, 3, 255}, true}};
    for (const Case& c : cases) {
        Cell* face = make_face("base");
        if (c.length) {
            Cell colour;
            tuple_type::make_at(&colour, c.bytes, c.length);
            gui::set_facet_quiet(face, gui::facet::color, &colour);
        }
        win::WindowId base = make("VumBase", face, top);
        EXPECT_EQ((win::style_of(base) & win::style::transparent) != 0, c.transparent) << c.length << " " << int(c.bytes[3]);
        // The colour made opaque later: the same window follows it.
        Cell red;
        const uint8_t opaque[3] = {255, 0, 0};
        tuple_type::make_at(&red, opaque, 3);
        gui::set_facet_quiet(face, gui::facet::color, &red);
        gui::redraw_base_face(base, face);
        EXPECT_TRUE(win::is_window(base));
        EXPECT_EQ(win::style_of(base) & win::style::transparent, 0u);
    }
}

TEST_F(BaseFace, TheCursorItsOptionsName) {
    Cell* named = make_face("base");
    Cell hand = word::load("hand");
    set_option(named, "cursor", &hand);
    win::WindowId with_word = make("VumBase", named, top);
    EXPECT_EQ(win::send(with_word, win::msg::set_cursor), 1);
    EXPECT_EQ(driver().cursor(), win::Cursor::hand);

    Cell* pictured = make_face("base");
    Cell* image = stack::push_cell();
    imaging::Pixels red{2, 2, {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}};
    image::make_from_pixels(image, std::move(red), 0, true, false);
    set_option(pictured, "cursor", image);
    win::WindowId with_image = make("VumBase", pictured, top);
    win::send(with_image, win::msg::set_cursor);
    uint32_t shown = driver().color_cursor();
    ASSERT_NE(shown, 0u);
    const auto* made = driver().color_cursor_image(shown);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, 2);
    EXPECT_EQ(made->pixels[0], 0xFFFF0000u);
    win::destroy_window(with_image);
    EXPECT_EQ(driver().color_cursor_image(shown), nullptr);

    // No option: the class's arrow.
    win::WindowId plain = make("VumBase", make_face("base"), top);
    win::send(plain, win::msg::set_cursor);
    EXPECT_EQ(driver().cursor(), win::Cursor::arrow);
}

TEST_F(BaseFace, ACompositionShowsItsCandidatesAtTheCaret) {
    Cell* caret = make_face("base");
    Cell size;
    pair_type::make_at(&size, 2, 12);
    gui::set_facet_quiet(caret, gui::facet::size, &size);
    Cell* face = make_face("rich-text");
    set_option(face, "caret", caret);
    win::WindowId base = make("VumBase", face, top);
    ASSERT_EQ(win::caret_window(), base);
    win::set_caret_position({30, 5});
    win::input::set_focus(base);
    win::send(base, win::msg::composition_start);
    EXPECT_EQ(driver().text_input_rect(), (win::Rect{30 + 10, 5 + 10, 2, 12}));
}

}  // namespace

