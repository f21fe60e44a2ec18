// The view module's screens, text measure and facet syncing, below the
// language: the monitor under a point, a text's size at two scales and
// against what Pango's own viewer lays out, and a scroller's or slider's
// ratios when its range is empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <string>

#include "evaluator-fixture.h"
#include "datatypes/object.h"
#include "engine/interpreter.h"
#include "memory/call.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "datatypes/handle.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/face-flags.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/face-cleanup.h"
#include "view/windows/widgets/face-geometry.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/text/fonts.h"
#include "view/windows/window-extra.h"
#include "view/windows/screens.h"
#include "view/windows/text/text-measure.h"

using namespace vum;
using namespace vum::view::gui;
using routines::MachineValue;

extern "C" {
MachineValue vum_view_update_text(const MachineValue*, int32_t);
MachineValue vum_view_redraw(const MachineValue*, int32_t);
MachineValue vum_view_refresh_window(const MachineValue*, int32_t);
MachineValue vum_view_show_window(const MachineValue*, int32_t);
}

namespace {

TEST(Screens, TheMonitorUnderAPointOrTheNearest) {
    // Three monitors: 1920x1080 at the origin, 2880x1620 at 1920,0 with scale 1.5, and 800x600 at
    // 0,1080.
    auto monitors = win::HeadlessDriver::parse_monitors("1920x1080,2880x1620+1920+0@1.5,800x600+0+1080");
    struct Case {
        win::Point at;
        size_t monitor;
    } cases[] = {
        {{0, 0}, 0},          {{1919, 1079}, 0},  // the last pixel is still the first's
        {{1920, 0}, 1},       {{4799, 1619}, 1},
        {{4000, 1700}, 1},    // below the second, nearer it than the third
        {{-50, 500}, 0},      {{100, 1500}, 2},
        {{-10, 2000}, 2},     {{10000, -10000}, 1},
    };
    for (const Case& c : cases) {
        // The result points into the vector, so its index is found by subtracting the vector's
        // data pointer. An empty list gives null.
        const win::Monitor* m = nearest_monitor(monitors, c.at);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m - monitors.data(), ptrdiff_t(c.monitor)) << c.at.x << "," << c.at.y;
    }
    EXPECT_EQ(nearest_monitor({}, {0, 0}), nullptr);
}

// The logical size of a short text is the same at any scale, give or take
// the rounding of whole pixels. (Glyphs are placed on whole pixels, as they
// are painted, so a long text may differ by up to half a pixel a glyph.)
TEST(TextMeasure, TheLogicalSizeDoesNotDependOnTheScale) {
    // A width of 0 here means no wrapping. The wrap test below passes a positive width.
    FontSpec font{.family = "DejaVu Sans", .points = 12};
    for (const char* text : {"abc", "Hello, world", "tab\tbed", "a\nb"}) {
        PixelSize at1, at2;
        ASSERT_TRUE(measure_pixels(text, font, 1.0, 0, &at1));
        ASSERT_TRUE(measure_pixels(text, font, 2.0, 0, &at2));
        // A scale of 2 doubles the pixels, so half of at2 must lie within a pixel of at1.
        EXPECT_NEAR(at1.width, at2.width / 2.0, 1.0) << text;
        EXPECT_NEAR(at1.height, at2.height / 2.0, 1.0) << text;
        EXPECT_GT(at1.width, 0) << text;
    }
    // Wrapping at a width breaks between words: taller and narrower.
    PixelSize one, wrapped;
    ASSERT_TRUE(measure_pixels("many words in a row", font, 1.0, 0, &one));
    // Wrapping at half the single-line width must give a text no wider than that. It must also
    // give at least two lines, allowing one pixel of rounding.
    ASSERT_TRUE(measure_pixels("many words in a row", font, 1.0, one.width / 2, &wrapped));
    EXPECT_LE(wrapped.width, one.width / 2);
    EXPECT_GE(wrapped.height, 2 * one.height - 1);
}

