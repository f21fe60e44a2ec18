#include "platform/window-system/clipboard-x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/outside-signals.h"
#include "platform/utf8.h"
#include "platform/window-system/drivers/x-errors.h"

namespace vum::clip {

namespace {

struct Atoms {
    Atom clipboard, targets, utf8, text, text_plain, uri_list, png, jpeg, gif, incr, property;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          text(XInternAtom(d, "TEXT", False)),
          text_plain(XInternAtom(d, "text/plain;charset=utf-8", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)),
          png(XInternAtom(d, "image/png", False)),
          jpeg(XInternAtom(d, "image/jpeg", False)),
          gif(XInternAtom(d, "image/gif", False)),
          incr(XInternAtom(d, "INCR", False)),
          property(XInternAtom(d, "VUM_CLIPBOARD", False)) {}
};

// STRING is Latin-1 text; the content's text is UTF-8.
std::string latin1_to_utf8(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) utf8::append(text, c);
    return text;
}

// False when a character of the text has no Latin-1 form.
bool utf8_to_latin1(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size();) {
        utf8::Decoded d = utf8::decode(text, i);
        if (!d.valid() || d.cp > 0xFF) return false;
        bytes += char(d.cp);
        i += d.length;
    }
    return true;
}

Window make_hidden_window(Display* d) {
    return XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
}

// Waits for the answer to a conversion to `target` on `window`, at most
// until `deadline`. An answer that came too late for an earlier conversion
// is passed over: taken as this one's, every later read would get the
// answer to the question before it.
bool wait_selection_notify(Display* d, Window window, Atom target, XEvent& answer,
                           std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &answer);
            if (answer.type == SelectionNotify && answer.xselection.requestor == window &&
                answer.xselection.target == target)
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
}

// Content past this goes incrementally, in pieces of this size: well under
// the smallest request a server takes, so one piece is never refused.
constexpr size_t piece_bytes = 64 * 1024;
// How long a reader waits for the owner's next step (its answer, then
// each piece), counted from the step before: an owner that makes progress
// is never given up on, however long the whole takes, and one that stops
// is given up on within this. A busy machine can hold a live owner's
// answer of a large content for seconds.
constexpr auto piece_wait = std::chrono::seconds(5);
// How long an owner keeps pieces for a reader that stopped taking them:
// longer than the reader waits, so a reader that is slow but still
// taking them is not cut off first.
constexpr auto owner_piece_wait = 2 * piece_wait;

// A property on `window` changed as `state` says.
bool wait_property(Display* d, Window window, Atom property, int state,
                   std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                e.xproperty.state == state)
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
}

class X11Clipboard : public Clipboard {
public:
    X11Clipboard(Display* server, Display* reader)
        : server_(server), reader_(reader), server_atoms_(server), reader_atoms_(reader) {
        server_window_ = make_hidden_window(server_);
        reader_window_ = make_hidden_window(reader_);
        // An incremental answer comes as changes of the reader's property.
        XSelectInput(reader_, reader_window_, PropertyChangeMask);
        XFlush(server_);
        XFlush(reader_);
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        thread_ = platform::background_thread([this] { serve(); });
    }

    ~X11Clipboard() override {
        send_command('q');
        if (thread_.joinable()) thread_.join();
        XCloseDisplay(server_);
        XCloseDisplay(reader_);
        close(wake_[0]);
        close(wake_[1]);
    }

    bool write(const Content& content) override {
        std::unique_lock<std::mutex> hold(lock_);
        content_ = content;
        answered_ = false;
        hold.unlock();
        send_command('t');
        hold.lock();
        // The serving thread answers at once but for a machine so busy
        // that its turn comes seconds later: only a thread that no longer
        // runs is given up on.
        answer_ready_.wait_for(hold, std::chrono::seconds(10), [this] { return answered_; });
        return answered_ && owned_;
    }

    ReadStatus read(Content& content) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (owned_) {
                if (content_.kind == Content::Kind::none) return ReadStatus::empty;
                content = content_;
                return ReadStatus::ok;
            }
        }
        std::lock_guard<std::mutex> reading(read_lock_);
        return read_from_owner(content);
    }

