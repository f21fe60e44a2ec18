// Signals from outside the process reach the runtime's thread alone: every
// other thread the program starts, through the routines that start it,
// blocks them from its first instruction. The thread that runs a case
// stands for the runtime's and takes them all, as the runtime's does, so a
// thread that merely inherits its maker's mask shows up here. Each thread's
// mask is read from /proc while the thread waits on something the case
// holds, and only the threads that the case's start made are looked at.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "io/process-call.h"
#include "platform/camera-capture.h"
#include "platform/desktop-open.h"
#include "platform/interval-ticker.h"
#include "platform/runtime-thread.h"
#include "platform/window-system/drivers/display-driver.h"

namespace vum::platform {
namespace {

struct OutsideSignal {
    int number;
    const char* name;
};
// Those the terminal console and the GUI console handle.
constexpr OutsideSignal handled_outside_signals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGWINCH, "SIGWINCH"}, {SIGCONT, "SIGCONT"}, {SIGTSTP, "SIGTSTP"}, {SIGALRM, "SIGALRM"},
    {SIGUSR1, "SIGUSR1"}, {SIGXCPU, "SIGXCPU"},
};

pid_t own_task_id() { return pid_t(::gettid()); }

std::set<pid_t> tasks_of_process() {
    std::set<pid_t> tasks;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') tasks.insert(pid_t(std::atoll(entry->d_name)));
        ::closedir(dir);
    }
    return tasks;
}

// Task `task`'s blocked signals (all of them when it has ended).
uint64_t blocked_by(pid_t task) {
    std::ifstream status("/proc/self/task/" + std::to_string(task) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return ~uint64_t(0);
}

bool blocks(uint64_t mask, int signal) { return mask >> (signal - 1) & 1; }

// The outside signals task `task` does not block, by name, once the thread
// runs its own code: the C library makes a thread with every signal
// blocked and gives it its maker's mask as it starts, and blocks them all
// again as it ends. A fault signal is blocked then alone.
std::string signals_taken_by(pid_t task) {
    uint64_t blocked = blocked_by(task);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocks(blocked, SIGSEGV) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        blocked = blocked_by(task);
    }
    if (blocks(blocked, SIGSEGV)) return "none: it never started or has ended";
    std::string taken;
    for (const OutsideSignal& s : handled_outside_signals)
        if (!blocks(blocked, s.number)) taken += std::string(taken.empty() ? "" : " ") + s.name;
    return taken;
}

// The calling thread takes every outside signal while this lives, as the
// runtime's thread does.
class TakingOutsideSignals {
public:
    TakingOutsideSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (const OutsideSignal& s : handled_outside_signals) sigaddset(&set, s.number);
        ::pthread_sigmask(SIG_UNBLOCK, &set, &previous_);
    }
    ~TakingOutsideSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// The tasks that came after `before`, but `other_than`, once there are
