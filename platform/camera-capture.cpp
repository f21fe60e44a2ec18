/*
 * Captures video frames from V4L2 nodes, or from fake test devices, and hands each frame as BGRA
 * to the GUI thread through the shared FrameBuffer. V4l2Capture sets a format, maps the driver's
 * buffers and runs a poll loop that dequeues, converts and requeues them. FakeCapture draws a
 * numbered colour-bar pattern, paced either by a steady clock or by the virtual clock kept in the
 * shared Fakes state. Both paths go through deliver or deliver_jpeg into hand_over, where an
 * atomic state word decides whether the snapshot buffer is filled and a lock guards the preview
 * copy. Open captures are listed so stop_all can stop them, and a counter of live capture threads
 * lets tests check that none remain.
 */
#include "platform/camera-capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/image-codecs.h"
#include "platform/outside-signals.h"

namespace vum::camera {

namespace {

std::atomic<int32_t> thread_count{0};

// Counts the capture threads alive, so a test sees none left behind: one
// is counted before it is made and until its loop ended (thread_ended,
// before it tells anyone so).
std::thread counted_thread(std::function<void()> body) {
    // Counted before the thread exists, so running_threads read right after open already includes
    // it.
    thread_count.fetch_add(1);
    return platform::background_thread(std::move(body));
}

// Both run loops call this before storing alive_ false and before ended_on_its_own, so a listener
// woken by ready_ already sees the count dropped.
void thread_ended() { thread_count.fetch_sub(1); }

int32_t* word_address(std::atomic<int32_t>& word) {
    // The futex syscall treats the atomic's address as a plain 32-bit word, which holds only if
    // the atomic has exactly that size and needs no lock.
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
    return reinterpret_cast<int32_t*>(&word);
}

void wake_waiters(std::atomic<int32_t>& word) {
    // INT_MAX wakes every thread blocked in FUTEX_WAIT on this word; the private variant matches
    // waiters in this process only.
    syscall(SYS_futex, word_address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int xioctl(int fd, unsigned long request, void* argument) {
    int r;
    // A signal interrupting the ioctl retries it; any other failure returns -1 with errno kept for
    // the caller's message.
    do r = ioctl(fd, request, argument);
    while (r < 0 && errno == EINTR);
    return r;
}

std::string card_name(const v4l2_capability& cap) {
    const char* card = reinterpret_cast<const char*>(cap.card);
    // The card field is a fixed array that need not end in a NUL, so strnlen bounds the name by
    // the array's size.
    return std::string(card, strnlen(card, sizeof cap.card));
}

// Whether an open node captures frames through streaming; its card name
// into *name and the format to read it in into *format.
bool captures(int fd, std::string* name, uint32_t* format) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describe this node alone rather than every node
    // of the physical device.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    std::vector<uint32_t> offered;
    // The format index past the last one makes VIDIOC_ENUM_FMT fail and ends the loop; 256 caps
    // the count for a driver that never fails.
    for (uint32_t i = 0; i < 256; i++) {
        v4l2_fmtdesc description{};
        description.index = i;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) break;
        offered.push_back(description.pixelformat);
    }
    *name = card_name(cap);
    *format = choose_format(offered);
    // True even when no offered format decodes: *format is then 0, the node still lists, and
    // V4l2Capture::start refuses it with a reason.
    return true;
}

bool is_jpeg_format(uint32_t format) { return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_JPEG; }

// ---- V4L2 ----

class V4l2Capture : public Capture {
public:
    ~V4l2Capture() override {
        // The thread is joined first because it reads the mapped buffers and the descriptors freed
        // below.
        stop();
        for (auto& [address, length] : buffers_) munmap(address, length);
        if (fd_ >= 0) close(fd_);
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    bool alive() const override { return alive_.load(); }

    void stop() override {
        // Writing to the eventfd makes it readable, which wakes run's poll; the stream is turned
        // off only after the join, when nothing dequeues any more. A second call finds no joinable
        // thread and streaming_ false, so it does nothing.
        if (thread_.joinable()) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
            thread_.join();
        }
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
    }

