// Snapshots of a fake camera making 1,000 frames a second on its own
// thread: how long each waits for its frame, in frame periods, and how
// many are whole frames (the pattern's number equal in the first and last
// row). The target: every one whole, and the average wait within 2 periods.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/camera-capture.h"

using namespace vum::camera;

int main(int argc, char** argv) {
    int fps = argc > 1 ? std::stoi(argv[1]) : 1000;
    int count = argc > 2 ? std::stoi(argv[2]) : 1000;
    set_fake_devices(1, fps, true);
    std::string why;
    auto capture = Capture::open(list_devices()[0], [] {}, &why);
    if (!capture) {
        std::fprintf(stderr, "cannot open the fake camera: %s\n", why.c_str());
        return 1;
    }
    FrameBuffer& f = capture->frame();
    std::vector<uint8_t> out;
    int whole = 0, missed = 0;
    double total_ms = 0, longest_ms = 0;
    const size_t last_row = size_t(fake_width) * (fake_height - 1) * 4;
    for (int i = 0; i < count; i++) {
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::seconds(3);
        bool got = snapshot(
            f,
            [&] {
                wait_for_change(f.state, state::armed, 10);
                return std::chrono::steady_clock::now() < deadline;
            },
            &out);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total_ms += ms;
        longest_ms = std::max(longest_ms, ms);
        if (!got) missed++;
        else if (pattern_number(out.data()) == pattern_number(out.data() + last_row)) whole++;
    }
    double period_ms = 1000.0 / fps;
    std::printf("%d snapshots at %d frames/s: %d whole, %d missed; wait %.3f ms on average (%.2f periods), "
                "longest %.3f ms\n",
                count, fps, whole, missed, total_ms / count, total_ms / count / period_ms, longest_ms);
    return whole == count ? 0 : 1;
}