private:
    void send_command(char c) {
        if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
    }

    // ---- The serving thread ----

    void serve() {
        for (;;) {
            pollfd p[2] = {{ConnectionNumber(server_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // While pieces are owed, wake now and then to drop a requestor
            // that stopped taking them.
            if (!XPending(server_)) poll(p, 2, transfers_.empty() ? -1 : 1000);
            drop_stalled_transfers();
            if (p[1].revents & POLLIN) {
                char c = 0;
                if (::read(wake_[0], &c, 1) == 1) {
                    if (c == 'q') return;
                    if (c == 't') take_ownership();
                }
            }
            while (XPending(server_)) {
                XEvent e;
                XNextEvent(server_, &e);
                if (e.type == SelectionRequest) answer(e.xselectionrequest);
                if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete)
                    next_piece(e.xproperty.window, e.xproperty.atom);
                if (e.type == SelectionClear && e.xselectionclear.selection == server_atoms_.clipboard) {
                    std::lock_guard<std::mutex> hold(lock_);
                    owned_ = false;
                }
            }
        }
    }

    void take_ownership() {
        XSetSelectionOwner(server_, server_atoms_.clipboard, server_window_, CurrentTime);
        bool owned = XGetSelectionOwner(server_, server_atoms_.clipboard) == server_window_;
        XFlush(server_);
        std::lock_guard<std::mutex> hold(lock_);
        owned_ = owned;
        answered_ = true;
        answer_ready_.notify_all();
    }

    std::vector<Atom> offered(const Content& c) const {
        const Atoms& a = server_atoms_;
        switch (c.kind) {
        case Content::Kind::text: {
            // STRING only for text that has a Latin-1 form: a client that
            // asks for it gets the text whole or is refused.
            std::string latin1;
            if (utf8_to_latin1(c.text, latin1)) return {a.targets, a.utf8, a.text_plain, XA_STRING, a.text};
            return {a.targets, a.utf8, a.text_plain, a.text};
        }
        case Content::Kind::files: return {a.targets, a.uri_list};
        case Content::Kind::png: return {a.targets, a.png};
        case Content::Kind::none: return {a.targets};
        }
        return {};
    }

    void answer(const XSelectionRequestEvent& request) {
        Content c;
        {
            std::lock_guard<std::mutex> hold(lock_);
            c = content_;
        }
        const Atoms& a = server_atoms_;
        Atom property = request.property == None ? request.target : request.property;
        std::vector<Atom> targets = offered(c);
        bool served = false;
        if (request.target == a.targets) {
            XChangeProperty(server_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
            served = true;
        } else if (std::find(targets.begin(), targets.end(), request.target) != targets.end()) {
            std::string bytes;
            Atom type = request.target;
            if (c.kind == Content::Kind::text && request.target == XA_STRING) {
                utf8_to_latin1(c.text, bytes);
                type = XA_STRING;
            } else if (c.kind == Content::Kind::text) {
                bytes = c.text;
                type = a.utf8;
            } else if (c.kind == Content::Kind::files) {
                bytes = files_to_uri_list(c.files);
            } else {
                bytes.assign(c.png.begin(), c.png.end());
            }
            long limit = XExtendedMaxRequestSize(server_) ? XExtendedMaxRequestSize(server_) : XMaxRequestSize(server_);
            if (long(bytes.size()) < limit * 4 - 1024) {
                XChangeProperty(server_, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
            } else {
                start_transfer(request.requestor, property, type, std::move(bytes));
            }
            served = true;
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = served ? property : None;
        reply.xselection.time = request.time;
        XSendEvent(server_, request.requestor, False, 0, &reply);
        XFlush(server_);
    }

    // ---- Serving in pieces ----

    struct Transfer {
        Atom type;
        std::string bytes;
        size_t sent = 0;
        std::chrono::steady_clock::time_point last;
    };

    // The requestor is told the size under the type INCR; each time it
    // deletes the property, the next piece goes there, and an empty one
    // ends the transfer.
    void start_transfer(Window requestor, Atom property, Atom type, std::string bytes) {
        XSelectInput(server_, requestor, PropertyChangeMask);
        long size = long(std::min<size_t>(bytes.size(), 0x7FFFFFFF));
        XChangeProperty(server_, requestor, property, server_atoms_.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_[{requestor, property}] = Transfer{type, std::move(bytes), 0, std::chrono::steady_clock::now()};
    }

    void next_piece(Window requestor, Atom property) {
        auto it = transfers_.find({requestor, property});
        if (it == transfers_.end()) return;
        Transfer& t = it->second;
        size_t n = std::min(piece_bytes, t.bytes.size() - t.sent);
        XChangeProperty(server_, requestor, property, t.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.bytes.data() + t.sent), int(n));
        t.sent += n;
        t.last = std::chrono::steady_clock::now();
        if (n == 0) end_transfer(it);
        XFlush(server_);
    }

    void end_transfer(std::map<std::pair<Window, Atom>, Transfer>::iterator it) {
        Window requestor = it->first.first;
        transfers_.erase(it);
        bool more = false;
        for (auto& [key, t] : transfers_) more |= key.first == requestor;
        if (!more) XSelectInput(server_, requestor, NoEventMask);
    }

    void drop_stalled_transfers() {
        auto now = std::chrono::steady_clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            auto next = std::next(it);
            if (now - it->second.last > owner_piece_wait) end_transfer(it);
            it = next;
        }
    }

    // ---- Reading from another owner ----

    // The pieces of an incremental answer, after its INCR property was
    // read (and so deleted): each new value is read and deleted in turn
    // until an empty one ends it.
    bool read_pieces(std::string& bytes, Atom& type) {
        Display* d = reader_;
        const Atom property = reader_atoms_.property;
        bytes.clear();
        for (;;) {
            if (!wait_property(d, reader_window_, property, PropertyNewValue,
                               std::chrono::steady_clock::now() + piece_wait))
                return false;
            Atom actual;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, reader_window_, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &actual,
                                   &format, &count, &after, &data) != Success)
                return false;
            size_t n = count * (format == 32 ? sizeof(long) : format / 8);
            if (data) {
                bytes.append(reinterpret_cast<const char*>(data), n);
                XFree(data);
            }
            if (actual == None) continue;  // a change seen after its value was taken
            type = actual;
            if (n == 0) return true;
        }
    }


    // The bytes of one target, false when the owner does not give them.
    bool convert(Atom target, std::string& bytes, Atom& type) {
        Display* d = reader_;
        const Atoms& a = reader_atoms_;
        XDeleteProperty(d, reader_window_, a.property);
        XConvertSelection(d, a.clipboard, target, a.property, reader_window_, CurrentTime);
        XFlush(d);
        XEvent e;
        auto deadline = std::chrono::steady_clock::now() + piece_wait;
        if (!wait_selection_notify(d, reader_window_, target, e, deadline) || e.xselection.property == None)
            return false;
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, reader_window_, a.property, 0, 0x1FFFFFFF, True, AnyPropertyType, &actual, &format,
                               &count, &after, &data) != Success)
            return false;
        if (data) {
            if (actual != None && actual != a.incr)
                bytes.assign(reinterpret_cast<const char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
            XFree(data);
        }
        type = actual;
        if (actual == a.incr) {
            XFlush(d);
            return read_pieces(bytes, type);
        }
        return actual != None;
    }

    ReadStatus read_from_owner(Content& content) {
        const Atoms& a = reader_atoms_;
        if (XGetSelectionOwner(reader_, a.clipboard) == None) return ReadStatus::empty;
        std::string bytes;
        Atom type;
        std::vector<Atom> targets;
        if (convert(a.targets, bytes, type) && type == XA_ATOM) {
            const long* list = reinterpret_cast<const long*>(bytes.data());
            for (size_t i = 0; i < bytes.size() / sizeof(long); ++i) targets.push_back(Atom(list[i]));
        } else {
            targets = {a.utf8, XA_STRING};  // an owner that lists nothing may still give text
        }
        auto has = [&](Atom t) { return std::find(targets.begin(), targets.end(), t) != targets.end(); };
        for (Atom t : {a.utf8, a.text_plain, XA_STRING}) {
            if (has(t) && convert(t, bytes, type)) {
                if (type == XA_STRING) bytes = latin1_to_utf8(bytes);
                content = Content{};
                content.kind = Content::Kind::text;
                for (size_t i = 0; i < bytes.size(); ++i)
                    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) content.text += bytes[i];
                return ReadStatus::ok;
            }
        }
        if (has(a.uri_list) && convert(a.uri_list, bytes, type)) {
            content = Content{};
            content.kind = Content::Kind::files;
            content.files = uri_list_to_files(bytes);
            return ReadStatus::ok;
        }
        // The image file's own bytes, whichever of the three: the codecs
        // tell them apart.
        for (Atom t : {a.png, a.jpeg, a.gif}) {
            if (has(t) && convert(t, bytes, type)) {
                content = Content{};
                content.kind = Content::Kind::png;
                content.png.assign(bytes.begin(), bytes.end());
                return ReadStatus::ok;
            }
        }
        return ReadStatus::empty;
    }

    Display* server_;
    Display* reader_;
    Atoms server_atoms_;
    Atoms reader_atoms_;
    Window server_window_ = 0;
    Window reader_window_ = 0;
    int wake_[2] = {-1, -1};
    std::map<std::pair<Window, Atom>, Transfer> transfers_;  // the serving thread's own
    std::thread thread_;
    std::mutex lock_;  // content_, owned_, answered_
    std::condition_variable answer_ready_;
    Content content_;
    bool owned_ = false;
    bool answered_ = false;
    std::mutex read_lock_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard() {
    XInitThreads();
    // A requestor that vanished mid-answer makes the answer fail.
    win::keep_x_errors_harmless();
    Display* server = XOpenDisplay(nullptr);
    if (!server) return nullptr;
    Display* reader = XOpenDisplay(nullptr);
    if (!reader) {
        XCloseDisplay(server);
        return nullptr;
    }
    return std::make_unique<X11Clipboard>(server, reader);
}

}  // namespace vum::clip
