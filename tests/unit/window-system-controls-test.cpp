// The window system's controls over the headless driver: what a click does
// to each kind of button and what its parent hears, a press let go outside,
// the group box letting the pointer through, the edit's typing, limit,
// selection, password, clipboard and notifications, an aligned edit's
// caret and clicks, the editing keys both edits share, and an area's line
// index kept in step as it is edited.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "platform/window-system/clipboard.h"
#include "platform/window-system/controls/control-common.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/paint.h"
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

namespace {

// An editing key or character, with its modifiers.
struct Stroke {
    bool is_key;
    uint32_t code;
    uint32_t modifiers = 0;
};

void strike(WindowId w, Stroke s) {
    if (s.is_key) send_message({.window = w, .kind = msg::key_down, .a = s.code, .modifiers = s.modifiers});
    else send_message({.window = w, .kind = msg::character, .a = s.code, .modifiers = s.modifiers});
}

std::string clipboard_text() {
    vum::clip::Content content;
    if (driver().clipboard().read(content) != vum::clip::ReadStatus::ok) return "(none)";
    return content.text;
}

}  // namespace

TEST_F(ControlsTest, TheEditingKeysDoTheSameInOneLineAndInMany) {
    const Stroke del{true, key::delete_key}, shift_del{true, key::delete_key, modifier::shift},
        copy_key{true, key::insert, modifier::control}, paste_key{true, key::insert, modifier::shift},
        backspace{false, 8}, select_all{false, 1}, copy{false, 3}, paste{false, 22}, cut{false, 24};
    struct Case {
        const char* name;
        const char* text;
        int32_t from, to;
        Stroke stroke;
        bool read_only;
        const char* after;
        int32_t caret_from, caret_to;
        const char* clipboard;  // "clip" when untouched
    };
    const Case cases[] = {
        {"Delete", "abc", 1, 1, del, false, "ac", 1, 1, "clip"},
        {"Delete at the end", "abc", 3, 3, del, false, "abc", 3, 3, "clip"},
        {"Delete of a selection", "abcd", 1, 3, del, false, "ad", 1, 1, "clip"},
        {"Backspace", "abc", 2, 2, backspace, false, "ac", 1, 1, "clip"},
        {"Backspace at the start", "abc", 0, 0, backspace, false, "abc", 0, 0, "clip"},
        {"Backspace of a selection", "abcd", 1, 3, backspace, false, "ad", 1, 1, "clip"},
        {"Backspace over two bytes", "h\xC3\xA9llo", 2, 2, backspace, false, "hllo", 1, 1, "clip"},
        {"Shift+Delete cuts", "abcd", 1, 3, shift_del, false, "ad", 1, 1, "bc"},
        {"Ctrl+Insert copies", "abcd", 1, 3, copy_key, false, "abcd", 1, 3, "bc"},
        {"Shift+Insert pastes", "abcd", 1, 3, paste_key, false, "aclipd", 5, 5, "clip"},
        {"Ctrl+C copies", "abcd", 1, 3, copy, false, "abcd", 1, 3, "bc"},
        {"Ctrl+C of nothing", "abcd", 2, 2, copy, false, "abcd", 2, 2, "clip"},
        {"Ctrl+X cuts", "abcd", 1, 3, cut, false, "ad", 1, 1, "bc"},
        {"Ctrl+V pastes", "abcd", 1, 3, paste, false, "aclipd", 5, 5, "clip"},
        {"Ctrl+A selects all", "abcd", 1, 1, select_all, false, "abcd", 0, 4, "clip"},
        {"read-only: Delete", "abcd", 1, 3, del, true, "abcd", 1, 3, "clip"},
        {"read-only: Backspace", "abcd", 1, 3, backspace, true, "abcd", 1, 3, "clip"},
        {"read-only: Shift+Delete", "abcd", 1, 3, shift_del, true, "abcd", 1, 3, "clip"},
        {"read-only: Ctrl+X", "abcd", 1, 3, cut, true, "abcd", 1, 3, "clip"},
        {"read-only: Ctrl+V", "abcd", 1, 3, paste, true, "abcd", 1, 3, "clip"},
        {"read-only: Shift+Insert", "abcd", 1, 3, paste_key, true, "abcd", 1, 3, "clip"},
        {"read-only: Ctrl+C copies", "abcd", 1, 3, copy, true, "abcd", 1, 3, "bc"},
    };
    for (uint32_t many : {0u, uint32_t(ctl::edit_style::multi_line)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (many ? " (many lines)" : " (one line)"));
            uint32_t style = ctl::edit_style::auto_hscroll | many | (c.read_only ? uint32_t(ctl::edit_style::read_only) : 0u);
            WindowId e = control(ctl::edit_class, style, {10, 10, 200, 60}, c.text);
            driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = "clip", .files = {}, .png = {}});
            send(e, ctl::msg::set_selection, c.from, c.to);
            heard.clear();
            strike(e, c.stroke);
            EXPECT_EQ(text_of(e), c.after);
            EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{c.caret_from, c.caret_to}));
            EXPECT_EQ(clipboard_text(), c.clipboard);
            // The parent hears of every change the user makes, and only of those.
            EXPECT_EQ(heard.size(), std::string(c.text) == c.after ? 0u : 1u);
            destroy_window(e);
        }
    }
}

