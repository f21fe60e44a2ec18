// The X11 clipboard's threads on a real display (the test tool gives it
// Xvfb's), built with ThreadSanitizer: each clipboard serves what it holds
// from a thread of its own while its owner writes and reads, and reads
// another owner's content on a second connection under a lock of its own.
// Two clipboards take turns owning the selection, each reading from the
// other's serving thread, small contents and ones too large for one
// request (served in pieces); every read finds one whole content that was
// written, never a torn one.
#include "platform/window-system/clipboard-x11.h"

#include <gtest/gtest.h>
#include <poll.h>
// After the test framework: Xlib's macros (None, Status) would change it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vum::clip {
namespace {

Content text(std::string s) {
    Content c;
    c.kind = Content::Kind::text;
    c.text = std::move(s);
    return c;
}

Content png(size_t size, uint8_t seed) {
    Content c;
    c.kind = Content::Kind::png;
    for (size_t i = 0; i < size; i++) c.png.push_back(uint8_t(seed + i * 7));
    return c;
}

// Lines numbered from `first`: a piece out of place or missing shows.
std::string numbered(int first, int lines) {
    std::string s;
    for (int i = first; i < first + lines; i++) s += std::to_string(i) + "\n";
    return s;
}

std::string shown(const Content& c) {
    switch (c.kind) {
    case Content::Kind::text: return "text of " + std::to_string(c.text.size()) + " bytes";
    case Content::Kind::png: return "png of " + std::to_string(c.png.size()) + " bytes";
    case Content::Kind::files: return "files";
    case Content::Kind::none: return "none";
    }
    return "?";
}

bool same(const Content& a, const Content& b) {
    return a.kind == b.kind && a.text == b.text && a.png == b.png && a.files == b.files;
}

// Whether the board reads `want` within a few seconds. A board that owned
// the selection before learns it lost it when its serving thread sees the
// server's word, a moment after the new owner's write returned: until then
// it reads what it held.
bool settles_to(Clipboard& board, const Content& want, Content& got) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        got = Content{};
        if (board.read(got) == ReadStatus::ok && same(got, want)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class ClipboardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        first = make_x11_clipboard();
        second = make_x11_clipboard();
        ASSERT_TRUE(first && second) << "the display did not open";
    }

    std::unique_ptr<Clipboard> first, second;
};

