#include "platform/interval-ticker.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/outside-signals.h"

namespace vum::platform::ticker {

namespace {

// The stop is a flag under a lock that the thread's sleep waits on, so that
// a stop wakes the thread at once rather than after its interval.
class Ticker {
public:
    ~Ticker() { stop(); }

    bool start(std::atomic<uint32_t>* word, uint32_t bit, std::chrono::milliseconds interval) {
        std::lock_guard<std::mutex> guard(control_);
        if (thread_.joinable()) return true;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = false;
        }
        try {
            thread_ = background_thread([this, word, bit, interval] { tick(word, bit, interval); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void stop() {
        std::lock_guard<std::mutex> guard(control_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }

    bool running() {
        std::lock_guard<std::mutex> guard(control_);
        return thread_.joinable();
    }

private:
    void tick(std::atomic<uint32_t>* word, uint32_t bit, std::chrono::milliseconds interval) {
        std::unique_lock<std::mutex> hold(lock_);
        while (!woken_.wait_for(hold, interval, [this] { return stopping_; })) word->fetch_or(bit);
    }

    std::mutex control_;  // thread_: start and stop, whoever calls them
    std::mutex lock_;     // stopping_, which the thread waits on
    std::condition_variable woken_;
    bool stopping_ = false;
    std::thread thread_;
};

Ticker& the_ticker() {
    static Ticker ticker;
    return ticker;
}

}  // namespace

bool start(std::atomic<uint32_t>* word, uint32_t bit, std::chrono::milliseconds interval) {
    return the_ticker().start(word, bit, interval);
}

void stop() { the_ticker().stop(); }

bool running() { return the_ticker().running(); }

}  // namespace vum::platform::ticker