TEST_F(ControlsTest, EachEditTakesTheClipboardsLinesItsOwnWayWithinItsLimit) {
    struct Case {
        const char* clipboard;
        const char* one_line;
        const char* many_lines;
    };
    const Case cases[] = {
        {"a\r\nb", "a", "a\nb"},
        {"a\rb\nc", "a", "a\nb\nc"},
        {"ab\r", "ab", "ab\n"},
        {"\nab", "", "\nab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = c.clipboard, .files = {}, .png = {}});
        WindowId one = control(ctl::edit_class, ctl::edit_style::auto_hscroll);
        WindowId many = control(ctl::edit_class, ctl::edit_style::multi_line, {10, 40, 200, 60});
        send(one, ctl::msg::paste);
        send(many, ctl::msg::paste);
        EXPECT_EQ(text_of(one), c.one_line);
        EXPECT_EQ(text_of(many), c.many_lines);
        destroy_window(one);
        destroy_window(many);
    }
    // The limit cuts a paste in both, counting characters.
    driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = "\xC3\xA9\xC3\xA9\xC3\xA9", .files = {}, .png = {}});
    for (uint32_t many : {0u, uint32_t(ctl::edit_style::multi_line)}) {
        WindowId e = control(ctl::edit_class, many, {10, 10, 200, 60}, "abc");
        send(e, ctl::msg::set_limit, 5);
        EXPECT_EQ(send(e, ctl::msg::get_limit), 5);
        send(e, ctl::msg::set_selection, 3, 3);
        send(e, ctl::msg::paste);
        EXPECT_EQ(text_of(e), "abc\xC3\xA9\xC3\xA9");
        destroy_window(e);
    }
}

// An area edited key by key keeps its line index and measures in step with
// its text: after each edit it answers as an area given the same text whole.
TEST_F(ControlsTest, AnAreaEditedInPlaceAnswersAsOneGivenItsTextWhole) {
    std::string text;
    for (int i = 0; i < 40; i++) text += std::string(size_t(i % 7) * 5 + 1, char('a' + i % 26)) + "\n";
    text += "\xC3\xA9t\xC3\xA9 last";
    struct Edit {
        const char* name;
        int32_t from, to;  // the selection the edit starts from
        std::vector<Stroke> strokes;
        const char* paste = nullptr;
    };
    const std::vector<Edit> edits = {
        {"a key in a line", 12, 12, {{false, 'x'}}},
        {"a line broken", 40, 40, {{false, 13}}},
        {"two lines joined by Delete", 0, 0, {{true, key::end}, {true, key::delete_key}}},
        {"a line end deleted by Backspace", 7, 7, {{true, key::down}, {true, key::home}, {false, 8}}},
        {"a selection over five lines typed over", 30, 90, {{false, 'Q'}}},
        {"lines pasted over a selection", 100, 104, {}, "one\r\ntwo\rthree\n"},
        {"the last line's characters", 0, 0, {{true, key::end, modifier::control}, {false, 8}, {false, 0xE9}}},
        {"everything deleted", 0, -1, {{true, key::delete_key}}},
        {"typed into nothing", 0, 0, {{false, 'z'}, {false, 13}, {false, 'y'}}},
    };
    for (uint32_t wrap : {0u, uint32_t(ctl::edit_style::auto_hscroll)}) {
        SCOPED_TRACE(wrap ? "unwrapped" : "wrapped");
        uint32_t style = ctl::edit_style::multi_line | wrap;
        Rect r{10, 10, 150, 120};
        WindowId a = control(ctl::edit_class, style, r, text);
        input::set_focus(a);
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.name);
            send(a, ctl::msg::set_selection, e.from, e.to);
            for (Stroke s : e.strokes) strike(a, s);
            if (e.paste) {
                driver().clipboard().write({.kind = vum::clip::Content::Kind::text, .text = e.paste, .files = {}, .png = {}});
                send(a, ctl::msg::paste);
            }
            WindowId b = control(ctl::edit_class, style, r, text_of(a));
            EXPECT_EQ(send(a, ctl::msg::get_extent), send(b, ctl::msg::get_extent));
            // The same characters under the same points, the view at the top.
            auto caret = selection(a);
            for (WindowId w : {a, b}) send(w, ctl::msg::set_selection, 0, 0);
            for (int32_t y = 2; y < 120; y += 7)
                for (int32_t x : {1, 9, 30, 140}) {
                    std::pair<int64_t, int64_t> at[2];
                    for (int k = 0; k < 2; k++) {
                        WindowId w = k ? b : a;
                        send_message({.window = w, .kind = msg::button_down, .a = button::left, .point = {x, y}});
                        send_message({.window = w, .kind = msg::button_up, .a = button::left, .point = {x, y}});
                        at[k] = selection(w);
                    }
                    ASSERT_EQ(at[0], at[1]) << "at " << x << "," << y;
                }
            // Ctrl+End: the length of the text in characters.
            for (WindowId w : {a, b}) strike(w, {true, key::end, modifier::control});
            EXPECT_EQ(selection(a), selection(b));
            destroy_window(b);
            input::set_focus(a);
            send(a, ctl::msg::set_selection, caret.first, caret.second);
        }
    }
}

