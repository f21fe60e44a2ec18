// Video capture: every V4L2 capture node (/dev/video*, read through
// memory-mapped buffers), taking packed YUV 4:2:2 frames where the device
// offers them and Motion-JPEG frames, decoded, where it offers nothing raw;
// each runs on a thread of its own once opened. Fake devices stand in for
// them in tests, producing a numbered test pattern in either format.
//
// A capture thread hands a frame to the GUI thread through one buffer and
// one atomic state word: it writes the buffer only after it changed the
// word from `armed` to `writing`, and publishes it by storing `ready`; the
// GUI thread reads the buffer only in `ready` and gives it back by storing
// `idle` or `armed`. Besides that buffer the thread keeps the latest frame
// for the preview under a lock of its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vum::camera {

namespace state {
constexpr int32_t idle = 0;     // frames are dropped
constexpr int32_t armed = 1;    // the next frame is wanted
constexpr int32_t ready = 2;    // a whole frame is in the buffer
constexpr int32_t writing = 3;  // the capture thread is filling the buffer
}  // namespace state

// Shared by the capture thread and the GUI thread. The pixels are BGRA,
// opaque, width x height x 4 bytes, rows packed.
struct FrameBuffer {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::atomic<int32_t> state{state::armed};

    // The preview: the latest frame, and whether it came after the GUI
    // thread last took one (a message for it is then on its way).
    std::mutex preview_lock;
    std::vector<uint8_t> preview;
    bool preview_unseen = false;
};

// Waits until the state word is no longer `from` or `ms` milliseconds
// passed (a wake may come early or spuriously); the writer wakes such
// waits when it stores `ready`.
void wait_for_change(std::atomic<int32_t>& word, int32_t from, int32_t ms);

// The GUI thread's side of a snapshot: arms the buffer, then calls
// `wait_step` (which waits up to 10 ms, on a real or a virtual clock, and
// answers false once the time allowed is up) until a frame is ready;
// gives up a buffer still armed, waits out a frame being written, and
// copies a ready one into *out. The state ends idle. True when a frame
// was taken.
bool snapshot(FrameBuffer& frame, const std::function<bool()>& wait_step, std::vector<uint8_t>* out);

struct Device {
    std::string name;  // the card's name
    std::string path;  // /dev/videoN; empty for a fake
    int32_t fake = -1; // a fake device's index
    uint32_t format = 0;  // the frames it is read in (a V4L2 four-character code); 0: none we decode
};

// Of the frame formats a device offers (V4L2 four-character codes), the one
// to capture in: YUYV, else Motion-JPEG (or plain JPEG); 0 when none.
uint32_t choose_format(const std::vector<uint32_t>& offered);

// The devices in enumeration order: the fake ones when a test set them up,
// else every V4L2 node that captures through streaming, by their number.
std::vector<Device> list_devices();

// Packed Y0 U Y1 V (two pixels in four bytes) into BGRA pixels, opaque.
// `pairs` pixel pairs a row, `rows` rows.
void yuyv_to_bgra(int32_t pairs, int32_t rows, const uint8_t* source, uint8_t* destination);

// An open device capturing on its thread. Destroying it stops the thread
// and joins it before the frame buffer goes.
class Capture {
public:
    // Opens and starts the device: the frame buffer starts armed. `ready`
    // is called on the capture thread after a frame was stored (a snapshot
    // frame or a preview frame), and once more when the thread ended on its
    // own (alive() is false by then); it must only hand a message over. Null,
    // with the reason, when the device cannot capture.
    static std::unique_ptr<Capture> open(const Device& device, std::function<void()> ready, std::string* why);
    virtual ~Capture();

    FrameBuffer& frame() { return *frame_; }
    // Stops the thread and joins it; the frame buffer stays. Again does
    // nothing.
    virtual void stop() = 0;
    // False once the thread ended on its own (the device went away).
    virtual bool alive() const = 0;
    // Paced by the fake virtual clock: waits for frames advance that clock.
    virtual bool virtual_paced() const { return false; }

protected:
    std::unique_ptr<FrameBuffer> frame_ = std::make_unique<FrameBuffer>();
    std::function<void()> ready_;
    // The capture thread's part for one YUYV frame of `length` bytes.
    void deliver(const uint8_t* yuyv, size_t length);
    // ... and for one JPEG frame: dropped when it does not decode to the
    // frame's size.
    void deliver_jpeg(const uint8_t* jpeg, size_t length);
    // The device went away: whoever waits for frames learns it.
    void ended_on_its_own() {
        if (ready_) ready_();
    }

private:
    // Hands a frame over: `convert` writes it as BGRA into the buffer given.
    void hand_over(const std::function<void(uint8_t*)>& convert);
};

// Stops every capture open and joins its thread (the process ending).
void stop_all();

// ---- Fake devices (tests) ----

// Replaces the device list by `count` fake devices of 160x120 making
// `fps` frames a second: in real time on their own threads, or on the
// virtual clock (frame n due n x 1000 / fps ms after the start, made when
// the clock reaches it). Those whose bit (1 << index) is set in
// `mjpeg_only` offer only Motion-JPEG frames, the others only YUYV. A count
// below 0 brings the real devices back.
void set_fake_devices(int32_t count, int32_t fps, bool real_time, uint64_t mjpeg_only = 0);
// What a fake device does from now on (by its index): `stall` makes no
// more frames, as a stopped device; `resume` goes on; `unplug` ends its
// capture thread, as a device pulled out.
enum class Fault { resume, stall, unplug };
void set_fake_fault(int32_t index, Fault fault);
// Moves the virtual clock to `now_ms` (never back) and returns once every
// device paced by it made the frames due by then.
void set_virtual_time(uint64_t now_ms);
uint64_t virtual_time();
constexpr int32_t fake_width = 160;
constexpr int32_t fake_height = 120;
// The fake pattern's frame number as its first and last rows carry it:
// the grey levels of their first four pixels, low byte first. `row` is a
// row of BGRA pixels.
uint32_t pattern_number(const uint8_t* row);
// Capture threads running now, for tests that count them.
int32_t running_threads();

}  // namespace vum::camera
