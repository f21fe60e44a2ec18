// Drawing speed, the Cairo side: the calls a draw session makes for 2,500
// each of boxes, circles, lines and 6-point polygons on a 1000x1000 image
// (bench/draw-bench.vum draws the same shapes). Prints "cairo SECONDS",
// the best of five; then "cairo-brushes SECONDS" for the same shapes with
// a tenth of them filled by a gradient fitted to each and another tenth
// by a 16x16 bitmap tiled.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "cairo-bench.h"

namespace {

using bench::fill_set_then_stroke;
using bench::fill_then_stroke;
using bench::stroke;

// A gradient fitted to the path's widened bounds: measured with no
// transformation on a context of its own, then made at the shape.
cairo_t* scratch = nullptr;

void fill_fitted_then_stroke(cairo_t* cr) {
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(scratch);
    cairo_append_path(scratch, path);
    cairo_path_destroy(path);
    bench::set_pen(scratch);
    double x1, y1, x2, y2;
    cairo_stroke_extents(scratch, &x1, &y1, &x2, &y2);
    cairo_new_path(scratch);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, x2 - x1, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -x1, -y1);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
    fill_set_then_stroke(cr);
}

void fill_pattern_then_stroke(cairo_t* cr, cairo_pattern_t* p) {
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    fill_set_then_stroke(cr);
}

// The bitmap brush: the image's pixels copied into a tile, repeated.
cairo_pattern_t* bitmap_brush(cairo_surface_t* image) {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* t = cairo_create(tile);
    cairo_set_source_surface(t, image, 0, 0);
    cairo_rectangle(t, 0, 0, 16, 16);
    cairo_fill(t);
    cairo_destroy(t);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    return p;
}

void draw_once(std::vector<uint8_t>& pixels, bool brushes, cairo_surface_t* image) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, 1000, 1000, 4000);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 0, 0, 1000, 1000);
    cairo_clip(cr);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_set_matrix(cr, &identity);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (int i = 1; i <= 2500; i++) {
        double x = i * 37 % 900, y = i * 91 % 900;
        // Of each ten, the box and circle of the first two by a gradient,
        // of the next two by the bitmap.
        int brush = brushes ? (i % 10) / 2 : 2;
        cairo_pattern_t* bitmap = brush == 1 ? bitmap_brush(image) : nullptr;
        auto fill = [&] {
            if (brush == 0) fill_fitted_then_stroke(cr);
            else if (brush == 1) fill_pattern_then_stroke(cr, bitmap);
            else fill_then_stroke(cr);
        };
        cairo_new_path(cr);
        cairo_rectangle(cr, x, y, 50, 40);
        fill();

        cairo_new_path(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + 25, y + 25, 20, 0, 2 * M_PI);
        cairo_close_path(cr);
        fill();
        if (bitmap) cairo_pattern_destroy(bitmap);

        cairo_new_path(cr);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 80, y + 60);
        stroke(cr);

        cairo_new_path(cr);
        cairo_move_to(cr, x + 30, y);
        cairo_line_to(cr, x + 56, y + 15);
        cairo_line_to(cr, x + 56, y + 45);
        cairo_line_to(cr, x + 30, y + 60);
        cairo_line_to(cr, x + 4, y + 45);
        cairo_line_to(cr, x + 4, y + 15);
        cairo_close_path(cr);
        fill_then_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

}  // namespace

int main() {
    std::vector<uint8_t> pixels(1000 * 1000 * 4, 255);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    scratch = cairo_create(s);
    cairo_surface_destroy(s);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    std::printf("cairo %.6f\n", bench::best_of(5, [&] { draw_once(pixels, false, image); }));
    std::printf("cairo-brushes %.6f\n", bench::best_of(5, [&] { draw_once(pixels, true, image); }));
    cairo_surface_destroy(image);
    cairo_destroy(scratch);
    return 0;
}
