#include "gui-console/terminal-io.h"

#include <dirent.h>
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "base/console-output.h"
#include "base/hooks.h"
#include "base/os-services.h"
#include "base/runtime-init.h"
#include "base/system-throw.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/file-url.h"
#include "datatypes/function.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "environment/source-runner.h"
#include "gui-console/console-history.h"
#include "gui-console/terminal-console.h"
#include "memory/call.h"
#include "memory/cell.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/interrupt.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/type-ids.h"
#include "memory/unicode.h"
#include "memory/value-stack.h"
#include "platform/file-system.h"
#include "platform/folder-lock.h"
#include "platform/utf8.h"

namespace vum::terminal {

namespace {
using routines::MachineValue;

constexpr int32_t default_columns = 80;
constexpr int32_t default_rows = 25;

// Bytes that are no UTF-8 (a terminal set to another encoding) become the
// replacement character: the line stays a string, and the lexer names it.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    // Most lines are whole UTF-8 (most of them ASCII): they go as they are.
    const uint8_t* good = p;
    while (good < end) {
        if (*good < 0x80) {
            good++;
            continue;
        }
        int32_t code_point = 0;
        const uint8_t* next = unicode::decode_utf8_char(good, end, &code_point);
        if (code_point < 0) break;
        good = next;
    }
    if (good == end) return std::string(bytes);
    out.assign(reinterpret_cast<const char*>(p), size_t(good - p));
    p = good;
    while (p < end) {
        int32_t code_point = 0;
        const uint8_t* next = unicode::decode_utf8_char(p, end, &code_point);
        if (code_point < 0) out += "\xEF\xBF\xBD";
        else out.append(reinterpret_cast<const char*>(p), size_t(next - p));
        p = next;
    }
    return out;
}


// Asked at every line read: a filter reading many lines must not pay a
// system call for each asking. The program never changes what its standard
// streams are, so the first answer stands.
bool input_is_terminal() {
    static const bool terminal = ::isatty(STDIN_FILENO) == 1;
    return terminal;
}

bool echo_piped = true;
bool output_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// ---- Code points and UTF-8 ----

std::wstring widen(const std::string& text) {
    std::wstring out;
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    while (p < end) {
        int32_t code_point = 0;
        p = unicode::decode_utf8_char(p, end, &code_point);
        out += wchar_t(code_point < 0 ? 0xFFFD : code_point);
    }
    return out;
}

std::string narrow(const wchar_t* from, const wchar_t* to) {
    std::string out;
    for (; from < to; from++) utf8::append(out, uint32_t(*from));
    return out;
}

// ---- Waiting for a key ----
//
// Ctrl-C must end the wait for a key whatever thread the signal lands on,
// so the handlers only set a flag and write a byte into a pipe that the
// reader polls together with standard input. (A read merely interrupted by
// the signal is not enough: the signal may go to another thread, and a
// line editor may simply read again.)

int wake_pipe[2] = {-1, -1};
std::atomic<bool> resized{false};
// While a line is read, Ctrl-C is the reader's alone: the completion run
// from the editor must not halt (its halt could not cross the editor).
std::atomic<bool> reading{false};
std::atomic<bool> line_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void wake_reader() {
    int saved = errno;
    char byte = 0;
    if (wake_pipe[1] >= 0 && ::write(wake_pipe[1], &byte, 1) < 0) {
        // A full pipe already wakes the reader.
    }
    errno = saved;
}

// Set from the moment a line is read at the console's prompt until the
// input it belongs to runs or the next line of it is read: the console's
// own steps meanwhile (keeping the line, seeing whether its brackets are
// closed) are still the prompt's, and a Ctrl-C there drops the input as
// one typed at the prompt does, rather than halting those steps and
// leaving the rest of the input, typed ahead, to run line by line.
std::atomic<bool> holding_input{false};

// Ctrl-C asks the evaluator to halt, or ends the line being read. It is
// handled on the thread that reads the keys and sets the terminal's modes
// (see run_on_large_stack), so by the time that thread's next system call
// returns: before a key typed after it can be read, and before the code
// after a change of modes goes on. The flags, changed after the modes they
// go with, therefore say whose it was: the evaluation's while neither
// `reading` nor `holding_input` is set, else the prompt's.
// At a prompt Ctrl-C drops the line, and the keys typed before it belong
// to that line, read or not: they go with it, and the keys typed after it
// stay. Only the terminal knows which is which as it takes the Ctrl-C, so
// while the Ctrl-C signal is the prompt's it discards them itself (see
// `CtrlC::drops`); while the editor reads, Ctrl-C is a key in its place
// among the others. A SIGINT sent while the editor reads comes from
// elsewhere, and drops what was typed, as Ctrl-C at the prompt does.
std::atomic<bool> keys_in_order{false};

void on_interrupt(int) {
    // The flush comes before the flag: once the reader sees the flag it may
    // show the next prompt, and a flush after that could take keys typed
    // at it.
    if (reading.load() && keys_in_order.load()) ::tcflush(STDIN_FILENO, TCIFLUSH);
    line_interrupted.store(true);
    if (!reading.load() && !holding_input.load() && line_interrupted.exchange(false))
        interrupt::request_halt_by_signal();
    wake_reader();
}

void on_resize(int) {
    resized.store(true);
    wake_reader();
}

// Ctrl-Z while a line is edited, and the process continued after a stop:
// the editor hands the terminal back before it stops and takes it again
// after, as the shell that stopped it does not.
std::atomic<bool> suspend_asked{false};
std::atomic<bool> continued{false};

void on_suspend(int) {
    suspend_asked.store(true);
    wake_reader();
}

void on_continue(int) {
    continued.store(true);
    wake_reader();
}

void drain_wake_pipe() {
    char sink[64];
    while (::read(wake_pipe[0], sink, sizeof sink) > 0) {
    }
}

// What the output left unfinished on its last line (after `prin`), as the
// output module writes it: a prompt read by the editor must start where
// that text ends, or the editor draws every change one place off.
std::string unfinished_line;
bool unfinished_too_long = false;
constexpr size_t unfinished_limit = 1024;

void follow_output(const char* text, int32_t length, int32_t) {
    auto* feed = static_cast<const char*>(::memrchr(text, '\n', size_t(length)));
    if (feed) {
        unfinished_line.assign(feed + 1, text + length);
        unfinished_too_long = false;
    } else {
        unfinished_line.append(text, size_t(length));
    }
    if (unfinished_line.size() > unfinished_limit) {
        unfinished_line.clear();
        unfinished_too_long = true;
    }
}

// Once, when input comes from a terminal.
void catch_signals() {
    static bool done = false;
    if (done) return;
    done = true;
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a system call that waits during an evaluation
    // returns at once and the evaluator sees the request.
    action.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, nullptr);
    hooks::register_hooks(nullptr, follow_output);
}

// The terminal's modes as the console found them, given back as the
// process ends: the console's own changes below must not outlive it.
termios modes_found{};
bool modes_changed = false;

void give_modes_back() {
    if (modes_changed) ::tcsetattr(STDIN_FILENO, TCSANOW, &modes_found);
}

// A signal that ends the process (a kill, a closed terminal, a limit run
// out) must not leave the user's shell without echo or line mode: the
// modes go back first, then the signal ends the process as it would have,
// so whoever waits for it still sees which signal it was. One the process
// ignores (nohup) stays ignored, and one another part handles is left to it.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

void end_by_signal(int signal) {
    int saved = errno;
    give_modes_back();
    // SA_RESETHAND has put the default action back, and SA_NODEFER lets
    // the signal raised again act at once.
    ::raise(signal);
    errno = saved;
}

void give_modes_back_on_ending_signals() {
    struct sigaction ending {};
    sigemptyset(&ending.sa_mask);
    ending.sa_handler = end_by_signal;
    ending.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : ending_signals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO))
            ::sigaction(signal, &ending, nullptr);
    }
}

