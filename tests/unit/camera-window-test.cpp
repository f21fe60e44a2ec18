// The VumCamera window over the headless driver and fake devices: the
// preview painted fitted into the window, snapshots on the virtual clock
// (within a frame; given up after 3.0 s of a stalled device; at once for
// an unplugged one), and the preview fit for wide and tall frames.
#include <cairo.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <thread>

#include "datatype-fixture.h"
#include "datatypes/block.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "memory/cell-slots.h"
#include "memory/context.h"
#include "memory/value-stack.h"
#include "platform/camera-capture.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/view-module.h"
#include "view/windows/widgets/camera.h"
#include "view/windows/widgets/face-cleanup.h"
#include "view/windows/widgets/window-classes.h"

using namespace vum;
namespace gui = vum::view::gui;

namespace {

class CameraWindow : public DatatypeTest {
protected:
    void SetUp() override {
        DatatypeTest::SetUp();
        slots::init();
        auto d = std::make_unique<win::HeadlessDriver>();
        driver = d.get();
        win::start(std::move(d));
        gui::set_dpi(96);
        gui::register_classes();
        driver->set_clock_listener([](uint64_t now) { camera::set_virtual_time(now); });
        camera::set_fake_devices(2, 30, false);
        camera::set_virtual_time(driver->now_ms());
    }
    void TearDown() override {
        win::stop();
        camera::set_fake_devices(-1, 30, false);
        DatatypeTest::TearDown();
    }

    // A camera face of 320x240 selecting device 1, and its window.
    win::WindowId open() {
        static const char* names[gui::face_field_count] = {
            "type",     "offset",   "size",  "text",    "image",  "color", "menu",  "data",   "enabled?",
            "visible?", "selected", "flags", "options", "parent", "pane",  "state", "rate",   "edge",
            "para",     "font",     "actors", "extra",  "draw",   "on-change*", "on-deep-change*"};
        face = stack::push_cell();
        object_type::make_at(face, gui::face_field_count);
        Cell none;
        cell::make_none(&none);
        for (const char* name : names)
            context::add_word_with_value(cell::context_node(face), symbols::make(name), &none);
        Cell value = word::load("camera");
        gui::set_facet_quiet(face, gui::facet::type, &value);
        cell::make_integer(&value, 1);
        gui::set_facet_quiet(face, gui::facet::selected, &value);
        win::WindowId w = win::create_window({.class_name = "VumCamera",
                                              .rect = {0, 0, 320, 240},
                                              .visible = true,
                                              .create_data = reinterpret_cast<int64_t>(face)});
        gui::open_camera(w, face);
        Cell* state = stack::push_cell();
        block_actions::make_at(state, 1);
        handle::append_to_block(state, handle::kind_window, w);
        gui::set_facet_quiet(face, gui::facet::state, state);
        return w;
    }

    // A pixel of the window as painted, BGRA.
    static uint32_t pixel(win::WindowId w, int32_t x, int32_t y) {
        win::Rect r = win::rect_of(w);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width, r.height);
        EXPECT_TRUE(win::render_subtree(w, s));
        cairo_surface_flush(s);
        uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                       y * cairo_image_surface_get_stride(s))[x];
        cairo_surface_destroy(s);
        return p;
    }

    win::HeadlessDriver* driver = nullptr;
    Cell* face = nullptr;
};

TEST_F(CameraWindow, PaintsTheLatestFrameAsItsPreview) {
    win::WindowId w = open();
    view::run_pending();
    EXPECT_EQ(0xFF000000u, pixel(w, 180, 120));  // the class's black until a frame came
    driver->advance(34);
    view::run_pending();
    // Frame 1: the bar at x 90 of 160 is the sixth, red.
    EXPECT_EQ(0xFFEE0F0Du, pixel(w, 180, 120));
    driver->advance(33);
    view::run_pending();
    EXPECT_EQ(0xFF0F11EFu, pixel(w, 180, 120));  // frame 2: the next bar, blue
    win::destroy_window(w);
}