// `count` of them (or after a bound that only a thread never made meets).
std::set<pid_t> tasks_made_since(const std::set<pid_t>& before, size_t count, pid_t other_than = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::set<pid_t> made;
        for (pid_t task : tasks_of_process())
            if (!before.count(task) && task != other_than) made.insert(task);
        if (made.size() >= count || std::chrono::steady_clock::now() > deadline) return made;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A folder of the case's own, gone with it.
class ScratchFolder {
public:
    ScratchFolder() {
        char name[] = "/tmp/vum-outside-signals-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~ScratchFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The process id a child wrote to `file`, once it has.
pid_t pid_written_to(const std::string& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// A thread kind: what starts one thread of it, waiting (on a child, a
// connection, a device, a clock), and what lets it end.
struct ThreadKind {
    const char* name;
    std::function<void()> start;
    std::function<void()> finish;
};

// The waiting threads of the routines that start a child and leave it
// running: a stand-in for xdg-open writes its process id and sleeps, a
// program called sleeps, until the case ends it.
struct SleepingChildren {
    ScratchFolder folder;
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    SleepingChildren() {
        std::ofstream opener(folder.path() + "/xdg-open");
        opener << "#!/bin/sh\necho $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 60\n";
        opener.close();
        ::chmod((folder.path() + "/xdg-open").c_str(), 0755);
    }
    ~SleepingChildren() { ::setenv("PATH", saved_path.c_str(), 1); }

    void open_on_desktop_sleeping() {
        ::setenv("PATH", (folder.path() + ":" + saved_path).c_str(), 1);
        const std::string pid_file = folder.path() + "/opener.pid";
        EXPECT_EQ(OpenOutcome::opened, open_on_desktop(pid_file, 0));
        ::setenv("PATH", saved_path.c_str(), 1);
        opener = pid_written_to(pid_file);
        EXPECT_GT(opener, 0);
    }
    void call_sleeping() {
        process::Request request;
        request.command = "sleep 60";
        process::Outcome outcome = process::run(request);
        called = outcome.result;
        EXPECT_GT(called, 0);
    }
    // Each is reaped by its waiting thread, which then ends.
    void end(pid_t& child) {
        if (child > 0) ::kill(child, SIGKILL);
        child = 0;
    }
    pid_t opener = 0;
    pid_t called = 0;
};

// A display server that takes the connection and never answers: the
// probe's thread waits for its answer until the server goes.
struct SilentDisplay {
    int listener = -1;
    int number = -1;
    std::string saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string saved_choice = std::getenv("VUM_DISPLAY") ? std::getenv("VUM_DISPLAY") : "";
    bool had_display = std::getenv("DISPLAY") != nullptr;
    bool had_choice = std::getenv("VUM_DISPLAY") != nullptr;
    std::thread asker;
    std::atomic<pid_t> asker_task{0};

    SilentDisplay() {
        for (int n = 90; n < 200 && number < 0; n++) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
                listener = fd;
                number = n;
            } else {
                ::close(fd);
            }
        }
    }
    void ask() {
        ASSERT_GE(number, 0) << "no free port for a display";
        ::setenv("DISPLAY", ("127.0.0.1:" + std::to_string(number)).c_str(), 1);
        ::unsetenv("VUM_DISPLAY");
        asker = std::thread([this] {
            TakingOutsideSignals as_the_runtime;
            asker_task = own_task_id();
            EXPECT_FALSE(win::display_opens());
        });
        while (!asker_task.load()) std::this_thread::yield();
    }
    // The connection waiting to be taken is refused as the server goes.
    void end() {
        if (listener >= 0) ::close(listener);
        listener = -1;
        if (asker.joinable()) asker.join();
        if (had_display) ::setenv("DISPLAY", saved_display.c_str(), 1); else ::unsetenv("DISPLAY");
        if (had_choice) ::setenv("VUM_DISPLAY", saved_choice.c_str(), 1);
    }
    ~SilentDisplay() { end(); }
};

TEST(OutsideSignals, EveryThreadButTheRuntimesBlocksThem) {
    SleepingChildren children;
    SilentDisplay display;
    std::atomic<uint32_t> ticks{0};
    std::unique_ptr<camera::Capture> capture;
    const ThreadKind kinds[] = {
        {"interval ticker", [&] { EXPECT_TRUE(ticker::start(&ticks, 1, std::chrono::seconds(60))); },
         [] { ticker::stop(); }},
        {"camera capture",
         [&] {
             camera::set_fake_devices(1, 30, false);
             std::vector<camera::Device> devices = camera::list_devices();
             ASSERT_EQ(1u, devices.size());
             std::string why;
             capture = camera::Capture::open(devices[0], [] {}, &why);
             EXPECT_TRUE(capture) << why;
         },
         [&] {
             capture.reset();
             camera::set_fake_devices(-1, 30, false);
         }},
        {"desktop opener's reaper", [&] { children.open_on_desktop_sleeping(); },
         [&] { children.end(children.opener); }},
        {"called program's reaper", [&] { children.call_sleeping(); }, [&] { children.end(children.called); }},
        {"display probe", [&] { display.ask(); }, [&] { display.end(); }},
    };
    TakingOutsideSignals as_the_runtime;
    for (const ThreadKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::set<pid_t> before = tasks_of_process();
        kind.start();
        std::set<pid_t> made = tasks_made_since(before, 1, display.asker_task.load());
        EXPECT_EQ(1u, made.size());
        for (pid_t task : made) EXPECT_EQ("", signals_taken_by(task)) << "taken by task " << task;
        kind.finish();
    }
}

// The first thread only waits while the runtime runs on a thread of its
// own: it takes none of them, and the runtime's thread takes them all.
TEST(OutsideSignals, OnlyTheRuntimesThreadTakesThemWhileItRuns) {
    TakingOutsideSignals as_the_first;
    struct Seen {
        pid_t first;
        std::string taken_by_first, taken_by_runtime;
    } seen{own_task_id(), "", ""};
    run_on_large_stack(
        size_t(1) << 20,
        [](void* p) {
            auto* s = static_cast<Seen*>(p);
            s->taken_by_first = signals_taken_by(s->first);
            s->taken_by_runtime = signals_taken_by(own_task_id());
        },
        &seen);
    EXPECT_EQ("", seen.taken_by_first);
    std::string all;
    for (const OutsideSignal& s : handled_outside_signals) all += std::string(all.empty() ? "" : " ") + s.name;
    EXPECT_EQ(all, seen.taken_by_runtime);
}

}  // namespace
}  // namespace vum::platform
