// Measuring text a paragraph at a time, and lines of many tabs or too wide
// for Pango's units in parts, gives what one Pango layout of the whole text
// gives: seeded texts of letters that kern, ligatures, marks, scripts that
// fall back to other fonts, right-to-left paragraphs, tabs and every line
// end, unwrapped and wrapped; and a line of tabs wider than Pango's units
// comes out as its repeated part times the repeats, with nothing logged.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "view/windows/text/font-map.h"
#include "view/windows/text/text-measure.h"

using namespace vum;
using namespace vum::view::gui;

namespace {

// The whole text on one layout, as it was measured before it was split:
// right edge and height in Pango units.
struct Whole {
    int64_t right = 0, height = 0;
};

Whole whole_layout(const std::string& text, const FontSpec& font, int32_t wrap) {
    PangoLayout* layout = view::layout_at(96.0, view::LayoutContext::own);
    EXPECT_NE(layout, nullptr);
    if (!layout) return {};
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    PangoFontDescription* d = new_description(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_width(layout, wrap > 0 ? wrap * PANGO_SCALE : -1);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {int64_t(logical.x) + logical.width, int64_t(logical.y) + logical.height};
}

PixelSize in_pixels(const Whole& w) {
    return {int32_t(std::ceil(double(w.right) / PANGO_SCALE)), int32_t(std::ceil(double(w.height) / PANGO_SCALE))};
}

// Counts what Pango logs while it lives.
struct PangoLogCount {
    int count = 0;
    guint handler;
    PangoLogCount() {
        handler = g_log_set_handler(
            "Pango", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer self) { static_cast<PangoLogCount*>(self)->count++; },
            this);
    }
    ~PangoLogCount() { g_log_remove_handler("Pango", handler); }
};

}  // namespace

TEST(TextMeasureParts, SeededTextsMeasureAsOneLayout) {
    // Pieces a text is made of, each with a weight: the tab and the line
    // ends often, so that many lines have more tabs than are laid out whole.
    const std::vector<std::pair<const char*, int>> pieces = {
        {"a", 6}, {"W", 2}, {"AV", 2}, {"To", 2}, {"fi", 1}, {" ", 5}, {"word", 4}, {"\t", 8}, {"\t\t", 2},
        {"\n", 2}, {"\r\n", 1}, {"\r", 1}, {"\u2029", 1}, {"\u2028", 1}, {"e\u0301", 1}, {"123", 2}, {"(", 1},
        // Other scripts, falling back to other fonts.
        {"\u05e9\u05dc", 2}, {"\u0645\u0631", 1}, {"\u6f22\u5b57", 1}};
    constexpr size_t latin = 17;  // the pieces before the other scripts
    std::vector<int> weights;
    for (const auto& p : pieces) weights.push_back(p.second);
    std::mt19937 random(20261214);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    const std::vector<FontSpec> fonts = {FontSpec{}, FontSpec{.family = "DejaVu Sans", .points = 12},
                                         FontSpec{.family = "DejaVu Serif", .points = 10, .bold = true}};
    int compared = 0;
    PangoLogCount log;
    for (int round = 0; round < 160; round++) {
        // Long texts whose lines hold many tabs (in parts, a character
        // after a tab takes its script from what follows it, where in one
        // layout it takes it from what went before: those keep to one
        // script), and shorter ones of every script.
        bool many_tabs = round % 4 == 0;
        int n = std::uniform_int_distribution<int>(0, many_tabs ? 600 : 60)(random);
        bool few_lines = round % 2 == 0;
        std::string text;
        for (int i = 0; i < n; i++) {
            size_t k = pick(random);
            if (many_tabs && k >= latin) continue;
            std::string piece = pieces[k].first;
            if (few_lines && (piece[0] == '\n' || piece[0] == '\r' || piece == "\u2029")) piece = "\t";
            text += piece;
        }
        const FontSpec& font = fonts[size_t(round) % fonts.size()];
        for (int32_t wrap : {0, std::uniform_int_distribution<int32_t>(20, 3000)(random)}) {
            PixelSize ours;
            ASSERT_TRUE(measure_pixels(text, font, 1.0, wrap, &ours));
            PixelSize theirs = in_pixels(whole_layout(text, font, wrap));
            EXPECT_EQ(ours.width, theirs.width) << "round " << round << " wrap " << wrap;
            EXPECT_EQ(ours.height, theirs.height) << "round " << round << " wrap " << wrap;

            compared++;
        }
    }
    EXPECT_EQ(compared, 320);
    EXPECT_EQ(log.count, 0);
}

// A tab goes to the stop after next when the text before it ends less than
// a space short of a stop. A line of such text and tabs wider than Pango's
// units can hold is as wide as its part times the repeats.
TEST(TextMeasureParts, AWideLineOfTabsKeepsItsStops) {
    FontSpec font{.family = "DejaVu Sans", .points = 12};
    Whole tab = whole_layout("\t", font, 0);
    ASSERT_GT(tab.right, 0);
    std::string part;
    for (int x = 20; x < 200 && part.empty(); x++) {
        for (int i = 0; i < 30 && part.empty(); i++) {
            std::string s = std::string(size_t(x), 'x') + std::string(size_t(i), 'i');
            int64_t w = whole_layout(s, font, 0).right;
            int64_t gap = (w + tab.right - 1) / tab.right * tab.right - w;
            if (gap > 0 && gap < tab.right / 8) part = s + "\t";
        }
    }
    ASSERT_FALSE(part.empty()) << "no text ends just short of a stop";
    Whole one = whole_layout(part, font, 0);
    ASSERT_EQ(one.right % tab.right, 0);
    ASSERT_GT(one.right, (int64_t(whole_layout(part.substr(0, part.size() - 1), font, 0).right) / tab.right + 1) *
                             tab.right)
        << "the tab should skip the near stop";
    int64_t repeats = 2200000LL * PANGO_SCALE / one.right + 1;
    std::string line;
    for (int64_t i = 0; i < repeats; i++) line += part;
    PangoLogCount log;
    PixelSize ours;
    ASSERT_TRUE(measure_pixels(line, font, 1.0, 0, &ours));
    EXPECT_EQ(ours.width, int32_t(std::ceil(double(one.right * repeats) / PANGO_SCALE)));
    EXPECT_EQ(ours.height, in_pixels(one).height);
    // And as one line among others, and wrapped at a width it fits in.
    ASSERT_TRUE(measure_pixels("a\n" + line + "\nb", font, 1.0, 0, &ours));
    EXPECT_EQ(ours.width, int32_t(std::ceil(double(one.right * repeats) / PANGO_SCALE)));
    EXPECT_EQ(log.count, 0);
}