// Pango's own viewer, at 96 dots per inch without hinting, draws the text
// on an image exactly its logical size when given no margin.
TEST(TextMeasure, AsPangosViewerLaysItOut) {
    // The test is skipped, not failed, when pango-view cannot be found on the path.
    if (std::system("command -v pango-view >/dev/null 2>&1") != 0) GTEST_SKIP() << "pango-view is not installed";
    std::string png = ::testing::TempDir() + "vum-measure-abc.png";
    // The same font, 96 dpi, no hinting and no hinted metrics, with margin 0, so that the image's
    // size is the text's logical size.
    std::string command = "pango-view --dpi 96 --hinting none --hint-metrics off --margin 0 -q --font 'DejaVu Sans 12' "
                          "--text abc -o '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen(png.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A PNG begins with an 8-byte signature, then the IHDR chunk's length and type. Its width and
    // height follow at bytes 16 and 20 as big-endian 32-bit integers.
    unsigned char header[24] = {};
    size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    // The file is removed before the size check, so a short read still leaves no file behind.
    std::remove(png.c_str());
    ASSERT_EQ(got, sizeof header);
    auto be32 = [&](int at) { return int32_t(header[at]) << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    int32_t width = be32(16), height = be32(20);
    PixelSize ours;
    ASSERT_TRUE(measure_pixels("abc", FontSpec{.family = "DejaVu Sans", .points = 12}, 1.0, 0, &ours));
    EXPECT_NEAR(ours.width, width, 1);
    EXPECT_NEAR(ours.height, height, 1);
}

// An evaluator where none, true and false are bound, so that facet specs can use them as values.
class FacetSync : public EvaluatorTest {
protected:
    void SetUp() override {
        EvaluatorTest::SetUp();
        eval::init();
        eval::offer_services(services::current);
        Cell v;
        cell::make_none(&v);
        Cell w = context::load_word("none");
        context::set_word_value(&w, &v);
        for (bool b : {false, true}) {
            cell::make_logic(&v, b);
            w = context::load_word(b ? "true" : "false");
            context::set_word_value(&w, &v);
        }
    }
    void TearDown() override {
        partial_services::fill();
        EvaluatorTest::TearDown();
    }
    // An object of the spec's fields, made as `make object!` makes one.
    Cell object(const std::string& spec) {
        stack::Mark mark;
        Cell* b = load(("[" + spec + "]").c_str());
        *b = series::cells_head(cell::series_node(b))[0];
        // A datatype cell for object!, used as the prototype just as `make object!` would use it.
        Cell prototype{type_datatype, type_object, 0, 0};
        Cell* out = stack::push_cell();
        cell::make_none(out);
        // Evaluates the spec block into a new object's fields and writes the object into out.
        object_type::make(&prototype, b, type_object, out);
        return *out;
    }
    // A face of the 25 facets, all none but those the extra spec sets.
    Cell face(const std::string& extra) {
        // The extra spec comes after the 25 none facets, so a facet named in it ends with the
        // value it gives there.
        return object(
            "type: none offset: none size: none text: none image: none color: none menu: none "
            "data: none enabled?: none visible?: none selected: none flags: none options: none parent: none "
            "pane: none state: none rate: none edge: none para: none font: none actors: none extra: none draw: none "
            "change-handler: none deep-change-handler: none " + extra);
    }
    // Molds the facet at the given position, which is one of the facet:: constants.
    std::string facet(const Cell& f, int32_t position) { return mold(*facet_of(&f, position)); }
};

TEST_F(FacetSync, AScrollerOverAnEmptyRangeIsAtItsStart) {
    struct Case {
        win::ScrollState bar;
        const char* data;
        const char* selected;
    } cases[] = {
        {{.min = 0, .max = 100, .page = 25, .position = 50}, "0.5", "25%"},
        {{.min = 10, .max = 10, .page = 5, .position = 10}, "0.0", "0%"},
        {{.min = 0, .max = 0, .page = 0, .position = 0}, "0.0", "0%"},
        {{.min = -50, .max = 50, .page = 10, .position = -50}, "0.0", "10%"},
    };
    // data is the position's ratio within min..max, and selected is the page as a percent of the
    // range. For example, 50 of 0..100 with a page of 25 gives 0.5 and 25%. An empty range, where
    // min equals max, gives 0.0 and 0% instead of a division by zero. The range -50..50 at -50
    // with a page of 10 gives 0.0 and 10%.
    for (const Case& c : cases) {
        Cell f = face("");
        // The face stays rooted while sync_scroller builds the new facet values.
        gc::Local keep(f);
        sync_scroller(&keep, c.bar);
        EXPECT_EQ(facet(keep, facet::data), c.data) << c.bar.min << ".." << c.bar.max;
        EXPECT_EQ(facet(keep, facet::selected), c.selected) << c.bar.min << ".." << c.bar.max;
    }
}

TEST_F(FacetSync, ASliderOverAnEmptyRangeIsAtItsStart) {
    struct Case {
        const char* data_before;
        int32_t position, min, max;
        const char* data;
    } cases[] = {
        {"0.0", 30, 0, 120, "0.25"}, {"0%", 30, 0, 120, "25%"}, {"none", 30, 0, 120, "0.25"},
        {"0.7", 5, 5, 5, "0.0"},     {"70%", 5, 5, 5, "0%"},
    };
    // The slider's data keeps the kind it had: a percent stays a percent, while a decimal or none
    // becomes a decimal. Position 30 in 0..120 gives 0.25 or 25%. The empty range 5..5 gives the
    // start.
    for (const Case& c : cases) {
        Cell f = face(std::string("data: ") + c.data_before);
        gc::Local keep(f);
        sync_slider(&keep, c.position, c.min, c.max);
        EXPECT_EQ(facet(keep, facet::data), c.data) << c.data_before << " " << c.min << ".." << c.max;
    }
}

TEST_F(FacetSync, OptionsReadByWord) {
    struct Case {
        const char* options;
        const char* hint;  // null: none
        bool accelerated;
        std::vector<int32_t> tab_stops;  // dialog units
        int cursor;  // -1: no cursor option, -2: an image
    } cases[] = {
        {"none", nullptr, false, {}, -1},
        {"[hint: \"type here\" accelerated: true tabs: 5 cursor: hand]", "type here", true, {20}, int(win::Cursor::hand)},
        {"[cursor: resize-we accelerated: false hint: 3 tabs: \"x\"]", nullptr, false, {}, int(win::Cursor::size_horizontal)},
        {"[cursor: I-beam tabs: [2 x 5]]", nullptr, false, {8, 20}, int(win::Cursor::ibeam)},
        {"[cursor: pointy tabs: 0]", nullptr, false, {1}, int(win::Cursor::arrow)},
        {"[hint:]", nullptr, false, {}, -1},  // a word with no value after it
    };
    // Cases: hint must be a string, so 3 gives no hint. tabs are in dialog units, so 5 gives 20,
    // and a block gives only its numbers, so [2 x 5] gives 8 and 20. A string gives no stops, and
    // 0 gives a single stop of 1. Cursor words map to win::Cursor, and an unknown word gives the
    // arrow. "hint:" with nothing after it gives no hint.
    for (const Case& c : cases) {
        gc::Local f(face(std::string("options: ") + c.options));
        // A literal block holds the word true; options hold the value.
        if (const Cell* options = facet_of(&f, facet::options); cell::type(options) == type_block) {
            int32_t n = block_actions::length_from_head(options);
            for (int32_t i = 0; i < n; i++) {
                Cell* item = block_actions::cell_at_mut(cell::series_node(options), i);
                // Only words spelled true are turned into logic values. `accelerated: false` stays
                // a word, which the expected cases read as not accelerated.
                if (cell::type(item) == type_word && std::string(symbols::text(cell::word_symbol(item))) == "true")
                    cell::make_logic(item, true);
            }
        }
        std::string hint;
        bool has_hint = hint_option(&f, &hint);
        EXPECT_EQ(has_hint, c.hint != nullptr) << c.options;
        if (c.hint) {
            EXPECT_EQ(hint, c.hint) << c.options;
        }
        EXPECT_EQ(accelerated_option(&f), c.accelerated) << c.options;
        EXPECT_EQ(tab_stops_option(&f), c.tab_stops) << c.options;
        win::Cursor cursor = win::Cursor::no;
        bool is_image = false;
        bool named = cursor_option(&f, &cursor, &is_image);
        // -1 stands for a cursor option that cursor_option reports as absent.
        EXPECT_EQ(named ? int(cursor) : -1, c.cursor) << c.options;
    }
}

// Windows of a class of ours, with their extra records, for the faces.
class FaceWindows : public FacetSync {
protected:
    void SetUp() override {
        FacetSync::SetUp();
        // Two monitors, the second at 1920,0 with scale 2. A window placed there is made and shown
        // at 192 dpi.
        win::start(std::make_unique<win::HeadlessDriver>(win::HeadlessDriver::parse_monitors("1920x1080,1920x1080+1920+0@2")));
        ASSERT_TRUE(win::register_class({.name = "face-test", .procedure = procedure, .extra_slots = extra_slots}));
    }
    void TearDown() override {
        // The records of windows still alive are released before the window system stops. The DPI
        // is set back to 96, because it is shared state that several tests change.
        for (win::WindowId w : made) release_extra(w);
        win::stop();
        set_dpi(96);
        FacetSync::TearDown();
    }
    // The record goes with its window, as our classes' procedures let it go.
    static int64_t procedure(win::WindowId window, const win::Message& m) {
        // When a window is destroyed, its extra record is released with it.
        if (m.kind == win::msg::destroyed) release_extra(window);
        return win::default_procedure(window, m);
    }
    win::WindowId window(win::WindowId parent, const win::Rect& at) {
        // A window is made a child only when it has a parent. Each one gets an extra record and is
        // remembered in made, so TearDown can release it.
        win::WindowId w = win::create_window({.class_name = "face-test",
                                              .style = parent ? uint32_t(win::style::child) : 0u,
                                              .rect = at, .parent = parent, .visible = true});
        EXPECT_NE(attach_extra(w), nullptr);
        made.push_back(w);
        return w;
    }
    // The face's state made [window-handle 0 none false].
    static void give_window(const Cell* f, win::WindowId w) {
        gc::Local state(Cell{});
        block_actions::make_at(&state, 4);
        // Only the window handle is appended. face_handle reads that first item of the state.
        handle::append_to_block(&state, handle::kind_window, w);
        set_facet_quiet(f, facet::state, &state);
    }
    static void set_block(const Cell* f, int32_t position, std::initializer_list<const Cell*> items) {
        gc::Local b(Cell{});
        block_actions::make_at(&b, int32_t(items.size()));
        for (const Cell* item : items) block_actions::append_copy(&b, item);
        // The face gets a new block holding copies of the given cells, set with set_facet_quiet.
        set_facet_quiet(f, position, &b);
    }
    std::vector<win::WindowId> made;
};

TEST_F(FaceWindows, AFaceWithoutAWindowHasNoHandle) {
    // Cases with no handle: a state of none, a state that is not a block, and a block whose first
    // item is not a window handle.
    gc::Local none_state(face(""));
    EXPECT_EQ(face_handle(&none_state), win::no_window);
    gc::Local not_a_block(face("state: 3"));
    EXPECT_EQ(face_handle(&not_a_block), win::no_window);
    gc::Local other_first(face("state: [1 0 none false]"));
    EXPECT_EQ(face_handle(&other_first), win::no_window);
    win::WindowId w = window(win::no_window, {0, 0, 100, 100});
    gc::Local live(face(""));
    give_window(&live, w);
    EXPECT_EQ(face_handle(&live), w);
    release_extra(w);
    win::destroy_window(w);
    // The handle is still in the face's state, but its window no longer exists, so no window is
    // found.
    EXPECT_EQ(face_handle(&live), win::no_window);
    Cell integer;
    cell::make_integer(&integer, 1);
    // A cell that is not an object has no handle.
    EXPECT_EQ(face_handle(&integer), win::no_window);
}

TEST_F(FaceWindows, FreeingAWindowFaceFreesItsPaneAndAsksToClose) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    win::WindowId inner = window(top, {5, 5, 100, 50});
    win::WindowId leaf = window(inner, {1, 1, 20, 20});
    gc::Local font(object("name: none size: 10 style: none angle: none color: none anti-alias?: none state: none parent: none"));
    gc::Local w(face("type: 'window"));
    gc::Local panel(face("type: 'panel"));
    gc::Local button(face("type: 'button"));
    gc::Local loose(face("type: 'text"));  // in a pane, but without a window
    set_facet_quiet(&w, facet::font, &font);
    set_facet_quiet(&button, facet::font, &font);
    Cell parent_word = word::load("parent");
    gc::Local users(Cell{});
    block_actions::make_at(&users, 2);
    block_actions::append_copy(&users, &w);
    block_actions::append_copy(&users, &button);
    *object_type::select_word(&font, &parent_word) = *&users;
    set_block(&w, facet::pane, {&panel, &loose});
    set_block(&panel, facet::pane, {&button});
    set_facet_quiet(&w, facet::selected, &button);
    give_window(&w, top);
    give_window(&panel, inner);
    give_window(&button, leaf);
    attach_face(top, &w);
    attach_face(inner, &panel);
    attach_face(leaf, &button);
    // Making the font fills its state with a block of native records, so that the check after
    // freeing can see it go back to none.
    ASSERT_NE(make_font(nullptr, &font, true), nullptr);
    Cell state_word = word::load("state");
    EXPECT_EQ(cell::type(object_type::select_word(&font, &state_word)), type_block);

    // Frees the window face and everything in its pane, with closing asked for.
    free_faces(&w, true);

    // The state of every face in the pane is cleared, including loose, which never had a window.
    for (const Cell* f : {static_cast<const Cell*>(&w), static_cast<const Cell*>(&panel), static_cast<const Cell*>(&button)}) EXPECT_EQ(mold(*facet_of(f, facet::state)), "none");
    EXPECT_EQ(mold(*facet_of(&loose, facet::state)), "none");
    EXPECT_EQ(mold(*facet_of(&w, facet::selected)), "none");
    EXPECT_EQ(block_actions::length_from_head(object_type::select_word(&font, &parent_word)), 0);
    // No face uses the font any more: its native font is let go.
    EXPECT_EQ(mold(*object_type::select_word(&font, &state_word)), "none");
    Cell found;
    EXPECT_FALSE(face_of(top, &found));
    EXPECT_FALSE(face_of(leaf, &found));
    EXPECT_FALSE(win::is_visible(top));
    ASSERT_NE(extra_of(top), nullptr);
    EXPECT_TRUE(extra_of(top)->closes_silently);
    // The panel's window is destroyed along with its face. The top window is only hidden, marked
    // to close silently, and sent a close message.
    EXPECT_FALSE(win::is_window(inner));  // a panel's window is its own
    win::Message m;
    bool asked = false;
    // At most 100 messages are read, so a queue that keeps refilling cannot hang the test.
    for (int i = 0; i < 100 && win::peek(m, true); i++)
        if (m.window == top && m.kind == win::msg::close) asked = true;
    EXPECT_TRUE(asked);
}

