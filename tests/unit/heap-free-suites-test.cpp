// The suites CMake lists as never starting the heap (WITHOUT_HEAP) leave the
// torture passes, where they would run exactly as in the passes before: a
// suite that starts it after all must fail here, in the other passes, rather
// than lose its torture run unseen.
#include <gtest/gtest.h>
#include <cstdlib>
#include "memory/memory-manager.h"

namespace {
class HeapFreeCheck : public testing::Environment {
public:
    void TearDown() override {
        if (std::getenv("VUM_UNIT_WITHOUT_HEAP") && vum::memory::initialised())
            ADD_FAILURE() << "this suite is listed as never starting the heap, but it started it: "
                             "take it out of WITHOUT_HEAP in tests/CMakeLists.txt";
    }
};
[[maybe_unused]] testing::Environment* const heap_free_check = testing::AddGlobalTestEnvironment(new HeapFreeCheck);
}  // namespace