    // On any failure it returns false with *why holding the failing step and errno's text;
    // whatever it already opened or mapped stays in the members for the destructor to release.
    bool start(const std::string& path, uint32_t wanted, std::string* why) {
        auto fail = [&](const char* what) {
            *why = std::string(what) + ": " + std::strerror(errno);
            return false;
        };
        // Non-blocking, so VIDIOC_DQBUF answers EAGAIN instead of sleeping and only poll waits,
        // where the wake fd can interrupt it.
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return fail("open");
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return fail("eventfd");
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // A format of 0 is choose_format's answer for nothing decodable; errno is set so fail's
        // text fits the case.
        if (!wanted) {
            errno = EINVAL;
            return fail("no frame format it offers is YUYV or Motion-JPEG");
        }
        // Reading the current format first keeps the driver's size; only the pixel format and
        // field are changed.
        if (xioctl(fd_, VIDIOC_G_FMT, &format) < 0) return fail("VIDIOC_G_FMT");
        format.fmt.pix.pixelformat = wanted;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) return fail("VIDIOC_S_FMT");
        // The driver may adjust what S_FMT asked for, so the answer is checked again: a different
        // format, or a size outside 2..16384 wide and 1..16384 high, is refused.
        if (format.fmt.pix.pixelformat != wanted || format.fmt.pix.width < 2 || format.fmt.pix.height < 1 ||
            format.fmt.pix.width > 16384 || format.fmt.pix.height > 16384) {
            errno = EINVAL;
            return fail(is_jpeg_format(wanted) ? "no Motion-JPEG format" : "no YUYV format");
        }
        jpeg_ = is_jpeg_format(wanted);
        // A JPEG frame decodes whole; YUYV pixels come in pairs.
        frame_->width = int32_t(jpeg_ ? format.fmt.pix.width : format.fmt.pix.width & ~1u);
        frame_->height = int32_t(format.fmt.pix.height);
        // The stride is at least two bytes a pixel; a driver reporting 0 or a padded bytesperline
        // is covered. Example: width 640 with bytesperline 1536 gives stride 1536 and rows of 1280
        // useful bytes.
        stride_ = std::max<uint32_t>(format.fmt.pix.bytesperline, format.fmt.pix.width * 2);
        frame_->pixels.assign(size_t(frame_->width) * frame_->height * 4, 0);

        v4l2_requestbuffers request{};
        // Four are asked for; the driver writes the count it actually granted back into
        // request.count.
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0) return fail("VIDIOC_REQBUFS");
        if (request.count < 1) return fail("no buffers");
        for (uint32_t i = 0; i < request.count; i++) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return fail("VIDIOC_QUERYBUF");
            // Each buffer is mapped at the offset QUERYBUF reported; MAP_SHARED lets the driver's
            // writes show in this process.
            void* address = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            if (address == MAP_FAILED) return fail("mmap");
            // Recorded before queueing, so a failing VIDIOC_QBUF still leaves the mapping for the
            // destructor to unmap.
            buffers_.emplace_back(address, buffer.length);
            if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return fail("VIDIOC_QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail("VIDIOC_STREAMON");
        // Set before the thread starts, so stop turns the stream off even if nothing was captured
        // yet.
        streaming_ = true;
        // Started last: run reads fd_, wake_fd_, buffers_, stride_ and frame_, all set by now.
        thread_ = counted_thread([this] { run(); });
        return true;
    }

private:
    // Polls the device and the wake fd with no timeout; each readable event dequeues one filled
    // buffer, delivers it unless the driver flagged an error, and queues it again. The loop ends
    // on a stop, a poll failure, a device error or hangup, or a failing dequeue (other than
    // EAGAIN) or requeue; stopped tells a stop apart from the device ending.
    void run() {
        bool stopped = false;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            int r = poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake fd is checked before the device, so a stop wins even when a frame is
            // readable too.
            if (fds[1].revents & POLLIN) stopped = true;
            if (r < 0 || stopped) break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            if (!(fds[0].revents & POLLIN)) continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
                // Readiness without a buffer to take: poll again.
                if (errno == EAGAIN) continue;
                break;  // the device went away
            }
            // An index the driver reports outside buffers_, or an error-flagged buffer, is not
            // delivered, but the buffer still goes back to the driver.
            if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                // bytesused is clamped to the mapped length, so conversion never reads past the
                // mapping.
                size_t used = std::min<size_t>(buffer.bytesused, buffers_[buffer.index].second);
                deliver_rows(static_cast<const uint8_t*>(buffers_[buffer.index].first), used);
            }
            // Requeued only after delivery, because the frame is converted straight from the
            // mapped memory.
            if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) break;
        }
        thread_ended();
        // alive_ is false before ended_on_its_own calls ready_, as its listener expects.
        alive_.store(false);
        if (!stopped) ended_on_its_own();
    }

    // A driver may pad its rows: each is converted on its own.
    void deliver_rows(const uint8_t* data, size_t length) {
        if (jpeg_) {
            deliver_jpeg(data, length);
            return;
        }
        // Example: width 640 gives rows of 1280 bytes; with a stride of 1280 the buffer is already
        // packed and goes over whole.
        size_t row_bytes = size_t(frame_->width) * 2;
        if (stride_ == row_bytes) {
            deliver(data, length);
            return;
        }
        // Only rows whose whole stride is present are copied: stride 1536 and length 700000 give
        // 455 rows.
        int32_t rows = int32_t(std::min<size_t>(frame_->height, length / stride_));
        // Sized for the full frame and reused; deliver converts only the rows copied, so the rest
        // of the frame keeps its earlier pixels.
        packed_.resize(row_bytes * size_t(frame_->height));
        for (int32_t y = 0; y < rows; y++) std::memcpy(&packed_[y * row_bytes], data + y * stride_, row_bytes);
        deliver(packed_.data(), row_bytes * size_t(rows));
    }

    int fd_ = -1;
    int wake_fd_ = -1;
    // Bytes from one row's start to the next in a mapped buffer.
    size_t stride_ = 0;
    bool jpeg_ = false;
    bool streaming_ = false;
    // Address and length of each mapping, indexed by the V4L2 buffer index.
    std::vector<std::pair<void*, size_t>> buffers_;
    // Rows with the driver's padding removed.
    std::vector<uint8_t> packed_;
    std::atomic<bool> alive_{true};
    std::thread thread_;
};