// With closing not asked for, a base face's state is still cleared. Its window, however, is
// neither hidden nor sent a close message.
TEST_F(FaceWindows, FreeingWithoutCloseAsksNothing) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    gc::Local w(face("type: 'base"));
    give_window(&w, top);
    attach_face(top, &w);
    free_faces(&w, false);
    EXPECT_EQ(mold(*facet_of(&w, facet::state)), "none");
    EXPECT_TRUE(win::is_visible(top));  // only window faces are hidden
    win::Message m;
    bool asked = false;
    for (int i = 0; i < 100 && win::peek(m, true); i++)
        if (m.kind == win::msg::close) asked = true;
    EXPECT_FALSE(asked);
}

// A font's heights: -(points x dpi / 72) with integer division, at the
// current DPI in its first record and at 96 in its third; a long name cut.
TEST_F(FaceWindows, AFontsHeightFollowsTheDpiAndItsNameIsCut) {
    struct Case {
        int32_t dpi, points, scaled;
    } cases[] = {{144, 10, -20}, {96, 10, -13}, {120, 9, -15}, {96, 1, -1}};
    Cell state_word = word::load("state");
    for (const Case& c : cases) {
        set_dpi(c.dpi);
        gc::Local font(object("name: \"0123456789012345678901234567890123456789\" size: " + std::to_string(c.points) +
                              " style: none angle: none color: none anti-alias?: none state: none parent: none"));
        FontRecord* scaled = make_font(nullptr, &font, true);
        ASSERT_NE(scaled, nullptr);
        const Cell* state = object_type::select_word(&font, &state_word);
        // The record at 96 dpi is the third item of the font's state, two past its index.
        FontRecord* unscaled = font_record(block_actions::cell_at(cell::series_node(state), cell::series_index(state) + 2));
        ASSERT_NE(unscaled, nullptr);
        EXPECT_EQ(scaled->height, c.scaled) << c.dpi << " dpi, " << c.points << " points";
        EXPECT_EQ(unscaled->height, -(c.points * 96 / 72));
        // The 40-character name keeps its first 31 characters.
        EXPECT_EQ(scaled->name, "0123456789012345678901234567890");
        // free_font sets the font's state back to none.
        free_font(&font);
        EXPECT_EQ(mold(*object_type::select_word(&font, &state_word)), "none");
    }
    set_dpi(96);
}

