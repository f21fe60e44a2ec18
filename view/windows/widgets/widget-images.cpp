// A button's or toggle's `image`: one image at its own size, a block of an
// image and a pair (that image at the pair's size), or a block of up to six
// images at the face's size, one per button state (the first stands in for
// the states without one). Anything else takes the images away.
#include <algorithm>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "platform/window-system/controls/controls.h"
#include "view/windows/dpi.h"
#include "view/windows/face-access.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

namespace {

// Nearest-neighbour scaling to the list's size.
win::controls::ButtonImage scaled(const Cell* image, int32_t width, int32_t height) {
    imaging::Pixels p = image::pixels_of(image);
    win::controls::ButtonImage out;
    if (p.width <= 0 || p.height <= 0 || width <= 0 || height <= 0) return out;
    out.width = width, out.height = height;
    out.bgra.resize(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            size_t from = (size_t(int64_t(y) * p.height / height) * size_t(p.width) + size_t(int64_t(x) * p.width / width)) * 4;
            std::copy_n(p.bgra.begin() + ptrdiff_t(from), 4, out.bgra.begin() + ptrdiff_t((size_t(y) * size_t(width) + size_t(x)) * 4));
        }
    return out;
}

}  // namespace

void set_button_images(win::WindowId window, const Cell* face_cell) {
    gc::Local face(*face_cell);
    gc::Local images(Cell{});
    block_actions::make_at(&images, 6);
    double s = scale();
    int32_t width = 0, height = 0;
    const Cell* image = facet_of(&face, facet::image);
    if (image && cell::type(image) == type_image) {
        block_actions::append_copy(&images, image);
        imaging::Pixels p = image::pixels_of(image);
        width = p.width, height = p.height;
    } else if (image && cell::type(image) == type_block) {
        gc::Local list(*image);
        int32_t n = std::min(block_actions::length_from_head(&list), 6);
        if (n == 2 && cell::type(series_item(&list, 0)) == type_image && cell::type(series_item(&list, 1)) == type_pair) {
            block_actions::append_copy(&images, series_item(&list, 0));
            width = int32_t(pair_type::x_of(series_item(&list, 1)) * s), height = int32_t(pair_type::y_of(series_item(&list, 1)) * s);
        } else {
            for (int32_t i = 0; i < n; i++)
                if (cell::type(series_item(&list, i)) == type_image) block_actions::append_copy(&images, series_item(&list, i));
            const Cell* size = facet_of(&face, facet::size);
            if (size && cell::type(size) == type_pair)
                width = int32_t(pair_type::x_of(size) * s), height = int32_t(pair_type::y_of(size) * s);
            else if (size && cell::type(size) == type_point2d)
                width = int32_t(point_type::component(size, 0) * s), height = int32_t(point_type::component(size, 1) * s);
        }
    }
    int32_t n = block_actions::length_from_head(&images);
    std::vector<win::controls::ButtonImage> list;
    if (n > 0) {
        int32_t slots = n < 2 ? 1 : int32_t(win::controls::button_image::count);
        for (int32_t i = 0; i < slots; i++) list.push_back(scaled(series_item(&images, i < n ? i : 0), width, height));
    }
    win::controls::set_button_images(window, std::move(list));
}

}  // namespace vum::view::gui