TEST_F(CameraWindow, SnapshotsOnTheVirtualClock) {
    win::WindowId w = open();
    int32_t threads = camera::running_threads();
    Cell* image = stack::push_cell();
    uint64_t t0 = driver->now_ms();
    gui::camera_snapshot(w, face, image);
    ASSERT_EQ(type_image, cell::type(image));
    EXPECT_EQ(160, image::width(image));
    EXPECT_EQ(40u, driver->now_ms() - t0);  // the first frame, due at 33 ms, in 10 ms steps
    EXPECT_EQ(type_image, cell::type(gui::facet_of(face, gui::facet::image)));

    camera::set_fake_fault(0, camera::Fault::stall);
    t0 = driver->now_ms();
    gui::camera_snapshot(w, face, image);
    EXPECT_EQ(type_none, cell::type(image));
    EXPECT_EQ(type_none, cell::type(gui::facet_of(face, gui::facet::image)));
    EXPECT_EQ(3000u, driver->now_ms() - t0);

    camera::set_fake_fault(0, camera::Fault::unplug);
    t0 = driver->now_ms();
    gui::camera_snapshot(w, face, image);
    EXPECT_EQ(type_none, cell::type(image));
    EXPECT_EQ(0u, driver->now_ms() - t0);

    win::destroy_window(w);
    EXPECT_EQ(threads - 1, camera::running_threads());
}

// The process's own count of its threads.
int32_t process_threads() {
    int32_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// A joined thread can still be listed for a moment: the kernel wakes the
// joiner when the thread's id is cleared, before it takes the task out of
// /proc. So the count is read until it reaches `n`, for at most two seconds.
int32_t threads_become(int32_t n) {
    int32_t now = process_threads();
    for (int i = 0; i < 2000 && now != n; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = process_threads();
    }
    return now;
}

TEST_F(CameraWindow, SwitchingDevicesLeavesNoThreadBehind) {
    camera::set_fake_devices(2, 1000, true);
    int32_t before = process_threads();
    win::WindowId w = open();
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE(gui::select_camera(w, 1));
        EXPECT_TRUE(gui::select_camera(w, 0));
        EXPECT_EQ(before + 1, threads_become(before + 1));
    }
    gui::stop_camera(w);
    EXPECT_EQ(before, threads_become(before));
    EXPECT_TRUE(gui::select_camera(w, 1));
    win::destroy_window(w);
    EXPECT_EQ(before, threads_become(before));

    // Freeing the face ends its capture while the window is still there.
    w = open();
    EXPECT_EQ(before + 1, threads_become(before + 1));
    gui::free_faces(face, false);
    EXPECT_EQ(before, threads_become(before));
    EXPECT_TRUE(win::is_window(w));
    win::destroy_window(w);
}

TEST(CameraPreviewFit, KeepsTheAspectAndCentres) {
    struct Case {
        int32_t w, h;
        double r;
        win::Rect fit;
    };
    const Case cases[] = {
        {320, 240, 4.0 / 3, {0, 0, 320, 240}},    // exact
        {400, 240, 4.0 / 3, {40, 0, 320, 240}},   // wider: bars left and right
        {320, 400, 4.0 / 3, {0, 80, 320, 240}},   // taller: bars above and below
        {300, 400, 0.75, {0, 0, 300, 400}},       // a tall frame keeps its shape
        {400, 400, 0.75, {50, 0, 300, 400}},
        {300, 500, 0.75, {0, 50, 300, 400}},
        {250, 250, 0, {0, 0, 250, 250}},          // no frame yet
    };
    for (const Case& c : cases) {
        win::Rect r = gui::preview_fit(c.w, c.h, c.r);
        EXPECT_EQ(c.fit, r) << c.w << "x" << c.h << " " << c.r << ": " << r.x << "," << r.y << " " << r.width << "x"
                            << r.height;
    }
}

}  // namespace