TEST_F(FaceWindows, ACaretTheSizeOfItsFaceInPixelsGoesWithItsWindow) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    set_dpi(144);
    gc::Local caret(face("size: 2x20"));
    // The caret is made at 144 dpi for a face of size 2x20 and belongs to the top window.
    make_caret(top, &caret);
    EXPECT_EQ(win::caret_window(), top);
    EXPECT_TRUE(extra_of(top)->owns_caret);
    // The caret goes when its owning window is destroyed.
    window_destroyed(top);
    EXPECT_EQ(win::caret_window(), win::no_window);
}

TEST_F(FaceWindows, AnAreasTextDecidesItsScrollBars) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    win::WindowId area = window(top, {0, 0, 200, 100});
    // A para object with wrap? true. Setting it as the face's para makes the area wrap at its
    // client width.
    gc::Local wrapping(object("wrap?: true"));
    struct Case {
        const char* text;  // the face's text, as a Vum string
        bool wrap;
        bool horizontal, vertical;
    } cases[] = {
        {"\"short\"", false, false, false},
        {"none", false, false, false},
        {"\"a^/b^/c^/d^/e^/f^/g^/h^/i^/j^/k\"", false, false, true},
        {"\"a line much too wide for an area two hundred pixels wide\"", false, true, false},
        {"\"a line much too wide for an area two hundred pixels wide^/b^/c^/d^/e^/f^/g^/h^/i^/j\"", false, true, true},
        {"\"a line much too wide for an area two hundred pixels wide\"", true, false, false},
        {"\"words upon words that wrap at the client width, line after line, until they run far past the "
         "bottom of an area only a hundred pixels tall: words upon words that wrap at the client width, line "
         "after line, until they run far past the bottom of an area only a hundred pixels tall\"", true, false, true},
    };
    // The area is 200x100. A text wider than that needs a horizontal bar, and more lines than fit
    // need a vertical one. A wrapped text never needs a horizontal bar, but when it runs long
    // enough it needs a vertical one. A text of none needs neither.
    for (const Case& c : cases) {
        gc::Local f(face(std::string("type: 'area text: ") + c.text));
        if (c.wrap) set_facet_quiet(&f, facet::para, &wrapping);
        attach_face(area, &f);
        area_scrollbars(area, nullptr);
        EXPECT_EQ((win::style_of(area) & win::style::horizontal_scroll) != 0, c.horizontal) << c.text;
        EXPECT_EQ((win::style_of(area) & win::style::vertical_scroll) != 0, c.vertical) << c.text;
        // The face is detached so that the next case attaches a fresh one to the same area.
        detach_face(area);
    }
    // A text given in place of the face's own.
    gc::Local f(face("type: 'area text: \"short\""));
    gc::Local tall(string::from_utf8("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"));
    attach_face(area, &f);
    // A text passed as the second argument is measured in place of the face's own "short". Twelve
    // lines need the vertical bar.
    area_scrollbars(area, &tall);
    EXPECT_NE(win::style_of(area) & win::style::vertical_scroll, 0u);
}