// ---- Fakes ----

class FakeCapture;

// The fake devices' set-up and the virtual clock, under one lock; a change
// of either wakes every fake thread.
struct Fakes {
    std::mutex lock;
    std::condition_variable changed;    // the clock moved, a fault changed, a stop
    std::condition_variable caught_up;  // a virtual device made what was due
    int32_t count = -1;                 // -1: the real devices
    int32_t fps = 30;
    bool real_time = false;
    // One bit per fake index: a set bit makes that device offer only Motion-JPEG.
    uint64_t mjpeg_only = 0;
    // Per fake index; set_fake_devices resets each to resume.
    std::vector<Fault> faults;
    // Virtual milliseconds.
    uint64_t now = 0;
    std::vector<FakeCapture*> paced;  // the open devices paced by the clock
};

Fakes& fakes() {
    // Made on first use, which C++ initialises once even across threads.
    static Fakes f;
    return f;
}

Fault fault_of(const Fakes& f, int32_t index) {
    // An index outside the list reads as resume, for instance a device opened before
    // set_fake_devices shrank the list.
    return index >= 0 && index < int32_t(f.faults.size()) ? f.faults[size_t(index)] : Fault::resume;
}

// Colour bars in Y, U, V: white, yellow, cyan, green, magenta, red, blue,
// black.
constexpr uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// Frame n: bars shifted by n, and the number in grey in the first four
// pixels of the first and the last row.
void make_pattern(uint32_t n, std::vector<uint8_t>* out) {
    // Example: width 160 gives bars 20 pixels wide; at frame n = 3 the pixel at x = 40 is in
    // column 2 and takes bar (2 + 3) % 8 = 5, red.
    const int32_t w = fake_width, h = fake_height;
    out->resize(size_t(w) * h * 2);
    uint8_t* p = out->data();
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x += 2, p += 4) {
            const uint8_t* bar = bars[(uint32_t(x / (w / 8)) + n) % 8];
            // Both pixels of a pair share the bar's U and V and take the same Y.
            p[0] = bar[0], p[1] = bar[1], p[2] = bar[0], p[3] = bar[2];
        }
    for (int32_t y : {0, h - 1}) {
        uint8_t* row = out->data() + size_t(y) * w * 2;
        for (int32_t k = 0; k < 4; k++) {
            // Pixel k's Y holds byte k of n, and U and V are 128, so the pixel is grey. Example: n
            // = 258 gives Y values 2, 1, 0, 0.
            row[k * 2] = uint8_t(n >> (8 * k));
            row[k * 2 + 1] = 128;
        }
    }
}

