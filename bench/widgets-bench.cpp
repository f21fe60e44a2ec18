// The floor of the widgets benchmark: the window system, headless, makes
// 1,000 plain child windows in a top-level, then gives each a new title.
// Prints the two times in seconds.
//
//     vum-bench-widgets [COUNT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/windows.h"

using namespace vum::win;

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    start(std::make_unique<HeadlessDriver>());
    register_class({.name = "plain", .procedure = default_procedure, .background = 0xFFF0F0F0, .extra_slots = 1});
    WindowId top = create_window({.class_name = "plain", .rect = {0, 0, 800, 600}, .visible = true});
    std::vector<WindowId> children;
    children.reserve(size_t(count));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++)
        children.push_back(create_window({.class_name = "plain",
                                          .text = "b",
                                          .style = style::child,
                                          .rect = {(i % 40) * 20, (i / 40) * 24, 20, 24},
                                          .parent = top,
                                          .visible = true}));
    auto t1 = std::chrono::steady_clock::now();
    for (WindowId w : children) set_text(w, "x");
    auto t2 = std::chrono::steady_clock::now();
    stop();
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    return 0;
}