// Records the DPI in force at the moment make_view calls the maker.
int32_t dpi_seen = 0;
win::WindowId made_view(const Cell*, win::WindowId parent) {
    dpi_seen = dpi_state().dpi_x;
    return parent;
}
win::WindowId failed_view(const Cell*, win::WindowId) {
    dpi_seen = dpi_state().dpi_x;
    throw std::runtime_error("the face could not be made");
}

TEST_F(FaceWindows, AViewIsMadeAtItsParentsDpiWhichIsGivenBackAfterAnError) {
    win::WindowId on_second = window(win::no_window, {2000, 100, 300, 200});
    set_dpi(96);
    gc::Local f(face(""));
    // The window lies on the monitor at scale 2. The maker runs at 192 dpi, and afterwards the DPI
    // goes back to the 96 it was before.
    EXPECT_EQ(make_view(&f, on_second, made_view), on_second);
    EXPECT_EQ(dpi_seen, 192);
    EXPECT_EQ(dpi_state().dpi_x, 96);
    // The same holds when the maker throws: the exception passes through, the DPI is restored, and
    // the nesting depth returns to 0.
    EXPECT_THROW(make_view(&f, on_second, failed_view), std::runtime_error);
    EXPECT_EQ(dpi_seen, 192);
    EXPECT_EQ(dpi_state().dpi_x, 96);
    EXPECT_EQ(dpi_state().depth, 0);
}

