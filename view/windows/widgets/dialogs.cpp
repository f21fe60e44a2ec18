// The standard dialogs: a file, a folder and a font requester, each a
// modal top-level built from the window system's controls and run by a
// loop of its own (the GUI loop's counters stay as they are). With the
// headless driver a dialog is built as it would be shown, what it shows
// is kept for tests to read, and its answer comes from a queue the tests
// fill: with nothing queued it cancels at once, so nothing ever blocks.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "platform/window-system/controls/controls.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/input-routing.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/backend-state.h"
#include "view/windows/event.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/font-map.h"
#include "view/windows/view-module.h"

namespace vum::view {

// The records the dialogs' state holds are named outside the file's
// unnamed namespace, so the file can share a unit with others.

// ---- Answers queued by tests, and what the last dialog showed ----

struct DialogAnswer {
    std::string kind;                // files, dir, font or cancel
    std::vector<std::string> parts;  // files: the folder then names; dir: the path; font: name, size, styles
};

struct DialogShown {
    std::string kind{}, title{}, folder{}, selected{};
    std::vector<std::string> entries{}, filters{};
    int32_t size = 0;
};

namespace {

using routines::MachineValue;
namespace ctl = win::controls;

// ---- Paths ----

bool is_directory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readable_directory(const std::string& path) {
    return is_directory(path) && access(path.c_str(), R_OK | X_OK) == 0;
}

std::string with_slash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The canonical form of a folder, ending in "/"; empty when it is none.
std::string canonical_folder(const std::string& path) {
    if (path.empty() || !is_directory(path)) return {};
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return {};
    return with_slash(buffer);
}

std::string joined(const std::string& folder, const std::string& name) {
    return !name.empty() && name[0] == '/' ? name : with_slash(folder) + name;
}

bool name_less(const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// A filter's patterns: "*.vum;*.vums" is two; "*.*" takes every name.
std::vector<std::string> split_patterns(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(';', from);
        if (to == std::string::npos) to = text.size();
        std::string p = text.substr(from, to - from);
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) out.push_back(p == "*.*" ? "*" : p);
        from = to + 1;
    }
    return out;
}

// The folder's entries, sub-folders first (with a "/" after), each group
// by name; files only when they match a pattern, none for a folder
// requester. Hidden names are left out. The parent comes first, as "../".
std::vector<std::string> folder_entries(const std::string& folder, bool files,
                                        const std::vector<std::string>& patterns) {
    std::vector<std::string> folders, names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            if (is_directory(folder + name)) {
                folders.push_back(name + "/");
            } else if (files) {
                bool match = patterns.empty();
                for (const std::string& p : patterns)
                    if (fnmatch(p.c_str(), name.c_str(), 0) == 0) match = true;
                if (match) names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(folders.begin(), folders.end(), name_less);
    std::sort(names.begin(), names.end(), name_less);
    std::vector<std::string> out;
    if (folder != "/") out.push_back("../");
    out.insert(out.end(), folders.begin(), folders.end());
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

// Names typed into a name field: several in double quotes, or one.
std::vector<std::string> typed_names(const std::string& text, bool multi) {
    std::vector<std::string> out;
    if (multi && text.find('"') != std::string::npos) {
        size_t i = 0;
        while ((i = text.find('"', i)) != std::string::npos) {
            size_t end = text.find('"', i + 1);
            if (end == std::string::npos) end = text.size();
            if (end > i + 1) out.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
            if (i >= text.size()) break;
        }
        return out;
    }
    std::string one = text;
    while (!one.empty() && one.front() == ' ') one.erase(one.begin());
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) out.push_back(one);
    return out;
}

// ---- Fonts ----

std::vector<std::string> font_families(bool mono) {
    std::vector<std::string> out;
    PangoFontMap* map = font_map();
    if (!map) return out;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    for (int i = 0; i < count; i++) {
        if (mono && !pango_font_family_is_monospace(families[i])) continue;
        if (const char* name = pango_font_family_get_name(families[i])) out.push_back(name);
    }
    g_free(families);
    std::sort(out.begin(), out.end(), name_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

constexpr const char* style_names[] = {"Regular", "Bold", "Italic", "Bold Italic"};
constexpr int32_t font_sizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

}  // namespace

// ---- The dialog ----

enum class DialogKind { file, dir, font };

struct DialogFont {
    std::string name;
    int32_t size = 0;
    bool bold = false, italic = false;
};

struct Dialog {
    DialogKind kind = DialogKind::file;
    std::string title;
    bool save = false, multi = false;
    win::WindowId top = win::no_window, folder_edit = win::no_window, list = win::no_window,
                  name_edit = win::no_window, filter = win::no_window, status = win::no_window,
                  ok = win::no_window, cancel = win::no_window, styles = win::no_window, sizes = win::no_window,
                  sample = win::no_window;
    std::string folder;
    std::vector<std::string> entries;
    std::vector<std::vector<std::string>> patterns;  // by filter
    std::vector<std::string> filter_names;
    std::vector<int32_t> size_items;
    bool done = false, accepted = false;
    std::vector<std::string> paths;  // the answer of a file or folder dialog
    DialogFont font;                 // ... of a font dialog
};

}  // namespace vum::view

// The dialogs' state: the answers tests queue, what the last dialog showed
// and the one running.
struct vum::view::gui::DialogState {
    std::deque<DialogAnswer> answers;
    DialogShown last_shown;
    bool shown_any = false;
    // What the last dialog shown headless looked like, straight BGRA.
    imaging::Pixels last_picture;
    // The folder the last request-dir/keep ended in.
    std::string kept_folder;
    Dialog* running_dialog = nullptr;
};

namespace vum::view {

namespace {

gui::DialogState& dialog_state() { return gui::part_of(gui::backend_state().dialogs); }

constexpr const char* dialog_class = "VumDialog";

void say(Dialog& d, const std::string& text) {
    if (d.status != win::no_window) win::set_text(d.status, text);
}

std::vector<std::string> current_patterns(Dialog& d) {
    if (d.filter == win::no_window || d.patterns.empty()) return {};
    int32_t i = ctl::combo_selection(d.filter);
    return i >= 0 && i < int32_t(d.patterns.size()) ? d.patterns[size_t(i)] : d.patterns.front();
}

void fill_list(Dialog& d) {
    d.entries = folder_entries(d.folder, d.kind == DialogKind::file, current_patterns(d));
    ctl::list_reset(d.list);
    for (const std::string& e : d.entries) ctl::list_insert(d.list, INT32_MAX, e);
}

// Moves into a folder that can be read; refuses any other, saying so.
bool go_to(Dialog& d, const std::string& path) {
    std::string folder = canonical_folder(path);
    if (folder.empty() || !readable_directory(folder)) {
        say(d, "Cannot read: " + path);
        return false;
    }
    d.folder = folder;
    win::set_text(d.folder_edit, folder);
    fill_list(d);
    say(d, "");
    return true;
}

void finish(Dialog& d, bool accepted) {
    d.accepted = accepted;
    d.done = true;
}

void update_sample(Dialog& d) {
    int32_t family = ctl::list_selection(d.list);
    if (family < 0) return;
    int32_t style = std::max(0, ctl::list_selection(d.styles));
    int32_t size_index = ctl::list_selection(d.sizes);
    int32_t size = size_index >= 0 && size_index < int32_t(d.size_items.size()) ? d.size_items[size_t(size_index)] : 11;
    ctl::Look look;
    look.family = ctl::list_item(d.list, family);
    look.pixel_size = size * 96.0 / 72.0;
    look.bold = style == 1 || style == 3;
    look.italic = style == 2 || style == 3;
    ctl::set_look(d.sample, look);
    win::set_text(d.sample, "AaBbYyZz");
}

void accept_font(Dialog& d) {
    int32_t family = ctl::list_selection(d.list);
    if (family < 0) {
        say(d, "Choose a font");
        return;
    }
    int32_t style = std::max(0, ctl::list_selection(d.styles));
    int32_t size_index = ctl::list_selection(d.sizes);
    d.font.name = ctl::list_item(d.list, family);
    d.font.size = size_index >= 0 && size_index < int32_t(d.size_items.size()) ? d.size_items[size_t(size_index)] : 11;
    d.font.bold = style == 1 || style == 3;
    d.font.italic = style == 2 || style == 3;
    finish(d, true);
}

// OK, or Return: a typed folder or a chosen sub-folder is entered; names
// that cannot be read (or, to save, whose folder cannot be written) are
// refused with a line saying so; anything else is the answer.
void accept(Dialog& d) {
    if (d.kind == DialogKind::font) return accept_font(d);
    std::string typed_folder = win::text_of(d.folder_edit);
    if (!typed_folder.empty() && canonical_folder(typed_folder) != d.folder) {
        go_to(d, typed_folder);
        return;
    }
    int32_t picked = ctl::list_selection(d.list);
    std::string picked_entry = picked >= 0 ? ctl::list_item(d.list, picked) : std::string();
    if (d.kind == DialogKind::dir) {
        std::string path = picked_entry.empty() ? d.folder : canonical_folder(d.folder + picked_entry);
        if (path.empty() || !readable_directory(path)) {
            say(d, "Cannot read: " + d.folder + picked_entry);
            return;
        }
        d.paths = {path};
        return finish(d, true);
    }
    std::vector<std::string> names = typed_names(win::text_of(d.name_edit), d.multi);
    if (names.empty()) {
        if (!picked_entry.empty() && picked_entry.back() == '/') go_to(d, d.folder + picked_entry);
        return;
    }
    if (names.size() == 1 && is_directory(joined(d.folder, names[0]))) {
        if (go_to(d, joined(d.folder, names[0]))) win::set_text(d.name_edit, "");
        return;
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        std::string path = joined(d.folder, name);
        struct stat st{};
        bool exists = stat(path.c_str(), &st) == 0;
        bool good;
        if (d.save) {
            size_t slash = path.rfind('/');
            std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            good = readable_directory(parent) && access(parent.c_str(), W_OK) == 0 &&
                   (!exists || (S_ISREG(st.st_mode) && access(path.c_str(), R_OK | W_OK) == 0));
        } else {
            good = exists && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
        }
        if (!good) {
            say(d, "Cannot read: " + path);
            return;
        }
        paths.push_back(path);
    }
    d.paths = paths;
    finish(d, true);
}

void picked(Dialog& d, win::WindowId control) {
    if (d.kind == DialogKind::font) return update_sample(d);
    if (control == d.filter) return fill_list(d);
    if (control != d.list || d.name_edit == win::no_window) return;
    int32_t i = ctl::list_selection(d.list);
    if (i < 0) return;
    std::string entry = ctl::list_item(d.list, i);
    if (!entry.empty() && entry.back() != '/') win::set_text(d.name_edit, entry);
}

int64_t dialog_procedure(win::WindowId window, const win::Message& m) {
    Dialog* d = dialog_state().running_dialog;
    if (d && window == d->top) {
        if (m.kind == win::msg::close) {
            finish(*d, false);
            return 0;
        }
        if (m.kind == win::msg::command) {
            win::WindowId control = win::WindowId(m.b);
            if (control == d->ok && m.a == ctl::notify::clicked) accept(*d);
            else if (control == d->cancel && m.a == ctl::notify::clicked) finish(*d, false);
            else if (m.a == ctl::notify::selection_changed) picked(*d, control);
            return 0;
        }
    }
    return win::default_procedure(window, m);
}

win::WindowId child(Dialog& d, const char* cls, const std::string& text, win::Rect r, uint32_t control_style = 0) {
    return win::create_window(win::CreateParams{.class_name = cls, .text = text, .style = win::style::child,
                                                .rect = r, .parent = d.top, .visible = true,
                                                .control_style = control_style});
}

// The controls in the order Tab walks them.
std::vector<win::WindowId> tab_order(const Dialog& d) {
    std::vector<win::WindowId> out;
    for (win::WindowId w : {d.folder_edit, d.list, d.styles, d.sizes, d.name_edit, d.filter, d.ok, d.cancel})
        if (w != win::no_window) out.push_back(w);
    return out;
}

bool build(Dialog& d, const std::string& start_folder, const std::string& name,
           const std::vector<std::string>& filters, const std::string& font_name, int32_t font_size, bool mono) {
    if (!win::find_class(dialog_class))
        win::register_class(win::WindowClass{.name = dialog_class, .procedure = dialog_procedure,
                                             .background = ctl::button_face_colour});
    bool font = d.kind == DialogKind::font;
    int32_t width = 480, height = d.kind == DialogKind::dir ? 330 : 380;
    // Centred on the monitor of the window the dialog is for.
    win::Rect area{0, 0, 1024, 768};
    std::vector<win::Monitor> monitors = win::driver().monitors();
    if (!monitors.empty()) area = monitors.front().area;
    win::WindowId owner = win::input::active();
    if (owner != win::no_window) {
        win::Rect o = win::rect_of(win::top_level_of(owner));
        for (const win::Monitor& m : monitors)
            if (o.x >= m.area.x && o.x < m.area.x + m.area.width && o.y >= m.area.y && o.y < m.area.y + m.area.height)
                area = m.area;
    }
    win::Rect r{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
    d.top = win::create_window(win::CreateParams{.class_name = dialog_class, .text = d.title, .rect = r,
                                                 .owner = owner == win::no_window ? win::no_window
                                                                                  : win::top_level_of(owner)});
    if (d.top == win::no_window) return false;
    if (font) {
        child(d, ctl::static_class, "Font:", {10, 10, 220, 20});
        child(d, ctl::static_class, "Style:", {240, 10, 130, 20});
        child(d, ctl::static_class, "Size:", {380, 10, 90, 20});
        d.list = child(d, ctl::list_box_class, "", {10, 32, 220, 200});
        d.styles = child(d, ctl::list_box_class, "", {240, 32, 130, 200});
        d.sizes = child(d, ctl::list_box_class, "", {380, 32, 90, 200});
        d.sample = child(d, ctl::static_class, "", {10, 244, 460, 60}, ctl::static_style::center |
                                                                        ctl::static_style::center_vertically);
        std::vector<std::string> families = font_families(mono);
        std::string want = font_name.empty() ? "Courier New" : font_name;
        int32_t chosen = -1;
        for (size_t i = 0; i < families.size(); i++) {
            ctl::list_insert(d.list, INT32_MAX, families[i]);
            if (strcasecmp(families[i].c_str(), want.c_str()) == 0) chosen = int32_t(i);
        }
        if (chosen < 0) {
            std::string resolved = resolved_family(want);
            for (size_t i = 0; i < families.size(); i++)
                if (families[i] == resolved) chosen = int32_t(i);
        }
        if (chosen < 0 && !families.empty()) chosen = 0;
        ctl::list_select(d.list, chosen);
        for (const char* s : style_names) ctl::list_insert(d.styles, INT32_MAX, s);
        ctl::list_select(d.styles, 0);
        int32_t size = font_size > 0 ? font_size : 11;
        d.size_items.assign(std::begin(font_sizes), std::end(font_sizes));
        if (std::find(d.size_items.begin(), d.size_items.end(), size) == d.size_items.end()) {
            d.size_items.push_back(size);
            std::sort(d.size_items.begin(), d.size_items.end());
        }
        for (int32_t s : d.size_items) {
            ctl::list_insert(d.sizes, INT32_MAX, std::to_string(s));
            if (s == size) ctl::list_select(d.sizes, ctl::list_count(d.sizes) - 1);
        }
        update_sample(d);
        dialog_state().last_shown = DialogShown{.kind = "font", .title = d.title,
                           .selected = chosen >= 0 ? families[size_t(chosen)] : std::string(),
                           .entries = families, .size = size};
    } else {
        child(d, ctl::static_class, "Folder:", {10, 13, 60, 20});
        d.folder_edit = child(d, ctl::edit_class, "", {70, 10, 400, 23}, ctl::edit_style::auto_hscroll);
        bool files = d.kind == DialogKind::file;
        d.list = child(d, ctl::list_box_class, "", {10, 42, 460, files ? 206 : 220});
        if (files) {
            child(d, ctl::static_class, "Name:", {10, 261, 60, 20});
            d.name_edit = child(d, ctl::edit_class, name, {70, 258, 400, 23}, ctl::edit_style::auto_hscroll);
            child(d, ctl::static_class, "Type:", {10, 293, 60, 20});
            d.filter = child(d, ctl::combo_box_class, "", {70, 290, 400, 23}, ctl::combo_style::drop_list);
            for (size_t i = 0; i + 1 < filters.size(); i += 2) {
                d.filter_names.push_back(filters[i]);
                d.patterns.push_back(split_patterns(filters[i + 1]));
                ctl::combo_insert(d.filter, INT32_MAX, filters[i]);
            }
            if (!d.patterns.empty()) ctl::combo_select(d.filter, 0);
        }
        d.status = child(d, ctl::static_class, "", {10, height - 36, 280, 20});
        std::string folder = canonical_folder(start_folder);
        if (folder.empty() || !readable_directory(folder)) folder = canonical_folder(".");
        if (folder.empty()) folder = "/";
        d.folder = folder;
        win::set_text(d.folder_edit, folder);
        fill_list(d);
        dialog_state().last_shown = DialogShown{.kind = files ? "file" : "dir", .title = d.title, .folder = folder,
                           .selected = name, .entries = d.entries, .filters = d.filter_names};
    }
    d.ok = child(d, ctl::button_class, "OK", {width - 170, height - 40, 75, 25}, ctl::button_style::default_push);
    d.cancel = child(d, ctl::button_class, "Cancel", {width - 85, height - 40, 75, 25});
    dialog_state().shown_any = true;
    return true;
}

// The dialog's own loop, until it is answered or closed. Return takes
// the answer, Escape cancels and Tab walks the controls; everything else
// goes to the controls as usual. Other windows are disabled meanwhile,
// as a modal dialog's owner is. The end of the loop it runs in cancels
// the dialog, as its window's going does.
void open(Dialog& d) {
    win::show_window(d.top, true);
    win::input::set_active(d.top);
    win::input::set_focus(d.kind == DialogKind::file ? d.name_edit : d.list);
}

void run(Dialog& d) {
    std::vector<win::WindowId> disabled;
    for (win::WindowId w : win::top_levels())
        if (w != d.top && win::is_enabled(w)) {
            win::enable_window(w, false);
            disabled.push_back(w);
        }
    open(d);
    win::Loop loop(d.top);
    while (!d.done && win::is_window(d.top)) {
        win::Message m;
        win::Waited got = win::wait_message(m);
        if (got == win::Waited::quit) break;
        if (got == win::Waited::nothing_left) break;
        bool ours = m.window != win::no_window && win::is_window(m.window) && win::top_level_of(m.window) == d.top;
        if (ours && m.kind == win::msg::key_down) {
            if (m.a == win::key::enter) {
                if (m.window == d.cancel) finish(d, false);
                else accept(d);
                continue;
            }
            if (m.a == win::key::escape) {
                finish(d, false);
                continue;
            }
            if (m.a == win::key::tab) {
                std::vector<win::WindowId> order = tab_order(d);
                auto at = std::find(order.begin(), order.end(), win::input::focus());
                size_t i = at == order.end() ? 0 : size_t(at - order.begin());
                bool back = m.modifiers & win::modifier::shift;
                i = back ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
                win::input::set_focus(order[i]);
                continue;
            }
        }
        win::translate(m);
        win::dispatch(m);
        // A double click on a folder enters it; on a file it dialog_state().answers.
        if (ours && m.kind == win::msg::button_double && m.window == d.list && d.kind != DialogKind::font) {
            int32_t i = ctl::list_selection(d.list);
            std::string entry = i >= 0 ? ctl::list_item(d.list, i) : std::string();
            if (!entry.empty() && entry.back() == '/' && d.kind == DialogKind::file) go_to(d, d.folder + entry);
            else if (!entry.empty() && d.kind == DialogKind::dir) go_to(d, d.folder + entry);
            else if (!entry.empty()) accept(d);
        }
    }
    for (win::WindowId w : disabled)
        if (win::is_window(w)) win::enable_window(w, true);
}

// The dialog's back buffer as its surface shows it, the caret with it.
void keep_picture(win::WindowId top) {
    dialog_state().last_picture = imaging::Pixels{};
    win::update_window(top);
    cairo_surface_t* buffer = win::back_buffer(top);
    if (!buffer) return;
    cairo_surface_flush(buffer);
    int32_t width = cairo_image_surface_get_width(buffer), height = cairo_image_surface_get_height(buffer);
    const unsigned char* data = cairo_image_surface_get_data(buffer);
    if (!data || width <= 0 || height <= 0) return;
    int32_t stride = cairo_image_surface_get_stride(buffer);
    dialog_state().last_picture.width = width, dialog_state().last_picture.height = height;
    dialog_state().last_picture.bgra.resize(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t p;
            std::memcpy(&p, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            uint8_t* out = dialog_state().last_picture.bgra.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            out[0] = uint8_t(p), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p >> 16), out[3] = 255;
        }
}

bool headless() { return dynamic_cast<win::HeadlessDriver*>(&win::driver()) != nullptr; }

// Runs a dialog made by `build`, or dialog_state().answers it from the queue when
// headless. A second dialog while one runs is cancelled.
void show(Dialog& d, const std::string& folder, const std::string& name, const std::vector<std::string>& filters,
          const std::string& font_name, int32_t font_size, bool mono) {
    if (dialog_state().running_dialog) return;
    ensure_window_system();
    if (d.kind != DialogKind::font) gui::settle_pending_press();
    dialog_state().running_dialog = &d;
    struct Clear {
        Dialog& d;
        ~Clear() {
            if (d.top != win::no_window && win::is_window(d.top)) win::destroy_window(d.top);
            dialog_state().running_dialog = nullptr;
        }
    } clear{d};
    if (!build(d, folder, name, filters, font_name, font_size, mono)) return;
    if (!headless()) return run(d);
    // DialogShown as it would be, its picture kept, then taken down, the
    // window that was active before active again.
    win::WindowId was_active = win::input::active(), had_focus = win::input::focus();
    open(d);
    keep_picture(d.top);
    win::destroy_window(d.top);
    if (was_active != win::no_window && win::is_window(was_active)) win::input::set_active(was_active);
    if (had_focus != win::no_window && win::is_window(had_focus)) win::input::set_focus(had_focus);
    if (dialog_state().answers.empty()) return;
    DialogAnswer a = dialog_state().answers.front();
    dialog_state().answers.pop_front();
    if (a.kind == "files" && d.kind == DialogKind::file && !a.parts.empty()) {
        for (size_t i = 1; i < a.parts.size(); i++) d.paths.push_back(joined(a.parts[0], a.parts[i]));
        if (a.parts.size() == 1) d.paths.push_back(a.parts[0]);
        d.accepted = true;
    } else if (a.kind == "dir" && d.kind == DialogKind::dir && a.parts.size() == 1) {
        d.paths = {with_slash(a.parts[0])};
        d.accepted = true;
    } else if (a.kind == "font" && d.kind == DialogKind::font && a.parts.size() >= 2) {
        d.font.name = a.parts[0];
        d.font.size = std::atoi(a.parts[1].c_str());
        for (size_t i = 2; i < a.parts.size(); i++) {
            if (a.parts[i] == "bold") d.font.bold = true;
            if (a.parts[i] == "italic") d.font.italic = true;
        }
        d.accepted = true;
    }
}

// ---- Reading arguments ----

std::string text_or_empty(const Cell* c) { return is_any_string_type(cell::type(c)) ? string::to_utf8(c) : ""; }

std::vector<std::string> texts_of(const Cell* block) {
    std::vector<std::string> out;
    if (cell::type(block) != type_block) return out;
    int32_t n = block_actions::length_from_head(block);
    for (int32_t i = 0; i < n; i++) {
        const Cell* item = block_actions::cell_at(cell::series_node(block), cell::series_index(block) + i);
        if (is_any_string_type(cell::type(item))) out.push_back(string::to_utf8(item));
        else if (is_all_word_type(cell::type(item))) out.push_back(symbols::text(cell::word_symbol(item)));
        else if (cell::type(item) == type_integer) out.push_back(std::to_string(cell::get_integer(item)));
        else errors::raise(err::script::invalid_arg, item);
    }
    return out;
}

bool flag(const Cell* c) { return cell::type(c) == type_logic && cell::logic_value(c); }

MachineValue paths_result(const Dialog& d) {
    Cell* result = stack::result();
    if (!d.accepted || d.paths.empty()) {
        cell::make_none(result);
        return {.integer = 0};
    }
    block_actions::make_at(result, int32_t(d.paths.size()));
    for (const std::string& p : d.paths) {
        gc::Local s(string::from_utf8(p.c_str()));
        block_actions::append_copy(stack::result(), &s);
    }
    return {.integer = 0};
}

// title [string! none!] folder [string!] name [string!] filters [block!]
// save? [logic!] multi? [logic!]: a block of the chosen files' paths, or
// none. The default filter applies when the block is empty.
MachineValue request_file(const MachineValue* args, int32_t) {
    Dialog d;
    d.kind = DialogKind::file;
    d.save = flag(args[4].cell);
    d.multi = flag(args[5].cell);
    d.title = text_or_empty(args[0].cell);
    if (d.title.empty()) d.title = d.save ? "Save As" : "Open";
    std::vector<std::string> filters = texts_of(args[3].cell);
    if (filters.size() < 2)
        filters = {"All files", "*.*", "Vum scripts", "*.vum;*.vums", "ZINTO scripts", "*.zin;*.zins",
                   "Text files", "*.txt"};
    show(d, text_or_empty(args[1].cell), text_or_empty(args[2].cell), filters, "", 0, false);
    return paths_result(d);
}

// title [string! none!] folder [string!] keep? [logic!]: the chosen
// folder's path, ending in "/", in a block, or none. With keep the
// dialog opens where the last kept one ended, and this one's end is kept.
MachineValue request_dir(const MachineValue* args, int32_t) {
    Dialog d;
    d.kind = DialogKind::dir;
    bool keep = flag(args[2].cell);
    d.title = text_or_empty(args[0].cell);
    if (d.title.empty()) d.title = "Select Folder";
    std::string folder = text_or_empty(args[1].cell);
    if (keep && !dialog_state().kept_folder.empty()) folder = dialog_state().kept_folder;
    show(d, folder, "", {}, "", 0, false);
    if (keep && d.accepted && !d.paths.empty()) dialog_state().kept_folder = d.paths.front();
    return paths_result(d);
}

// name [string! none!] size [integer! none!] mono? [logic!]: [name size
// bold? italic?] of the chosen font, or none.
MachineValue request_font(const MachineValue* args, int32_t) {
    Dialog d;
    d.kind = DialogKind::font;
    d.title = "Font";
    int32_t size = cell::type(args[1].cell) == type_integer ? cell::get_integer(args[1].cell) : 0;
    show(d, "", "", {}, text_or_empty(args[0].cell), size, flag(args[2].cell));
    Cell* result = stack::result();
    if (!d.accepted) {
        cell::make_none(result);
        return {.integer = 0};
    }
    block_actions::make_at(result, 4);
    gc::Local name(string::from_utf8(d.font.name.c_str()));
    block_actions::append_copy(stack::result(), &name);
    gc::Local value(Cell{});
    cell::make_integer(&value, d.font.size);
    block_actions::append_copy(stack::result(), &value);
    cell::make_logic(&value, d.font.bold);
    block_actions::append_copy(stack::result(), &value);
    cell::make_logic(&value, d.font.italic);
    block_actions::append_copy(stack::result(), &value);
    return {.integer = 0};
}

// kind [word!] parts [block!]: an answer queued for the next dialog.
MachineValue test_answer(const MachineValue* args, int32_t) {
    DialogAnswer a;
    a.kind = symbols::text(cell::word_symbol(args[0].cell));
    a.parts = texts_of(args[1].cell);
    dialog_state().answers.push_back(a);
    cell::make_unset(stack::result());
    return {.integer = 0};
}

// An alert's answer a test queued: `ok` or `cancel` when the next answer
// is one (it is taken), else none; none too with a display.
MachineValue alert_answer(const MachineValue*, int32_t) {
    Cell* result = stack::result();
    cell::make_none(result);
    if (!win::running() || !headless() || dialog_state().answers.empty()) return {.integer = 0};
    const std::string kind = dialog_state().answers.front().kind;
    if (kind != "ok" && kind != "cancel") return {.integer = 0};
    dialog_state().answers.pop_front();
    *stack::result() = word::load(kind.c_str());
    return {.integer = 0};
}

// waiting [logic!]: while an alert waits, a loop that finds nothing left to
// wait for says that nothing was queued to answer it.
MachineValue alert_waits(const MachineValue* args, int32_t) {
    bool waiting = args[0].integer != 0;
    win::set_nothing_left_notice(
        waiting ? "vum: nothing was queued to answer the alert (gui-test/answer [ok], or its keys): it gives none"
                : "");
    cell::make_unset(stack::result());
    return {.integer = 0};
}

void append_text(const std::string& text, const Cell* into) {
    gc::Local s(string::from_utf8(text.c_str()));
    block_actions::append_copy(into, &s);
}

void append_texts(const std::vector<std::string>& texts) {
    gc::Local list(Cell{});
    block_actions::make_at(&list, int32_t(texts.size()));
    for (const std::string& t : texts) append_text(t, &list);
    block_actions::append_copy(stack::result(), &list);
}

// What the last dialog showed: [kind title folder entries filters] for a
// file or folder dialog, [font title selected families size] for a font
// dialog; none before any.
MachineValue test_dialog(const MachineValue*, int32_t) {
    Cell* result = stack::result();
    if (!dialog_state().shown_any) {
        cell::make_none(result);
        return {.integer = 0};
    }
    const DialogShown& s = dialog_state().last_shown;
    block_actions::make_at(result, 5);
    gc::Local kind(word::load(s.kind.c_str()));
    block_actions::append_copy(stack::result(), &kind);
    append_text(s.title, stack::result());
    if (s.kind == "font") {
        append_text(s.selected, stack::result());
        append_texts(s.entries);
        gc::Local size(Cell{});
        cell::make_integer(&size, s.size);
        block_actions::append_copy(stack::result(), &size);
    } else {
        append_text(s.folder, stack::result());
        append_texts(s.entries);
        append_texts(s.filters);
    }
    return {.integer = 0};
}

// The picture of the last dialog shown headless, or none.
MachineValue test_dialog_image(const MachineValue*, int32_t) {
    if (dialog_state().last_picture.bgra.empty()) {
        cell::make_none(stack::result());
        return {.integer = 0};
    }
    imaging::Pixels copy = dialog_state().last_picture;
    image::make_from_pixels(stack::result(), std::move(copy), 0, false, true);
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view

VUM_VIEW_ROUTINE(vum_view_request_file, vum::view::request_file)
VUM_VIEW_ROUTINE(vum_view_request_dir, vum::view::request_dir)
VUM_VIEW_ROUTINE(vum_view_request_font, vum::view::request_font)
VUM_VIEW_ROUTINE(vum_view_gui_test_answer, vum::view::test_answer)
VUM_VIEW_ROUTINE(vum_view_alert_answer, vum::view::alert_answer)
VUM_VIEW_ROUTINE(vum_view_alert_waits, vum::view::alert_waits)
VUM_VIEW_ROUTINE(vum_view_gui_test_dialog, vum::view::test_dialog)
VUM_VIEW_ROUTINE(vum_view_gui_test_dialog_image, vum::view::test_dialog_image)
