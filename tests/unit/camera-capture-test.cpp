// The capture core with fake devices: the hand-over of frames through the
// state word, paced by the virtual clock (deterministic) and in real time
// on the device's thread (the stress case, also run under ThreadSanitizer),
// and the threads' ends.
#include "platform/camera-capture.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace vum::camera {
namespace {

class CameraCapture : public ::testing::Test {
protected:
    void TearDown() override { set_fake_devices(-1, 30, false); }

    // Opens fake device `index`, counting the messages it would post.
    std::unique_ptr<Capture> open_fake(int32_t index) {
        std::vector<Device> devices = list_devices();
        EXPECT_LT(index, int32_t(devices.size()));
        std::string why;
        auto capture = Capture::open(devices[size_t(index)], [this] { posts++; }, &why);
        EXPECT_TRUE(capture) << why;
        return capture;
    }

    static uint32_t first_row_number(const std::vector<uint8_t>& pixels) { return pattern_number(pixels.data()); }
    static uint32_t last_row_number(const std::vector<uint8_t>& pixels) {
        return pattern_number(pixels.data() + size_t(fake_width) * (fake_height - 1) * 4);
    }

    std::atomic<int32_t> posts{0};
};

TEST_F(CameraCapture, ConvertsPackedYuvToBgra) {
    struct Case {
        uint8_t yuyv[4];
        uint8_t first[4], second[4];
    };
    const Case cases[] = {
        {{200, 128, 50, 128}, {200, 200, 200, 255}, {50, 50, 50, 255}},  // grey stays exact
        {{81, 90, 81, 240}, {13, 15, 238, 255}, {13, 15, 238, 255}},       // red: R in the third byte
        {{41, 240, 41, 110}, {239, 17, 15, 255}, {239, 17, 15, 255}},      // blue: B in the first byte
        {{255, 255, 0, 255}, {255, 123, 255, 255}, {225, 0, 178, 255}},  // clamped at both ends
    };
    for (const Case& c : cases) {
        uint8_t out[8];
        yuyv_to_bgra(1, 1, c.yuyv, out);
        EXPECT_EQ(0, std::memcmp(out, c.first, 4)) << int(out[0]) << " " << int(out[1]) << " " << int(out[2]);
        EXPECT_EQ(0, std::memcmp(out + 4, c.second, 4)) << int(out[4]) << " " << int(out[5]) << " " << int(out[6]);
    }
}

// Raw frames where a device offers them, else Motion-JPEG (or JPEG); a
// device offering neither is still listed, with no format to read it in.
TEST_F(CameraCapture, ChoosesRawFramesElseMotionJpeg) {
    const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V'), mjpeg = v4l2_fourcc('M', 'J', 'P', 'G'),
                   jpeg = v4l2_fourcc('J', 'P', 'E', 'G'), h264 = v4l2_fourcc('H', '2', '6', '4');
    struct Case {
        std::vector<uint32_t> offered;
        uint32_t chosen;
    };
    const Case cases[] = {
        {{mjpeg, yuyv}, yuyv}, {{mjpeg}, mjpeg}, {{h264, jpeg}, jpeg}, {{h264}, 0}, {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.chosen, choose_format(c.offered)) << c.offered.size();
    set_fake_devices(3, 30, false, 0b010);
    std::vector<Device> devices = list_devices();
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ(yuyv, devices[0].format);
    EXPECT_EQ(mjpeg, devices[1].format);
    EXPECT_EQ("Test Camera 2", devices[1].name);
}

TEST_F(CameraCapture, FakeDevicesReplaceTheList) {
    set_fake_devices(2, 30, false);
    std::vector<Device> devices = list_devices();
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("Test Camera 1", devices[0].name);
    EXPECT_EQ(1, devices[1].fake);
    set_fake_devices(0, 30, false);
    EXPECT_TRUE(list_devices().empty());
}

// The state word's life on the virtual clock: armed at the start, the
// first frame due after one period, dropped while ready or idle, taken
// again once armed.
TEST_F(CameraCapture, HandsOverFramesOnTheVirtualClock) {
    set_fake_devices(1, 30, false);
    uint64_t t0 = virtual_time();
    auto capture = open_fake(0);
    FrameBuffer& f = capture->frame();
    EXPECT_EQ(state::armed, f.state.load());

    set_virtual_time(t0 + 32);
    EXPECT_EQ(state::armed, f.state.load());
    EXPECT_EQ(0, posts.load());

    set_virtual_time(t0 + 34);
    ASSERT_EQ(state::ready, f.state.load());
    EXPECT_EQ(1u, first_row_number(f.pixels));
    EXPECT_EQ(1u, last_row_number(f.pixels));
    EXPECT_EQ(1, posts.load());

    // While the GUI thread has not taken it, later frames leave it alone
    // and only the preview moves on (one message for both).
    set_virtual_time(t0 + 100);
    EXPECT_EQ(state::ready, f.state.load());
    EXPECT_EQ(1u, first_row_number(f.pixels));
    {
        std::lock_guard<std::mutex> hold(f.preview_lock);
        EXPECT_EQ(3u, first_row_number(f.preview));
        EXPECT_TRUE(f.preview_unseen);
        f.preview_unseen = false;
    }
    EXPECT_EQ(1, posts.load());

    f.state.store(state::idle);
    set_virtual_time(t0 + 134);
    EXPECT_EQ(state::idle, f.state.load());
    EXPECT_EQ(2, posts.load());  // the preview's

    // A snapshot on the virtual clock: each step moves it 10 ms.
    std::vector<uint8_t> out;
    uint64_t now = virtual_time();
    int32_t steps = 0;
    ASSERT_TRUE(snapshot(f, [&] { return ++steps <= 300 && (set_virtual_time(now += 10), true); }, &out));
    EXPECT_EQ(5u, first_row_number(out));  // due at 166 ms
    EXPECT_EQ(4, steps);
    EXPECT_EQ(state::idle, f.state.load());
}

TEST_F(CameraCapture, StalledSnapshotGivesUpAndUnpluggedThreadEnds) {
    set_fake_devices(2, 30, false);
    int32_t before = running_threads();
    auto capture = open_fake(1);
    EXPECT_EQ(before + 1, running_threads());
    set_fake_fault(1, Fault::stall);

    std::vector<uint8_t> out;
    uint64_t now = virtual_time();
    int32_t steps = 0;
    EXPECT_FALSE(snapshot(capture->frame(), [&] { return ++steps <= 300 && (set_virtual_time(now += 10), true); },
                          &out));
    EXPECT_EQ(301, steps);
    EXPECT_EQ(state::idle, capture->frame().state.load());

    set_fake_fault(1, Fault::resume);
    set_fake_fault(1, Fault::unplug);
    for (int i = 0; i < 1000 && capture->alive(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(capture->alive());
    EXPECT_FALSE(snapshot(capture->frame(), [&] { return ++steps <= 310 && (set_virtual_time(now += 10), true); },
                          &out));
    capture.reset();
    EXPECT_EQ(before, running_threads());
}

TEST_F(CameraCapture, ClosingJoinsTheThread) {
    set_fake_devices(2, 1000, true);
    int32_t before = running_threads();
    for (int i = 0; i < 10; i++) {
        auto first = open_fake(0);
        auto second = open_fake(1);
        EXPECT_EQ(before + 2, running_threads());
    }
    EXPECT_EQ(before, running_threads());
    // The process's end stops every capture still open.
    auto first = open_fake(0);
    auto second = open_fake(1);
    stop_all();
    EXPECT_EQ(before, running_threads());
    EXPECT_FALSE(first->alive());
}

// 1,000 snapshots of a device making 1,000 frames a second on its own
// thread: every one whole, the first and the last row of one frame.
TEST_F(CameraCapture, SnapshotsInRealTimeAreWholeFrames) {
    set_fake_devices(1, 1000, true);
    auto capture = open_fake(0);
    FrameBuffer& f = capture->frame();
    std::vector<uint8_t> out;
    int32_t whole = 0;
    uint32_t last = 0;
    for (int i = 0; i < 1000; i++) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto step = [&] {
            wait_for_change(f.state, state::armed, 10);
            return std::chrono::steady_clock::now() < deadline;
        };
        ASSERT_TRUE(snapshot(f, step, &out)) << i;
        uint32_t n = first_row_number(out);
        if (n == last_row_number(out) && n > last) whole++;
        last = n;
    }
    EXPECT_EQ(1000, whole);
}

}  // namespace
}  // namespace vum::camera