// The keys the console does not use must do nothing at any moment, at the
// prompt and while code runs: Ctrl-Backslash sends no quit signal (which
// would end the console, or at the prompt throw away every key typed
// before it), Ctrl-S does not freeze the output, and the signal keys the
// console does use (Ctrl-C, Ctrl-Z) keep what was typed ahead while code
// runs. While code runs the terminal echoes nothing: the keys typed then
// are shown by the line editor at the next prompt, and Ctrl-C leaves no
// "^C" in the output. The line editor sets modes of its own as it starts
// and ends a line (and a program run meanwhile may change them, `stty`):
// they are set again before each key is waited for and after each line.
//
// What Ctrl-C is as the modes are set:
//  - halts: the signal, for the evaluation; what was typed ahead stays.
//  - key: a key among the others, read in its place after the keys typed
//    before it and before those typed after (the editor's reads). The
//    editor takes the terminal so before it shows its prompt: a Ctrl-C
//    signal from before then was the evaluation's, and is handled before
//    the prompt is shown.
//  - drops: the signal, for the prompt (an input held between its lines
//    or until it runs, an answer read without the editor): the terminal
//    discards the keys typed before it as it takes it, and none after.
enum class CtrlC { halts, key, drops };

void tame_terminal(CtrlC ctrl_c = CtrlC::halts) {
    termios now{};
    if (::tcgetattr(STDIN_FILENO, &now) != 0) return;
    if (!modes_changed) {
        modes_found = now;
        modes_changed = true;
        sys::set_exit_hook(give_modes_back);
        give_modes_back_on_ending_signals();
    }
    termios tame = now;
    tame.c_iflag &= ~tcflag_t(IXON);
    if (ctrl_c == CtrlC::drops) tame.c_lflag &= ~tcflag_t(NOFLSH);
    else tame.c_lflag |= NOFLSH;
    if (tame.c_lflag & ICANON) tame.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    tame.c_cc[VQUIT] = _POSIX_VDISABLE;
    if (ctrl_c == CtrlC::key) tame.c_cc[VINTR] = _POSIX_VDISABLE;
    else if (tame.c_cc[VINTR] == _POSIX_VDISABLE) tame.c_cc[VINTR] = modes_found.c_cc[VINTR];
    if (ctrl_c != CtrlC::key) keys_in_order.store(false);
    if (std::memcmp(&tame, &now, sizeof tame) != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &tame);
    if (ctrl_c == CtrlC::key) keys_in_order.store(true);
}

// Bytes of standard input read ahead, and bytes given back to be read
// again first (from given_at on: those before it have been read).
uint8_t input_bytes[4096];
size_t input_at = 0;
size_t input_filled = 0;
std::string given_back;
size_t given_at = 0;

// Whether a key can be read without waiting.
bool keys_waiting() {
    if (given_at < given_back.size() || input_at < input_filled) return true;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0 && (in.revents & POLLIN);
}

void give_back(uint8_t b) {
    if (given_at > 0) given_back[--given_at] = char(b);
    else given_back.insert(given_back.begin(), char(b));
}

// The keys read ahead go with a Ctrl-C that came after them.
void drop_keys_read_ahead() {
    given_back.clear();
    given_at = 0;
    input_at = input_filled;
}

// A Ctrl-C typed while the editor read an input's lines, or as its last
// line ended, waits behind the keys typed before it, the rest of the input
// among them: it is the prompt's, and drops the input before it runs. The
// keys waiting are read into the console's own (the terminal holds a few
// kilobytes at most; one written to without end is read up to a bound)
// and everything up to the last Ctrl-C among them is dropped; the keys
// after it stay, to be read in order.
bool drop_through_ctrl_c_typed_ahead() {
    std::string waiting = given_back.substr(given_at);
    waiting.append(reinterpret_cast<const char*>(input_bytes + input_at), input_filled - input_at);
    input_at = input_filled;
    constexpr size_t bound = size_t(1) << 16;
    while (waiting.size() < bound) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0 || !(in.revents & POLLIN)) break;
        ssize_t n = ::read(STDIN_FILENO, input_bytes, sizeof input_bytes);
        if (n <= 0) break;
        waiting.append(reinterpret_cast<const char*>(input_bytes), size_t(n));
    }
    size_t ctrl_c = waiting.rfind('\x03');
    given_back = ctrl_c == std::string::npos ? std::move(waiting) : waiting.substr(ctrl_c + 1);
    given_at = 0;
    return ctrl_c != std::string::npos;
}

enum class Got { byte, interrupt, end, nothing };

// Set while the editor holds the terminal: what it shows must follow a
// resize, a suspend and a continue.
void (*resize_handler)() = nullptr;
void (*suspend_handler)() = nullptr;
void (*continue_handler)() = nullptr;
// The width the editor last laid its line out at. The resize signal may be
// handled on another thread after keys typed at the new width can be read:
// the width is compared before each read as well.
int32_t editing_columns = 0;
int32_t terminal_columns();

// The next byte of standard input; waits at most wait_ms (-1: for ever).
Got next_byte(uint8_t* byte, int wait_ms) {
    if (line_interrupted.exchange(false)) {
        drop_keys_read_ahead();
        return Got::interrupt;
    }
    if (given_at < given_back.size()) {
        *byte = uint8_t(given_back[given_at++]);
        if (given_at == given_back.size()) {
            given_back.clear();
            given_at = 0;
        }
        return Got::byte;
    }
    if (input_at < input_filled) {
        *byte = input_bytes[input_at++];
        return Got::byte;
    }
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, wait_ms);
        if (ready < 0 && errno != EINTR) return Got::end;
        if (ready > 0 && (fds[1].revents & POLLIN)) drain_wake_pipe();
        if (line_interrupted.exchange(false)) return Got::interrupt;
        if (resize_handler && (resized.exchange(false) || (ready > 0 && terminal_columns() != editing_columns)))
            resize_handler();
        if (suspend_handler && suspend_asked.exchange(false)) suspend_handler();
        if (continue_handler && continued.exchange(false)) continue_handler();
        if (ready > 0 && fds[0].revents) {
            ssize_t n = ::read(STDIN_FILENO, input_bytes, sizeof input_bytes);
            if (n > 0) {
                input_filled = size_t(n);
                input_at = 1;
                *byte = input_bytes[0];
                return Got::byte;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) return Got::end;
        }
        if (ready == 0) return Got::nothing;
    }
}