// What one writes the other reads, through the writer's serving thread,
// and back; the owner reads its own content without asking the server.
TEST_F(ClipboardX11, EachReadsWhatTheOtherServes) {
    const Content contents[] = {
        text("one line"),
        text(numbered(0, 200'000)),  // over a megabyte: in pieces
        png(3'000, 1),
        png(2'000'000, 5),
    };
    for (const Content& c : contents) {
        for (Clipboard* writer : {first.get(), second.get()}) {
            Clipboard* reader = writer == first.get() ? second.get() : first.get();
            ASSERT_TRUE(writer->write(c)) << shown(c);
            for (Clipboard* who : {reader, writer}) {
                Content got;
                EXPECT_TRUE(settles_to(*who, c, got)) << "wrote " << shown(c) << ", read " << shown(got);
            }
        }
    }
}

// Both write and read at once from threads of their own: each write takes
// the selection from the other (whose serving thread then lets it go),
// and a read meanwhile finds its own content or asks the other owner.
TEST_F(ClipboardX11, WritesAndReadsFromManyThreadsFindWholeContents) {
    std::vector<Content> written;
    for (int i = 0; i < 6; i++) written.push_back(text(numbered(i * 100'000, i % 3 == 0 ? 30'000 : 3)));
    written.push_back(png(700'000, 9));
    std::atomic<int> torn{0}, reads{0};
    std::atomic<bool> writing{true};
    auto is_written = [&](const Content& c) {
        for (const Content& w : written)
            if (same(c, w)) return true;
        return false;
    };
    auto reader = [&](Clipboard* board) {
        while (writing.load()) {
            Content got;
            ReadStatus status = board->read(got);
            std::this_thread::yield();
            if (status != ReadStatus::ok) continue;
            reads++;
            if (!is_written(got)) torn++;
        }
    };
    auto writer = [&](Clipboard* board, size_t offset) {
        for (int round = 0; round < 8; round++) board->write(written[(offset + size_t(round)) % written.size()]);
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader, first.get());
    threads.emplace_back(reader, second.get());
    std::thread a(writer, first.get(), 0), b(writer, second.get(), 3);
    a.join();
    b.join();
    writing = false;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    // Settled, one owner's content reads the same on both sides.
    ASSERT_TRUE(second->write(written.back()));
    for (Clipboard* who : {first.get(), second.get()}) {
        Content got;
        EXPECT_TRUE(settles_to(*who, written.back(), got)) << shown(got);
    }
}

// A clipboard ends (its serving thread joined) while the other may be
// asking it for pieces, again and again.
TEST_F(ClipboardX11, EndsWhileServing) {
    for (int round = 0; round < 6; round++) {
        auto owner = make_x11_clipboard();
        ASSERT_TRUE(owner);
        ASSERT_TRUE(owner->write(text(numbered(round, round % 2 ? 100'000 : 10))));
        std::thread asking([this] {
            Content got;
            first->read(got);
        });
        owner.reset();
        asking.join();
    }
}

// An owner as slow as a busy machine makes one: it answers each question
// `delay` after it came, the content whole or in pieces of `piece` bytes,
// each piece again `delay` after the reader took the one before.
class SlowOwner {
public:
    SlowOwner(std::string content, std::chrono::milliseconds delay, size_t piece)
        : content_(std::move(content)), delay_(delay), piece_(piece) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        incr_ = XInternAtom(d_, "INCR", False);
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        owned_ = XGetSelectionOwner(d_, clipboard_) == window_;
        XFlush(d_);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool owned() const { return owned_; }

private:
    void serve() {
        Window requestor = None;
        Atom property = None;
        size_t sent = 0;
        bool in_pieces = false;
        while (!stop_) {
            if (!XPending(d_)) {
                pollfd p{ConnectionNumber(d_), POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == SelectionRequest) {
                std::this_thread::sleep_for(delay_);
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.property = r.property;
                reply.xselection.time = r.time;
                if (r.target == targets_) {
                    Atom list[] = {targets_, utf8_};
                    XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 2);
                } else if (r.target == utf8_ && content_.size() <= piece_) {
                    XChangeProperty(d_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(content_.data()), int(content_.size()));
                } else if (r.target == utf8_) {
                    XSelectInput(d_, r.requestor, PropertyChangeMask);
                    long size = long(content_.size());
                    XChangeProperty(d_, r.requestor, r.property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    requestor = r.requestor, property = r.property, sent = 0, in_pieces = true;
                } else {
                    reply.xselection.property = None;
                }
                XSendEvent(d_, r.requestor, False, 0, &reply);
                XFlush(d_);
            } else if (e.type == PropertyNotify && in_pieces && e.xproperty.window == requestor &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                std::this_thread::sleep_for(delay_);
                size_t n = std::min(piece_, content_.size() - sent);
                XChangeProperty(d_, requestor, property, utf8_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(content_.data() + sent), int(n));
                sent += n;
                if (n == 0) in_pieces = false;
                XFlush(d_);
            }
        }
    }

    std::string content_;
    std::chrono::milliseconds delay_;
    size_t piece_;
    Display* d_ = nullptr;
    Atom clipboard_ = None, targets_ = None, utf8_ = None, incr_ = None;
    Window window_ = None;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A reader gives up on an owner only when it stops making progress: one
// whose every step comes seconds late, as on a loaded machine, is read
// whole, at once and in pieces that take longer than any one step's wait.
TEST_F(ClipboardX11, ReadsAnOwnerThatAnswersLate) {
    struct Case {
        std::string content;
        size_t piece;
    };
    const Case cases[] = {
        {"late text", 1 << 20},
        {numbered(0, 1'000), 2'000},  // two pieces and the end, each late
    };
    for (const Case& c : cases) {
        SlowOwner owner(c.content, std::chrono::milliseconds(1'200), c.piece);
        ASSERT_TRUE(owner.owned());
        Content got;
        EXPECT_EQ(first->read(got), ReadStatus::ok) << c.content.size() << " bytes";
        EXPECT_TRUE(same(got, text(c.content))) << "read " << shown(got);
    }
}

}  // namespace

// The forms of a list of files live in clipboard.cpp, beside the choice of
// the process's clipboard, which needs the whole window system: this build
// leaves that file out, and what it tests never writes or reads files.
std::string files_to_uri_list(const std::vector<std::string>&) { return {}; }
std::vector<std::string> uri_list_to_files(const std::string&) { return {}; }

}  // namespace vum::clip