// The formats fake device `index` offers.
std::vector<uint32_t> fake_formats(const Fakes& f, int32_t index) {
    // The index < 64 test keeps the shift inside the 64-bit mask.
    if (index < 64 && (f.mjpeg_only >> index & 1)) return {V4L2_PIX_FMT_MJPEG};
    return {V4L2_PIX_FMT_YUYV};
}

class FakeCapture : public Capture {
public:
    FakeCapture(int32_t index, int32_t fps, bool real_time, bool jpeg)
        : index_(index), fps_(fps), real_time_(real_time), jpeg_(jpeg) {
        frame_->width = fake_width;
        frame_->height = fake_height;
        frame_->pixels.assign(size_t(fake_width) * fake_height * 4, 0);
    }

    ~FakeCapture() override { stop(); }

    void stop() override {
        // stop_ is set and the device leaves paced under the lock, so settle stops waiting on it;
        // the notify wakes its thread from wait or wait_until. The join comes after the lock is
        // released, because the thread needs the lock to leave its loop. A second call finds
        // nothing to join.
        Fakes& f = fakes();
        {
            std::lock_guard<std::mutex> hold(f.lock);
            stop_ = true;
            f.paced.erase(std::remove(f.paced.begin(), f.paced.end(), this), f.paced.end());
        }
        f.changed.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool alive() const override { return alive_.load(); }
    // Real-time devices ignore the virtual clock.
    bool virtual_paced() const override { return !real_time_; }

    void start() {
        // A virtually paced device records its start, counts as caught up to it and joins paced
        // before its thread exists, so a settle right after start waits for it.
        Fakes& f = fakes();
        if (!real_time_) {
            std::lock_guard<std::mutex> hold(f.lock);
            start_ = f.now;
            done_to_ = f.now;
            f.paced.push_back(this);
        }
        thread_ = counted_thread([this] { real_time_ ? run_real_time() : run_virtual(); });
    }

    // Under the fakes' lock: made every frame due by the clock's time.
    bool caught_up(uint64_t now) const { return done_to_ != unsettled && done_to_ >= now; }
    // Under the fakes' lock: to be caught up again once its thread looked.
    void unsettle() {
        // An ended device keeps ended, so it never holds settle up again.
        if (done_to_ != ended) done_to_ = unsettled;
    }

private:
    // Example: at 30 fps frame 1 is due 33 ms after start, frame 2 at 66 ms, frame 3 at 100 ms.
    uint64_t due(uint64_t n) const { return start_ + n * 1000 / uint64_t(fps_); }

    void make(std::unique_lock<std::mutex>& hold, uint64_t n) {
        // The lock is released while the frame is drawn and delivered, because delivery takes
        // preview_lock and calls ready_, and meanwhile the clock and other devices can move on; it
        // is retaken before returning.
        hold.unlock();
        make_pattern(uint32_t(n), &yuyv_);
        if (jpeg_) {
            // As a camera that compresses: the pattern as a JPEG file.
            imaging::Pixels pixels;
            pixels.width = fake_width, pixels.height = fake_height;
            pixels.bgra.resize(size_t(fake_width) * fake_height * 4);
            yuyv_to_bgra(fake_width / 2, fake_height, yuyv_.data(), pixels.bgra.data());
            std::vector<uint8_t> jpeg;
            // A failed encode drops that frame; the number is still used.
            if (imaging::encode(pixels, imaging::Format::jpeg, &jpeg)) deliver_jpeg(jpeg.data(), jpeg.size());
        } else {
            deliver(yuyv_.data(), yuyv_.size());
        }
        hold.lock();
    }

    // Under the lock it makes each frame whose due time the clock has reached, one at a time; with
    // nothing due it records how far it got, wakes settle and sleeps until something changes.
    // Example: 30 fps, start 0, clock moved to 100: frames 1, 2 and 3 are made, then done_to_
    // becomes 100.
    void run_virtual() {
        Fakes& f = fakes();
        std::unique_lock<std::mutex> hold(f.lock);
        while (!stop_) {
            Fault fault = fault_of(f, index_);
            if (fault == Fault::unplug) break;
            if (f.now >= due(made_ + 1)) {
                made_++;
                // A stalled device makes no frame; its numbers go by.
                if (fault != Fault::stall) make(hold, made_);
                continue;
            }
            done_to_ = f.now;
            f.caught_up.notify_all();
            f.changed.wait(hold);
        }
        thread_ended();
        // ended is above any clock value, so caught_up stays true for this device.
        done_to_ = ended;
        alive_.store(false);
        if (!stop_) ended_on_its_own();
        // Wakes a settle waiting on this device, now ended.
        f.caught_up.notify_all();
    }

    void run_real_time() {
        using clock = std::chrono::steady_clock;
        Fakes& f = fakes();
        // Example: 30 fps gives a period of 33333333 ns.
        const auto period = std::chrono::nanoseconds(1000000000LL / fps_);
        const auto begin = clock::now();
        std::unique_lock<std::mutex> hold(f.lock);
        while (!stop_) {
            Fault fault = fault_of(f, index_);
            if (fault == Fault::unplug) break;
            auto when = begin + period * int64_t(made_ + 1);
            auto now = clock::now();
            if (now < when) {
                // A stop or a fault change wakes this wait early, because they notify changed.
                f.changed.wait_until(hold, when);
                continue;
            }
            // Behind by more than a frame: the missed ones are skipped.
            made_ = std::max<uint64_t>(made_ + 1, uint64_t((now - begin) / period));
            if (fault != Fault::stall) make(hold, made_);
        }
        thread_ended();
        alive_.store(false);
        if (!stop_) ended_on_its_own();
    }

    const int32_t index_;
    const int32_t fps_;
    const bool real_time_;
    const bool jpeg_;
    uint64_t start_ = 0;     // the virtual time it started at
    uint64_t made_ = 0;      // frames made (or skipped while stalled)
    // Both sentinels lie above any real clock value; unsettled means settle asked and the thread
    // has not looked since.
    static constexpr uint64_t unsettled = UINT64_MAX - 1, ended = UINT64_MAX;
    uint64_t done_to_ = 0;   // the virtual time it made all frames up to
    bool stop_ = false;      // under the fakes' lock
    std::atomic<bool> alive_{true};
    // The pattern as YUYV, reused from frame to frame by this device's thread.
    std::vector<uint8_t> yuyv_;
    std::thread thread_;
};

}  // namespace

