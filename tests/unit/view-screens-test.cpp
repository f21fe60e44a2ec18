// The view module's screens, text measure and facet syncing, below the
// language: the monitor under a point, a text's size at two scales and
// against what Pango's own viewer lays out, and a scroller's or slider's
// ratios when its range is empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "evaluator-fixture.h"
#include "datatypes/object.h"
#include "engine/interpreter.h"
#include "memory/call.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "view/windows/face-access.h"
#include "view/windows/face-geometry.h"
#include "view/windows/screens.h"
#include "view/windows/text-measure.h"

using namespace vum;
using namespace vum::view::gui;

namespace {

TEST(Screens, TheMonitorUnderAPointOrTheNearest) {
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
    FontSpec font{.family = "DejaVu Sans", .points = 12};
    for (const char* text : {"abc", "Hello, world", "tab\tbed", "a\nb"}) {
        PixelSize at1, at2;
        ASSERT_TRUE(measure_pixels(text, font, 1.0, 0, &at1));
        ASSERT_TRUE(measure_pixels(text, font, 2.0, 0, &at2));
        EXPECT_NEAR(at1.width, at2.width / 2.0, 1.0) << text;
        EXPECT_NEAR(at1.height, at2.height / 2.0, 1.0) << text;
        EXPECT_GT(at1.width, 0) << text;
    }
    // Wrapping at a width breaks between words: taller and narrower.
    PixelSize one, wrapped;
    ASSERT_TRUE(measure_pixels("many words in a row", font, 1.0, 0, &one));
    ASSERT_TRUE(measure_pixels("many words in a row", font, 1.0, one.width / 2, &wrapped));
    EXPECT_LE(wrapped.width, one.width / 2);
    EXPECT_GE(wrapped.height, 2 * one.height - 1);
}

// Pango's own viewer, at 96 dots per inch without hinting, draws the text
// on an image exactly its logical size when given no margin.
TEST(TextMeasure, AsPangosViewerLaysItOut) {
    if (std::system("command -v pango-view >/dev/null 2>&1") != 0) GTEST_SKIP() << "pango-view is not installed";
    std::string png = ::testing::TempDir() + "vum-measure-abc.png";
    std::string command = "pango-view --dpi 96 --hinting none --hint-metrics off --margin 0 -q --font 'DejaVu Sans 12' "
                          "--text abc -o '" + png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen(png.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char header[24] = {};
    size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    std::remove(png.c_str());
    ASSERT_EQ(got, sizeof header);
    auto be32 = [&](int at) { return int32_t(header[at]) << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    int32_t width = be32(16), height = be32(20);
    PixelSize ours;
    ASSERT_TRUE(measure_pixels("abc", FontSpec{.family = "DejaVu Sans", .points = 12}, 1.0, 0, &ours));
    EXPECT_NEAR(ours.width, width, 1);
    EXPECT_NEAR(ours.height, height, 1);
}

class FacetSync : public EvaluatorTest {
protected:
    void SetUp() override {
        EvaluatorTest::SetUp();
        eval::init();
        eval::offer_services(services::current);
        Cell none;
        cell::make_none(&none);
        Cell w = context::load_word("none");
        context::set_word_value(&w, &none);
    }
    void TearDown() override {
        partial_services::fill();
        EvaluatorTest::TearDown();
    }
    // A face of the 25 facets with the given data.
    Cell face(const std::string& data) {
        std::string source =
            "[type: none offset: none size: none text: none image: none color: none menu: none "
            "data: " + data + " enabled?: none visible?: none selected: none flags: none options: none parent: none "
            "pane: none state: none rate: none edge: none para: none font: none actors: none extra: none draw: none "
            "change-handler: none deep-change-handler: none]";
        stack::Mark mark;
        Cell* b = load(source.c_str());
        *b = series::cells_head(cell::series_node(b))[0];
        Cell prototype{type_datatype, type_object, 0, 0};
        Cell* out = stack::push_cell();
        cell::make_none(out);
        object_type::make(&prototype, b, type_object, out);
        return *out;
    }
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
    for (const Case& c : cases) {
        Cell f = face("none");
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
    for (const Case& c : cases) {
        Cell f = face(c.data_before);
        gc::Local keep(f);
        sync_slider(&keep, c.position, c.min, c.max);
        EXPECT_EQ(facet(keep, facet::data), c.data) << c.data_before << " " << c.min << ".." << c.max;
    }
}

}  // namespace
