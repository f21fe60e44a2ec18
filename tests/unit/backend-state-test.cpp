// The backend's life: started, used, ended and started again in one
// process, its one state object made and dropped with it, so that nothing
// of the first life reaches the second.
#include <gtest/gtest.h>

#include <memory>

#include "datatype-fixture.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-init.h"
#include "view/windows/backend-state.h"
#include "view/windows/dpi.h"
#include "view/windows/event.h"
#include "view/windows/window-extra.h"

using namespace vum;
namespace gui = view::gui;

namespace {

class BackendLife : public DatatypeTest {
protected:
    void SetUp() override {
        DatatypeTest::SetUp();
        gui::end_backend();
        win::start(std::make_unique<win::HeadlessDriver>());
    }
    void TearDown() override {
        gui::end_backend();
        win::stop();
        DatatypeTest::TearDown();
    }
};

TEST_F(BackendLife, StartsAndEndsTwiceWithNothingLeftOver) {
    for (int life = 0; life < 2; life++) {
        SCOPED_TRACE(life == 0 ? "first life" : "second life");
        EXPECT_FALSE(gui::has_backend_state());
        gui::init();
        ASSERT_TRUE(gui::backend_started());
        // What start-up makes, each life afresh.
        EXPECT_NE(gui::default_font(), nullptr);
        EXPECT_EQ(gui::backend().clock_frequency, 1000u);
        EXPECT_EQ(gui::dpi_state().dpi_x, 96);
        EXPECT_NE(win::find_class("VumWindow"), nullptr);
        EXPECT_EQ(gui::get_forced_flags(), -1);
        // This life's use, which the next must not see.
        win::WindowId w = win::create_window({.class_name = "VumWindow", .rect = {0, 0, 100, 80}, .visible = true});
        ASSERT_NE(gui::extra_of(w), nullptr);
        gui::set_dpi(144);
        gui::set_forced_flags(3);
        win::destroy_window(w);

        gui::end_backend();
        EXPECT_FALSE(gui::has_backend_state());
        EXPECT_EQ(win::find_class("VumWindow"), nullptr);
        // Asked without a start, the facts are the defaults again.
        EXPECT_FALSE(gui::backend_started());
        EXPECT_EQ(gui::backend().clock_frequency, 0u);
        EXPECT_EQ(gui::default_font(), nullptr);
        gui::end_backend();
    }
}

}  // namespace
