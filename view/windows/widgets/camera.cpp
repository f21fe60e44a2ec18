#include "view/windows/widgets/camera.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/console-output.h"
#include "datatypes/block.h"
#include "datatypes/image-record.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "platform/camera-capture.h"
#include "platform/window-system/drivers/driver-headless.h"
#include "platform/window-system/message-queue.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/face-options.h"
#include "view/windows/widgets/widget-kinds.h"
#include "view/windows/widgets/window-classes.h"

namespace vum::view::gui {

namespace {

struct CameraRecord {
    std::vector<camera::Device> devices;
    // The device capturing, null while none is; its thread is joined when
    // it goes, before its frame buffer.
    std::unique_ptr<camera::Capture> capture;
    // The preview as the GUI thread last took it.
    std::vector<uint8_t> preview;
    int32_t preview_width = 0, preview_height = 0;
    double ratio = 0;
    // The `selected` last applied: a device's number, 0 for none.
    int32_t selected = 0;
};

// The camera windows' records. Kept for the process, not in the backend's
// state: capture threads read `ending`, and at the process's end the
// captures still open are closed here: their threads post nothing any more
// and are joined.
struct Records {
    std::atomic<bool> ending{false};
    std::map<win::WindowId, std::unique_ptr<CameraRecord>> by_window;
    double aspect_ratio = 0;  // of the device started last
    ~Records() {
        ending.store(true);
        by_window.clear();
    }
};
Records& records() {
    static Records r;
    return r;
}

CameraRecord* record_of(win::WindowId window) {
    auto it = records().by_window.find(window);
    return it == records().by_window.end() ? nullptr : it->second.get();
}

win::HeadlessDriver* headless_driver() {
    return win::running() ? dynamic_cast<win::HeadlessDriver*>(&win::driver()) : nullptr;
}

// The capture thread's message: it only hands the window a message.
std::function<void()> poster(win::WindowId window) {
    return [window] {
        if (!records().ending.load()) win::post_from_any_thread(window, camera_message);
    };
}

void release(CameraRecord* r) {
    r->capture.reset();
    r->preview.clear();
    r->preview_width = r->preview_height = 0;
}

// The face's `data`: the names of the devices its record lists.
void list_devices_in(const Cell* face, const CameraRecord& r) {
    gc::Local names(Cell{});
    block_actions::make_at(&names, int32_t(r.devices.size()));
    for (const camera::Device& d : r.devices) {
        gc::Local name(string::from_utf8(d.name.c_str()));
        block_actions::append_copy(&names, &name);
    }
    set_facet_quiet(face, facet::data, &names);
}

// The device capturing went away (unplugged): it leaves the face's `data`,
// and `selected` names none.
void device_gone(win::WindowId window, CameraRecord* r) {
    int32_t gone = r->selected - 1;
    release(r);
    r->selected = 0;
    if (gone >= 0 && gone < int32_t(r->devices.size())) r->devices.erase(r->devices.begin() + gone);
    win::invalidate(window);
    gc::Local face(Cell{});
    if (!face_of(window, &face)) return;
    list_devices_in(&face, *r);
    gc::Local none(Cell{});
    cell::make_none(&none);
    set_facet_quiet(&face, facet::selected, &none);
}

// The frame a capture thread stored, as the face's image when that is
// none; the newest preview frame painted.
void pick_up(win::WindowId window) {
    CameraRecord* r = record_of(window);
    if (!r || !r->capture) return;
    if (!r->capture->alive()) return device_gone(window, r);
    camera::FrameBuffer& f = r->capture->frame();
    if (f.state.load(std::memory_order_acquire) == camera::state::ready) {
        gc::Local face(Cell{});
        if (face_of(window, &face) && cell::type(facet_of(&face, facet::image)) == type_none) {
            imaging::Pixels pixels{f.width, f.height, f.pixels};
            gc::Local image(Cell{});
            image::make_from_pixels(&image, std::move(pixels), image_record::flag_bitmap_current, false, true);
            set_facet_quiet(&face, facet::image, &image);
        }
        f.state.store(camera::state::idle, std::memory_order_seq_cst);
    }
    // The record may have gone while the image was made.
    r = record_of(window);
    if (!r || !r->capture) return;
    bool fresh = false;
    {
        camera::FrameBuffer& frame = r->capture->frame();
        std::lock_guard<std::mutex> hold(frame.preview_lock);
        if (frame.preview_unseen) {
            r->preview.swap(frame.preview);
            r->preview_width = frame.width;
            r->preview_height = frame.height;
            frame.preview_unseen = false;
            fresh = true;
        }
    }
    if (fresh) win::invalidate(window);
}

void paint_preview(win::WindowId window) {
    CameraRecord* r = record_of(window);
    cairo_t* cr = win::paint_context();
    if (!r || !cr || r->preview.empty() || r->preview_width <= 0 || r->preview_height <= 0) return;
    win::Rect client = win::client_rect(window);
    win::Rect fit = preview_fit(client.width, client.height, r->ratio);
    if (fit.empty()) return;
    // The frames are opaque, so their straight BGRA is Cairo's own format.
    cairo_surface_t* frame =
        cairo_image_surface_create_for_data(r->preview.data(), CAIRO_FORMAT_ARGB32, r->preview_width,
                                            r->preview_height, r->preview_width * 4);
    cairo_save(cr);
    cairo_rectangle(cr, fit.x, fit.y, fit.width, fit.height);
    cairo_clip(cr);
    cairo_translate(cr, fit.x, fit.y);
    cairo_scale(cr, double(fit.width) / r->preview_width, double(fit.height) / r->preview_height);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(frame);
}

// A writable cell of the face's `options` block: the value after `name`.
Cell* option_slot(const Cell* face, const char* name) {
    const Cell* value = face_option(face, name);
    if (!value) return nullptr;
    const Cell* options = facet_of(face, facet::options);
    uint32_t node = cell::series_node(options);
    return block_actions::cell_at_mut(node, int32_t(value - block_actions::cell_at(node, 0)));
}

}  // namespace

win::Rect preview_fit(int32_t w, int32_t h, double r) {
    if (!(r > 0) || w <= 0 || h <= 0) return {0, 0, std::max(w, 0), std::max(h, 0)};
    double vw, vh, x, y;
    if (h * r >= w) {
        vw = w, vh = w / r, x = 0, y = (h - vh) / 2;
    } else {
        vw = h * r, vh = h, x = (w - vw) / 2, y = 0;
    }
    return {int32_t(x), int32_t(y), int32_t(vw), int32_t(vh)};
}

void open_camera(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    std::vector<camera::Device> devices = camera::list_devices();
    if (devices.empty()) {
        print::value_line({print::Item::text("No video capture hardware")});
        return;
    }
    auto record = std::make_unique<CameraRecord>();
    record->devices = std::move(devices);
    list_devices_in(&face, *record);
    records().by_window[window] = std::move(record);

    const Cell* selected = facet_of(&face, facet::selected);
    if (cell::type(selected) != type_integer) return;
    records().aspect_ratio = 0;
    if (select_camera(window, cell::get_integer(selected) - 1)) {
        if (Cell* ratio = option_slot(&face, "ratio"); ratio && cell::type(ratio) == type_float)
            cell::make_float(ratio, records().aspect_ratio);
    }
}

bool select_camera(win::WindowId window, int32_t index) {
    CameraRecord* r = record_of(window);
    int32_t count = r ? int32_t(r->devices.size()) : 0;
    if (index < 0 || index >= count) {
        Cell number;
        cell::make_integer(&number, int32_t(int64_t(index) + 1));
        errors::raise(err::access::cannot_open, &number);
    }
    release(r);
    r->selected = index + 1;
    win::invalidate(window);
    std::string why;
    r->capture = camera::Capture::open(r->devices[size_t(index)], poster(window), &why);
    if (!r->capture) {
        print::value_line({print::Item::text("This device cannot preview!")});
        return false;
    }
    camera::FrameBuffer& f = r->capture->frame();
    r->ratio = records().aspect_ratio = double(f.width) / double(f.height);
    return true;
}

void stop_camera(win::WindowId window) {
    if (CameraRecord* r = record_of(window)) {
        release(r);
        r->selected = 0;
        win::invalidate(window);
    }
}

void close_camera(win::WindowId window) { records().by_window.erase(window); }

void camera_snapshot(win::WindowId window, const Cell* face_cell, Cell* result) {
    gc::Local face(*face_cell);
    cell::make_none(result);
    set_facet_quiet(&face, facet::image, result);
    CameraRecord* r = record_of(window);
    if (!r || !r->capture) return;
    camera::Capture& capture = *r->capture;
    camera::FrameBuffer& f = capture.frame();
    std::function<bool()> step;
    int32_t steps = 0;
    win::HeadlessDriver* headless = headless_driver();
    if (headless && capture.virtual_paced()) {
        // Each step is 10 ms of the virtual clock; the fake devices make
        // what falls due as it moves.
        step = [&] {
            if (++steps > 300 || !capture.alive()) return false;
            headless->advance(10);
            return true;
        };
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        step = [&capture, &f, deadline] {
            if (!capture.alive()) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            camera::wait_for_change(f.state, camera::state::armed, int32_t(std::min<int64_t>(10, left.count())));
            return true;
        };
    }
    imaging::Pixels pixels{f.width, f.height, {}};
    if (!camera::snapshot(f, step, &pixels.bgra)) return;
    image::make_from_pixels(result, std::move(pixels), image_record::flag_bitmap_current, false, true);
    set_facet_quiet(&face, facet::image, result);
}

void resize_preview(win::WindowId window, int32_t, int32_t) {
    if (record_of(window)) win::invalidate(window);
}

int64_t camera_procedure(win::WindowId window, const win::Message& message) {
    int64_t result = 0;
    if (lifecycle(window, message, &result)) return result;
    switch (message.kind) {
        case win::msg::destroying: close_camera(window); break;
        case camera_message: pick_up(window); break;
        case win::msg::paint: paint_preview(window); break;
        case win::msg::resized: resize_preview(window, message.point.x, message.point.y); break;
        default: break;
    }
    return win::default_procedure(window, message);
}

}  // namespace vum::view::gui

namespace vum::view::gui {

void camera_set_up(Making& m) { open_camera(m.window, m.face); }

// An index outside the device list raises cannot-open; none stops the
// capture.
void camera_selected(win::WindowId window, const Cell* face, FaceType) {
    const Cell* selected = facet_of(face, facet::selected);
    if (selected && cell::type(selected) == type_integer) {
        int32_t asked = cell::get_integer(selected);
        CameraRecord* r = record_of(window);
        if (asked < 1 || asked > (r ? int32_t(r->devices.size()) : 0)) {
            // A refused selection leaves the face as it was: `selected`
            // names the device it had (none with no device at all), which
            // goes on capturing, and no later update tries the refused
            // number again.
            gc::Local kept(Cell{});
            if (r && r->selected > 0) cell::make_integer(&kept, r->selected);
            else cell::make_none(&kept);
            set_facet_quiet(face, facet::selected, &kept);
            drop_pending(face, facet::selected);
        }
        select_camera(window, asked - 1);
    } else if (selected && cell::type(selected) == type_none) {
        stop_camera(window);
    }
}

}  // namespace vum::view::gui