// An area of many lines keeps where each line starts, its top and the
// widest line by what each edit changed, the lines after it moved on
// lazily: after each of many seeded edits, now near the last one and now
// far from it (typed, deleted, pasted, lines broken and joined, over a
// caret or a selection across lines), its text is what the same edits make
// of a copy, and the caret, clicks and extent are those of an area given
// that text whole, wrapped, unwrapped and unwrapped right-aligned.
TEST_F(ControlsTest, ManyLinesEditedHereAndThereAnswerAsOneGivenItsTextWhole) {
    std::string start;
    for (int i = 0; i < 300; i++)
        start += "line " + std::to_string(i) + std::string(size_t(i * 7 % 23), i % 5 ? 'w' : 'i') +
                 (i % 9 ? "" : "\xC3\xA9\xE2\x82\xAC") + (i == 150 ? std::string(60, 'M') : "") + "\n";
    auto byte_of = [](const std::string& s, int32_t chars) {
        size_t i = 0;
        for (; i < s.size() && chars > 0; i++)
            if (i + 1 == s.size() || (uint8_t(s[i + 1]) & 0xC0) != 0x80) chars--;
        return i;
    };
    const std::vector<std::string> pieces = {"x", "\xC3\xA9", "ab", "\n", "q\nr", "\xE2\x82\xAC\n\n", "wide wide wide"};
    for (uint32_t style : {0u, uint32_t(ctl::edit_style::auto_hscroll),
                           uint32_t(ctl::edit_style::auto_hscroll | ctl::edit_style::right)}) {
        SCOPED_TRACE("style " + std::to_string(style));
        std::mt19937 random(7);
        const Rect r{10, 10, 200, 150};
        style |= ctl::edit_style::multi_line;
        WindowId a = control(ctl::edit_class, style, r, start);
        std::string model = start;
        int32_t last = 0;
        for (int edit = 0; edit < 70 && !HasFatalFailure(); edit++) {
            int32_t length = text_length(a);
            int32_t from = random() % 2 ? std::clamp(last + int32_t(random() % 101) - 50, 0, length)
                                        : int32_t(random() % uint32_t(length + 1));
            int32_t to = random() % 4 ? from : std::min(length, from + int32_t(random() % 300));
            input::set_focus(a);
            send(a, ctl::msg::set_selection, from, to);
            std::string piece;
            switch (random() % 5) {
                case 0:
                    piece = pieces[random() % pieces.size()];
                    for (size_t i = 0; i < piece.size(); i = vum::utf8::next(piece, i)) {
                        uint32_t c = vum::utf8::decode(piece, i).cp;
                        strike(a, {false, c == '\n' ? 13 : c});
                    }
                    break;
                case 1:
                    if (from == to && from > 0) from--;
                    strike(a, {false, 8});
                    break;
                case 2:
                    if (from == to && to < length) to++;
                    strike(a, {true, key::delete_key});
                    break;
                case 3: piece = "\n", strike(a, {false, 13}); break;
                default:
                    piece = pieces[random() % pieces.size()] + pieces[random() % pieces.size()];
                    driver().clipboard().write(
                        {.kind = vum::clip::Content::Kind::text, .text = piece, .files = {}, .png = {}});
                    strike(a, {false, 22});
            }
            size_t lo = byte_of(model, from), hi = byte_of(model, to);
            model.replace(lo, hi - lo, piece);
            SCOPED_TRACE("edit " + std::to_string(edit));
            ASSERT_EQ(text_of(a), model);
            last = selection(a).first;
            WindowId b = control(ctl::edit_class, style, r, model);
            ASSERT_EQ(send(a, ctl::msg::get_extent), send(b, ctl::msg::get_extent)) << "the widest line and height";
            // The caret, in the text's own coordinates, about the edit, at
            // the end and anywhere.
            std::vector<int32_t> places = {std::max(0, last - 40), last, std::min(length, last + 40),
                                           text_length(a)};
            for (int k = 0; k < 4; k++) places.push_back(int32_t(random() % uint32_t(text_length(a) + 1)));
            for (int32_t at : places) {
                Point seen[2];
                for (int k = 0; k < 2; k++) {
                    WindowId w = k ? b : a;
                    input::set_focus(w);
                    send(w, ctl::msg::set_selection, at, at);
                    Rect caret = caret_rect();
                    seen[k] = {caret.x + scroll_state(w, false).position, caret.y + scroll_state(w, true).position};
                }
                ASSERT_EQ(seen[0], seen[1]) << "the caret at " << at;
            }
            // Clicks over both views scrolled to the edit.
            input::set_focus(a);
            send(a, ctl::msg::set_selection, last, last);
            for (bool vertical : {true, false}) {
                ScrollState in_a = scroll_state(a, vertical), in_b = scroll_state(b, vertical);
                in_b.position = in_a.position;
                set_scroll_state(b, vertical, in_b);
            }
            for (int32_t y = 4; y < r.height - 4; y += 15)
                for (int32_t x : {1, 40, 150}) {
                    std::pair<int64_t, int64_t> at[2];
                    for (int k = 0; k < 2; k++) {
                        click(k ? b : a, {x, y});
                        at[k] = selection(k ? b : a);
                    }
                    ASSERT_EQ(at[0], at[1]) << "a click at " << x << "," << y;
                }
            destroy_window(b);
        }
        destroy_window(a);
    }
}

