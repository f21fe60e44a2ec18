// The backend's window classes and window procedure over the headless
// driver: which classes exist with and without the window system's
// controls, the extra record and the face slot from creation to
// destruction, a window whose face is gone, the procedures in front of
// the controls, unregistering, a face's geometry in logical units and a
// pane laid out at a new DPI.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "datatype-fixture.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "datatypes/handle.h"
#include "datatypes/block.h"
#include "datatypes/word.h"
#include "memory/cell-slots.h"
#include "memory/context.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/window-classes.h"
#include "view/windows/window-extra.h"
#include "view/windows/widgets/window-proc.h"

using namespace vum;
using namespace vum::view;

namespace {

// What the stand-in controls received: class name and message kind.
std::vector<std::string> control_log;

template <int N>
int64_t control(win::WindowId w, const win::Message& m) {
    // A control keeps state of its own in its slots.
    if (m.kind == win::msg::created)
        for (int32_t slot = 0; slot < 4; slot++) win::set_extra(w, slot, 1000 + slot);
    static const char* names[] = {"BUTTON", "ListBox", "PROGRESS", "TRACKBAR", "SCROLLBAR",
                                  "SysTabControl32", "ComboBox", "STATIC", "SysMonthCal32", "EDIT"};
    if (m.kind == win::msg::key_down || m.kind == win::msg::character || m.kind == win::msg::button_down || m.kind == win::msg::button_up ||
        m.kind == win::msg::hit_test)
        control_log.push_back(std::string(names[N]) + " " + std::to_string(m.kind) + " " + std::to_string(m.a));
    return win::default_procedure(w, m);
}

const win::Procedure controls[] = {control<0>, control<1>, control<2>, control<3>, control<4>,
                                   control<5>, control<6>, control<7>, control<8>, control<9>};
const char* const control_names[] = {"BUTTON", "ListBox", "PROGRESS", "TRACKBAR", "SCROLLBAR",
                                     "SysTabControl32", "ComboBox", "STATIC", "SysMonthCal32", "EDIT"};

class WindowClasses : public DatatypeTest {
protected:
    void SetUp() override {
        DatatypeTest::SetUp();
        slots::init();
        control_log.clear();
        win::start(std::make_unique<win::HeadlessDriver>(
            win::HeadlessDriver::parse_monitors("1920x1080,1920x1080+1920+0@1.5")));
        gui::set_dpi(96);
    }
    void TearDown() override {
        win::stop();
        DatatypeTest::TearDown();
    }

    // Stand-ins for the window system's controls, in place of the ones it
    // has, so what reaches a control can be seen.
    static void add_controls() {
        for (int i = 0; i < 10; i++) win::unregister_class(control_names[i]);
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(win::register_class({.name = control_names[i], .procedure = controls[i], .extra_slots = 4}));
    }

    // An object of the 25 face fields, none but its type; on the value
    // stack, so it lives through the test.
    static Cell* make_face(const char* type) {
        static const char* names[gui::face_field_count] = {
            "type",   "offset", "size",   "text",  "image",  "color", "menu",  "data",   "enabled?",
            "visible?", "selected", "flags", "options", "parent", "pane", "state", "rate", "edge",
            "para",   "font",   "actors", "extra", "draw",   "on-change*", "on-deep-change*"};
        Cell* face = stack::push_cell();
        object_type::make_at(face, gui::face_field_count);
        Cell none;
        cell::make_none(&none);
        for (const char* name : names) context::add_word_with_value(cell::context_node(face), symbols::make(name), &none);
        Cell word = word::load(type);
        gui::set_facet_quiet(face, gui::facet::type, &word);
        return face;
    }

    static void set_xy(Cell* face, int32_t position, double x, double y, bool pair) {
        Cell v;
        if (pair) pair_type::make_at(&v, int32_t(x), int32_t(y));
        else point_type::make_2d_at(&v, x, y);
        gui::set_facet_quiet(face, position, &v);
    }

    static win::WindowId make(const char* class_name, Cell* face, win::WindowId parent = win::no_window,
                              win::Rect rect = {10, 10, 200, 100}) {
        return win::create_window({.class_name = class_name,
                                   .style = parent ? win::style::child : 0u,
                                   .rect = rect,
                                   .parent = parent,
                                   .visible = true,
                                   .create_data = reinterpret_cast<int64_t>(face)});
    }
};

const char* const all_classes[] = {"VumWindow", "VumPanel",    "VumBase",     "VumBaseInternal", "VumCamera",
                                   "VumButton", "VumListBox",  "VumProgress", "VumSlider",       "VumScroller",
                                   "VumTabPanel", "VumCombo", "VumFace",     "VumCalendar",     "VumArea",
                                   "VumField"};

}  // namespace

