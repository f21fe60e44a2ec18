// The window system's controls over the headless driver: what a click does
// to each kind of button and what its parent hears, a press let go outside,
// the group box letting the pointer through, and the edit's typing, limit,
// selection, password, clipboard and notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window-system/clipboard.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/windows.h"

using namespace vum::win;
namespace ctl = vum::win::controls;

namespace {

std::vector<uint64_t> heard;  // the codes of the command messages the parent got

int64_t parent_procedure(WindowId w, const Message& m) {
    if (m.kind == msg::command) heard.push_back(m.a);
    return default_procedure(w, m);
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start(std::make_unique<HeadlessDriver>());
        ASSERT_TRUE(register_class({.name = "parent", .procedure = parent_procedure, .extra_slots = 0}));
        top = create_window({.class_name = "parent", .rect = {0, 0, 400, 300}, .visible = true});
        heard.clear();
    }
    void TearDown() override { stop(); }

    WindowId control(const char* class_name, uint32_t control_style, Rect r = {10, 10, 120, 24},
                     const std::string& text = "") {
        return create_window({.class_name = class_name,
                              .text = text,
                              .style = style::child,
                              .rect = r,
                              .parent = top,
                              .visible = true,
                              .control_style = control_style});
    }
    static void click(WindowId w, Point at = {5, 5}) {
        send_message({.window = w, .kind = msg::button_down, .a = button::left, .point = at});
        send_message({.window = w, .kind = msg::button_up, .a = button::left, .point = at});
    }
    static void type(WindowId w, const std::string& text) {
        for (unsigned char c : text) send(w, msg::character, c);
    }
    static std::pair<int64_t, int64_t> selection(WindowId w) {
        int64_t r = send(w, ctl::msg::get_selection);
        return {r & 0xFFFFFFFF, r >> 32};
    }

    WindowId top = no_window;
};

}  // namespace

TEST_F(ControlsTest, EachButtonKindMovesItsOwnStateOrLeavesItToItsParent) {
    namespace bs = ctl::button_style;
    struct Case {
        uint32_t style;
        int64_t start;
        std::vector<int64_t> after;  // the state after each of the clicks
    };
    const Case cases[] = {
        {bs::push, ctl::unchecked, {ctl::unchecked, ctl::unchecked}},
        {bs::auto_check, ctl::unchecked, {ctl::checked, ctl::unchecked}},
        {bs::push_like | bs::auto_check, ctl::checked, {ctl::unchecked, ctl::checked}},
        // One step a click, from the indeterminate state round again.
        {bs::auto_three_state, ctl::indeterminate, {ctl::unchecked, ctl::checked, ctl::indeterminate}},
        {bs::three_state, ctl::indeterminate, {ctl::indeterminate}},
        {bs::check, ctl::unchecked, {ctl::unchecked}},
        {bs::radio, ctl::unchecked, {ctl::unchecked}},
        {bs::auto_radio, ctl::unchecked, {ctl::checked, ctl::checked}},
    };
    for (const Case& c : cases) {
        WindowId b = control(ctl::button_class, c.style);
        send(b, ctl::msg::set_check, uint64_t(c.start));
        heard.clear();
        for (int64_t want : c.after) {
            click(b);
            EXPECT_EQ(send(b, ctl::msg::get_check), want) << std::hex << c.style;
        }
        EXPECT_EQ(heard, std::vector<uint64_t>(c.after.size(), ctl::notify::clicked)) << std::hex << c.style;
        destroy_window(b);
    }
    // A two-state check told to be indeterminate is checked.
    WindowId two = control(ctl::button_class, bs::auto_check);
    send(two, ctl::msg::set_check, ctl::indeterminate);
    EXPECT_EQ(send(two, ctl::msg::get_check), ctl::checked);
}

TEST_F(ControlsTest, APressLetGoOutsideClicksNothingAndTheGroupBoxLetsThePointerThrough) {
    WindowId b = control(ctl::button_class, ctl::button_style::auto_check);
    send_message({.window = b, .kind = msg::button_down, .a = button::left, .point = {5, 5}});
    EXPECT_EQ(input::capture(), b);
    send_message({.window = b, .kind = msg::mouse_move, .point = {500, 5}});
    send_message({.window = b, .kind = msg::button_up, .a = button::left, .point = {500, 5}});
    EXPECT_EQ(input::capture(), no_window);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(send(b, ctl::msg::get_check), ctl::unchecked);
    // Space clicks the focused button.
    send(b, msg::key_down, key::space);
    send(b, msg::key_up, key::space);
    EXPECT_EQ(heard, std::vector<uint64_t>{ctl::notify::clicked});

    WindowId group = control(ctl::button_class, ctl::button_style::group_box, {0, 100, 200, 100}, "Group");
    EXPECT_EQ(send(group, msg::hit_test), hit::transparent);
    EXPECT_EQ(window_from_point(top, {50, 150}), top);
}

