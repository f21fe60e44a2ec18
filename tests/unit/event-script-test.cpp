// The GUI console's event script over the headless driver: what each line
// injects, the strings it reads, bad lines reported with their number, the
// virtual clock under `wait`, `shot` and `dump`, and the end closing every
// window and calling the exit hook.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/window-system/clipboard.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/event-script.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"

using namespace vum::win;
namespace events = vum::win::events;

namespace {

// Renders one raw event as a line of text so a whole injected sequence can be compared against a
// vector of strings; each kind prints only its own fields, and a kind without a case prints its
// number.
std::string describe(const RawEvent& e) {
    using K = RawEvent::Kind;
    // 96 bytes hold the longest format here, and snprintf truncates instead of overrunning if a
    // field is unusually wide.
    char text[96];
    switch (e.kind) {
    case K::key_down:
        std::snprintf(text, sizeof text, "key-down %u char %u mods %u", e.key, e.character, e.modifiers);
        break;
    case K::key_up: std::snprintf(text, sizeof text, "key-up %u mods %u", e.key, e.modifiers); break;
    case K::text: std::snprintf(text, sizeof text, "text %u", e.character); break;
    case K::mouse_move: std::snprintf(text, sizeof text, "move %d %d", e.position.x, e.position.y); break;
    case K::button_down:
        std::snprintf(text, sizeof text, "down %u at %d %d", e.button, e.position.x, e.position.y);
        break;
    case K::button_up:
        std::snprintf(text, sizeof text, "up %u at %d %d", e.button, e.position.x, e.position.y);
        break;
    case K::wheel:
        std::snprintf(text, sizeof text, "wheel %d at %d %d mods %u", e.delta, e.position.x, e.position.y,
                      e.modifiers);
        break;
    // A resize carries its new width and height in position, so the x and y fields are printed as
    // WIDTHxHEIGHT.
    case K::resized: std::snprintf(text, sizeof text, "resized %dx%d", e.position.x, e.position.y); break;
    case K::close: std::snprintf(text, sizeof text, "close"); break;
    default: std::snprintf(text, sizeof text, "kind %d", int(e.kind)); break;
    }
    return text;
}

constexpr uint32_t shift = modifier::shift, control = modifier::control;
// '+' has no key of its own: it is typed as shift with the '=' punctuation key, so expected lines
// for '+' embed that key code, computed here as decimal text.
const std::string plus_key = std::to_string(key::punctuation + '=');

// Parses each line alone and turns its command into raw events for surface 42. "type" gives a
// down/up pair per character, and an uppercase letter carries shift (mods 1). control+c carries
// char 3 and control+enter char 10. Characters no key types arrive as text events. Each wheel
// notch is 120, so "wheel -2" gives -240.
TEST(EventScriptLines, EachLineInjectsWhatAPersonWouldDo) {
    struct Case {
        const char* line;
        std::vector<std::string> events;
    } cases[] = {
        {"type \"aB\"",
         {"key-down 65 char 97 mods 0", "key-up 65 mods 0", "key-down 66 char 66 mods 1", "key-up 66 mods 1"}},
        {"type \"1 + 2\"",
         {"key-down 49 char 49 mods 0", "key-up 49 mods 0", "key-down 32 char 32 mods 0", "key-up 32 mods 0",
          "key-down " + plus_key + " char 43 mods 1", "key-up " + plus_key + " mods 1", "key-down 32 char 32 mods 0",
          "key-up 32 mods 0", "key-down 50 char 50 mods 0", "key-up 50 mods 0"}},
        // A line break is the enter key; what the keyboard lacks comes as text.
        {"type {a^/é😀}",
         {"key-down 65 char 97 mods 0", "key-up 65 mods 0", "key-down 13 char 13 mods 0", "key-up 13 mods 0",
          "text 233", "text 128512"}},
        {"key enter", {"key-down 13 char 13 mods 0", "key-up 13 mods 0"}},
        {"  key   shift+insert  ",
         {"key-down " + std::to_string(key::insert) + " char 0 mods 1", "key-up " + std::to_string(key::insert) + " mods 1"}},
        {"key control+c", {"key-down 67 char 3 mods 2", "key-up 67 mods 2"}},
        {"key Ctrl+Backspace", {"key-down 8 char 127 mods 2", "key-up 8 mods 2"}},
        {"key control+enter", {"key-down 13 char 10 mods 2", "key-up 13 mods 2"}},
        {"key shift+1", {"key-down 49 char 33 mods 1", "key-up 49 mods 1"}},
        {"key +", {"key-down " + plus_key + " char 43 mods 1", "key-up " + plus_key + " mods 1"}},
        {"key f5", {"key-down " + std::to_string(key::f1 + 4) + " char 0 mods 0", "key-up " + std::to_string(key::f1 + 4) + " mods 0"}},
        {"key escape", {"key-down 27 char 27 mods 0", "key-up 27 mods 0"}},
        {"click 10 20", {"move 10 20", "down 1 at 10 20", "up 1 at 10 20"}},
        {"down 1 2", {"down 1 at 1 2"}},
        {"move -3 4", {"move -3 4"}},
        {"up 5 6", {"up 1 at 5 6"}},
        // The wheel turns where the last line left the pointer.
        {"wheel -2", {"wheel -240 at 7 8 mods 0"}},
        {"wheel control+shift+-1", {"wheel -120 at 7 8 mods 3"}},
        {"resize 640x480", {"resized 640x480"}},
        {"close", {"close"}},
        {"clipboard \"x\"", {}},
        {"wait 5", {}},
        {"dump", {}},
        {"shot out.png", {}},
        {"; a comment", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<events::Command> command;
        std::string error;
        // A bad line makes parse_line return false with a message; lines that inject nothing, such
        // as comments, blank lines, wait or dump, must still parse and yield no events.
        ASSERT_TRUE(events::parse_line(c.line, command, error)) << error;
        std::vector<std::string> got;
        // Each case starts the pointer at 7, 8, which is where the wheel cases expect to turn,
        // since they name no position.
        Point pointer{7, 8};
        if (command)
            for (const RawEvent& e : events::input_events(*command, 42, pointer)) {
                // Every event is stamped with the surface passed to input_events, here 42.
                EXPECT_EQ(e.surface, 42u);
                got.push_back(describe(e));
            }
        EXPECT_EQ(got, c.events);
    }
}

// read_string returns how many characters of the text it consumed, leaving the rest for the
// caller. For example "\"1 + 2\" rest" uses 7: the two quotes and five characters between.
// Escapes: ^/ is a line break, ^- a tab, ^^ a caret, ^" a quote, ^(name) or ^(hex) a named
// character or code point, and ^A a control character. Braces nest and take quotes literally.
TEST(EventScriptLines, StringsReadAsTheLanguageWritesThem) {
    struct Case {
        const char* text;
        const char* value;
        size_t used;
    } cases[] = {
        {"\"1 + 2\" rest", "1 + 2", 7},
        {"\"say ^\"hi^\"\"", "say \"hi\"", 12},
        {"\"a^/b^-c^^\"", "a\nb\tc^", 11},
        {"\"^(line)^(tab)^(41)^(1F600)^A\"", "\n\tA\xF0\x9F\x98\x80\x01", 30},
        {"{a {nested} ^} \"quoted\"}", "a {nested} } \"quoted\"", 24},
        {"\"\"", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out, error;
        EXPECT_EQ(events::read_string(c.text, out, error), c.used) << error;
        EXPECT_EQ(out, c.value);
    }
    // Each malformed string pairs with a fragment its error message must contain.
    const char* bad[][2] = {
        {"\"open", "no closing \""},
        {"{a {b}", "no closing }"},
        {"\"^(zz)\"", "escape ^(zz)"},
        {"\"abc^", "escape ^ does"},
        {"bare", "starts with"},
        {"\"\xFF\"", "not UTF-8"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b[0]);
        std::string out, error;
        // Failure is reported as zero characters used, never a partial count.
        EXPECT_EQ(events::read_string(b[0], out, error), 0u);
        EXPECT_NE(error.find(b[1]), std::string::npos) << error;
    }
}

// ---- Scripts run by the window system ----

std::vector<int> exits;
// Stands in for the process exit so a test can see the status the script ended with, 0 when it ran
// to its end and 1 on an error.
void record_exit(int status) { exits.push_back(status); }

std::vector<Message> received;
// Keeps every message except hit tests, cursor queries and paints in received, then lets
// default_procedure handle it so windows behave normally.
int64_t recording_procedure(WindowId w, const Message& m) {
    if (m.kind != msg::hit_test && m.kind != msg::set_cursor && m.kind != msg::paint) received.push_back(m);
    // The 5×5 square is checked by the shot test at 12, 12, inside it and distinct from the red
    // class background.
    if (m.kind == msg::paint) {
        // A marker the shot must show: a green square at 10, 10.
        cairo_t* cr = paint_context();
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_rectangle(cr, 10, 10, 5, 5);
        cairo_fill(cr);
    }
    return default_procedure(w, m);
}

// Each test gets a fresh headless window system with the recording class registered. The globals
// exits and received are shared by every test in this file, so they are cleared here.
class EventScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto headless = std::make_unique<HeadlessDriver>();
        // Ownership of the driver moves into start; this raw pointer is kept only to read its
        // virtual clock.
        display = headless.get();
        start(std::move(headless));
        ASSERT_TRUE(register_class(
            WindowClass{.name = "test", .procedure = recording_procedure, .background = 0xFFFF0000}));
        exits.clear();
        received.clear();
        events::set_exit_hook(record_exit);
    }
    void TearDown() override {
        // Hooks are reset so a later test never calls one installed for an earlier test.
        events::set_exit_hook(nullptr);
        events::set_dump_hook(nullptr);
        stop();
    }

    WindowId window(const std::string& text = "", Rect r = {0, 0, 300, 200}) {
        // Focus goes to the newest window, and the script's lines act on the focused one.
        WindowId w = create_window({.class_name = "test", .text = text, .rect = r, .visible = true});
        input::set_focus(w);
        return w;
    }
    // Runs the script until it ends; what the windows got is in `received`.
    void run(const std::string& script) {
        events::begin(script, "test");
        // The loop returns once the script has ended, closing every window and calling the exit
        // hook.
        run_loop();
    }
    std::vector<std::pair<uint32_t, uint64_t>> input_got(WindowId w) const {
        std::vector<std::pair<uint32_t, uint64_t>> out;
        for (const Message& m : received)
            if (m.window == w && m.kind >= msg::key_down && m.kind <= msg::wheel) out.push_back({m.kind, m.a});
        return out;
    }

    HeadlessDriver* display = nullptr;
};

// The first window must get nothing, since input goes to the focused second window. The blank line
// is skipped, and "type a" arrives as key-down 'A', a character 'a', then key-up 'A'.
TEST_F(EventScriptTest, LinesReachTheWindowsAndTheEndClosesThemAndExits) {
    WindowId w = window();
    WindowId other = window();  // the active one: the lines act on it
    run("type \"a\"\n\nkey shift+insert\nclick 10 20\nwheel 3\n");
    EXPECT_TRUE(input_got(w).empty());
    using P = std::pair<uint32_t, uint64_t>;
    EXPECT_EQ(input_got(other), (std::vector<P>{{msg::key_down, 'A'},
                                                {msg::character, 'a'},
                                                {msg::key_up, 'A'},
                                                {msg::key_down, key::insert},
                                                {msg::key_up, key::insert},
                                                {msg::mouse_move, 0},
                                                {msg::button_down, button::left},
                                                {msg::button_up, button::left},
                                                {msg::wheel, 0}}));
    for (const Message& m : received) {
        if (m.kind == msg::button_down) {
            // Button messages carry the position named on the click line.
            EXPECT_EQ(m.point, (Point{10, 20}));
        }
    }
    // The script's end destroys both windows, calls exit with 0 and leaves scripted mode.
    EXPECT_FALSE(is_window(w));
    EXPECT_FALSE(is_window(other));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(events::scripted());
}

TEST_F(EventScriptTest, ResizeAndCloseComeAsTheWindowManagerWouldSendThem) {
    WindowId w = window();
    run("resize 640x480\nclose\n");
    bool resized = false, closed = false;
    for (const Message& m : received) {
        if (m.window != w) continue;
        // Resize arrives as a resized message with the size in point, as a window manager would
        // deliver it.
        if (m.kind == msg::resized) resized = m.point == Point{640, 480};
        if (m.kind == msg::close) closed = true;
    }
    EXPECT_TRUE(resized);
    EXPECT_TRUE(closed);
    EXPECT_EQ(exits, std::vector<int>{0});
}

// A 100 ms timer fires twice during "wait 250", at 100 and 200, because waiting advances the
// driver's virtual clock rather than sleeping. The dump hook snapshots that clock, which must read
// exactly 250 ms later.
TEST_F(EventScriptTest, WaitMovesTheVirtualClockAndTimersFireMeanwhile) {
    WindowId w = window();
    set_timer(w, 1, 100);
    // These are statics because the hook lambda captures nothing.
    static uint64_t clock_at_dump;
    static HeadlessDriver* driver_seen;
    driver_seen = display;
    events::set_dump_hook([] { clock_at_dump = driver_seen->now_ms(); });
    uint64_t begin = display->now_ms();
    run("wait 250\ndump\nwait 0\n");
    EXPECT_EQ(clock_at_dump - begin, 250u);
    int fired = 0;
    for (const Message& m : received) fired += m.kind == msg::timer;
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The picture is written beside its name and renamed into place, so a
// test watching for the file never reads half of it: what the folder holds
// afterwards is the picture alone, in place of an older file of that name.
TEST_F(EventScriptTest, ShotWritesTheBackBufferAsAPng) {
    window("", {0, 0, 120, 80});
    // A per-process folder keeps parallel runs from sharing the file.
    auto folder = std::filesystem::temp_directory_path() / ("vum-shot-" + std::to_string(getpid()));
    std::filesystem::create_directory(folder);
    auto path = folder / "shot.png";
    // An older file of the same name must be replaced, not appended to or left beside the shot.
    std::ofstream(path) << "older";
    // Non-blocking, so the read loop below drains the queued events and stops instead of waiting
    // for more.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_MOVED_TO), 0);
    run("shot " + path.string() + "\n");
    ASSERT_EQ(exits, std::vector<int>{0});
    // What happened under the picture's own name: only its arrival whole.
    uint32_t seen = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            // Only events for shot.png count; the temporary file the shot is first written under
            // has another name.
            if (e->len && std::string(e->name) == "shot.png") seen |= e->mask;
            at += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    // Only IN_MOVED_TO: shot.png was never created, opened or modified in place, so a reader can
    // never see it half written.
    EXPECT_EQ(seen, uint32_t(IN_MOVED_TO));
    std::vector<std::string> held;
    // The temporary file is gone afterwards, leaving the picture alone in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) held.push_back(entry.path().filename());
    EXPECT_EQ(held, std::vector<std::string>{"shot.png"});
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 120);
    EXPECT_EQ(cairo_image_surface_get_height(png), 80);
    // Reads one 32-bit ARGB pixel from its row and masks off alpha, leaving 0xRRGGBB.
    auto pixel = [&](int x, int y) {
        auto* row = cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png);
        return reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(12, 12), 0x00FF00u);  // painted
    EXPECT_EQ(pixel(50, 50), 0xFF0000u);  // the class's background
    cairo_surface_destroy(png);
    std::filesystem::remove_all(folder);
}