// Long wrapped lines are laid out a block of rows at a time, and a key lays
// out again only the rows about it: after each of many seeded edits at
// random places (typed, deleted, pasted, lines broken and joined), every
// row starts, the caret stands and a click lands where a layout of each
// whole line puts them, and the text is as tall.
TEST_F(ControlsTest, LongWrappedLinesEditedAnywhereWrapAsWholeLines) {
    std::mt19937 random(124);
    const std::vector<std::string> words = {
        "a",    "word", "wrapped", "\xC3\xA9t\xC3\xA9", "\xCE\xA9\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "of",   "x",    "tab\tbed", "  ",               "longerthanmostwords", std::string(70, 'm')};
    auto words_of = [&](size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += words[random() % words.size()] + " ";
        return text;
    };
    // Left-aligned, and centred with fewer edits.
    for (auto [centred, edits] : {std::pair{false, 20}, std::pair{true, 8}}) {
        SCOPED_TRACE(centred ? "centred" : "left");
        std::string text = words_of(3500) + "\n" + words_of(1300) + "\n\n" + words_of(300);
        const Rect r{10, 10, 300, 200};
        uint32_t style = ctl::edit_style::multi_line | (centred ? ctl::edit_style::center : 0u);
        WindowId a = control(ctl::edit_class, style, r, text);
        input::set_focus(a);
        const int32_t in = 2, width = client_rect(a).width - 2 * in;
        auto count = [](const std::string& s, size_t from, size_t to) {
            int32_t n = 0;
            for (size_t i = from; i < to; i++) n += (uint8_t(s[i]) & 0xC0) != 0x80;
            return n;
        };
        auto byte_of = [](const std::string& s, int32_t chars) {
            size_t i = 0;
            for (; i < s.size() && chars > 0; i++)
                if (i + 1 == s.size() || (uint8_t(s[i + 1]) & 0xC0) != 0x80) chars--;
            return i;
        };
        // Each line of the text laid out whole: its first character, top and layout.
        struct Whole {
            int32_t first, top;
            std::string text;
            PangoLayout* layout;
        };
        // The caret at the starts of the rows within `near` of the edit and
        // at places anywhere, and clicks over the view scrolled to the edit.
        auto check = [&](int32_t edited, int32_t near, bool clicks) {
            const std::string now = text_of(a);
            std::vector<Whole> lines;
            PangoLayout* probe = ctl::detail::make_layout(a, "Xg", true, width);
            int32_t line_height, unused;
            ctl::detail::layout_size(probe, &unused, &line_height);
            g_object_unref(probe);
            int32_t top = 0, first = 0;
            for (size_t from = 0;;) {
                size_t end = std::min(now.find('\n', from), now.size());
                Whole w{first, top, now.substr(from, end - from), nullptr};
                w.layout = ctl::detail::make_layout(a, w.text, true, width);
                pango_layout_set_alignment(w.layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
                int32_t h;
                ctl::detail::layout_size(w.layout, &unused, &h);
                top += std::max(line_height, h);
                first += count(now, from, end) + 1;
                lines.push_back(std::move(w));
                if (end == now.size()) break;
                from = end + 1;
            }
            EXPECT_EQ(send(a, ctl::msg::get_extent) >> 32, top) << "the text's height";
            std::vector<int32_t> places;
            for (const Whole& w : lines) {
                PangoLayoutIter* it = pango_layout_get_iter(w.layout);
                do {
                    size_t start = size_t(pango_layout_iter_get_line_readonly(it)->start_index);
                    int32_t at = w.first + count(w.text, 0, start);
                    if (std::abs(at - edited) <= near) places.push_back(at);
                } while (pango_layout_iter_next_line(it));
                pango_layout_iter_free(it);
                places.push_back(w.first + count(w.text, 0, w.text.size()));
            }
            int32_t length = count(now, 0, now.size());
            for (int k = 0; clicks && k < 4; k++) places.push_back(int32_t(random() % uint32_t(length + 1)));
            auto line_of = [&](int32_t at) {
                size_t i = 0;
                while (i + 1 < lines.size() && lines[i + 1].first <= at) i++;
                return i;
            };
            for (int32_t at : places) {
                send(a, ctl::msg::set_selection, at, at);
                const Whole& w = lines[line_of(at)];
                PangoRectangle pos;
                pango_layout_index_to_pos(w.layout, int(byte_of(w.text, at - w.first)), &pos);
                Point want{in + PANGO_PIXELS(pos.x) - scroll_state(a, false).position,
                           in + w.top + PANGO_PIXELS(pos.y) - scroll_state(a, true).position};
                Rect caret = caret_rect();
                ASSERT_EQ((Point{caret.x, caret.y}), want) << "the caret at " << at;
            }
            send(a, ctl::msg::set_selection, edited, edited);
            for (int32_t y = 3; clicks && y < r.height - 4; y += 37)
                for (int32_t x : {1, 150, 290}) {
                    int32_t text_y = y - in + scroll_state(a, true).position;
                    size_t i = 0;
                    while (i + 1 < lines.size() && lines[i + 1].top <= text_y) i++;
                    const Whole& w = lines[i];
                    int index = 0, trailing = 0;
                    pango_layout_xy_to_index(w.layout, (x - in + scroll_state(a, false).position) * PANGO_SCALE,
                                             (text_y - w.top) * PANGO_SCALE, &index, &trailing);
                    int32_t want = std::min(w.first + count(w.text, 0, size_t(index)) + (trailing > 0 ? 1 : 0),
                                            w.first + count(w.text, 0, w.text.size()));
                    click(a, {x, y});
                    ASSERT_EQ(selection(a).first, want) << "a click at " << x << "," << y;
                }
            for (Whole& w : lines) g_object_unref(w.layout);
        };
        check(0, INT32_MAX, true);
        // The first word of each row of the first line cut to its first
        // character, the last row first: what is left of it will mostly fit
        // at the end of the row before, which may be another block's.
        if (!centred) {
            const std::string now = text_of(a);
            const std::string first_line = now.substr(0, now.find('\n'));
            PangoLayout* whole = ctl::detail::make_layout(a, first_line, true, width);
            std::vector<std::pair<int32_t, int32_t>> words_cut;  // from the second character to the word's end
            PangoLayoutIter* it = pango_layout_get_iter(whole);
            while (pango_layout_iter_next_line(it)) {
                size_t start = size_t(pango_layout_iter_get_line_readonly(it)->start_index);
                size_t end = std::min(first_line.find(' ', start), first_line.size());
                int32_t at = count(first_line, 0, start);
                words_cut.push_back({at + 1, at + count(first_line, start, end)});
            }
            pango_layout_iter_free(it);
            g_object_unref(whole);
            for (auto cut = words_cut.rbegin(); cut != words_cut.rend(); ++cut) {
                if (cut->first >= cut->second) continue;
                send(a, ctl::msg::set_selection, cut->first, cut->second);
                strike(a, {true, key::delete_key});
                SCOPED_TRACE("a row's first word cut");
                check(cut->first, 60, false);
                if (HasFatalFailure()) return;
            }
        }
        for (int edit = 0; edit < edits && !HasFatalFailure(); edit++) {
            int32_t length = text_length(a);
            int32_t from = int32_t(random() % uint32_t(length + 1)), to = from;
            if (random() % 3 == 0) to = std::min(length, from + int32_t(random() % 400));
            send(a, ctl::msg::set_selection, from, to);
            switch (random() % 4) {
                case 0:
                    for (char c : words[random() % 3] + " ") strike(a, {false, uint8_t(c)});
                    break;
                case 1: strike(a, {false, 8}); break;
                case 2: strike(a, {true, key::delete_key}); break;
                default: {
                    std::string piece = words_of(random() % 200);
                    if (random() % 3 == 0) piece.insert(piece.find(' ', random() % (piece.size() + 1)) + 1, "\n");
                    driver().clipboard().write(
                        {.kind = vum::clip::Content::Kind::text, .text = piece, .files = {}, .png = {}});
                    strike(a, {false, 22});
                }
            }
            SCOPED_TRACE("edit " + std::to_string(edit));
            check(selection(a).first, edit % 10 == 9 ? INT32_MAX : 150, true);
        }
        destroy_window(a);
    }
}

// An area given another font measures its lines again: its extent and
// caret follow the font, and come back with the font it had.
TEST_F(ControlsTest, AnAreaMeasuresItsLinesAgainInANewFont) {
    ctl::Look big;
    big.pixel_size = 24;
    for (uint32_t wrap : {0u, uint32_t(ctl::edit_style::auto_hscroll)}) {
        SCOPED_TRACE(wrap ? "unwrapped" : "wrapped");
        WindowId a = control(ctl::edit_class, ctl::edit_style::multi_line | wrap, {10, 10, 150, 120}, "nnnn\nnn");
        input::set_focus(a);
        int64_t before = send(a, ctl::msg::get_extent);
        int32_t caret = caret_rect().height;
        ctl::set_look(a, big);
        int64_t after = send(a, ctl::msg::get_extent);
        EXPECT_GT(after >> 32, before >> 32);
        if (wrap) {
            EXPECT_GT(uint32_t(after), uint32_t(before));  // the widest line, unwrapped
        }
        EXPECT_GT(caret_rect().height, caret);
        ctl::set_look(a, ctl::Look{});
        EXPECT_EQ(send(a, ctl::msg::get_extent), before);
        EXPECT_EQ(caret_rect().height, caret);
        destroy_window(a);
    }
}

TEST_F(ControlsTest, AMouseDragSelectsInBothEditsAndADoubleClickPicksAWordInOneLine) {
    for (uint32_t many : {0u, uint32_t(ctl::edit_style::multi_line)}) {
        SCOPED_TRACE(many ? "many lines" : "one line");
        WindowId e = control(ctl::edit_class, ctl::edit_style::auto_hscroll | many, {10, 10, 200, 40}, "hello world");
        auto mouse = [&](uint32_t kind, int32_t x, uint64_t a = button::left, uint32_t modifiers = 0) {
            send_message({.window = e, .kind = kind, .a = a, .point = {x, 8}, .modifiers = modifiers});
        };
        mouse(msg::button_down, 1);
        EXPECT_EQ(input::focus(), e);
        EXPECT_EQ(input::capture(), e);
        mouse(msg::mouse_move, 190);
        mouse(msg::button_up, 190);
        EXPECT_EQ(input::capture(), no_window);
        EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{0, 11}));
        mouse(msg::mouse_move, 1);  // the button is up: nothing more is selected
        EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{0, 11}));
        mouse(msg::button_down, 1, button::right);  // only the left button selects
        EXPECT_EQ(selection(e), (std::pair<int64_t, int64_t>{0, 11}));
        // Shift extends from the anchor.
        send(e, ctl::msg::set_selection, 11, 11);
        mouse(msg::button_down, 1, button::left, modifier::shift);
        mouse(msg::button_up, 1);
        EXPECT_EQ(send(e, ctl::msg::get_selection), 0 | (int64_t(11) << 32));
        mouse(msg::button_double, 1);
        mouse(msg::button_up, 1);
        EXPECT_EQ(selection(e).first, 0);
        EXPECT_EQ(selection(e).second, many ? 0 : 6);  // the word and the space after it
        // Focus lost: the parent hears it and the caret goes.
        heard.clear();
        input::set_focus(no_window);
        EXPECT_EQ(heard, std::vector<uint64_t>{ctl::notify::kill_focus});
        EXPECT_EQ(caret_window(), no_window);
        destroy_window(e);
    }
}