TEST_F(FaceWindows, TheFrameIsWhatLiesAroundTheClientArea) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    win::WindowId plain = window(top, {5, 5, 100, 50});
    win::WindowId barred = window(top, {5, 60, 100, 50});
    win::set_style(barred, win::style_of(barred) | win::style::vertical_scroll | win::style::horizontal_scroll);
    win::Point origin{1, 1}, frame{1, 1};
    // A plain child's client area fills the whole window, so both the origin and the frame are
    // 0,0.
    ASSERT_TRUE(frame_geometry(plain, &origin, &frame));
    EXPECT_EQ(origin, (win::Point{0, 0}));
    EXPECT_EQ(frame, (win::Point{0, 0}));
    ASSERT_TRUE(frame_geometry(barred, &origin, &frame));
    EXPECT_EQ(origin, (win::Point{0, 0}));
    // Both scroll bars add their size to the frame across and down.
    EXPECT_EQ(frame, (win::Point{win::scroll_bar_size(), win::scroll_bar_size()}));
    ASSERT_TRUE(frame_geometry(top, &origin, &frame));
    win::Rect outer = win::rect_of(top), client = win::client_rect(top);
    // A top-level window's frame is its outer size minus its client size. The client origin lies
    // at or before the outer corner.
    EXPECT_EQ(frame, (win::Point{outer.width - client.width, outer.height - client.height}));
    EXPECT_LE(origin.x, 0);
    EXPECT_LE(origin.y, 0);
    win::WindowId empty = window(top, {0, 0, 0, 10});
    origin = frame = {7, 7};
    // A window of zero width gives false and leaves both outputs untouched.
    EXPECT_FALSE(frame_geometry(empty, &origin, &frame));
    EXPECT_EQ(origin, (win::Point{7, 7}));
    EXPECT_FALSE(frame_geometry(win::no_window, &origin, &frame));
}

TEST_F(FaceWindows, AMessageReachesTheFaceOfItsWindowItsParentOrWhatIsUnderIt) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    win::WindowId faced = window(top, {0, 0, 100, 100});
    win::WindowId bare = window(faced, {10, 10, 20, 20});
    win::WindowId bare_top = window(win::no_window, {400, 10, 100, 100});
    win::WindowId hidden = window(top, {150, 0, 100, 100});
    win::show_window(hidden, false);
    gc::Local f(face(""));
    attach_face(faced, &f);
    struct Case {
        win::WindowId window;
        win::Point point;
        win::WindowId target;
    } cases[] = {
        {faced, {1, 1}, faced},        // its own face
        {bare, {1, 1}, faced},         // its parent's
        {top, {50, 50}, faced},        // the faced child under the point
        {top, {200, 50}, win::no_window},  // only a hidden child there
        {bare_top, {5, 5}, win::no_window},
        {win::no_window, {0, 0}, win::no_window},
    };
    for (const Case& c : cases) {
        win::Message m{.window = c.window, .point = c.point};
        // A message goes to its window's face, then to the nearest parent that has one. A top
        // window's point reaches the faced child under it. A hidden child is not looked at. A
        // window with no face anywhere, and no window at all, give no_window.
        EXPECT_EQ(message_target_window(m), c.target) << c.window << " at " << c.point.x << "," << c.point.y;
    }
    EXPECT_EQ(position_in_parent(bare), (win::Point{10, 10}));
    // child_at gives the deepest visible child under the point, which is bare at 15,15. Where no
    // child lies under the point, it gives the window itself.
    EXPECT_EQ(child_at(top, {15, 15}), bare);
    EXPECT_EQ(child_at(top, {200, 50}), top);
    EXPECT_EQ(child_at(top, {99, 99}), faced);
    detach_face(faced);
    // Once faced loses its face, its bare child has nothing to reach.
    EXPECT_EQ(message_target_window(win::Message{.window = bare}), win::no_window);
}