// A read starts: a Ctrl-C that came during the evaluation before it has
// been dealt with there, and must neither drop the line about to be typed
// nor halt the next evaluation.
class Reading {
public:
    // ctrl_c: what Ctrl-C is while the line is read.
    Reading(bool console_prompt, CtrlC ctrl_c) : console_prompt_(console_prompt) {
        // Ctrl-Backslash (the quit signal) is no key of the console's: at its
        // prompt it must not end it.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGQUIT, &ignore, &quit_before_);
        // The terminal is the read's before `reading` is set and before
        // anything of the prompt shows: a Ctrl-C signal from before is
        // handled as this returns, as one that came before the prompt.
        tame_terminal(ctrl_c);
        reading.store(true);
        // A Ctrl-C since the last line of the prompt's input was read drops
        // that input: this read ends at once, as if it came first here.
        bool held = holding_input.exchange(false);
        if (wake_pipe[0] >= 0) drain_wake_pipe();
        interrupt::drop_halt();
        if (!held) line_interrupted.store(false);
    }
    // A Ctrl-C that came after the editor's last key was read belongs to
    // the evaluation that follows, or at the console's prompt to the input
    // until it runs: the flag is read after `reading` is cleared, so a
    // signal between the two is seen by one or the other.
    // The input held takes Ctrl-C as the prompt's, the evaluation after any
    // other read as its own; the flag is set before the terminal gives the
    // signal for it.
    ~Reading() {
        bool holds = console_prompt_ && line_read;
        if (holds) holding_input.store(true);
        tame_terminal(holds ? CtrlC::drops : CtrlC::halts);
        reading.store(false);
        if (!holding_input.load() && line_interrupted.exchange(false)) interrupt::request_halt_by_signal();
        ::sigaction(SIGQUIT, &quit_before_, nullptr);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Set when the read gave a line.
    bool line_read = false;

private:
    bool console_prompt_;
    struct sigaction quit_before_ {};
};

// The input held at the prompt runs: a Ctrl-C that came since its last
// line was read halts it before anything of it runs, and takes with it
// what was typed before it, as at the prompt. From here on Ctrl-C is the
// evaluation's signal, so a Ctrl-C key waiting was typed before.
void input_runs() {
    if (!holding_input.load()) return;
    if (input_is_terminal()) tame_terminal(CtrlC::halts);
    holding_input.store(false);
    if (line_interrupted.exchange(false)) {
        // The terminal has dropped what was typed before it and not yet read.
        drop_keys_read_ahead();
        interrupt::request_halt_by_signal();
    } else if (input_is_terminal() && drop_through_ctrl_c_typed_ahead()) {
        interrupt::request_halt_by_signal();
    }
}

// The rest of a UTF-8 sequence follows its lead byte at once when typed or
// pasted; a lone byte of another encoding must not wait for the next key.
constexpr int sequence_wait_ms = 200;
// An Escape key alone, rather than the start of a key's escape sequence, is
// an escape byte with nothing after it for this long.
constexpr int escape_wait_ms = 50;

// One character from the bytes after `lead`. A sequence broken off, or
// left unfinished past the wait, gives one replacement character, and the
// byte that broke it is read again.
Got decode_char(uint8_t lead, wchar_t* out) {
    using Step = utf8::Decoder::Step;
    utf8::Decoder decoder;
    Step step = decoder.feed(lead);
    while (step == Step::more) {
        uint8_t b = 0;
        Got got = next_byte(&b, sequence_wait_ms);
        if (got == Got::interrupt) return got;
        if (got != Got::byte) break;
        step = decoder.feed(b);
        if (step == Step::broken) give_back(b);
    }
    *out = wchar_t(step == Step::done ? decoder.code_point() : utf8::replacement);
    return Got::byte;
}

// ---- The line editor ----

// How a line read at the editor ended, besides Enter.
enum class Ending { enter, interrupt, escape };
Ending ending = Ending::enter;

EditLine* editor = nullptr;
HistoryW* editor_history = nullptr;
std::wstring editor_prompt;

wchar_t* prompt_text(EditLine*) { return editor_prompt.data(); }

// Keys the terminal sends as escape sequences reach the editor in one
// spelling each, the one start_editor binds (a user's ~/.editrc may bind it
// anew); the sequence of any other key is dropped whole, so that no part of
// it lands in the line as text. Ctrl or Alt with Left and Right moves by
// words, with Delete deletes one; a modifier on Up and Down, which walk the
// history, makes them nothing; Shift, and Ctrl with Home and End, change
// nothing (the terminal has no selection).
std::wstring keys_ahead;

// A spelling goes to the editor behind a key bound to nothing (Ctrl-O):
// during a search of the history (Ctrl-R) the editor ends the search at
// such a key and then runs it, where an escape would end the search
// swallowed and leave the rest of the spelling to be typed as text.
constexpr wchar_t search_end = 0x0F;

void spell(std::wstring spelling) {
    keys_ahead = spelling.empty() ? spelling : search_end + spelling;
}

std::wstring key_spelling(uint8_t introducer, const std::string& params, uint8_t final, bool alt) {
    int32_t numbers[2] = {0, 0};
    size_t count = 0;
    for (char c : params) {
        if (c == ';' && count == 0) count = 1;
        else if (c >= '0' && c <= '9') numbers[count] = std::min(numbers[count] * 10 + (c - '0'), 1000);
        else return {};  // private parameters and the like: no key
    }
    int32_t key = introducer == 'O' ? 1 : std::max(numbers[0], 1);
    int32_t modifier = std::max(count ? numbers[1] : introducer == 'O' ? numbers[0] : 1, 1);
    // The modifier is one more than its bits: 1 Shift, 2 Alt, 4 Ctrl.
    bool plain = modifier == 1 && !alt;
    bool by_word = alt || ((modifier - 1) & 6) != 0;
    switch (final) {
        case 'A': return plain ? L"\x1b[A" : L"";
        case 'B': return plain ? L"\x1b[B" : L"";
        case 'C': return by_word ? L"\x1b[1;5C" : L"\x1b[C";
        case 'D': return by_word ? L"\x1b[1;5D" : L"\x1b[D";
        case 'H': return L"\x1b[H";
        case 'F': return L"\x1b[F";
        case '~':
            if (introducer != '[') return {};
            switch (key) {
                case 1: case 7: return L"\x1b[H";
                case 4: case 8: return L"\x1b[F";
                case 3: return by_word ? L"\x1b[3;5~" : L"\x1b[3~";
                default: return {};
            }
        default: return {};
    }
}

// The rest of a sequence after ESC and its introducer ("[" or "O"), read
// by the grammar of such sequences: parameter bytes (0x30-0x3F), then
// intermediate bytes (0x20-0x2F), then one final byte (0x40-0x7E); the
// Linux console's F1-F5 are "[" and one more byte after "ESC [". Each byte
// is waited on no longer than a lone Escape is, as a key's sequence comes
// in one piece: what a person types after Alt-[ is never taken into it. A
// sequence broken off is dropped whole; a byte that cannot be in it is
// read again as a key of its own.
Got read_key_sequence(uint8_t introducer, bool alt) {
    std::string params;
    bool intermediates = false;
    for (bool first = true;; first = false) {
        uint8_t b = 0;
        Got got = next_byte(&b, escape_wait_ms);
        if (got == Got::interrupt) return got;
        if (got != Got::byte) return Got::nothing;
        if (first && introducer == '[' && b == '[') {
            got = next_byte(&b, escape_wait_ms);
            if (got == Got::interrupt) return got;
            if (got != Got::byte) return Got::nothing;
            if (b >= 0x40 && b <= 0x7E) return Got::byte;
            give_back(b);
            return Got::nothing;
        }
        if (b >= 0x30 && b <= 0x3F && !intermediates) {
            if (params.size() < 32) params += char(b);
            continue;
        }
        if (b >= 0x20 && b <= 0x2F) {
            intermediates = true;
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
            spell(intermediates ? std::wstring() : key_spelling(introducer, params, b, alt));
            return Got::byte;
        }
        give_back(b);
        return Got::nothing;
    }
}

// A control string (after ESC and "]", "P", "X", "^" or "_": an operating
// system command such as a window title, a device control string, and
// the like) runs to the string terminator, ESC and "\\", or to BEL; no key
// sends one, so it is dropped whole. An escape that starts anything else
// ends the string there, broken off, and is read again; so is what comes
// after a string left unfinished past the wait.
bool control_string_introducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

Got read_control_string() {
    for (;;) {
        uint8_t b = 0;
        Got got = next_byte(&b, escape_wait_ms);
        if (got != Got::byte) return got == Got::interrupt ? got : Got::nothing;
        if (b == 0x07) return Got::byte;
        if (b != 0x1B) continue;
        got = next_byte(&b, escape_wait_ms);
        if (got == Got::interrupt) return got;
        if (got == Got::byte && b == '\\') return Got::byte;
        if (got == Got::byte) give_back(b);
        give_back(0x1B);
        return Got::nothing;
    }
}

// The control keys of the console's table reach the editor as themselves,
// each bound by start_editor; any other control character is no key of the
// console's and does nothing. (The editor's own defaults for the rest open
// its command line, take the next key literally, or wait for a second key
// of a prefix: none of them may be reached.)
bool table_control(wchar_t c) {
    switch (c) {
        case 0x01: case 0x02: case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A: case 0x0B:
        case 0x0C: case 0x0D: case 0x0E: case 0x10: case 0x12: case 0x15: case 0x17: case 0x7F:
            return true;
        default:
            return false;
    }
}

// Alt with a character key: Alt-B and Alt-F move by words, Alt-D deletes
// the word after the caret, as Ctrl with Left, Right and Delete do; with
// any other key, nothing.
std::wstring alt_spelling(wchar_t c) {
    switch (c) {
        case L'b': case L'B': return L"\x1b[1;5D";
        case L'f': case L'F': return L"\x1b[1;5C";
        case L'd': case L'D': return L"\x1b[3;5~";
        default: return {};
    }
}

// The key an escape byte starts, into keys_ahead (empty: a key that does
// nothing). `lone` is set for the Escape key itself: an escape byte with
// nothing after it for a while, as a key's sequence comes in one piece.
// An escape that starts a key is waited on no longer than a lone one, and
// each key's bytes are taken whole, so that no prefix stays open for the
// next key: Alt with Escape (two escapes) does nothing, and a third escape
// starts a key of its own.
Got read_escape(bool* lone) {
    *lone = false;
    uint8_t next = 0;
    Got got = next_byte(&next, escape_wait_ms);
    if (got == Got::nothing) {
        *lone = true;
        return Got::byte;
    }
    if (got != Got::byte) return got;
    bool alt = false;
    if (next == 0x1B) {
        // Alt with a key that sends a sequence: one more escape before it.
        got = next_byte(&next, escape_wait_ms);
        if (got == Got::nothing) return Got::byte;
        if (got != Got::byte) return got;
        if (next != '[' && next != 'O') {
            give_back(next);
            return Got::byte;
        }
        alt = true;
    }
    if (next == '[' || next == 'O') {
        got = read_key_sequence(next, alt);
        return got == Got::nothing ? Got::byte : got;
    }
    if (!alt && control_string_introducer(next)) {
        got = read_control_string();
        return got == Got::nothing ? Got::byte : got;
    }
    wchar_t c = 0;
    got = decode_char(next, &c);
    if (got == Got::byte) spell(alt_spelling(c));
    return got;
}

void show_zero_width(bool whole = false);
// Set by a key after which the editor draws its line whole.
bool whole_line_due = false;
// Set while the editor holds the line; a hidden answer is read without it.
bool editor_shows = false;

// A run of characters pasted (or typed ahead) into the line anywhere but
// at its end goes in as one insertion, under a key of its own that no
// terminal sends: the editor lays out the rest of the line again after
// each character put there, which for a long paste would cost the square
// of its length. At the line's end the editor adds each character as it
// comes, at no such cost, except a character of no width: there it counts
// a column the screen does not show, and draws every change after that one
// place off. Such a character, typed alone or in a run, goes in by that key
// too, which lays the line out as the screen does. During a search of the
// history the characters are the search's, one at a time as typed.
std::wstring run_ahead;
const std::wstring run_spelling = L"\x1b[999~";
bool searching = false;
// A run of plain characters at the line's end, given to the editor one by one.
std::wstring plain_ahead;
size_t plain_at = 0;

// The printable characters that have come already after `first`, up to
// the first key of another kind, which is read again as it is. A Ctrl-C
// among them still ends the line, after the run is in.
void take_run(wchar_t first) {
    run_ahead.assign(1, first);
    while (keys_waiting()) {
        uint8_t b = 0;
        Got got = next_byte(&b, 0);
        if (got == Got::byte && (b < 0x20 || b == 0x7F)) {
            give_back(b);
            return;
        }
        wchar_t c = 0;
        if (got == Got::byte) got = decode_char(b, &c);
        if (got == Got::interrupt) line_interrupted.store(true);
        if (got != Got::byte) return;
        if (c >= 0x80 && c < 0xA0) continue;  // no key of the console's, as in read_key
        run_ahead += c;
    }
}

bool caret_inside_line() {
    const LineInfoW* line = el_wline(editor);
    return line->cursor != line->lastchar;
}

unsigned char insert_run(EditLine* e, int) {
    if (run_ahead.empty()) return CC_NORM;
    int inserted = el_winsertstr(e, run_ahead.c_str());
    run_ahead.clear();
    return inserted < 0 ? CC_ERROR : CC_REFRESH;
}

// What the editor reads: the keys of the console's table, one character or
// one spelling at a time. Ctrl-C and a lone Escape end the line as Enter
// would (the line feed), and `ending` says which it was.
int read_key(wchar_t* out) {
    if (plain_at < plain_ahead.size()) {
        *out = plain_ahead[plain_at++];
        return 1;
    }
    if (keys_ahead.empty()) {
        tame_terminal(CtrlC::key);
        // Keys that have come already (a paste, keys typed ahead) are taken
        // first: the line is drawn whole once they are in, not again at
        // each of them, which would cost the square of a long paste.
        if (editor_shows && !keys_waiting()) show_zero_width();
    }
    for (;;) {
        if (!keys_ahead.empty()) {
            *out = keys_ahead.front();
            keys_ahead.erase(0, 1);
            return 1;
        }
        uint8_t b = 0;
        Got got = next_byte(&b, -1);
        if (got == Got::byte && b == 0x03) got = Got::interrupt;  // Ctrl-C, read in its place
        if (got == Got::byte && b == 0x1B) {
            bool lone = false;
            got = read_escape(&lone);
            if (got == Got::byte && lone) {
                ending = Ending::escape;
                *out = L'\n';
                return 1;
            }
            if (got == Got::byte) continue;
        } else if (got == Got::byte) {
            wchar_t c = 0;
            got = decode_char(b, &c);
            if (got == Got::byte) {
                bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
                if (control && !table_control(c)) continue;
                if (!control && editor_shows && !searching) {
                    bool inside = caret_inside_line();
                    take_run(c);
                    bool no_width = false;
                    for (wchar_t in_run : run_ahead) no_width = no_width || ::wcwidth(in_run) == 0;
                    if (no_width || (inside && run_ahead.size() > 1)) {
                        keys_ahead = run_spelling;
                        continue;
                    }
                    plain_ahead.swap(run_ahead);
                    plain_at = 1;
                    run_ahead.clear();
                }
                *out = c;
                return 1;
            }
        }
        if (got == Got::interrupt) {
            ending = Ending::interrupt;
            *out = L'\n';
            return 1;
        }
        if (got == Got::end) return 0;
    }
}

// The editor's search of the history takes printable characters and its
// own editing keys; any other key ends it. While it lasts, and after keys
// that have the editor draw its line whole, the marks are written whole.
int read_char(EditLine*, wchar_t* out) {
    int got = read_key(out);
    if (got != 1) return got;
    wchar_t c = *out;
    bool search_key = c == 0x12 || c == 0x08 || c == 0x7F || c == 0x17 || c >= 0xA0 || (c >= 0x20 && c < 0x7F);
    if (c == 0x12) searching = true;
    if (searching || c == 0x0C || c == 0x09 || c == 0x04) whole_line_due = true;
    if (!search_key) searching = false;
    // The line stays on the screen as it was when it ends, keys that came
    // with the key ending it (a paste's last line) included.
    if ((c == L'\n' || c == L'\r') && editor_shows) show_zero_width();
    return got;
}

// ---- What the editor shows ----

int32_t terminal_columns() {
    winsize ws{};
    return output_is_terminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? int32_t(ws.ws_col)
                                                                                                : default_columns;
}

// The columns the text takes; -1 when a character of it has no width (a
// control character).
int32_t text_width(const wchar_t* from, const wchar_t* to) { return int32_t(::wcswidth(from, size_t(to - from))); }

// The rows from the prompt's start to the text's `at` characters in, as the
// terminal lays them out at its present width.
int32_t rows_to(const wchar_t* at) {
    const LineInfoW* info = el_wline(editor);
    int32_t width = text_width(editor_prompt.data(), editor_prompt.data() + editor_prompt.size()) +
                    text_width(info->buffer, at);
    return std::max(width, 0) / terminal_columns();
}

void write_now(const std::string& text) {
    std::fflush(stdout);  // the editor's own writes go first
    output::write_raw(text);
    output::flush();
}

// The prompt and the input drawn anew from the prompt's start, `rows` above
// the cursor, over whatever the screen held there.
void redraw_editor(int32_t rows) {
    write_now("\r" + (rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : std::string()) + "\x1b[J");
    el_wset(editor, EL_REFRESH);
    show_zero_width(true);
}

// The editor keeps one character to a cell of the screen, so a character
// of no width (a combining accent) is lost from what it draws whenever it
// redraws its line or a part of it, though the line keeps it. Between keys,
// a line that holds one is written again over what the editor drew: such
// characters take no column, so every other character, and the editor's
// cursor, stays where the editor has it. So is the line once more after an
// edit took the last of them away, which the editor, having never drawn it,
// cannot take from the screen.
//
// The editor redraws no more than what changed, and never before it: only
// the line from the row where it first differs from the line last shown is
// written again (from the row's start, to stay clear of what the editor
// rewrote there), so a key costs what it changed rather than the whole
// line. Keys after which the editor draws the line whole (clearing the
// screen, a completion's choices, a search of the history) have it written
// whole.
bool zero_width_shown = false;
std::wstring line_shown;

void show_zero_width(bool whole) {
    const LineInfoW* info = el_wline(editor);
    const wchar_t* begin = info->buffer;
    const wchar_t* last = info->lastchar;
    bool any = false;
    for (const wchar_t* p = begin; p < last && !any; p++) any = ::wcwidth(*p) == 0;
    bool was = zero_width_shown;
    zero_width_shown = any;
    whole = whole || whole_line_due;
    whole_line_due = false;
    auto length = size_t(last - begin);
    size_t same = 0;
    if (!whole) {
        size_t both = std::min(line_shown.size(), length);
        while (same < both && line_shown[same] == begin[same]) same++;
    }
    line_shown.assign(begin, last);
    if (!any && !was) return;
    // A mark is written with the letter it sits on.
    size_t from = same;
    while (from > 0 && from < length && ::wcwidth(begin[from]) == 0) from--;
    // Nothing changed, or the line only lost its end, which the editor
    // took from the screen itself.
    if (!whole && from == length) return;
    int32_t columns = terminal_columns();
    int32_t prompt = text_width(editor_prompt.data(), editor_prompt.data() + editor_prompt.size());
    int32_t to_cursor = text_width(begin, info->cursor);
    int32_t to_end = text_width(begin, last);
    int32_t to_from = text_width(begin, begin + from);
    if (prompt < 0 || to_cursor < 0 || to_end < 0 || to_from < 0) return;
    int32_t cursor = prompt + to_cursor;
    int32_t end = prompt + to_end;
    int32_t at = prompt + to_from;
    // Back to the start of the row the change begins on.
    int32_t row_start = at / columns * columns;
    while (from > 0) {
        size_t before = from - 1;
        while (before > 0 && ::wcwidth(begin[before]) == 0) before--;
        int32_t width = text_width(begin + before, begin + from);
        if (width < 0 || at - width < row_start) break;
        from = before;
        at -= width;
    }
    // After the last column the terminal holds its cursor there until the
    // next character.
    int32_t end_row = end > 0 && end % columns == 0 ? end / columns - 1 : end / columns;
    int32_t cursor_row = cursor / columns;
    std::string text;
    if (from == 0) {
        // From the prompt's start: the line's first row holds it.
        text = "\r";
        if (cursor_row > 0) text += "\x1b[" + std::to_string(cursor_row) + "A";
        text += narrow(editor_prompt.data(), editor_prompt.data() + editor_prompt.size());
    } else {
        int32_t at_row = at / columns;
        if (cursor_row > at_row) text += "\x1b[" + std::to_string(cursor_row - at_row) + "A";
        if (at_row > cursor_row) text += "\x1b[" + std::to_string(at_row - cursor_row) + "B";
        text += "\x1b[" + std::to_string(at % columns + 1) + "G";
    }
    text += narrow(begin + from, last);
    if (end_row > cursor_row) text += "\x1b[" + std::to_string(end_row - cursor_row) + "A";
    text += "\x1b[" + std::to_string(cursor % columns + 1) + "G";
    write_now(text);
}

// A terminal that changed its width has laid the line out anew (or cut
// it): the editor, which only draws what changed, must draw it all again
// or it shows a line other than the one it holds.
void refit_editor() {
    resized.store(false);
    editing_columns = terminal_columns();
    el_resize(editor);
    redraw_editor(rows_to(el_wline(editor)->cursor));
}

// Ctrl-Z: the input stays on the screen, the cursor goes below it and the
// terminal is the shell's again; once continued, the editor takes the
// terminal back and draws the prompt and the input on the line the shell
// left it.
struct sigaction suspend_action {};

void suspend_editor() {
    const LineInfoW* info = el_wline(editor);
    int32_t below = rows_to(info->lastchar) - rows_to(info->cursor);
    write_now((below > 0 ? "\x1b[" + std::to_string(below) + "B" : std::string()) + "\r\n");
    el_wset(editor, EL_PREP_TERM, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &plain, nullptr);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &suspend_action, nullptr);
    el_wset(editor, EL_PREP_TERM, 1);
    tame_terminal(CtrlC::key);
    continued.store(false);
    el_wset(editor, EL_REFRESH);
    whole_line_due = true;
}

