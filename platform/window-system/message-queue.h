// The message queue. A message is taken in this order: posted messages,
// then the end of the loop that waits, then input, then paint, then timers.
// Every loop that waits on the queue runs in a Loop of its own, for a
// window or for none; it ends when that window goes, whoever removes it,
// or when a quit is posted for it. A quit belongs to the loops running
// when it is posted: several posts end one loop only, and a loop started
// after it never takes it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window-system/drivers/display-driver.h"
#include "platform/window-system/window-messages.h"

namespace vum::win {

void post(WindowId window, uint32_t kind, uint64_t a = 0, int64_t b = 0);
// From any thread: handed over under a lock and the driver woken.
void post_from_any_thread(WindowId window, uint32_t kind, uint64_t a = 0, int64_t b = 0);
// Ends the innermost running loop; with none running it is dropped.
void post_quit(int32_t code);

// A loop's place among the running loops, innermost last. While it is the
// innermost, peek and get answer its end as a quit (a = its code), and
// answer it again until the loop leaves.
class Loop {
public:
    // A loop for a window that is gone already ends at once.
    explicit Loop(WindowId window = no_window);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // Ends this loop and the loops running inside it.
    void end(int32_t code = 0);
    bool ended() const;

private:
    uint64_t serial_ = 0, id_ = 0;
};

// The next message without waiting; with `remove` it is taken. A taken
// quit comes back as a message of kind msg::quit (a = the code).
bool peek(Message& message, bool remove);
// Waits for the next message. False when the loop ends, or when
// nothing can ever arrive (then a line on standard error says so).
bool get(Message& message);
// The same wait, telling a quit from nothing left to wait for (of which
// it says nothing): a loop of its own, as menus run, may end quietly.
enum class Waited { message, quit, nothing_left };
Waited wait_message(Message& message);
// What get tells standard error when nothing is left to wait for, in place
// of its own line, while a loop waits for something in particular (an
// empty text: its own line again).
void set_nothing_left_notice(const std::string& line);
// A key_down that types a character puts a `character` message first in
// line.
void translate(const Message& message);
// A key message taken by a loop that ended before it could hand it on
// goes back first in line, for the loop that runs next.
void put_back_key(const Message& message);
// Hands the message to its window's procedure. A paint message repaints
// its top-level.
int64_t dispatch(const Message& message);
// get, translate, dispatch until quit; returns the quit code. Loops nest:
// a procedure may run one.
int32_t run_loop();
// How many run_loop calls are running.
int32_t loop_depth();
// How many raw input events the system has routed: it changes when input
// came in, wherever routing took it.
uint64_t input_routed();

// ---- Raw input, before routing ----

// The raw events the display reported that no message was made of yet,
// oldest first. Nothing is routed or taken: they stay for the queue.
std::vector<RawEvent> pending_raw();
// Takes the oldest pending raw event `wanted` accepts, unrouted, leaving
// the others in their order. False when none is accepted.
bool take_raw(const std::function<bool(const RawEvent&)>& wanted, RawEvent& taken);
// Offers each pending raw event that has no tag yet to `tag_of`, in order,
// and gives it the tag that answers (0: none). Nothing is routed or taken.
void tag_raw(const std::function<uint32_t(const RawEvent&)>& tag_of);

// The timers of a window; setting an existing id replaces its interval.
void set_timer(WindowId window, uint64_t id, uint64_t interval_ms);
bool kill_timer(WindowId window, uint64_t id);

}  // namespace vum::win