// The events a control's notifications make carry what the user did into
// the face the message reaches (the control's, through a part of it that
// has none) before anyone hears them: a change with flags its text, a
// drop-down's pick the item now in its edit; a change without flags, or
// of a face flagged no-sync, leaves the face's text as it was.
constexpr uint32_t select_event = 25, change_event = 26;  // event types

TEST_F(FaceWindows, AControlsEventsBringItsTextToTheFaceItsMessageReaches) {
    win::WindowId top = window(win::no_window, {10, 10, 300, 200});
    win::WindowId list = window(top, {0, 0, 100, 100});
    win::WindowId inner = window(list, {0, 0, 50, 20});  // a part of the control, without a face
    gc::Local f(face("type: 'drop-down text: \"before\""));
    give_window(&f, list);
    attach_face(list, &f);
    win::Message at_inner{.window = inner};
    struct Step {
        const char* control_text;
        uint32_t flags, type, face_flags;
        const char* face_text;
    } steps[] = {
        {"typed", 0xFFFF, change_event, 0, "\"typed\""},
        {"not told", 0, change_event, 0, "\"typed\""},
        {"kept", 0xFFFF, change_event, face_flag::no_sync, "\"typed\""},
        {"picked", 1, select_event, 0, "\"picked\""},
    };
    for (const Step& step : steps) {
        win::set_text(list, step.control_text);
        extra_of(list)->face_flags = step.face_flags;
        make_event(at_inner, step.flags, step.type);
        EXPECT_EQ(mold(*facet_of(&f, facet::text)), step.face_text) << step.control_text;
    }
    // A message no face is reached by changes nothing.
    win::WindowId lone = window(win::no_window, {400, 10, 100, 100});
    win::set_text(lone, "lone");
    // The lone window has no face, so the event changes no face, and f keeps its last text.
    make_event(win::Message{.window = lone}, 0xFFFF, change_event);
    EXPECT_EQ(mold(*facet_of(&f, facet::text)), "\"picked\"");
}

// The platform routines that act on a face's window, called as the
// language calls them.
class WindowRoutines : public FaceWindows {
protected:
    void SetUp() override {
        FaceWindows::SetUp();
        routines::clear();
        // A class whose procedure counts paint messages before passing each message to the
        // face-test procedure.
        ASSERT_TRUE(win::register_class({.name = "counting", .procedure = counting, .extra_slots = extra_slots}));
        define("update-text", vum_view_update_text, "[face [object!]]");
        define("redraw", vum_view_redraw, "[face [object!]]");
        define("refresh-window", vum_view_refresh_window, "[h [handle!]]");
        define("show-window", vum_view_show_window, "[id [handle!]]");
        paints = 0;
    }
    void TearDown() override {
        routines::clear();
        FaceWindows::TearDown();
    }
    static int64_t counting(win::WindowId window, const win::Message& m) {
        if (m.kind == win::msg::paint) paints++;
        return procedure(window, m);
    }
    // Registers fn under name and binds a routine value of the given spec to the word of that
    // name.
    void define(const char* name, routines::RoutineFn fn, const char* spec) {
        stack::Mark mark;
        Cell* s = load(spec);
        *s = series::cells_head(cell::series_node(s))[0];
        Cell* none = cell::make_none(stack::push_cell());
        routines::push(s, none, routines::register_routine(name, fn), routines::result_none, false);
        Cell w = context::load_word(name);
        context::set_word_value(&w, stack::top_cell());
    }
    static void set(const char* name, const Cell* value) {
        Cell w = context::load_word(name);
        context::set_word_value(&w, value);
    }
    // The result molded, or the error's id.
    std::string run(const char* text) {
        stack::Mark mark;
        Cell* b = load(text);
        Cell* result = stack::push_cell();
        if (eval::evaluate_protected(b, result)) return "error: " + error_id(keep_error(*result));
        return cell::type(result) == type_unset ? "unset" : mold(*result);
    }
    win::WindowId counted(win::WindowId parent, const win::Rect& at, bool visible) {
        win::WindowId w = win::create_window({.class_name = "counting",
                                              .style = parent ? uint32_t(win::style::child) : 0u,
                                              .rect = at, .parent = parent, .visible = visible});
        EXPECT_NE(attach_extra(w), nullptr);
        made.push_back(w);
        return w;
    }
    static void pump() {
        win::Message m;
        // Dispatches at most 100 messages, without translating them.
        for (int i = 0; i < 100 && win::peek(m, true); i++) win::dispatch(m);
    }
    // Static, so that the static counting procedure can reach it. SetUp resets it to 0.
    static inline int paints = 0;
};