TEST_F(WindowClasses, OnlyClassesWithAProcedureExistWithoutTheControls) {
    for (const char* name : control_names) win::unregister_class(name);
    gui::register_classes();
    struct Case {
        const char* name;
        win::Procedure procedure;  // null: not registered
    };
    const Case cases[] = {
        {"VumWindow", gui::window_procedure},
        {"VumPanel", gui::window_procedure},
        {"VumButton", nullptr},
        {"VumListBox", nullptr},
        {"VumProgress", nullptr},
        {"VumSlider", nullptr},
        {"VumScroller", nullptr},
        {"VumTabPanel", nullptr},
        {"VumCombo", gui::combo_procedure},
        {"vumface", gui::static_procedure},
        {"VumCalendar", gui::calendar_procedure},
        {"VumArea", gui::text_procedure},
        {"VUMFIELD", gui::text_procedure},
    };
    for (const Case& c : cases) {
        const win::WindowClass* found = win::find_class(c.name);
        EXPECT_EQ(found ? found->procedure : nullptr, c.procedure) << c.name;
        if (found) {
            EXPECT_GE(found->extra_slots, gui::extra_slots) << c.name;
        }
    }
    // A class with no procedure makes no window, as a failed creation.
    EXPECT_EQ(make("VumButton", make_face("button")), win::no_window);
}

TEST_F(WindowClasses, SuperclassesOfTheControlsCarryTheRecordAndPassMessagesOn) {
    add_controls();
    gui::register_classes();
    for (int i = 0; i < 16; i++) {
        const win::WindowClass* found = win::find_class(all_classes[i]);
        ASSERT_NE(found, nullptr) << all_classes[i];
        // The five own classes first; a superclass keeps the control's slots.
        EXPECT_EQ(found->extra_slots, i < 5 ? gui::extra_slots : 4 + gui::extra_slots) << all_classes[i];
    }
    EXPECT_NE(win::find_class("vumtabpanel"), nullptr);  // whatever the case of its letters
    EXPECT_EQ(win::find_class("VumField")->procedure, gui::text_procedure);

    win::WindowId top = make("VumWindow", make_face("window"));
    win::WindowId button = make("VumButton", make_face("button"), top);
    ASSERT_NE(button, win::no_window);
    EXPECT_NE(gui::extra_of(button), nullptr);
    EXPECT_EQ(win::extra(button, 3), 1003);  // the control's slots are its own
    win::send(button, win::msg::key_down, 65);
    win::WindowId label = make("VumFace", make_face("text"), top);
    win::send(label, win::msg::key_down, 66);
    EXPECT_EQ(control_log, (std::vector<std::string>{"BUTTON " + std::to_string(win::msg::key_down) + " 65",
                                        "STATIC " + std::to_string(win::msg::key_down) + " 66"}));

    // What the label's procedure handles stays in front.
    control_log.clear();
    win::send(label, win::msg::button_down, win::button::left);
    EXPECT_EQ(win::input::capture(), label);
    win::send(label, win::msg::button_up, win::button::left);
    EXPECT_EQ(win::input::capture(), win::no_window);
    EXPECT_EQ(win::send(label, win::msg::hit_test), win::hit::client);
    EXPECT_TRUE(control_log.empty());
}

// A control's direct retitle (set_text without the text_changed message)
// may skip only procedures in front that never look at that message: the
// record's lifecycle and the label's mouse handling; the text, combo and
// calendar procedures may come to, so their classes go by the message.
TEST_F(WindowClasses, OnlyFrontsThatIgnoreARetitleLetTheControlTakeItDirectly) {
    add_controls();
    auto direct = [](win::WindowId) {};
    for (int i = 0; i < 10; i++) {
        win::unregister_class(control_names[i]);
        ASSERT_TRUE(win::register_class(
            {.name = control_names[i], .procedure = controls[i], .extra_slots = 4, .text_changed = direct}));
    }
    gui::register_classes();
    for (const char* name : {"VumButton", "VumFace", "VumListBox", "VumProgress", "VumSlider", "VumScroller", "VumTabPanel"})
        EXPECT_NE(win::find_class(name)->text_changed, nullptr) << name;
    for (const char* name : {"VumArea", "VumField", "VumCombo", "VumCalendar"})
        EXPECT_EQ(win::find_class(name)->text_changed, nullptr) << name;
}