// An aligned edit's caret stands where its text is painted, and a click
// finds the character under it there: before the text when clicked left of
// it, after it when clicked right of it.
TEST_F(ControlsTest, AnAlignedEditPutsCaretAndClicksWhereItsTextIs) {
    struct Case {
        const char* name;
        uint32_t style;
        int32_t start_low, start_high;  // where the caret at 0 may stand
    };
    const Case cases[] = {
        {"left", 0, 0, 10},
        {"center", ctl::edit_style::center, 80, 100},
        {"right", ctl::edit_style::right, 170, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowId e = control(ctl::edit_class, ctl::edit_style::auto_hscroll | c.style, {10, 10, 200, 24}, "hi");
        input::set_focus(e);
        send(e, ctl::msg::set_selection, 0, 0);
        int32_t start = caret_rect().x;
        send(e, ctl::msg::set_selection, 2, 2);
        int32_t end = caret_rect().x;
        EXPECT_GE(start, c.start_low);
        EXPECT_LE(start, c.start_high);
        EXPECT_GT(end, start + 4);
        EXPECT_LE(end, 199);
        auto click_at = [&](int32_t x) {
            send_message({.window = e, .kind = msg::button_down, .a = button::left, .point = {x, 8}});
            send_message({.window = e, .kind = msg::button_up, .a = button::left, .point = {x, 8}});
            return selection(e);
        };
        EXPECT_EQ(click_at(end + 1), (std::pair<int64_t, int64_t>{2, 2}));
        EXPECT_EQ(click_at(start + 1), (std::pair<int64_t, int64_t>{0, 0}));
        if (start > 3) {
            EXPECT_EQ(click_at(start - 3), (std::pair<int64_t, int64_t>{0, 0}));
        }
        destroy_window(e);
    }
}

namespace {

// A look stays with its control: one destroyed takes its look along, and
// the control made after it (in the same place of the window table, when
// the place is reused) starts from the theme's, while another keeps its own.
TEST_F(ControlsTest, ALookStaysWithItsControlAndGoesWithIt) {
    ctl::Look bold;
    bold.family = "Serif";
    bold.pixel_size = 20;
    bold.bold = true;
    bold.background = 0xFF112233;
    WindowId kept = control(ctl::button_class, ctl::button_style::push);
    WindowId gone = control(ctl::button_class, ctl::button_style::push);
    ctl::set_look(kept, bold);
    ctl::set_look(gone, bold);
    destroy_window(gone);
    WindowId next = control(ctl::button_class, ctl::button_style::push);
    const ctl::Look theme;
    for (WindowId w : {gone, next}) {
        ctl::Look look = ctl::look_of(w);
        EXPECT_EQ(look.family, theme.family) << w;
        EXPECT_EQ(look.bold, theme.bold) << w;
        EXPECT_EQ(look.background, theme.background) << w;
    }
    ctl::Look look = ctl::look_of(kept);
    EXPECT_EQ(look.family, "Serif");
    EXPECT_EQ(look.pixel_size, 20);
    EXPECT_TRUE(look.bold);
    EXPECT_EQ(look.background, 0xFF112233u);
    ctl::set_look(gone, bold);  // a look for a window that is gone is not kept
    EXPECT_EQ(ctl::look_of(next).family, theme.family);
}

// What controls keep for windows goes with the window system: one started
// after it hands out the same ids again and finds none of it, not even a
// look given to a window of the program's own class, which no control's
// end forgets.
TEST_F(ControlsTest, NothingKeptForAWindowOutlivesTheSystem) {
    ctl::Look serif;
    serif.family = "Serif";
    ctl::set_look(top, serif);
    WindowId check = control(ctl::button_class, ctl::button_style::auto_check);
    click(check);
    ASSERT_EQ(send(check, ctl::msg::get_check), ctl::checked);
    const WindowId old_top = top, old_check = check;
    TearDown();
    SetUp();
    check = control(ctl::button_class, ctl::button_style::auto_check);
    ASSERT_EQ(top, old_top);
    ASSERT_EQ(check, old_check);
    EXPECT_EQ(ctl::look_of(top).family, ctl::Look{}.family);
    EXPECT_EQ(send(check, ctl::msg::get_check), ctl::unchecked);
}

}  // namespace

namespace {

// The item calls of the two controls that hold items.
struct ItemKind {
    const char* class_name;
    void (*append)(WindowId, std::vector<std::string>);
    int32_t (*insert)(WindowId, int32_t, const std::string&);
    void (*remove)(WindowId, int32_t);
    void (*select)(WindowId, int32_t);
    int32_t (*selection)(WindowId);
    int32_t (*count)(WindowId);
    std::string (*item)(WindowId, int32_t);
};
const ItemKind item_kinds[] = {
    {ctl::list_box_class, ctl::list_append, ctl::list_insert, ctl::list_delete, ctl::list_select,
     ctl::list_selection, ctl::list_count, ctl::list_item},
    {ctl::combo_box_class, ctl::combo_append, ctl::combo_insert, ctl::combo_delete, ctl::combo_select,
     ctl::combo_selection, ctl::combo_count, ctl::combo_item},
};

}  // namespace

// Items added at the end at once land after those there, in order, and
// leave the selection where it was, in a list box as in a combo box.
TEST_F(ControlsTest, ItemsAppendedAtOnceFollowTheOnesThereAndKeepTheSelection) {
    for (const ItemKind& k : item_kinds) {
        SCOPED_TRACE(k.class_name);
        WindowId fresh = control(k.class_name, 0, {10, 10, 120, 100});
        k.append(fresh, {"x", "y"});
        EXPECT_EQ(k.count(fresh), 2);
        EXPECT_EQ(k.item(fresh, 1), "y");
        EXPECT_EQ(k.selection(fresh), -1);

        WindowId w = control(k.class_name, 0, {10, 120, 120, 100});
        k.insert(w, -1, "a");
        k.insert(w, -1, "b");
        k.select(w, 1);
        k.append(w, {"c", "d"});
        k.append(w, {});
        ASSERT_EQ(k.count(w), 4);
        for (int32_t i = 0; i < 4; i++) EXPECT_EQ(k.item(w, i), std::string(1, char('a' + i)));
        EXPECT_EQ(k.selection(w), 1);
        k.append(no_window, {"z"});  // no window: nothing happens
    }
}

// The selection stays on its item as items come and go before it, and
// goes with it; an index outside the items inserts at the end, and
// selects, reads and deletes nothing.
TEST_F(ControlsTest, TheSelectionFollowsItsItemThroughInsertsAndDeletes) {
    for (const ItemKind& k : item_kinds) {
        SCOPED_TRACE(k.class_name);
        WindowId w = control(k.class_name, 0, {10, 10, 120, 100});
        auto texts = [&] {
            std::string all;
            for (int32_t i = 0; i < k.count(w); i++) all += k.item(w, i);
            return all;
        };
        k.append(w, {"b", "d"});
        k.select(w, 1);
        EXPECT_EQ(k.insert(w, 0, "a"), 0);
        EXPECT_EQ(k.insert(w, 2, "c"), 2);
        EXPECT_EQ(k.insert(w, 9, "e"), 4);
        EXPECT_EQ(k.insert(w, -1, "f"), 5);
        EXPECT_EQ(texts(), "abcdef");
        EXPECT_EQ(k.selection(w), 3);
        k.remove(w, 0);
        k.remove(w, 7);
        EXPECT_EQ(texts(), "bcdef");
        EXPECT_EQ(k.selection(w), 2);
        EXPECT_EQ(k.item(w, 5), "");
        EXPECT_EQ(k.item(w, -1), "");
        k.remove(w, 2);
        EXPECT_EQ(texts(), "bcef");
        EXPECT_EQ(k.selection(w), -1);
        k.select(w, 3);
        k.select(w, 4);
        EXPECT_EQ(k.selection(w), -1);
    }
}

namespace {

// What a procedure standing in front of a control hears of text_changed,
// passing every message on to the control's own.
std::vector<WindowId> retitled;
Procedure watched_base = nullptr;

int64_t watcher(WindowId w, const Message& m) {
    if (m.kind == msg::text_changed) retitled.push_back(w);
    return watched_base(w, m);
}

}  // namespace

// A retitled control leaves its paint as it is only when all of it already
// waits to be painted: a part of it waiting, a hidden one, or one whose
// parent paints what shows through it get what a fresh invalidation gives.
TEST_F(ControlsTest, ARetitleAddsNothingOnlyWhenTheWholeControlWaits) {
    struct Case {
        const char* what;
        uint32_t window_style;
        bool shown;
        Rect waiting;       // of the control, before the retitle (empty: nothing)
        bool rest_waits;    // the control still owes a paint once `waiting` is painted
        bool parent_waits;  // the parent owes one
    };
    const Case cases[] = {
        {"whole", 0, true, {0, 0, 120, 24}, false, false},
        {"nothing", 0, true, {}, true, false},
        {"a corner", 0, true, {0, 0, 5, 5}, true, false},
        {"all but the last column", 0, true, {0, 0, 119, 24}, true, false},
        {"hidden", 0, false, {}, false, false},
        {"transparent, whole", style::transparent, true, {0, 0, 120, 24}, false, true},
    };
    for (const char* base : {ctl::button_class, ctl::static_class})
        for (const Case& c : cases) {
            WindowId w = create_window({.class_name = base,
                                        .text = "old",
                                        .style = style::child | c.window_style,
                                        .rect = {10, 10, 120, 24},
                                        .parent = top,
                                        .visible = c.shown});
            validate(top);
            validate(w);
            if (!c.waiting.empty()) {
                invalidate(w, &c.waiting);
                validate(top);
            }
            set_text(w, "new");
            EXPECT_EQ(text_of(w), "new");
            if (!c.waiting.empty()) validate_part(w, c.waiting);
            EXPECT_EQ(has_own_invalid(w), c.rest_waits) << base << ", " << c.what;
            EXPECT_EQ(has_own_invalid(top), c.parent_waits) << base << ", " << c.what;
            destroy_window(w);
        }
}

// A control repaints when its text changes, whether the window system tells
// it directly or by the message; and whoever stands in front of its
// procedure (the window subclassed, or a superclass with a procedure of its
// own) still hears text_changed, once a change, from set_text as from
// replace_text.
TEST_F(ControlsTest, ARetitledControlRepaintsAndWhoeverWatchesItHearsOfIt) {
    for (const char* base : {ctl::button_class, ctl::static_class}) {
        watched_base = find_class(base)->procedure;
        std::string derived = std::string("Watched") + base;
        ASSERT_NE(vum::win::superclass(derived, base, watcher), nullptr);
        ASSERT_NE(vum::win::superclass(derived + "Quiet", base, nullptr), nullptr);
        WindowId plain = control(base, 0);
        WindowId subclassed = control(base, 0);
        set_procedure(subclassed, watcher);
        WindowId of_superclass = control(derived.c_str(), 0);
        WindowId of_quiet = control((derived + "Quiet").c_str(), 0);
        for (WindowId w : {plain, subclassed, of_superclass, of_quiet}) {
            validate(top);
            for (WindowId c : children_of(top)) validate(c);
            retitled.clear();
            set_text(w, "new");
            EXPECT_TRUE(has_own_invalid(w)) << base << " " << w;
            validate(w);
            replace_text(w, 0, 1, "N", 0, 1);
            EXPECT_TRUE(has_own_invalid(w)) << base << " " << w;
            EXPECT_EQ(text_of(w), "New");
            bool watched = w == subclassed || w == of_superclass;
            EXPECT_EQ(retitled.size(), watched ? 2u : 0u) << base << " " << w;
            for (WindowId heard_by : retitled) EXPECT_EQ(heard_by, w);
        }
        for (WindowId w : {plain, subclassed, of_superclass, of_quiet}) destroy_window(w);
    }
}

namespace {

// A combo box of each kind beside a push button, driven by raw input as a
// display reports it and run through the queue.
class ComboListTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto headless = std::make_unique<HeadlessDriver>();
        display = headless.get();
        start(std::move(headless));
        ASSERT_TRUE(register_class({.name = "parent", .procedure = parent_procedure, .extra_slots = 0}));
        top = create_window({.class_name = "parent", .rect = {0, 0, 400, 300}, .visible = true});
        input::set_active(top);
        heard.clear();
    }
    void TearDown() override { stop(); }

    void run_pending() {
        Message m;
        while (peek(m, true) && m.kind != msg::quit) {
            translate(m);
            dispatch(m);
        }
    }
    void raw(RawEvent e) {
        e.surface = surface_of(top);
        display->inject(e);
        run_pending();
    }
    void click(Point at) {
        raw({.kind = RawEvent::Kind::button_down, .position = at, .button = button::left});
        raw({.kind = RawEvent::Kind::button_up, .position = at, .button = button::left});
    }
    void key(uint32_t k) {
        raw({.kind = RawEvent::Kind::key_down, .key = k});
        raw({.kind = RawEvent::Kind::key_up, .key = k});
    }

    HeadlessDriver* display = nullptr;
    WindowId top = no_window;
};

}  // namespace