// dump prints the top window and its visible child, skipping a hidden child and a hidden top
// window. A line break in the text is written as ^/ and a caret as ^^, so each window stays on one
// line in the script's own escapes.
TEST_F(EventScriptTest, DumpPrintsEachShownWindowsTextOnALine) {
    WindowId top = window("Console");
    create_window({.class_name = "test", .text = "line one\nline ^two", .style = style::child,
                   .rect = {0, 0, 10, 10}, .parent = top, .visible = true});
    create_window({.class_name = "test", .text = "hidden", .style = style::child, .rect = {0, 0, 10, 10},
                   .parent = top, .visible = false});
    create_window({.class_name = "test", .text = "hidden top", .rect = {0, 0, 10, 10}});
    testing::internal::CaptureStdout();
    run("type \"x\"\ndump\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Console\nline one^/line ^^two\n");
}

TEST_F(EventScriptTest, ClipboardLinesFillTheClipboard) {
    window();
    // The braced string turns ^/ into a line break before it reaches the clipboard.
    run("clipboard {two^/lines}\n");
    vum::clip::Content content;
    ASSERT_EQ(driver().clipboard().read(content), vum::clip::ReadStatus::ok);
    EXPECT_EQ(content.text, "two\nlines");
}

// The whole script is checked before any line runs: a bad third line stops even the first line's
// "type a" from reaching the window. It is reported on stderr with the script name and line
// number, and the script still ends by closing windows and exiting with 1.
TEST_F(EventScriptTest, ABadLineIsReportedWithItsNumberAndNothingRuns) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"clik 1 2", "no command is called \"clik\""},
        {"click 1", "expected click X Y"},
        {"click 1 2 3", "expected click X Y"},
        {"key hyper+a", "no modifier is called \"hyper\""},
        {"key pgup", "no key is called \"pgup\""},
        {"type \"abc", "no closing \""},
        {"type \"\"", "nothing to type"},
        {"type abc", "starts with"},
        {"wheel 0", "expected wheel [MODIFIERS+]NOTCHES"},
        {"wheel hyper+1", "no modifier is called \"hyper\""},
        {"resize 10", "expected resize WIDTHxHEIGHT"},
        {"wait -1", "expected wait MILLISECONDS"},
        {"dump now", "expected dump"},
        {"shot", "expected shot FILE.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WindowId w = window();
        exits.clear();
        received.clear();
        testing::internal::CaptureStderr();
        run(std::string("type \"a\"\n; fine so far\n") + c.line + "\ntype \"b\"\n");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("vum: event script test, line 3: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(exits, std::vector<int>{1});
        EXPECT_TRUE(input_got(w).empty());
        EXPECT_FALSE(is_window(w));
    }
}

