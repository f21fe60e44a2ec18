// Drawing sessions on windows: a draw block painted during a window's paint
// lands at the window's corner and stays inside it, and in catch mode a
// bad block (or an error from deep inside it) is printed while the paint
// goes on with the window system's context as it was.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/console-output.h"
#include "datatype-fixture.h"
#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/cycle-guard.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/colour.h"
#include "view/windows/drawing/draw-session.h"
#include "view/windows/drawing/render-target.h"

using namespace vum;

namespace {

// A value of a draw block, made without the lexer.
struct Item {
    enum Kind { word, pair, tuple, block, lit_word, image } kind;
    std::string text;
    int32_t a = 0, b = 0, c = 0;
    std::vector<Item> items;
};
// Shorthand builders that let each test write a draw block as a list of calls. Each one fills only
// the fields its kind uses and leaves the rest zero, so `p(5, 5)` is a pair item with a=5, b=5,
// c=0 and no text.
Item w(const char* t) { return {Item::word, t, 0, 0, 0, {}}; }
Item p(int32_t x, int32_t y) { return {Item::pair, "", x, y, 0, {}}; }
Item rgb(int32_t r, int32_t g, int32_t b) { return {Item::tuple, "", r, g, b, {}}; }
Item blk(std::vector<Item> items) { return {Item::block, "", 0, 0, 0, std::move(items)}; }
// A 2x2 image of one colour.
Item img(int32_t r, int32_t g, int32_t b) { return {Item::image, "", r, g, b, {}}; }

// Builds a block in `out`, sized for `items.size()` cells, and converts each Item into a cell that
// is appended after the switch. A nested block item recurses into its own local cell first, so an
// inner block is complete before it is appended to its parent. Words are loaded through
// `word::load` with the item's text.
void make_block(const std::vector<Item>& items, Cell* out) {
    block_actions::make_at(out, int32_t(items.size()));
    for (const Item& i : items) {
        gc::Local v(Cell{});
        switch (i.kind) {
            case Item::word: v = word::load(i.text.c_str()); break;
            case Item::pair: pair_type::make_at(&v, i.a, i.b); break;
            case Item::tuple: {
                // Each component is cast to `uint8_t`, so callers must stay within 0..255. Greater
                // values would wrap instead of being rejected.
                uint8_t bytes[3] = {uint8_t(i.a), uint8_t(i.b), uint8_t(i.c)};
                tuple_type::make_at(&v, bytes, 3);
                break;
            }
            case Item::block: make_block(i.items, &v); break;
            case Item::lit_word: break;
            case Item::image: {
                // The pixel buffer is laid out as BGRA, so the components are pushed in reverse
                // (c, b, a) with opaque alpha. For example, `img(0, 0, 255)` pushes {255, 0, 0,
                // 255} four times, which is 16 bytes for the 2x2 image.
                imaging::Pixels pixels{2, 2, {}};
                for (int k = 0; k < 4; k++)
                    pixels.bgra.insert(pixels.bgra.end(), {uint8_t(i.c), uint8_t(i.b), uint8_t(i.a), 255});
                image::make_from_pixels(&v, std::move(pixels), 0, true, false);
                break;
            }
        }
        block_actions::append_copy(out, &v);
    }
}

// What the window's paint does, set by each test.
std::function<void(win::WindowId)> on_paint;

// Window procedure of the "drawn" class. A paint message runs the current test's `on_paint` (if
// one is set) and returns 0. Every other message goes to `win::default_procedure`.
int64_t drawing_procedure(win::WindowId window, const win::Message& m) {
    if (m.kind == win::msg::paint) {
        if (on_paint) on_paint(window);
        return 0;
    }
    return win::default_procedure(window, m);
}

class DrawWindowTest : public DatatypeTest {
protected:
    // The window system is started with the headless driver before either class is registered.
    // Both classes paint a white 0xFFFFFFFF background. Console output is redirected to a
    // temporary file, so `printed()` can read what catch mode reports.
    void SetUp() override {
        DatatypeTest::SetUp();
        win::start(std::make_unique<win::HeadlessDriver>());
        ASSERT_TRUE(win::register_class(
            win::WindowClass{.name = "plain", .procedure = win::default_procedure, .background = 0xFFFFFFFF}));
        ASSERT_TRUE(win::register_class(
            win::WindowClass{.name = "drawn", .procedure = drawing_procedure, .background = 0xFFFFFFFF}));
        output_file_ = std::tmpfile();
        output::set_descriptor(fileno(output_file_));
    }
    // Output is flushed while the descriptor still points at the temporary file, then pointed back
    // at descriptor 1, and only then is the file closed. Reversing this would write buffered text
    // to a closed descriptor.
    void TearDown() override {
        output::flush();
        output::set_descriptor(1);
        std::fclose(output_file_);
        on_paint = nullptr;
        win::stop();
        gc::collect();
        DatatypeTest::TearDown();
    }