// Continued after a stop the editor did not see coming (SIGSTOP): the
// terminal's modes may be anything.
void resume_editor() {
    el_wset(editor, EL_PREP_TERM, 1);
    tame_terminal(CtrlC::key);
    redraw_editor(rows_to(el_wline(editor)->cursor));
}

// While the editor reads a line, it follows the terminal's size and Ctrl-Z
// (unless Ctrl-Z is ignored, as a shell without job control leaves it).
class Editing {
public:
    Editing() {
        if (resized.exchange(false)) el_resize(editor);
        continued.store(false);
        suspend_asked.store(false);
        suspend_action = {};
        sigemptyset(&suspend_action.sa_mask);
        suspend_action.sa_handler = on_suspend;
        suspend_action.sa_flags = SA_RESTART;
        ::sigaction(SIGTSTP, nullptr, &before_);
        catching_ = before_.sa_handler != SIG_IGN;
        if (catching_) ::sigaction(SIGTSTP, &suspend_action, nullptr);
        editing_columns = terminal_columns();
        resize_handler = refit_editor;
        suspend_handler = suspend_editor;
        continue_handler = resume_editor;
    }
    // A Ctrl-Z that came as the line ended stops the evaluation instead.
    ~Editing() {
        resize_handler = suspend_handler = continue_handler = nullptr;
        if (catching_) ::sigaction(SIGTSTP, &before_, nullptr);
        if (suspend_asked.exchange(false)) ::raise(SIGTSTP);
    }
    Editing(const Editing&) = delete;
    Editing& operator=(const Editing&) = delete;

private:
    struct sigaction before_ {};
    bool catching_ = false;
};