TEST_F(WindowClasses, TheExtraRecordAndTheFaceSlotLiveAsLongAsTheWindow) {
    gui::register_classes();
    Cell* face = make_face("panel");
    win::WindowId top = make("VumWindow", make_face("window"));
    win::WindowId panel = make("VumPanel", face, top);
    ASSERT_NE(gui::extra_of(panel), nullptr);
    int32_t slot = gui::extra_of(panel)->face_slot;
    ASSERT_GT(slot, 0);
    Cell found;
    ASSERT_TRUE(gui::face_of(panel, &found));
    EXPECT_EQ(cell::context_node(&found), cell::context_node(face));

    win::destroy_window(panel);
    EXPECT_EQ(gui::extra_of(panel), nullptr);
    Cell none;
    cell::make_none(&none);
    EXPECT_EQ(slots::add(&none), slot);  // freed: the next to be reused
    // A window of another class has no record of ours.
    ASSERT_TRUE(win::register_class({.name = "foreign", .procedure = win::default_procedure, .extra_slots = 1}));
    win::WindowId foreign = make("foreign", nullptr);
    win::set_extra(foreign, 0, 12345);
    EXPECT_EQ(gui::extra_of(foreign), nullptr);
    // Nor when its slot holds what a live window of ours holds in its own.
    win::set_extra(foreign, 0, win::last_extra(top));
    EXPECT_NE(gui::extra_of(top), nullptr);
    EXPECT_EQ(gui::extra_of(foreign), nullptr);
}

TEST_F(WindowClasses, AWindowWithoutItsFaceClosesAsAPlainWindow) {
    gui::register_classes();
    struct Case {
        const char* what;
        void (*prepare)(win::WindowId);
        bool stays;
    };
    const Case cases[] = {
        {"face attached: a close event, the language decides", [](win::WindowId) {}, true},
        {"face slot freed", [](win::WindowId w) { gui::detach_face(w); }, false},
        {"closes silently", [](win::WindowId w) { gui::extra_of(w)->closes_silently = true; }, false},
    };
    for (const Case& c : cases) {
        win::WindowId w = make("VumWindow", make_face("window"));
        c.prepare(w);
        win::send(w, win::msg::close);
        EXPECT_EQ(win::is_window(w), c.stays) << c.what;
    }
}

TEST_F(WindowClasses, TextControlsSwallowWhatASingleLineCannotTake) {
    add_controls();
    gui::register_classes();
    win::WindowId top = make("VumWindow", make_face("window"));
    win::WindowId field = make("VumField", make_face("field"), top);
    win::WindowId area = make("VumArea", make_face("area"), top);
    struct Case {
        win::WindowId control;
        uint64_t character;
        bool passed;     // reaches the control
        int64_t result;  // when not passed
    };
    const Case cases[] = {
        {field, 13, false, 0}, {field, 9, false, 0}, {field, 'a', true, 0}, {field, 1, true, 0},
        // Ctrl+A reaches an area's control, which selects all itself.
        {area, 13, true, 0},   {area, 9, true, 0},   {area, 1, true, 0},
    };
    for (const Case& c : cases) {
        control_log.clear();
        int64_t r = win::send(c.control, win::msg::character, c.character);
        EXPECT_EQ(!control_log.empty(), c.passed) << c.character;
        if (!c.passed) {
            EXPECT_EQ(r, c.result) << c.character;
        }
    }
}

TEST_F(WindowClasses, UnregisteringKeepsTheScrollerAndClassesInUse) {
    add_controls();
    gui::register_classes();
    win::WindowId top = make("VumWindow", make_face("window"));
    gui::unregister_classes();
    for (const char* name : all_classes) {
        bool kept = std::string(name) == "VumScroller" || std::string(name) == "VumWindow";
        EXPECT_EQ(win::find_class(name) != nullptr, kept) << name;
    }
    win::destroy_window(top);
    gui::unregister_classes();
    EXPECT_EQ(win::find_class("VumWindow"), nullptr);
    // Registering again brings them back.
    gui::register_classes();
    EXPECT_NE(win::find_class("VumField"), nullptr);
}

TEST_F(WindowClasses, AFacesGeometryIsWrittenInLogicalUnitsOfItsMonitor) {
    gui::register_classes();
    struct Case {
        win::Rect rect;  // on the first monitor (scale 1.0) or the second (1.5)
        bool pair;       // the face keeps its size as a pair!
        double width, height, x, y;
    };
    const Case cases[] = {
        {{10, 20, 151, 75}, true, 151, 75, 10, 20},
        // The second monitor's origin, 1920x0, is where its offsets count from.
        {{2010, 30, 151, 75}, true, 100, 50, 1980, 20},  // truncated
        {{2010, 30, 151, 75}, false, 151 / 1.5, 50, 1980, 20},
    };
    for (const Case& c : cases) {
        Cell* face = make_face("window");
        win::WindowId w = make("VumWindow", face, win::no_window, c.rect);
        gui::extra_of(w)->size_is_pair = c.pair;
        gui::update_face_geometry(w, face, win::msg::resized, {c.rect.width, c.rect.height});
        gui::update_face_geometry(w, face, win::msg::moved, {c.rect.x, c.rect.y});
        const Cell* size = gui::facet_of(face, gui::facet::size);
        const Cell* offset = gui::facet_of(face, gui::facet::offset);
        ASSERT_EQ(cell::type(size), c.pair ? type_pair : type_point2d);
        ASSERT_EQ(cell::type(offset), type_point2d);
        if (c.pair) {
            EXPECT_EQ(pair_type::x_of(size), c.width);
            EXPECT_EQ(pair_type::y_of(size), c.height);
        } else {
            EXPECT_NEAR(point_type::component(size, 0), c.width, 1e-4);
            EXPECT_NEAR(point_type::component(size, 1), c.height, 1e-4);
        }
        EXPECT_NEAR(point_type::component(offset, 0), c.x, 1e-4);
        EXPECT_NEAR(point_type::component(offset, 1), c.y, 1e-4);
        win::destroy_window(w);
    }
}