TEST_F(WindowRoutines, UpdateTextReadsTheControlsTextIntoTheFace) {
    win::WindowId w = counted(win::no_window, {10, 10, 200, 100}, true);
    gc::Local f(face("text: \"old\""));
    give_window(&f, w);
    set("f", &f);
    win::set_text(w, "typed\ttext");
    gc::Local before(*facet_of(&f, facet::text));
    EXPECT_EQ(run("update-text f"), "unset");
    // A tab in the control's text molds as ^-.
    EXPECT_EQ(mold(*facet_of(&f, facet::text)), "\"typed^-text\"");
    // The facet keeps the same series, which is filled in place with the new text.
    EXPECT_EQ(cell::series_node(facet_of(&f, facet::text)), cell::series_node(&before));  // filled in place
    win::set_text(w, "");
    run("update-text f");
    EXPECT_EQ(mold(*facet_of(&f, facet::text)), "\"\"");
    Cell n;
    cell::make_integer(&n, 42);
    // When the text facet is not a string, a new string holding the control's text replaces it.
    set_facet_quiet(&f, facet::text, &n);
    win::set_text(w, "again");
    run("update-text f");
    EXPECT_EQ(mold(*facet_of(&f, facet::text)), "\"again\"");
    gc::Local windowless(face("text: \"kept\""));
    set("g", &windowless);
    // A face without a window keeps its text, and the routine returns unset without an error.
    EXPECT_EQ(run("update-text g"), "unset");
    EXPECT_EQ(mold(*facet_of(&windowless, facet::text)), "\"kept\"");
}

TEST_F(WindowRoutines, RedrawPaintsTheWholeWindowNowAndRefreshOnlyWhatIsInvalid) {
    win::WindowId w = counted(win::no_window, {10, 10, 200, 100}, true);
    // The paint from creating the window is dispatched first, so that before counts from a settled
    // window.
    pump();
    gc::Local f(face(""));
    give_window(&f, w);
    set("f", &f);
    Cell h;
    handle::make_at(&h, handle::kind_window, w);
    set("h", &h);
    int before = paints;
    EXPECT_EQ(run("refresh-window h"), "unset");
    // refresh-window paints only what is invalid, so with nothing invalid there is no paint.
    EXPECT_EQ(paints, before);  // nothing was invalid
    EXPECT_EQ(run("redraw f"), "unset");
    // redraw paints the whole window at once, with no invalidation needed.
    EXPECT_EQ(paints, before + 1);
    win::Rect part{0, 0, 10, 10};
    win::invalidate(w, &part);
    run("refresh-window h");
    EXPECT_EQ(paints, before + 2);
    gc::Local windowless(face(""));
    set("g", &windowless);
    EXPECT_EQ(run("redraw g"), "unset");
    // redraw of a face without a window paints nothing.
    EXPECT_EQ(paints, before + 2);
    release_extra(w);
    win::destroy_window(w);
    // Once the window is destroyed, neither routine paints or raises an error.
    EXPECT_EQ(run("redraw f"), "unset");  // its window is gone
    EXPECT_EQ(run("refresh-window h"), "unset");
}

TEST_F(WindowRoutines, ShowingAHiddenWindowActivatesItAndFocusesItsChosenFace) {
    win::WindowId top = counted(win::no_window, {2000, 100, 300, 200}, false);  // on the monitor at scale 2
    win::WindowId child = counted(top, {10, 10, 50, 20}, true);
    gc::Local window_face(face("type: 'window"));
    gc::Local field(face("type: 'field"));
    give_window(&window_face, top);
    give_window(&field, child);
    set_facet_quiet(&window_face, facet::selected, &field);
    attach_face(top, &window_face);
    Cell h;
    handle::make_at(&h, handle::kind_window, top);
    set("h", &h);
    set_dpi(96);
    EXPECT_FALSE(win::is_visible(top));
    // Showing the hidden window makes it visible and active and focuses the face chosen in the
    // window face's selected facet. It also sets the DPI to the window's monitor's 192, which
    // stays in force afterwards.
    EXPECT_EQ(run("show-window h"), "unset");
    EXPECT_TRUE(win::is_visible(top));
    EXPECT_EQ(win::input::active(), top);
    EXPECT_EQ(win::input::focus(), child);
    EXPECT_EQ(dpi_state().dpi_x, 192);
    // Shown already: only brought up to date, the focus left where it is.
    win::input::set_focus(top);
    set_dpi(96);
    // A window already shown keeps the focus where it was, and the DPI stays at 96.
    EXPECT_EQ(run("show-window h"), "unset");
    EXPECT_EQ(win::input::focus(), top);
    EXPECT_EQ(dpi_state().dpi_x, 96);
    // Kept hidden until shown: shown as a hidden one is.
    extra_of(top)->hidden_until_shown = true;
    // The flag is treated as being hidden: the chosen face is focused again and the flag is
    // cleared.
    run("show-window h");
    EXPECT_EQ(win::input::focus(), child);
    EXPECT_FALSE(extra_of(top)->hidden_until_shown);
}

}  // namespace