// Left and Right move by characters as the screen shows them: a letter
// and the marks of no width that follow it are one (a cursor between them
// would seem not to have moved, and a letter typed there takes the mark).
unsigned char previous_character(EditLine* e, int) {
    const LineInfoW* info = el_wline(e);
    const wchar_t* at = info->cursor;
    if (at == info->buffer) return CC_NORM;
    at--;
    while (at > info->buffer && ::wcwidth(*at) == 0) at--;
    el_cursor(e, -int(info->cursor - at));
    return CC_CURSOR;
}

unsigned char next_character(EditLine* e, int) {
    const LineInfoW* info = el_wline(e);
    const wchar_t* at = info->cursor;
    if (at == info->lastchar) return CC_NORM;
    at++;
    while (at < info->lastchar && ::wcwidth(*at) == 0) at++;
    el_cursor(e, int(at - info->cursor));
    return CC_CURSOR;
}

// Delete takes the character under the caret with the marks that follow
// it: the screen shows them as one, and a mark left behind would sit on
// the letter before.
unsigned char delete_character(EditLine* e, int) {
    const LineInfoW* info = el_wline(e);
    const wchar_t* at = info->cursor;
    if (at == info->lastchar) return CC_NORM;
    at++;
    while (at < info->lastchar && ::wcwidth(*at) == 0) at++;
    int count = int(at - info->cursor);
    el_cursor(e, count);
    el_wdeletestr(e, count);
    return CC_REFRESH;
}