// An open list closes at Escape, at a click outside the program (the
// window loses the focus) and at a click elsewhere in the window, whichever
// kind the combo is; a click that closes it so also reaches what it lands
// on, and the next click works as ever.
TEST_F(ComboListTest, AnOpenListClosesAsAnyListDoesAndTheClosingClickReachesItsTarget) {
    enum class Way { escape, focus_lost, click_on_button };
    for (uint32_t kind : {ctl::combo_style::drop_list, ctl::combo_style::drop_down}) {
        for (Way way : {Way::escape, Way::focus_lost, Way::click_on_button}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", way " << int(way));
            WindowId combo = create_window({.class_name = ctl::combo_box_class,
                                            .style = style::child,
                                            .rect = {10, 10, 120, 24},
                                            .parent = top,
                                            .visible = true,
                                            .control_style = kind});
            WindowId button = create_window({.class_name = ctl::button_class,
                                             .text = "Go",
                                             .style = style::child,
                                             .rect = {200, 200, 80, 24},
                                             .parent = top,
                                             .visible = true,
                                             .control_style = ctl::button_style::push});
            ctl::combo_append(combo, {"one", "two"});
            if (input::active() != top) raw({.kind = RawEvent::Kind::focus_in});
            click({10 + 120 - 5, 20});  // the arrow
            ASSERT_NE(ctl::combo_popup(combo), no_window);
            heard.clear();
            switch (way) {
                case Way::escape: key(key::escape); break;
                case Way::focus_lost: raw({.kind = RawEvent::Kind::focus_out}); break;
                case Way::click_on_button: click({220, 210}); break;
            }
            EXPECT_EQ(ctl::combo_popup(combo), no_window);
            EXPECT_EQ(input::capture(), no_window);
            EXPECT_EQ(heard, way == Way::click_on_button ? std::vector<uint64_t>{ctl::notify::clicked}
                                                         : std::vector<uint64_t>{});
            if (input::active() != top) raw({.kind = RawEvent::Kind::focus_in});
            heard.clear();
            click({220, 210});
            EXPECT_EQ(heard, std::vector<uint64_t>{ctl::notify::clicked});
            destroy_window(combo);
            destroy_window(button);
        }
    }
}