TEST_F(ControlsTest, AnEditTypesOneLineWithinItsLimitAndTellsItsParent) {
    WindowId e = control(ctl::edit_class, ctl::edit_style::auto_hscroll);
    input::set_focus(e);
    EXPECT_EQ(heard, std::vector<uint64_t>{ctl::notify::set_focus});
    heard.clear();
    type(e, "ab\r\tc");  // a line end and a tab type nothing in one line
    EXPECT_EQ(text_of(e), "abc");
    EXPECT_EQ(heard, std::vector<uint64_t>(3, ctl::notify::changed));
    EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{3, 3}));

    // Backspace and Delete, and the selection as positions of characters.
    set_text(e, "h\xC3\xA9llo");  // set from outside: the caret goes to the start, no change told
    heard.clear();
    EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{0, 0}));
    send(e, ctl::msg::set_selection, 1, 2);
    send(e, msg::character, 8);
    EXPECT_EQ(text_of(e), "hllo");
    send_message({.window = e, .kind = msg::key_down, .a = key::delete_key});
    EXPECT_EQ(text_of(e), "hlo");
    EXPECT_EQ(heard.size(), 2u);
    send(e, ctl::msg::set_selection, 2, -1);
    EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{2, 3}));

    // The limit counts characters and cuts what is typed or pasted.
    set_text(e, "");
    send(e, ctl::msg::set_limit, 4);
    type(e, "abcdef");
    EXPECT_EQ(text_of(e), "abcd");
    driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = "XY\nZ", .files = {}, .png = {}});
    send(e, ctl::msg::set_selection, 0, 2);
    send(e, msg::character, 22);  // Ctrl+V: the first line only, within the limit
    EXPECT_EQ(text_of(e), "XYcd");

    input::set_focus(no_window);
    EXPECT_EQ(heard.back(), ctl::notify::kill_focus);
}

TEST_F(ControlsTest, APasswordIsShownMaskedAndNeverCopiedOut) {
    WindowId e = control(ctl::edit_class, ctl::edit_style::password, {10, 10, 120, 24}, "secret");
    send(e, ctl::msg::set_password_char, 0x25CF);
    EXPECT_EQ(send(e, ctl::msg::get_password_char), 0x25CF);
    driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = "before", .files = {}, .png = {}});
    send(e, ctl::msg::set_selection, 0, -1);
    send(e, msg::character, 3);   // Ctrl+C
    send(e, msg::character, 24);  // Ctrl+X
    vum::clip::Content content;
    ASSERT_EQ(driver().clipboard().read(content), vum::clip::ReadStatus::ok);
    EXPECT_EQ(content.text, "before");
    EXPECT_EQ(text_of(e), "secret");

    // Without the password character copy and cut go through.
    send(e, ctl::msg::set_password_char, 0);
    send(e, ctl::msg::set_selection, 0, 3);
    send(e, msg::character, 24);
    ASSERT_EQ(driver().clipboard().read(content), vum::clip::ReadStatus::ok);
    EXPECT_EQ(content.text, "sec");
    EXPECT_EQ(text_of(e), "ret");
}

TEST_F(ControlsTest, AWindowTakenOutOfItsParentHasNoSurfaceUntilShown) {
    WindowId c = control(ctl::static_class, 0, {10, 10, 50, 20}, "label");
    show_window(c, false);
    ASSERT_TRUE(set_parent(c, no_window));
    EXPECT_EQ(parent_of(c), no_window);
    EXPECT_EQ(surface_of(c), 0u);
    ASSERT_TRUE(set_parent(c, top));  // attached again: still none of its own
    EXPECT_EQ(surface_of(c), 0u);
    ASSERT_TRUE(set_parent(c, no_window));
    show_window(c, true);  // shown as a top-level
    EXPECT_NE(surface_of(c), 0u);
    move_window(c, {0, 0, 80, 30});
    EXPECT_EQ(rect_of(c).width, 80);
}