// Tab: the console's own completion (_terminal-complete in the front end)
// gives the line as it becomes, with its caret, and the choices to show.
struct Completion {
    std::string line;
    int32_t caret = 0;
    std::vector<std::string> choices;
};

std::optional<Completion> complete_line(const std::string& line, int32_t caret) {
    Cell* function = context::global_value_address(symbols::make("_terminal-complete"));
    if (!function || cell::type(function) != type_function) return std::nullopt;
    Cell cells[4] = {*function, string::from_utf8(line.c_str()), {}, {}};  // the function, the line, the result, an error
    gc::Protect keep(cells, 4);
    gc::Local name(context::load_word("_terminal-complete"));
    gc::Local at({});
    cell::make_integer(&at, caret);
    bool ok = source::guarded("complete", [&] { call::Call(&cells[0], &name).arg(&cells[1]).arg(&at).run(&cells[2]); },
                              &cells[3]);
    if (!ok || cell::type(&cells[2]) != type_block) return std::nullopt;
    uint32_t node = cells[2].w2;
    int32_t from = int32_t(cells[2].w1);
    int32_t count = int32_t(nodes::buffer(node)->count()) - from;
    if (count < 2) return std::nullopt;
    const Cell* first = series::cells_head(node) + from;
    if (!string::is_string_kind(cell::type(first)) || cell::type(first + 1) != type_integer) return std::nullopt;
    Completion c;
    c.line = string::to_utf8(first);
    c.caret = int32_t((first + 1)->w2);
    for (int32_t i = 2; i < count; i++) {
        const Cell* choice = series::cells_head(node) + from + i;
        if (string::is_string_kind(cell::type(choice))) c.choices.push_back(string::to_utf8(choice));
    }
    return c;
}

unsigned char complete_key(EditLine* e, int) {
    const LineInfoW* info = el_wline(e);
    std::string line = narrow(info->buffer, info->lastchar);
    auto before = int32_t(info->cursor - info->buffer);
    auto after = int32_t(info->lastchar - info->cursor);
    std::optional<Completion> c = complete_line(line, before);
    if (!c) return CC_REFRESH_BEEP;
    if (!c->choices.empty()) {
        std::string list = "\n";
        for (size_t i = 0; i < c->choices.size(); i++) list += (i ? " " : "") + c->choices[i];
        output::write_raw(list + "\n");
        output::flush();
    }
    std::wstring now = widen(c->line);
    el_cursor(e, after);
    el_wdeletestr(e, before + after);
    el_winsertstr(e, now.c_str());
    el_cursor(e, c->caret - int32_t(now.size()));
    return c->choices.empty() ? CC_REFRESH : CC_REDISPLAY;
}

// Input is UTF-8 whatever the locale: the editor measures and shows
// characters by LC_CTYPE, so that must be a UTF-8 one.
void use_utf8_ctype() {
    const char* set = std::setlocale(LC_CTYPE, "");
    auto is_utf8 = [] {
        const char* codeset = nl_langinfo(CODESET);
        return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    };
    if (set && is_utf8()) return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (std::setlocale(LC_CTYPE, name) && is_utf8()) return;
}

void start_editor() {
    use_utf8_ctype();
    editor = el_init("vum", stdin, stdout, stderr);
    editor_history = history_winit();
    el_wset(editor, EL_EDITOR, L"emacs");
    // The reader below handles Ctrl-C and resizing itself.
    el_wset(editor, EL_SIGNAL, 0);
    el_wset(editor, EL_GETCFN, read_char);
    el_wset(editor, EL_PROMPT, prompt_text);
    el_wset(editor, EL_HIST, history_w, editor_history);
    el_wset(editor, EL_ADDFN, L"vum-complete", L"Complete the word before the caret", complete_key);
    el_wset(editor, EL_BIND, L"^I", L"vum-complete", nullptr);
    el_wset(editor, EL_ADDFN, L"vum-prev-char", L"Move to the character before", previous_character);
    el_wset(editor, EL_ADDFN, L"vum-next-char", L"Move to the character after", next_character);
    el_wset(editor, EL_ADDFN, L"vum-delete-char", L"Delete the character under the caret", delete_character);
    el_wset(editor, EL_ADDFN, L"vum-insert-run", L"Insert the characters that came at once", insert_run);
    // What read_char gives for Ctrl-C and Escape must end the line; the
    // other control keys of the console's table are bound here whatever
    // the editor's defaults (read_char passes no other).
    struct {
        const wchar_t* key;
        const wchar_t* function;
    } const controls[] = {
        {L"^J", L"ed-newline"},          {L"^M", L"ed-newline"},          {L"^A", L"ed-move-to-beg"},
        {L"^E", L"ed-move-to-end"},      {L"^B", L"vum-prev-char"},       {L"^F", L"vum-next-char"},
        {L"^P", L"ed-prev-history"},     {L"^N", L"ed-next-history"},     {L"^H", L"em-delete-prev-char"},
        {L"^?", L"em-delete-prev-char"}, {L"^D", L"em-delete-or-list"},   {L"^K", L"ed-kill-line"},
        {L"^U", L"em-kill-line"},        {L"^W", L"ed-delete-prev-word"}, {L"^L", L"ed-clear-screen"},
        {L"^R", L"em-inc-search-prev"},   {L"^O", L"ed-ignore"},
    };
    for (const auto& key : controls) el_wset(editor, EL_BIND, key.key, key.function, nullptr);
    // The spellings read_char gives the cursor and editing keys in.
    struct {
        const wchar_t* keys;
        const wchar_t* function;
    } const keys[] = {
        {L"\\e[A", L"ed-prev-history"},     {L"\\e[B", L"ed-next-history"},
        {L"\\e[C", L"vum-next-char"},       {L"\\e[D", L"vum-prev-char"},
        {L"\\e[H", L"ed-move-to-beg"},      {L"\\e[F", L"ed-move-to-end"},
        {L"\\e[3~", L"vum-delete-char"}, {L"\\e[1;5C", L"em-next-word"},
        {L"\\e[1;5D", L"ed-prev-word"},      {L"\\e[3;5~", L"em-delete-next-word"},
        {L"\\e[999~", L"vum-insert-run"},
    };
    for (const auto& key : keys) el_wset(editor, EL_BIND, key.keys, key.function, nullptr);
    // The user's own bindings last: they may change any of these.
    el_source(editor, nullptr);
}

enum class Outcome { line, end, interrupt };

// The line editor takes what it needs from malloc and does not survive
// being refused: where the address space left is short (a limit on it,
// nearly all of it taken), the line is read without the editor this time.
constexpr size_t editor_room = size_t(1) << 20;
bool editor_has_room() {
    void* probe = platform::reserve_address_space(editor_room);
    if (!probe) return false;
    platform::virtual_free(probe, editor_room);
    return true;
}

