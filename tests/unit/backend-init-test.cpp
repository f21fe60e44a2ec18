// The backend's small parts: the flag mask of a face's `flags` facet, the
// 64-entry cache text layout keeps, and the DPI stack work for a window on
// another monitor nests in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatype-fixture.h"
#include "datatypes/error.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-flags.h"
#include "view/windows/text/cache.h"

using namespace vum;
namespace gui = view::gui;
namespace flag = gui::face_flag;

namespace {

// ---- get-flags ----

class FaceFlags : public DatatypeTest {};

TEST_F(FaceFlags, MasksOfWordsAndBlocks) {
    // A word retyped as a lit-word: this case checks that the lit-word form gives the same flag as
    // the plain word, here modal.
    Cell lit = W("modal");
    cell::set_type(&lit, type_lit_word);
    Cell* tail_view = B({W("popup"), W("resize")});
    // With the index at 1 the block is read from "resize" on, so the "popup" before it adds
    // nothing and the expected mask is resize alone.
    cell::set_series_index(tail_view, 1);  // from the second value on
    struct Case {
        const char* what;
        Cell value;
        uint32_t mask;
    };
    const Case cases[] = {
        {"one word", W("resize"), flag::resize},
        {"a block", *B({W("resize"), W("modal")}), flag::resize | flag::modal},
        {"a lit-word", lit, flag::modal},
        {"any letter case", *B({W("No-Title"), W("ALL-OVER")}), flag::no_title | flag::all_over},
        {"a word twice", *B({W("popup"), W("popup")}), flag::popup},
        {"the block's index", *tail_view, flag::resize},
        {"an empty block", *B({}), 0},
        {"an integer", I(42), 0},
        {"a string", string::from_utf8("resize"), 0},
        {"none", Cell{type_none, 0, 0, 0}, 0},
        {"every flag", *B({W("all-over"), W("focusable"), W("tri-state"), W("scrollable"), W("password"),
                           W("no-sync"), W("fullscreen"), W("popup"), W("modal"), W("resize"), W("no-buttons"),
                           W("no-max"), W("no-min"), W("no-title"), W("no-border")}),
         0xFF3E0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's cell is passed through keep before get_flags reads it, so the block cases
        // are handed over as values the fixture holds.
        Cell* value = keep(c.value);
        uint32_t mask = 0;
        // The test reads a none cell back from caught as "nothing raised", and molds the cell into
        // the failure message otherwise.
        Cell e = caught([&] { mask = gui::get_flags(value); });
        EXPECT_EQ(cell::type(&e), type_none) << mold(e);
        EXPECT_EQ(mask, c.mask);
    }
}

// An unknown word, alone or in a block, or a block entry that is no word, must raise invalid-arg
// naming the offending value. A known word before it, such as modal, does not prevent the error.
TEST_F(FaceFlags, WhatNamesNoFlagIsAnInvalidArgument) {
    struct Case {
        const char* what;
        Cell* value;
        const char* culprit;
    };
    const Case cases[] = {
        {"a block with an unknown word", B({W("resize"), W("foo")}), "foo"},
        {"an unknown word alone", keep(W("foo")), "foo"},
        {"a block holding no word", B({W("modal"), I(3)}), "3"},
        {"a word of another kind in a block", B({W("modal"), Cell{type_none, 0, 0, 0}}), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cell e = caught([&] { gui::get_flags(c.value); });
        // ASSERT ends the whole test on a wrong error id, so the field read below only ever
        // happens on an invalid-arg error.
        ASSERT_EQ(error_id(e), "invalid-arg");
        EXPECT_EQ(mold(*error::field(&e, error::field_arg1)), c.culprit);
    }
}

// ---- the cache ----

TEST(Cache, KeepsSixtyFourPairsAndIgnoresMore) {
    // Every key holds the same value, 0, so the distinct results found below show that the cache
    // tells keys apart by address. The arrays are static so those addresses stay fixed.
    static int objects[66];
    static int keys[66];
    gui::Cache table;
    EXPECT_EQ(gui::cache_find(table, &keys[0]), nullptr);
    for (int i = 0; i < 64; i++) EXPECT_TRUE(gui::cache_add(table, &keys[i], &objects[i]));
    // Once 64 pairs are stored, every add fails. This holds even for keys[0], whose key is already
    // present, and the count stays at 64.
    EXPECT_FALSE(gui::cache_add(table, &keys[64], &objects[64]));
    EXPECT_FALSE(gui::cache_add(table, &keys[0], &objects[65]));
    EXPECT_EQ(table.count, 64);
    struct Case {
        int key;
        int* object;
    };
    // Key 64's add was refused and key 65 was never added, so neither is found. The first, a
    // middle and the last stored keys all map to their own objects.
    const Case cases[] = {{0, &objects[0]}, {31, &objects[31]}, {63, &objects[63]}, {64, nullptr}, {65, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(gui::cache_find(table, &keys[c.key]), c.object) << "key " << c.key;
}

TEST(Cache, TheFirstPairOfAKeyIsFound) {
    int a = 0, b = 0, key = 0;
    gui::Cache table;
    gui::cache_add(table, &key, &a);
    // With room left, a second pair for the same key is accepted, but find still returns the pair
    // added first, &a.
    gui::cache_add(table, &key, &b);
    EXPECT_EQ(gui::cache_find(table, &key), &a);
    // A null key finds nothing, even though the table is not empty.
    EXPECT_EQ(gui::cache_find(table, nullptr), nullptr);
}

// ---- the DPI stack ----

int64_t plain(win::WindowId w, const win::Message& m) { return win::default_procedure(w, m); }

// Two monitors side by side: the first at 96 DPI, the second at 144.
class DpiStack : public testing::Test {
protected:
    void SetUp() override {
        win::start(std::make_unique<win::HeadlessDriver>(
            win::HeadlessDriver::parse_monitors("1920x1080,1920x1080+1920+0@1.5")));
        ASSERT_TRUE(win::register_class({.name = "plain", .procedure = plain}));
        // At x 100 this window lies on the first monitor. At x 2100, past the first monitor's 1920
        // width, the next window lies on the second.
        on_first = win::create_window({.class_name = "plain", .rect = {100, 100, 300, 200}, .visible = true});
        on_second = win::create_window({.class_name = "plain", .rect = {2100, 100, 300, 200}, .visible = true});
        // Not made visible, this window lets the cases check that a hidden active window does not
        // set the scale at the outermost pop.
        hidden = win::create_window({.class_name = "plain", .rect = {2100, 400, 300, 200}});
    }
    void TearDown() override {
        win::stop();
        // Resetting to 96 after the driver stops means the next test starts from 96, whatever
        // scale a case left behind.
        gui::set_dpi(96);
    }
    win::WindowId on_first = win::no_window, on_second = win::no_window, hidden = win::no_window;
};

TEST_F(DpiStack, NestedSwitchesGiveTheOuterScaleBack) {
    enum Active { first, second, hidden_one, none };
    // A step pushes a window (0: none, only counting) or pops what the
    // matching push gave; each is followed by the DPI then current.
    struct Step {
        char op;  // 'p'ush or 'o' (pop)
        int window;  // 1 first, 2 second, 3 hidden, 0 none
        int32_t dpi;
    };
    struct Case {
        const char* what;
        int32_t start;
        Active active;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"two levels, back out to the first monitor's scale", 96, first,
         {{'p', 2, 144}, {'p', 1, 96}, {'o', 0, 144}, {'o', 0, 96}}},
        {"from the second monitor through the first", 144, second,
         {{'p', 1, 96}, {'p', 2, 144}, {'o', 0, 96}, {'o', 0, 144}}},
        {"a push of no window only counts", 96, first, {{'p', 2, 144}, {'p', 0, 144}, {'o', 0, 144}, {'o', 0, 96}}},
        {"the same monitor changes nothing", 144, second, {{'p', 2, 144}, {'p', 2, 144}, {'o', 0, 144}, {'o', 0, 144}}},
        // At the outermost pop the active window's monitor decides when
        // that window shows; else the scale saved at the push.
        {"outermost pop takes the active window's scale", 96, second, {{'p', 2, 144}, {'o', 0, 144}}},
        {"a hidden active window does not", 96, hidden_one, {{'p', 2, 144}, {'o', 0, 96}}},
        {"nor does no active window", 144, none, {{'p', 1, 96}, {'o', 0, 144}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const win::WindowId windows[] = {win::no_window, on_first, on_second, hidden};
        const win::WindowId actives[] = {on_first, on_second, hidden, win::no_window};
        win::input::set_active(actives[c.active]);
        gui::set_dpi(c.start);
        // Holds each push's return value. A pop hands back the latest one, last in first out, and
        // the depth must equal this vector's size after every step. For example, starting at 96,
        // pushing the second gives 144 and pushing the first gives 96. The pops then give 144 and
        // 96 in turn.
        std::vector<int32_t> saved;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            if (s.op == 'p') {
                saved.push_back(gui::push_dpi(windows[s.window]));
            } else {
                gui::pop_dpi(saved.back());
                saved.pop_back();
            }
            EXPECT_EQ(gui::dpi_state().dpi_x, s.dpi) << "after step " << i + 1;
            EXPECT_EQ(gui::dpi_state().dpi_y, s.dpi) << "after step " << i + 1;
            EXPECT_EQ(gui::dpi_state().depth, int32_t(saved.size())) << "after step " << i + 1;
        }
        // After the last step, scale must equal the stored DPI over 96; for example, 144 gives
        // 1.5.
        EXPECT_DOUBLE_EQ(gui::scale(), gui::dpi_state().dpi / 96.0);
    }
}

TEST_F(DpiStack, ScaleAndPixels) {
    struct Case {
        int32_t dpi;
        double scale;
        int32_t width, height;  // of a face 100x50
    };
    // At 120 DPI the scale is 1.25, so 100 gives 125 and 50 gives 62.5, which comes out as 62. A
    // DPI of 0 behaves like 96, with scale 1.0.
    const Case cases[] = {{96, 1.0, 100, 50}, {144, 1.5, 150, 75}, {120, 1.25, 125, 62}, {0, 1.0, 100, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        gui::set_dpi(c.dpi);
        EXPECT_DOUBLE_EQ(gui::scale(), c.scale);
        EXPECT_EQ(gui::to_pixels(100), c.width);
        EXPECT_EQ(gui::to_pixels(50), c.height);
    }
    // What no pixel count can be stays within the integers.
    gui::set_dpi(144);
    // At 144 DPI, 1e12 scaled overflows int32, so it is clamped to the limits. NaN gives 0.
    EXPECT_EQ(gui::to_pixels(1e12), INT32_MAX);
    EXPECT_EQ(gui::to_pixels(-1e12), INT32_MIN);
    EXPECT_EQ(gui::to_pixels(std::nan("")), 0);
}

TEST_F(DpiStack, TheMonitorOfAFacesRectangle) {
    struct Case {
        const char* what;
        int32_t start;
        double x, y, width, height;  // logical
        int32_t dpi;
    };
    const Case cases[] = {
        {"inside the first", 96, 100, 100, 100, 50, 96},
        {"inside the second", 96, 2000, 100, 100, 50, 144},
        // A position names one place on the desktop whatever the scale in
        // force when it is asked: 1400 lies on the first monitor from
        // either scale.
        {"near the edge, from 96", 96, 1400, 100, 100, 50, 96},
        {"near the edge, from 144", 144, 1400, 100, 100, 50, 96},
        {"more on the second", 96, 1850, 100, 200, 50, 144},
        {"far to the right", 96, 1e12, 0, 100, 50, 144},
        {"far to the left", 144, -1e12, 0, 1e12, 1e12, 96},
        {"not a number", 144, std::nan(""), 0, 100, 50, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui::set_dpi(c.start);
        EXPECT_EQ(gui::dpi_for_rect(c.x, c.y, c.width, c.height), c.dpi);
        // Only dpi_x is checked. It shows the query leaves the scale in force untouched.
        EXPECT_EQ(gui::dpi_state().dpi_x, c.start);  // only asks
    }
}

}  // namespace