TEST_F(EventScriptTest, ALineThatCannotBeDoneStopsTheScriptThere) {
    struct Case {
        const char* script;
        const char* message;
        bool with_window;
    } cases[] = {
        {"click 1 2\n", "line 1: no window is shown", false},
        {"type \"a\"\nshot /nonexistent-folder/x.png\ntype \"b\"\n", "line 2: cannot write /nonexistent-folder/x.png",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        WindowId w = c.with_window ? window() : no_window;
        exits.clear();
        received.clear();
        testing::internal::CaptureStderr();
        run(c.script);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(exits, std::vector<int>{1});
        if (c.with_window) {
            using P = std::pair<uint32_t, uint64_t>;
            EXPECT_EQ(input_got(w), (std::vector<P>{{msg::key_down, 'A'}, {msg::character, 'a'}, {msg::key_up, 'A'}}));
        }
    }
}

// start looks up VUM_GUI_EVENTS and begins that file's script, so scripted is already true before
// any window exists, and run_loop plays it.
TEST_F(EventScriptTest, StartBeginsTheScriptTheEnvironmentNames) {
    auto path = std::filesystem::temp_directory_path() / ("vum-events-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path) << "type \"z\"\n";
    setenv("VUM_GUI_EVENTS", path.c_str(), 1);
    start(std::make_unique<HeadlessDriver>());
    ASSERT_TRUE(register_class(WindowClass{.name = "test", .procedure = recording_procedure}));
    EXPECT_TRUE(events::scripted());
    WindowId w = window();
    run_loop();
    using P = std::pair<uint32_t, uint64_t>;
    EXPECT_EQ(input_got(w), (std::vector<P>{{msg::key_down, 'Z'}, {msg::character, 'z'}, {msg::key_up, 'Z'}}));
    EXPECT_EQ(exits, std::vector<int>{0});

    // A file that is not there ends at start.
    std::filesystem::remove(path);
    exits.clear();
    testing::internal::CaptureStderr();
    // A named file that cannot be read ends at start with an error and exit status 1, and scripted
    // mode is never entered.
    start(std::make_unique<HeadlessDriver>());
    std::string err = testing::internal::GetCapturedStderr();
    // Cleared so later tests do not start a script.
    unsetenv("VUM_GUI_EVENTS");
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_FALSE(events::scripted());
}

}  // namespace