// At a terminal the line is edited; Up and Down browse `history` (newest
// first). A line ended by Escape comes back with the escape character
// appended, as the console engine expects.
Outcome edit_line(const std::string& prompt, const std::vector<std::string>& history, std::string* line) {
    if (!editor) start_editor();
    HistEventW event;
    history_w(editor_history, &event, H_CLEAR);
    history_w(editor_history, &event, H_SETSIZE, int(history.size()) + 1);
    for (auto entry = history.rbegin(); entry != history.rend(); ++entry)
        history_w(editor_history, &event, H_ENTER, widen(*entry).c_str());
    editor_prompt = widen(prompt);
    // The editor draws the prompt from its line's start: output left
    // unfinished there (`prin`) becomes the prompt's head, drawn again over
    // itself, or when that cannot be measured or would not fit, the prompt
    // takes a line of its own.
    output::flush();
    if (unfinished_too_long || !unfinished_line.empty()) {
        std::wstring head = widen(unfinished_line);
        int32_t head_width = unfinished_too_long ? -1 : text_width(head.data(), head.data() + head.size());
        int32_t prompt_width = text_width(editor_prompt.data(), editor_prompt.data() + editor_prompt.size());
        bool fits = head_width >= 0 && prompt_width >= 0 && head_width + prompt_width < terminal_columns() - 1;
        if (fits) editor_prompt = head + editor_prompt;
        write_now(fits ? "\r" : "\n");
    }
    unfinished_line.clear();
    unfinished_too_long = false;
    ending = Ending::enter;
    int count = 0;
    const wchar_t* text = nullptr;
    {
        Editing editing;
        editor_shows = true;
        zero_width_shown = false;
        line_shown.clear();
        whole_line_due = false;
        searching = false;
        run_ahead.clear();
        plain_ahead.clear();
        plain_at = 0;
        text = el_wgets(editor, &count);
        editor_shows = false;
        tame_terminal(CtrlC::key);
    }
    if (ending == Ending::interrupt) return Outcome::interrupt;
    if (!text || count <= 0) {
        output::write_raw("\n");  // a fresh line after the prompt
        return Outcome::end;
    }
    const wchar_t* end = text + count;
    if (end > text && end[-1] == L'\n') end--;
    *line = narrow(text, end);
    if (ending == Ending::escape) *line += '\x1B';
    return Outcome::line;
}

// A hidden answer, read key by key with nothing shown. Only the keys that
// edit it act on it (Left, Right, Home, End, Backspace, Delete, Ctrl-U,
// Ctrl-W, and Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F, Ctrl-H); every other key,
// the history's among them, does nothing, and no part of a key's sequence
// enters the answer. Ctrl-C and Escape drop it; Ctrl-D on an empty answer
// is the end of input.
Outcome hidden_line(const std::string& prompt, std::string* line) {
    output::write_raw(prompt);
    output::flush();
    termios saved{};
    bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios keys = saved;
        keys.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
        keys.c_lflag |= ISIG;
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    std::wstring answer;
    size_t caret = 0;
    auto word_start = [&] {
        size_t at = caret;
        while (at > 0 && std::iswspace(wint_t(answer[at - 1]))) at--;
        while (at > 0 && !std::iswspace(wint_t(answer[at - 1]))) at--;
        return at;
    };
    // A letter and the marks of no width after it are one character here
    // too, as on the screen of a prompt that shows them.
    auto character_before = [&] {
        size_t at = caret;
        if (at == 0) return at;
        at--;
        while (at > 0 && ::wcwidth(answer[at]) == 0) at--;
        return at;
    };
    auto character_after = [&] {
        size_t at = caret;
        if (at == answer.size()) return at;
        at++;
        while (at < answer.size() && ::wcwidth(answer[at]) == 0) at++;
        return at;
    };
    ending = Ending::enter;
    bool ended = false;
    for (;;) {
        wchar_t c = 0;
        if (read_char(nullptr, &c) == 0) {
            ended = true;
            break;
        }
        if (c == L'\n' || c == L'\r') break;
        if (c == search_end) {
            std::wstring key;
            key.swap(keys_ahead);
            if (key == L"\x1b[D") caret = character_before();
            else if (key == L"\x1b[C") caret = character_after();
            else if (key == L"\x1b[H") caret = 0;
            else if (key == L"\x1b[F") caret = answer.size();
            else if (key == L"\x1b[3~") answer.erase(caret, character_after() - caret);
            continue;
        }
        switch (c) {
            case 0x01: caret = 0; break;
            case 0x05: caret = answer.size(); break;
            case 0x02: caret = character_before(); break;
            case 0x06: caret = character_after(); break;
            case 0x08: case 0x7F:
                if (caret > 0) answer.erase(--caret, 1);
                break;
            case 0x15:
                answer.clear();
                caret = 0;
                break;
            case 0x17: {
                size_t from = word_start();
                answer.erase(from, caret - from);
                caret = from;
                break;
            }
            case 0x04:
                if (answer.empty()) ended = true;
                break;
            default:
                if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) answer.insert(caret++, 1, c);
                break;
        }
        if (ended) break;
    }
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    output::write_raw("\n");
    if (ending != Ending::enter) return Outcome::interrupt;
    if (ended) return Outcome::end;
    *line = narrow(answer.data(), answer.data() + answer.size());
    return Outcome::line;
}

// A line from the terminal without the editor (its output goes elsewhere):
// the terminal's own line editing and echo apply.
Outcome terminal_line(const std::string& prompt, std::string* line) {
    output::write_raw(prompt);
    output::flush();
    termios saved{};
    bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios shown = saved;
        shown.c_lflag |= ICANON | ISIG | ECHO | ECHOE | ECHOK;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &shown);
    }
    std::string bytes;
    Got got;
    uint8_t b = 0;
    while ((got = next_byte(&b, -1)) == Got::byte && b != '\n') bytes += char(b);
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (got == Got::interrupt) {
        output::write_raw("\n");
        return Outcome::interrupt;
    }
    if (got != Got::byte && bytes.empty()) {
        output::write_raw("\n");
        return Outcome::end;
    }
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    *line = valid_utf8(bytes);
    return Outcome::line;
}

// A line from a pipe or a file, echoed after the prompt for the console's
// transcript (hidden input is not shown).
Outcome piped_line(const std::string& prompt, bool hide, std::string* line) {
    output::write_raw(prompt);
    output::flush();
    // stdio's buffer reads the stream in blocks; getline's own buffer is
    // kept from line to line.
    static char* buffer = nullptr;
    static size_t capacity = 0;
    ssize_t n = ::getline(&buffer, &capacity, stdin);
    if (n < 0) {
        if (echo_piped) output::write_raw("\n");  // a fresh line after the prompt
        return Outcome::end;
    }
    std::string_view bytes(buffer, size_t(n));
    if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (echo_piped) output::write_raw(hide ? std::string("\n") : std::string(bytes) + "\n");
    *line = valid_utf8(bytes);
    return Outcome::line;
}

// What of a history block is an entry: its text values. A binary! (or
// anything else a session put there) is no line that was typed, and is
// neither offered by Up nor saved.
bool history_entry(const Cell* c) { return is_any_string_type(cell::type(c)); }

console_history::Entries entries_of(const Cell* block);

// prompt [string!] hide [logic!] history [block! none!] console-prompt
// [logic!] (the console's own prompt, whose input Ctrl-C drops): the line;
// none at the end of input; false when Ctrl-C dropped it.
MachineValue read_line_routine(const MachineValue* args, int32_t) {
    // A console that asks has started.
    runtime::start_session();
    std::string prompt = string::is_string_kind(cell::type(args[0].cell)) ? string::to_utf8(args[0].cell) : "";
    bool hide = args[1].integer != 0;
    bool console_prompt = args[3].integer != 0;
    std::vector<std::string> history;
    if (const Cell* block = args[2].cell; cell::type(block) == type_block) history = entries_of(block);
    std::string line;
    Outcome outcome;
    if (input_is_terminal()) {
        catch_signals();
        bool edited = !hide && output_is_terminal() && editor_has_room();
        Reading now(console_prompt && !hide, edited ? CtrlC::key : CtrlC::drops);
        outcome = hide ? hidden_line(prompt, &line) : edited ? edit_line(prompt, history, &line) : terminal_line(prompt, &line);
        now.line_read = outcome == Outcome::line;
    } else {
        outcome = piped_line(prompt, hide, &line);
    }
    // The line read ends where the next output starts.
    if (input_is_terminal()) {
        unfinished_line.clear();
        unfinished_too_long = false;
    }
    switch (outcome) {
        // By its length: a NUL read is a character of the line like another.
        case Outcome::line:
            *stack::result() = {type_string, 0,
                                unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(line.data()),
                                                       int32_t(line.size())),
                                0};
            break;
        case Outcome::end: cell::make_none(stack::result()); break;
        case Outcome::interrupt: cell::make_logic(stack::result(), false); break;
    }
    return MachineValue{.integer = 0};
}

