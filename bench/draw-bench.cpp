// Drawing speed, the Cairo side: the calls a draw session makes for 2,500
// each of boxes, circles, lines and 6-point polygons on a 1000x1000 image
// (bench/draw-bench.vum draws the same shapes). Prints "cairo SECONDS",
// the best of five.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

void fill_then_stroke(cairo_t* cr) {
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke_preserve(cr);
    cairo_new_path(cr);
}

void stroke(cairo_t* cr) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke_preserve(cr);
    cairo_new_path(cr);
}

double draw_once(std::vector<uint8_t>& pixels) {
    auto start = std::chrono::steady_clock::now();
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
        cairo_new_path(cr);
        cairo_rectangle(cr, x, y, 50, 40);
        fill_then_stroke(cr);

        cairo_new_path(cr);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + 25, y + 25, 20, 0, 2 * M_PI);
        cairo_close_path(cr);
        fill_then_stroke(cr);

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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::vector<uint8_t> pixels(1000 * 1000 * 4, 255);
    double best = 1e9;
    for (int run = 0; run < 5; run++) best = std::min(best, draw_once(pixels));
    std::printf("cairo %.6f\n", best);
    return 0;
}
