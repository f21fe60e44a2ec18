#include "gui-console/terminal-console.h"

#include "gui-console/ending-signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/console-output.h"
#include "base/error-box.h"
#include "base/runtime-init.h"
#include "base/system-throw.h"
#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/file-url.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/call.h"
#include "engine/interpreter.h"
#include "environment/source-runner.h"
#include "gui-console/gui-window.h"
#include "gui-console/terminal-io.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/raise-error.h"
#include "memory/series.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/file-system.h"
#include "view/module-routines.h"

namespace vum::console {

namespace {

void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    output::write_raw(line);
}

// A script's report of what stopped it goes to standard error, after what
// the script printed before.
void tell_line(std::string_view text) {
    output::flush();
    std::string line(text);
    line += '\n';
    for (size_t at = 0; at < line.size();) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
}

// The category and id of an error as "category/id", read without molding.
std::string error_name(const Cell* error) {
    if (cell::type(error) != type_error) return "?";
    std::string name;
    for (error::Field f : {error::field_type, error::field_id}) {
        const Cell* word = error::field(error, f);
        if (!name.empty()) name += '/';
        name += is_all_word_type(cell::type(word)) ? symbols::text(int32_t(word->w2)) : "?";
    }
    return name;
}

// The report of an error. Forming it molds values the error carries, and
// that may raise in turn (a word whose text does not decode, say); the
// console must outlive any such error, so it then reports both plainly.
std::string report_of(const Cell* error) {
    Cell cells[2] = {*error, {}};  // the error, then one raised while reporting it
    gc::Protect keep(cells, 2);
    std::string text;
    bool ok = source::guarded("form", [&] {
        text = cell::type(&cells[0]) == type_error ? error::form_report(&cells[0]) : actions::mold_text(&cells[0]);
    }, &cells[1]);
    if (ok) return text;
    return "*** Error: " + error_name(&cells[0]) + " (its report raised " + error_name(&cells[1]) + ")";
}


std::string file_text_error(const char* path) {
    Cell cells[2] = {file_url::from_local_path(path, int32_t(std::strlen(path))), {}};  // the file, the error
    cell::set_type(&cells[0], type_file);
    gc::Protect keep(cells, 2);
    source::guarded("read", [&] { errors::raise(err::access::cannot_open, &cells[0]); }, &cells[1]);
    return report_of(&cells[1]);
}
// str [string!]: the terminal's title, set through its escape. Control
// characters are left out: one would end the escape early and hand the
// rest of the title to the terminal as its own commands.
routines::MachineValue init_routine(const routines::MachineValue* args, int32_t) {
    std::string text = string::is_string_kind(cell::type(args[0].cell)) ? string::to_utf8(args[0].cell) : "";
    cell::make_unset(stack::result());
    if (::isatty(STDOUT_FILENO) != 1) return {.integer = 0};
    std::string title = "\x1B]0;";
    for (size_t i = 0; i < text.size(); i++) {
        auto byte = uint8_t(text[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080 to U+009F, the C1 controls, among them another escape's start.
        if (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) < 0xA0) {
            i++;
            continue;
        }
        title += char(byte);
    }
    title += '\a';
    output::write_raw(title);
    return {.integer = 0};
}
}  // namespace

void register_console_routines() {
    terminal::register_terminal_routines();
    view::register_module_routines();
    routines::register_routine("console-init", init_routine);
    gui_window::register_routines();
    ending_signals::register_routines();
}

namespace {
// Calls the console engine's function of that global word with no
// arguments; its error comes back in *result (false), not thrown.
bool call_engine(const char* name, Cell* result) {
    gc::Local word(context::load_word(name));
    gc::Local function(*word::value_address(&word));
    return call::Call(&function, &word).run_protected(result);
}
}  // namespace

// The engine's own words do the rest; quit ends the process. A halt taken
// in the loop's own steps between two inputs (a Ctrl-C just after an
// Enter) finds no catch and leaves the loop as an error: it halted nothing
// of the user's, and the console reads on. Only this loop, which polls
// nowhere, is sure to see every such halt.
int run() {
    gc::Local error(Cell{});
    if (call_engine("_run-terminal-console", &error)) return 0;
    gc::Local resume_word(context::load_word("_resume-terminal-console"));
    for (;;) {
        gc::Local resume(*word::value_address(&resume_word));
        if (cell::type(&resume) != type_function) break;
        gc::Local result(Cell{});
        // It hands back an error that is no such halt.
        if (call::Call(&resume, &resume_word).arg(&error).run_protected(&result)) {
            if (cell::type(&result) != type_error) return 0;
            error = result;
            break;
        }
        error = result;
    }
    // The console itself failed (no memory left for its own work, say):
    // no session's output, so standard error.
    tell_line(report_of(&error));
    return 1;
}

void start() {
    gc::Local result(Cell{});
    call_engine("_start-terminal-console", &result);
}

namespace {
// A script's text as do reads one: CR LF and a lone CR become LF, so a
// braced string spanning lines holds the same text however it is run.
void unify_line_ends(std::string* text) {
    std::string out;
    out.reserve(text->size());
    for (size_t i = 0; i < text->size(); i++) {
        char c = (*text)[i];
        if (c != '\r') {
            out += c;
            continue;
        }
        out += '\n';
        if (i + 1 < text->size() && (*text)[i + 1] == '\n') i++;
    }
    text->swap(out);
}
}  // namespace

// The whole of a file, read to its end: a pipe or a device too, so that
// `vum /dev/stdin` and `vum <(...)` run what they give; false when it
// cannot be read.
bool read_file(const char* path, std::string* text) {
    return platform::read_file(path, 0, -1, cell::max_series_bytes, text) == platform::ReadStatus::ok;
}

bool read_script(const char* path, std::string* text) {
    if (read_file(path, text)) {
        if (text->find('\r') != std::string::npos) unify_line_ends(text);
        return true;
    }
    tell_line(file_text_error(path));
    return false;
}

void report(const Cell* error) { write_line(report_of(error)); }
void report_on_stderr(const Cell* error) { tell_line(report_of(error)); }

int run_script_text(const std::string& text) {
    runtime::start_session();
    int64_t header = source::find_header(text);
    if (header < 0) {
        tell_line("*** Error: Vum header not found!");
        return 1;
    }
    Cell cells[2] = {};  // the code, then its result
    gc::Protect keep(cells, 2);
    if (!source::load(std::string_view(text).substr(size_t(header)), &cells[0])) {
        tell_line(report_of(&cells[0]));
        return 1;
    }
    gc::Local whole(cells[0]);
    switch (source::skip_header(&cells[0])) {
        case source::Header::found:
            break;
        case source::Header::system:
            tell_line("*** Error: contains Vum/System code which requires compilation!");
            return 1;
        case source::Header::missing:
            tell_line("*** Error: not a Vum program!");
            return 1;
    }
    // Like a script run by do, it is preprocessed from its header word on,
    // in place, so the code after the header sees what the expansion made;
    // both run as the console runs typed code.
    gc::Local engine(context::load_word("terminal-console-ctx"));
    engine = *word::value_address(&engine);
    gc::Local name(context::load_word("run-script"));
    gc::Local function(*object_type::select_word(&engine, &name));
    std::string title = source::title_of(&whole);
    if (!title.empty()) sys::set_app_title(title.c_str());
    if (!call::Call(&function, &name).arg(&whole).arg(&cells[0]).run_protected(&cells[1])) {
        tell_line(report_of(&cells[1]));
        return 1;
    }
    // An error the script left uncaught comes back as its report, already
    // printed; a GUI user sees it in a box as well.
    if (cell::type(&cells[1]) == type_string) {
        sys::show_error_box(sys::app_title(), string::to_utf8(&cells[1]).c_str());
        return 1;
    }
    return cell::type(&cells[1]) == type_integer ? cell::get_integer(&cells[1]) : 1;
}

}  // namespace vum::console
