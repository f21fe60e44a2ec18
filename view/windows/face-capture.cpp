// A face turned into an image! (`to image!` of a face): a camera takes a
// snapshot into its `image`; any other face with a native window gives the
// picture of that window and its children as they paint; a screen face the
// picture of its monitor; a face without a window gives none.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "datatypes/image-record.h"
#include "datatypes/image.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "platform/window-system/paint.h"
#include "platform/window-system/windows.h"
#include "view/windows/base-face.h"
#include "view/windows/camera.h"
#include "view/windows/face-access.h"

namespace vum::view::gui {

namespace {

// The window's picture, its children composited, as straight BGRA.
bool window_picture(win::WindowId window, imaging::Pixels* out) {
    win::Rect r = win::rect_of(window);
    if (r.width <= 0 || r.height <= 0 || r.width > imaging::max_side || r.height > imaging::max_side) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width, r.height);
    bool painted = win::render_subtree(window, s);
    if (painted) {
        cairo_surface_flush(s);
        const uint8_t* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        out->width = r.width;
        out->height = r.height;
        out->bgra.resize(size_t(r.width) * r.height * 4);
        for (int32_t y = 0; y < r.height; y++) {
            const uint8_t* from = data + size_t(y) * stride;
            uint8_t* to = out->bgra.data() + size_t(y) * r.width * 4;
            for (int32_t x = 0; x < r.width; x++, from += 4, to += 4) {
                uint8_t a = from[3];
                // Cairo keeps colours premultiplied.
                for (int k = 0; k < 3; k++) to[k] = a == 0 ? 0 : uint8_t(std::min(255, (from[k] * 255 + a / 2) / a));
                to[3] = a;
            }
        }
    }
    cairo_surface_destroy(s);
    return painted;
}

}  // namespace

void face_to_image(const Cell* face_cell, Cell* result) {
    if (!is_face(face_cell)) errors::raise_bad_to(type_image, face_cell);
    gc::Local face(*face_cell);
    int32_t screen = symbols::resolve(symbols::make("screen"));
    if (int32_t type = facet_symbol(&face, facet::type); type >= 0 && symbols::resolve(type) == screen) {
        if (win::running()) screen_to_image(&face, result);
        else cell::make_none(result);
        return;
    }
    win::WindowId window = win::running() ? face_handle(&face) : win::no_window;
    if (window == win::no_window) {
        cell::make_none(result);
        return;
    }
    int32_t camera = symbols::resolve(symbols::make("camera"));
    int32_t type = facet_symbol(&face, facet::type);
    if (type >= 0 && symbols::resolve(type) == camera) {
        camera_snapshot(window, &face, result);
        return;
    }
    imaging::Pixels pixels;
    if (!window_picture(window, &pixels)) {
        cell::make_none(result);
        return;
    }
    image::make_from_pixels(result, std::move(pixels), image_record::flag_bitmap_current, false, true);
}

}  // namespace vum::view::gui

extern "C" void vum_view_face_to_image(const vum::Cell* face, vum::Cell* result) {
    vum::view::gui::face_to_image(face, result);
}