// The terminal's columns and rows when standard output is one, else 80x25.
MachineValue size_routine(const MachineValue*, int32_t) {
    winsize ws{};
    bool known = output_is_terminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0;
    pair_type::make_at(stack::result(), known ? int32_t(ws.ws_col) : default_columns,
                  known && ws.ws_row > 0 ? int32_t(ws.ws_row) : default_rows);
    return MachineValue{.integer = 0};
}

MachineValue input_runs_routine(const MachineValue*, int32_t) {
    input_runs();
    return MachineValue{.integer = 0};
}

MachineValue input_is_terminal_routine(const MachineValue*, int32_t) {
    return MachineValue{.integer = input_is_terminal() ? 1 : 0};
}

MachineValue editor_routine(const MachineValue*, int32_t) {
    return MachineValue{.integer = input_is_terminal() && output_is_terminal() ? 1 : 0};
}

// The history file: $XDG_CONFIG_HOME/vum/history, or ~/.config/vum/history;
// empty when neither folder can be named.
std::string history_path() {
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home) folder = std::string(home) + "/.config";
    else return {};
    ::mkdir(folder.c_str(), 0700);
    folder += "/vum";
    ::mkdir(folder.c_str(), 0700);
    return folder + "/history";
}

// The history as this console last read or wrote the file, and its own
// history as it was then: what another console saved since, and what this
// one added since, are told apart against these when it saves.
console_history::Entries file_base;
console_history::Entries ours_base;
bool save_failure_told = false;

// The strings of a history block from its position.
console_history::Entries entries_of(const Cell* block) {
    console_history::Entries entries;
    uint32_t node = block->w2;
    for (int32_t i = int32_t(block->w1); i < int32_t(nodes::buffer(node)->count()); i++) {
        const Cell* entry = series::cells_head(node) + i;
        if (history_entry(entry)) entries.push_back(string::to_utf8(entry));
    }
    return entries;
}

// The history file's entries as a block of strings, newest first, or none
// when there is no file to read.
MachineValue history_entries_routine(const MachineValue*, int32_t) {
    std::string path = history_path();
    // Only what a save of this file made and a kill left: never a file
    // of the user's, however it is named.
    if (!path.empty()) platform::remove_abandoned_copies(path.c_str());
    std::string text;
    file_base.clear();
    if (path.empty() || !console::read_file(path.c_str(), &text)) {
        ours_base.clear();
        cell::make_none(stack::result());
        return MachineValue{.integer = 0};
    }
    file_base = console_history::parse(valid_utf8(text));
    ours_base = file_base;
    gc::Local block(Cell{type_none, 0, 0, 0});
    block_actions::make_at(&block, int32_t(file_base.size()));
    gc::Local entry(Cell{type_none, 0, 0, 0});
    for (const std::string& e : file_base) {
        entry = string::from_utf8(e.c_str());
        block_actions::append_copy(&block, &entry);
    }
    *stack::result() = block;
    return MachineValue{.integer = 0};
}

// history [block!]: the history file becomes its strings, newest first,
// with what other consoles saved since this one last read or wrote it
// merged in, readable by its owner alone (typed lines may hold what others
// should not read). Reading, merging and replacing run under the folder's
// lock: two consoles' saves that overlap would otherwise each merge what
// the file held before the other's, and one side's lines would be lost.
// The file is replaced whole or not at all; the first
// failure is told on standard error, once. Written here rather than by the
// front end: it runs between Enter and the evaluation, where a Ctrl-C must
// find the evaluation.
MachineValue save_history_routine(const MachineValue* args, int32_t) {
    console_history::Entries ours = entries_of(args[0].cell);
    std::string path = history_path();
    if (path.empty()) return MachineValue{.integer = 0};
    platform::FolderLock lock(path.substr(0, path.rfind('/')));
    std::string text;
    console_history::Entries theirs;
    if (console::read_file(path.c_str(), &text)) theirs = console_history::parse(valid_utf8(text));
    console_history::Entries merged = console_history::merge(ours, ours_base, theirs, file_base);
    text.clear();
    for (const std::string& entry : merged) text += console_history::entry_text(entry);
    if (int error = platform::replace_file(path.c_str(), text, 0600)) {
        if (!save_failure_told) {
            save_failure_told = true;
            std::string message = "The console's history was not saved to " + path + ": " + std::strerror(error) + "\n";
            ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
            (void)ignored;
        }
        return MachineValue{.integer = 0};
    }
    file_base = std::move(merged);
    ours_base = std::move(ours);
    return MachineValue{.integer = 0};
}
// ours [block!] base [block!] theirs [block! none!]: what the console
// window saves as its history when it went from `base` to `ours` and the
// settings file's from `base` to `theirs` (none: nobody else saved).
MachineValue merge_history_routine(const MachineValue* args, int32_t) {
    console_history::Entries ours = entries_of(args[0].cell);
    console_history::Entries base = entries_of(args[1].cell);
    console_history::Entries theirs = cell::type(args[2].cell) == type_block ? entries_of(args[2].cell) : base;
    console_history::Entries merged = console_history::merge(ours, base, theirs, base);
    gc::Local block(Cell{type_none, 0, 0, 0});
    block_actions::make_at(&block, int32_t(merged.size()));
    gc::Local entry(Cell{type_none, 0, 0, 0});
    for (const std::string& e : merged) {
        entry = string::from_utf8(e.c_str());
        block_actions::append_copy(&block, &entry);
    }
    *stack::result() = block;
    return MachineValue{.integer = 0};
}

// path [file!] data [binary!]: the file replaced by the bytes in one step
// (platform::replace_file); none when done, else the system's reason.
MachineValue replace_file_routine(const MachineValue* args, int32_t) {
    std::string path = file_url::to_os_path(args[0].cell);
    std::string bytes = binary::to_bytes(args[1].cell);
    if (int error = platform::replace_file(path.c_str(), bytes, 0600)) *stack::result() = string::from_utf8(std::strerror(error));
    else cell::make_none(stack::result());
    return MachineValue{.integer = 0};
}
// folder [file! none!]: the GUI console's settings folder locked while it
// reads, merges and replaces its settings file (as the terminal's history
// save does); none lets the lock go. One lock at a time.
std::unique_ptr<platform::FolderLock> settings_lock;
MachineValue lock_folder_routine(const MachineValue* args, int32_t) {
    settings_lock.reset();
    if (cell::type(args[0].cell) == type_file)
        settings_lock = std::make_unique<platform::FolderLock>(file_url::to_os_path(args[0].cell));
    cell::make_none(stack::result());
    return MachineValue{.integer = 0};
}
// text [string!]: written on standard error as it is. The console's own
// complaints go there when its window may be gone; the descriptor is used
// directly, as a path to it need not open again for whoever runs it.
MachineValue tell_routine(const MachineValue* args, int32_t) {
    std::string text = string::to_utf8(args[0].cell);
    // After what was printed before it, where both reach one terminal.
    output::flush();
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    return MachineValue{.integer = 0};
}
}  // namespace

void catch_interrupts() { catch_signals(); }

void echo_piped_lines(bool on) { echo_piped = on; }

void register_terminal_routines() {
    routines::register_routine("terminal-read-line", read_line_routine);
    routines::register_routine("terminal-size", size_routine);
    routines::register_routine("terminal-input?", input_is_terminal_routine);
    routines::register_routine("terminal-input-runs", input_runs_routine);
    routines::register_routine("terminal-editor?", editor_routine);
    routines::register_routine("terminal-history-entries", history_entries_routine);
    routines::register_routine("console-merge-history", merge_history_routine);
    routines::register_routine("console-replace-file", replace_file_routine);
    routines::register_routine("console-tell", tell_routine);
    routines::register_routine("console-lock-folder", lock_folder_routine);
    routines::register_routine("terminal-save-history", save_history_routine);
}

}  // namespace vum::terminal