void wait_for_change(std::atomic<int32_t>& word, int32_t from, int32_t ms) {
    // The futex also compares the word with from before sleeping and returns at once when they
    // differ, so a change between this load and the sleep is not missed. Example: ms 1500 gives a
    // relative timeout of 1 s and 500000000 ns.
    if (word.load() != from) return;
    timespec timeout{ms / 1000, long(ms % 1000) * 1000000L};
    syscall(SYS_futex, word_address(word), FUTEX_WAIT_PRIVATE, from, &timeout, nullptr, 0);
}

bool snapshot(FrameBuffer& f, const std::function<bool()>& wait_step, std::vector<uint8_t>* out) {
    f.state.store(state::armed, std::memory_order_seq_cst);
    // Ends on ready or once wait_step answers false.
    while (f.state.load(std::memory_order_acquire) != state::ready && wait_step()) {
    }
    int32_t seen = state::armed;
    bool taken = false;
    // Success from armed means the writer never took the buffer, and its own compare-exchange from
    // armed now fails. Otherwise seen is writing or ready, including when the wait above ended on
    // ready.
    if (!f.state.compare_exchange_strong(seen, state::idle, std::memory_order_acq_rel)) {
        // Taken by the writer meanwhile: its frame is whole once it stores ready.
        while ((seen = f.state.load(std::memory_order_acquire)) == state::writing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (seen == state::ready) {
            *out = f.pixels;
            taken = true;
        }
    }
    // Idle in every case, so no frame is written until the next snapshot arms it.
    f.state.store(state::idle, std::memory_order_seq_cst);
    return taken;
}

// Each factor is a constant over 65536, for instance 91881 / 65536 ≈ 1.402. With U and V at 128
// every term is 0 and B, G and R all equal Y. The output order is B, G, R, then 255 for alpha;
// rows are packed with no padding.
void yuyv_to_bgra(int32_t pairs, int32_t rows, const uint8_t* source, uint8_t* destination) {
    auto clamp = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int32_t row = 0; row < rows; row++) {
        for (int32_t k = 0; k < pairs; k++, source += 4) {
            int32_t u = int32_t(source[1]) - 128, v = int32_t(source[3]) - 128;
            int32_t r_add = (v * 91881) >> 16;
            int32_t g_sub = ((v * 46792) >> 16) + ((u * 21889) >> 16);
            int32_t b_add = (u * 116129) >> 16;
            for (int32_t y : {int32_t(source[0]), int32_t(source[2])}) {
                *destination++ = clamp(y + b_add);
                *destination++ = clamp(y - g_sub);
                *destination++ = clamp(y + r_add);
                *destination++ = 255;
            }
        }
    }
}