    // Drains the message queue, translating and dispatching each message, until `peek` reports
    // none or a quit message arrives. This lets the paints queued by window creation run before a
    // test probes the back buffer.
    void settle() {
        win::Message m;
        while (win::peek(m, true) && m.kind != win::msg::quit) {
            win::translate(m);
            win::dispatch(m);
        }
    }
    // Reads one ARGB32 word from the top-level's back buffer. `cairo_surface_flush` makes pending
    // drawing visible before the data is read directly. The row offset uses the surface's stride
    // rather than width*4, because cairo may pad rows.
    uint32_t pixel(win::WindowId top, int x, int y) {
        cairo_surface_t* s = win::back_buffer(top);
        cairo_surface_flush(s);
        auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<uint32_t*>(row)[x];
    }
    // Rewinds and reads the whole temporary file, so each call returns everything printed since
    // `SetUp`, not only the newest text. Callers that want one case's output must cut off what
    // they saw before.
    std::string printed() {
        output::flush();
        std::fflush(output_file_);
        std::string text;
        std::rewind(output_file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, output_file_)) > 0) text.append(buffer, n);
        return text;
    }

    // A top-level with a drawn child at 20x30, 40x20 in size, painting
    // `cmds` in catch mode, then filling its corner pixel blue straight
    // through the window system's context.
    win::WindowId open_drawn(const std::vector<Item>& cmds) {
        win::WindowId top = win::create_window({.class_name = "plain", .rect = {0, 0, 100, 80}, .visible = true});
        // The block is rebuilt from the captured copy of `cmds` on every paint. After `do_draw`, a
        // 1x1 blue fill at the child's (0, 0) lands at top-level pixel 20x30, but only if the
        // block left the context's transformation and clip as it found them.
        on_paint = [cmds](win::WindowId window) {
            gc::Local block(Cell{});
            make_block(cmds, &block);
            view::draw::do_draw(window, nullptr, &block, {.layered = true, .catch_errors = true});
            view::render::Target target = view::render::Target::of_window(window);
            cairo_rectangle(target.context(), 0, 0, 1, 1);
            view::gui::set_source(target.context(), {0, 0, 1, 1});
            cairo_fill(target.context());
        };
        win::create_window({.class_name = "drawn", .style = win::style::child, .rect = {20, 30, 40, 20},
                            .parent = top, .visible = true});
        settle();
        return top;
    }

    std::FILE* output_file_ = nullptr;
};

// Cairo ARGB32 values written as 0xAARRGGBB: opaque red, white and blue.
constexpr uint32_t red = 0xFFFF0000, white = 0xFFFFFFFF, blue = 0xFF0000FF;

TEST_F(DrawWindowTest, ABlockPaintsAtTheWindowsCornerAndStaysInside) {
    win::WindowId top = open_drawn({w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("translate"), p(5, 5),
                                    w("box"), p(-100, -100), p(500, 500)});
    struct Case {
        int x, y;
        uint32_t want;
    };
    // The box spans -100 to 500 after translating by 5x5, far past the child's 40x20. It must be
    // clipped to top-level pixels 20..59 by 30..49. The white probes sit one pixel outside each
    // edge: 19 on the left, 60 on the right, 29 above, 50 below.
    const Case cases[] = {
        {20, 30, blue},  // drawn after the block, at the corner: the context came back unmoved
        {21, 31, red}, {59, 49, red}, {40, 40, red},
        {19, 40, white}, {40, 29, white}, {60, 40, white}, {40, 50, white},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(top, c.x, c.y), c.want) << c.x << "x" << c.y;
    EXPECT_EQ(printed(), "");
}

