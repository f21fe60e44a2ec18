// The interval ticker: it sets its bit again and again while it runs, and
// once stopped (its thread joined) it never touches the word again; a
// second start while it runs changes nothing, and it starts anew after a
// stop.
#include "platform/interval-ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vum::platform::ticker {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t bit = 2;
constexpr auto interval = milliseconds(2);

// Whether the bit comes back, cleared each time it is seen, `times` times
// within a bound that a loaded machine still meets.
bool ticks(std::atomic<uint32_t>& word, int times) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int seen = 0; seen < times;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (word.fetch_and(~bit) & bit)
            seen++;
        else
            std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

TEST(IntervalTicker, TicksUntilStoppedAndStartsAgain) {
    std::atomic<uint32_t> word{1};
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(start(&word, bit, interval));
        EXPECT_TRUE(running());
        // Another start while it runs leaves it as it was, on its word.
        std::atomic<uint32_t> other{0};
        EXPECT_TRUE(start(&other, bit, interval));
        EXPECT_TRUE(ticks(word, 5)) << "round " << round;
        stop();
        EXPECT_FALSE(running());
        word.fetch_and(~bit);
        std::this_thread::sleep_for(interval * 20);
        EXPECT_EQ(word.load(), 1u) << "a tick after the stop, round " << round;
        EXPECT_EQ(other.load(), 0u);
    }
    stop();  // none runs: nothing
}

// A stop does not wait out the interval: the thread sleeps on the flag.
TEST(IntervalTicker, AStopEndsALongIntervalAtOnce) {
    std::atomic<uint32_t> word{0};
    ASSERT_TRUE(start(&word, bit, std::chrono::hours(1)));
    auto before = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(word.load(), 0u);
}

}  // namespace
}  // namespace vum::platform::ticker