TEST_F(WindowClasses, APaneIsLaidOutAgainAtTheCurrentDpi) {
    gui::register_classes();
    win::WindowId top = make("VumWindow", make_face("window"), win::no_window, {0, 0, 400, 300});
    Cell* panel_face = make_face("panel");
    set_xy(panel_face, gui::facet::offset, 10, 20, false);
    set_xy(panel_face, gui::facet::size, 100, 50, true);
    win::WindowId panel = make("VumPanel", panel_face, top);
    Cell* inner_face = make_face("panel");
    set_xy(inner_face, gui::facet::offset, 4, 6, false);
    set_xy(inner_face, gui::facet::size, 20.5, 10, false);
    win::WindowId inner = make("VumPanel", inner_face, panel);
    win::WindowId bare = make("VumPanel", nullptr, top, {1, 2, 3, 4});  // no face: left where it is

    gui::set_dpi(144);
    gui::rescale_pane(top);
    EXPECT_EQ(win::rect_of(panel), (win::Rect{15, 30, 150, 75}));
    EXPECT_EQ(win::rect_of(inner), (win::Rect{6, 9, 30, 15}));
    EXPECT_EQ(win::rect_of(bare), (win::Rect{1, 2, 3, 4}));
    // The faces keep their logical geometry.
    EXPECT_EQ(pair_type::x_of(gui::facet_of(panel_face, gui::facet::size)), 100);
}

TEST_F(WindowClasses, ADrawBlockIsPaintedAndActivationFocusesTheSelectedFace) {
    gui::register_classes();
    struct Case {
        const char* type;
        bool draw_block;
        bool painted, focused;
    };
    const Case cases[] = {
        {"window", false, false, true},
        {"window", true, true, true},
        {"panel", true, true, false},  // a panel is never activated
    };
    constexpr uint32_t red = 0xFFFF0000;
    for (const Case& c : cases) {
        Cell* face = make_face(c.type);
        if (c.draw_block) {
            // pen off fill-pen 255.0.0 box 0x0 500x500
            Cell* block = stack::push_cell();
            block_actions::make_at(block, 6);
            Cell v = word::load("pen");
            block_actions::append_copy(block, &v);
            v = word::load("off");
            block_actions::append_copy(block, &v);
            v = word::load("fill-pen");
            block_actions::append_copy(block, &v);
            const uint8_t rgb[] = {255, 0, 0};
            tuple_type::make_at(&v, rgb, 3);
            block_actions::append_copy(block, &v);
            v = word::load("box");
            block_actions::append_copy(block, &v);
            pair_type::make_at(&v, 0, 0);
            block_actions::append_copy(block, &v);
            pair_type::make_at(&v, 500, 500);
            block_actions::append_copy(block, &v);
            gui::set_facet_quiet(face, gui::facet::draw, block);
        }
        win::WindowId w = make("VumWindow", face);
        // The face `selected` names: a child whose state holds its window.
        Cell* child_face = make_face("field");
        win::WindowId child = make("VumPanel", child_face, w, {5, 5, 20, 20});
        Cell* state = stack::push_cell();
        block_actions::make_at(state, 1);
        handle::append_to_block(state, handle::kind_window, child);
        gui::set_facet_quiet(child_face, gui::facet::state, state);
        gui::set_facet_quiet(face, gui::facet::selected, child_face);
        win::input::set_focus(win::no_window);
        win::input::set_active(w);
        win::update_window(w);
        cairo_surface_t* buffer = win::back_buffer(w);
        ASSERT_NE(buffer, nullptr);
        cairo_surface_flush(buffer);
        // Away from the child, in the client area whatever the frame.
        auto* row = cairo_image_surface_get_data(buffer) + 40 * cairo_image_surface_get_stride(buffer);
        uint32_t pixel = reinterpret_cast<uint32_t*>(row)[60];
        EXPECT_EQ(pixel == red, c.painted) << c.type << " " << c.draw_block << " " << std::hex << pixel;
        EXPECT_EQ(win::input::focus() == child, c.focused) << c.type << " " << c.draw_block;
        win::destroy_window(w);
    }
}