uint32_t choose_format(const std::vector<uint32_t>& offered) {
    // The order of preference is fixed whatever order the device lists: offered {MJPEG, YUYV}
    // gives YUYV.
    for (uint32_t f : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG})
        if (std::find(offered.begin(), offered.end(), f) != offered.end()) return f;
    return 0;
}

void Capture::deliver(const uint8_t* yuyv, size_t length) {
    FrameBuffer& f = *frame_;
    const int32_t pairs = f.width / 2;
    const size_t row_bytes = size_t(f.width) * 2;
    // Only whole rows are converted; a width of 0 converts none. Example: width 160 and length
    // 38000 give rows of 320 bytes and 118 rows, and the remaining rows keep earlier pixels.
    const int32_t rows = int32_t(std::min<size_t>(size_t(f.height), row_bytes ? length / row_bytes : 0));
    hand_over([&](uint8_t* to) { yuyv_to_bgra(pairs, rows, yuyv, to); });
}

void Capture::deliver_jpeg(const uint8_t* jpeg, size_t length) {
    FrameBuffer& f = *frame_;
    imaging::Pixels pixels;
    // A frame that fails to decode, or decodes to another size, is dropped without a hand-over.
    if (!imaging::decode(jpeg, length, &pixels) || pixels.width != f.width || pixels.height != f.height) return;
    hand_over([&](uint8_t* to) { std::memcpy(to, pixels.bgra.data(), pixels.bgra.size()); });
}

void Capture::hand_over(const std::function<void(uint8_t*)>& convert) {
    // convert may run twice: into the snapshot buffer when that is armed, and always into the
    // preview. ready_ is called when the snapshot was filled or the preview became unseen.
    FrameBuffer& f = *frame_;
    bool post = false;
    // The buffer is ours only after taking it from armed; nobody reads it
    // until ready is stored behind the whole frame.
    int32_t expected = state::armed;
    if (f.state.compare_exchange_strong(expected, state::writing, std::memory_order_acquire)) {
        convert(f.pixels.data());
        // A sequentially consistent store is a full fence of its own.
        f.state.store(state::ready, std::memory_order_seq_cst);
        // Wakes the threads in wait_for_change.
        wake_waiters(f.state);
        post = true;
    }
    {
        std::lock_guard<std::mutex> hold(f.preview_lock);
        f.preview.resize(f.pixels.size());
        convert(f.preview.data());
        // One message stands for any number of preview frames until the
        // GUI thread took the latest.
        if (!f.preview_unseen) post = true;
        f.preview_unseen = true;
    }
    if (post && ready_) ready_();
}

std::vector<Device> list_devices() {
    std::vector<Device> devices;
    {
        Fakes& f = fakes();
        std::lock_guard<std::mutex> hold(f.lock);
        // A count of 0 or more means a test set fakes up, and they hide the real devices even when
        // none are listed.
        if (f.count >= 0) {
            // Listed as real ones are: whatever they offer.
            for (int32_t i = 0; i < f.count; i++)
                devices.push_back(Device{.name = "Test Camera " + std::to_string(i + 1), .path = "", .fake = i,
                                         .format = choose_format(fake_formats(f, i))});
            return devices;
        }
    }
    std::vector<std::pair<int32_t, std::string>> nodes;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            // Only names that are video followed by a number in 0..INT32_MAX with nothing after
            // it: video12 gives 12, while video and video0p are skipped.
            if (std::strncmp(name, "video", 5) != 0 || !name[5]) continue;
            char* end = nullptr;
            long number = std::strtol(name + 5, &end, 10);
            if (*end || number < 0 || number > INT32_MAX) continue;
            nodes.emplace_back(int32_t(number), std::string("/dev/") + name);
        }
        closedir(dir);
    }
    // Sorted by number, so video2 comes before video10, which plain string order would reverse.
    std::sort(nodes.begin(), nodes.end());
    for (auto& [number, path] : nodes) {
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Nodes that cannot be opened are left out without a reason; each probed descriptor is
        // closed again.
        if (fd < 0) continue;
        std::string name;
        uint32_t format = 0;
        if (captures(fd, &name, &format))
            devices.push_back(Device{.name = name, .path = path, .fake = -1, .format = format});
        close(fd);
    }
    return devices;
}