TEST_F(DrawWindowTest, BrushesShadowsAndCornersLandAtTheWindowsCorner) {
    // The child window spans 20x30 to 60x50 on its top-level.
    struct Probe {
        int x, y;
        uint32_t want;
    };
    struct Case {
        const char* name;
        std::vector<Item> cmds;
        std::vector<Probe> probes;
    };
    const uint32_t green = 0xFF00FF00;
    // Probe traces, with child (0, 0) at top-level 20x30. In the pattern, 4x4 tiles carry a 2x2
    // red corner. So 21x31 is child (1, 1), which is red. 23x33 is tile position (3, 3), which is
    // white. 25x35 is child (5, 5), the next tile's (1, 1), which is red. The shadow case offsets
    // the 25..35 box by 10, so 40x40 is green and 50x40 is past both. The image corners
    // 10x5..30x15 map to 30x35..50x45.
    const Case cases[] = {
        {"a gradient fitted to the box",
         {w("pen"), w("off"), w("fill-pen"), w("linear"), rgb(255, 0, 0), rgb(0, 0, 255), w("box"), p(1, 1), p(40, 20)},
         {{21, 40, 0xFFFC0003}, {59, 40, 0xFF0300FC}, {20, 40, white}}},
        {"a pattern's tiles",
         {w("pen"), w("off"), w("fill-pen"), w("pattern"), p(4, 4), blk({w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(2, 2)}),
          w("box"), p(0, 0), p(40, 20)},
         {{21, 31, red}, {23, 33, white}, {25, 35, red}, {59, 49, white}}},
        {"a shadow beside its box",
         {w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("shadow"), p(10, 0), rgb(0, 255, 0), w("box"), p(5, 5),
          p(15, 15)},
         {{30, 40, red}, {40, 40, green}, {50, 40, white}}},
        {"an image on four corners",
         {w("image"), img(0, 0, 255), p(10, 5), p(30, 5), p(30, 15), p(10, 15)},
         {{31, 36, blue}, {49, 44, blue}, {29, 36, white}, {51, 40, white}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win::WindowId top = open_drawn(c.cmds);
        for (const Probe& probe : c.probes) {
            uint32_t got = pixel(top, probe.x, probe.y);
            // Each of the four bytes of ARGB is checked separately against a tolerance of 8.
            // Gradient stops and image scaling give blended values near, but not exactly at, the
            // probe's target, as with 0xFFFC0003 near the red end.
            for (int shift = 0; shift < 32; shift += 8) {
                int have = int(got >> shift & 0xFF), want = int(probe.want >> shift & 0xFF);
                EXPECT_LE(std::abs(have - want), 8) << probe.x << "x" << probe.y << std::hex << " " << got;
            }
        }
        EXPECT_EQ(printed(), "");
        win::destroy_window(top);
    }
}

TEST_F(DrawWindowTest, InCatchModeAnErrorIsPrintedAndThePaintGoesOn) {
    // Each block draws a red box over the left half, then fails: the
    // clip, transformation, saved states and recording it leaves must not
    // reach the window system's context (the blue corner lands, nothing
    // lands on the right half), and the report is printed instead of
    // raised.
    std::vector<Item> deep = {w("box"), p(0, 0), p(1, 1)};
    // Wraps the one-box block in 1100 levels of nesting for the case named after the cycle list.
    // That case's report is only required to contain the internal category's title.
    for (int i = 0; i < 1100; i++) deep = {blk(deep)};
    struct Case {
        const char* name;
        std::vector<Item> cmds;
        const char* report;
    };
    const Case cases[] = {
        {"unknown word",
         {w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(20, 20), w("clip"), p(0, 0),
          p(1, 1), w("scale"), p(0, 0), w("foo")},
         "DRAW - invalid input at: [0x0 foo]"},
        {"missing argument in a saved state",
         {w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(20, 20), w("translate"),
          p(50, 50), w("push"), blk({w("clip"), p(0, 0), p(1, 1), w("line"), p(1, 1)})},
         "DRAW - invalid input at: []"},
        {"an error inside a pattern's recording",
         {w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(20, 20), w("fill-pen"),
          w("pattern"), p(4, 4),
          blk({w("fill-pen"), rgb(0, 0, 255), w("box"), p(0, 0), p(40, 40), w("clip"), p(0, 0), p(1, 1),
               w("translate"), p(5, 5), w("foo")})},
         "DRAW - invalid input at: [foo]"},
        {"blocks nested past the cycle list",
         {w("pen"), w("off"), w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(20, 20), w("clip"), p(0, 0),
          p(1, 1), blk(deep)},
         "Internal Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `printed()` returns everything since `SetUp`, so the output printed before this case is
        // kept and later cut off. This leaves only the case's own report.
        std::string before = printed();
        win::WindowId top = open_drawn(c.cmds);
        // 20x30 blue shows the corner fill reached the child's unmoved origin. 25x35 red shows the
        // left-half box was drawn before the failure. 45x35 white shows no leftover state (such as
        // translate 50x50 or a recorded pattern) drew onto the right half.
        EXPECT_EQ(pixel(top, 20, 30), blue);
        EXPECT_EQ(pixel(top, 25, 35), red);
        EXPECT_EQ(pixel(top, 45, 35), white);
        std::string report = printed().substr(before.size());
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        // The cycle guard's depth must be back to zero after each caught error. Otherwise nesting
        // left by one block would count against the next draw.
        EXPECT_EQ(cycles::depth(), 0);
        win::destroy_window(top);
    }
}

TEST_F(DrawWindowTest, AFacesLookIsItsColourOverWhatLiesUnderThenItsImage) {
    // The face's image: a 2x1 image, red then blue, stretched over 40x20.
    gc::Local picture(Cell{});
    // Two BGRA pixels: {0, 0, 255, 255} is red and {255, 0, 0, 255} is blue. Stretched to 40x20,
    // the left probe at child x=2 lands in red and the right probe at child x=37 lands in blue.
    imaging::Pixels two{2, 1, {0, 0, 255, 255, 255, 0, 0, 255}};
    image::make_from_pixels(&picture, std::move(two), 0, true, false);
    gc::Local green(Cell{});
    uint8_t bytes[3] = {0, 255, 0};
    tuple_type::make_at(&green, bytes, 3);
    gc::Local none(Cell{});
    cell::make_none(&none);
    struct Case {
        const char* name;
        const Cell* colour;
        const Cell* image;
        uint32_t left, right;
    };
    gc::Local half_green(Cell{});
    uint8_t half[4] = {0, 255, 0, 128};
    tuple_type::make_at(&half_green, half, 4);
    // A window's part of the back buffer already holds what lies under it
    // (here its own white background): no colour leaves that, a translucent
    // one goes over it.
    const Case cases[] = {
        {"no colour", nullptr, nullptr, white, white},
        {"a translucent colour", &half_green, &none, 0xFF80FF80, 0xFF80FF80},
        {"a colour", &green, &none, 0xFF00FF00, 0xFF00FF00},
        {"a colour and an image", &green, &picture, red, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win::WindowId top = win::create_window({.class_name = "plain", .rect = {0, 0, 100, 80}, .visible = true});
        // Capturing `c` by reference is fine, since `settle()` runs the paint before this
        // iteration ends. A failing `ASSERT_TRUE` inside the lambda returns only from the lambda.
        on_paint = [&c](win::WindowId window) {
            view::draw::Session session;
            ASSERT_TRUE(session.begin_window(window));
            session.paint_face_look(c.colour, c.image, 40, 20);
        };
        win::create_window({.class_name = "drawn", .style = win::style::child, .rect = {20, 30, 40, 20},
                            .parent = top, .visible = true});
        settle();
        EXPECT_EQ(pixel(top, 22, 40), c.left);
        EXPECT_EQ(pixel(top, 57, 40), c.right);
        EXPECT_EQ(pixel(top, 10, 10), white);
        win::destroy_window(top);
    }
}

// Outside a window's paint, `do_draw` must leave the back buffer untouched, even in catch mode.
// `begin_window` must fail as well, leaving the session not open.
TEST_F(DrawWindowTest, NoWindowPaintingMeansNothingToDrawOn) {
    win::WindowId top = win::create_window({.class_name = "plain", .rect = {0, 0, 50, 50}, .visible = true});
    settle();
    gc::Local block(Cell{});
    make_block({w("fill-pen"), rgb(255, 0, 0), w("box"), p(0, 0), p(50, 50)}, &block);
    view::draw::do_draw(top, nullptr, &block, {.catch_errors = true});
    EXPECT_EQ(pixel(top, 10, 10), white);
    view::draw::Session session;
    EXPECT_FALSE(session.begin_window(top));
    EXPECT_FALSE(session.open());
}

}  // namespace