namespace {

// Every capture open, so that the process's end stops them all.
std::mutex open_lock;
std::vector<Capture*> open_captures;

std::unique_ptr<Capture> opened(std::unique_ptr<Capture> capture) {
    if (capture) {
        std::lock_guard<std::mutex> hold(open_lock);
        // A raw pointer; the base destructor removes it again.
        open_captures.push_back(capture.get());
    }
    return capture;
}

}  // namespace

Capture::~Capture() {
    std::lock_guard<std::mutex> hold(open_lock);
    // Runs after the derived destructor, which has already stopped the thread.
    open_captures.erase(std::remove(open_captures.begin(), open_captures.end(), this), open_captures.end());
}

void stop_all() {
    std::vector<Capture*> all;
    {
        std::lock_guard<std::mutex> hold(open_lock);
        all = open_captures;
    }
    // stop runs outside open_lock, because it joins a thread and would otherwise block every
    // Capture destructor meanwhile.
    for (Capture* c : all) c->stop();
}

std::unique_ptr<Capture> Capture::open(const Device& device, std::function<void()> ready, std::string* why) {
    if (device.fake >= 0) {
        Fakes& f = fakes();
        int32_t fps;
        bool real_time;
        {
            std::lock_guard<std::mutex> hold(f.lock);
            // Checked against the current count, so a device listed before the fakes shrank is
            // refused.
            if (device.fake >= f.count) {
                *why = "no such device";
                return nullptr;
            }
            fps = f.fps;
            real_time = f.real_time;
        }
        auto capture = std::make_unique<FakeCapture>(device.fake, fps, real_time,
                                                     is_jpeg_format(device.format));
        // ready_ is set before start, because the thread may call it at once.
        capture->ready_ = std::move(ready);
        capture->start();
        return opened(std::move(capture));
    }
    auto capture = std::make_unique<V4l2Capture>();
    capture->ready_ = std::move(ready);
    // A failed start destroys the capture, whose destructor releases what was opened.
    if (!capture->start(device.path, device.format, why)) return nullptr;
    return opened(std::move(capture));
}

void set_fake_devices(int32_t count, int32_t fps, bool real_time, uint64_t mjpeg_only) {
    Fakes& f = fakes();
    {
        std::lock_guard<std::mutex> hold(f.lock);
        f.count = count < 0 ? -1 : count;
        // The clamp keeps fps at least 1, so due and the real-time period never divide by 0.
        f.fps = std::clamp(fps, 1, 100000);
        f.real_time = real_time;
        f.mjpeg_only = mjpeg_only;
        f.faults.assign(size_t(std::max(count, 0)), Fault::resume);
    }
    f.changed.notify_all();
}

namespace {

// Wakes every fake thread and waits until each device paced by the clock
// has done what the clock and its fault ask.
void settle(Fakes& f, std::unique_lock<std::mutex>& hold) {
    // Every paced device is unsettled first, so even one already caught up to the clock runs its
    // loop once more and sees a new fault.
    for (FakeCapture* c : f.paced) c->unsettle();
    f.changed.notify_all();
    f.caught_up.wait(hold, [&] {
        for (FakeCapture* c : f.paced)
            if (!c->caught_up(f.now)) return false;
        return true;
    });
}

}  // namespace

void set_fake_fault(int32_t index, Fault fault) {
    Fakes& f = fakes();
    std::unique_lock<std::mutex> hold(f.lock);
    // An index out of range changes nothing but still settles.
    if (index >= 0 && index < int32_t(f.faults.size())) f.faults[size_t(index)] = fault;
    settle(f, hold);
}

void set_virtual_time(uint64_t now_ms) {
    Fakes& f = fakes();
    std::unique_lock<std::mutex> hold(f.lock);
    f.now = now_ms;
    settle(f, hold);
}

uint64_t virtual_time() {
    Fakes& f = fakes();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.now;
}

uint32_t pattern_number(const uint8_t* row) {
    // Reads the blue bytes of pixels 0 to 3: the pattern's grey has U and V at 128, so blue equals
    // Y, which make_pattern set to byte k of the number. Example: 2, 1, 0, 0 gives 258.
    return uint32_t(row[0]) | uint32_t(row[4]) << 8 | uint32_t(row[8]) << 16 | uint32_t(row[12]) << 24;
}

int32_t running_threads() { return thread_count.load(); }

}  // namespace vum::camera
