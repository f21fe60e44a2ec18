// A base face's repaint, the Cairo side: 100 times, an 800x600 area
// cleared to the face's colour and 1,000 boxes filled then stroked, as the
// paint of bench/base-face-bench.vum's face draws them. Prints "cairo
// SECONDS-PER-REPAINT", the best of five rounds.
#include <cairo.h>

#include <chrono>
#include <cstdio>

namespace {

void repaint(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    for (int i = 1; i <= 1000; i++) {
        int x = i * 37 % 750, y = i * 91 % 560;
        cairo_rectangle(cr, x, y, 40, 30);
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
}

}  // namespace

int main() {
    // The window's back buffer, a little larger than the face.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 820, 620);
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 100; k++) {
            cairo_t* cr = cairo_create(s);
            cairo_rectangle(cr, 10, 10, 800, 600);
            cairo_clip(cr);
            cairo_translate(cr, 10, 10);
            repaint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(s);
        }
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 100;
        if (t < best) best = t;
    }
    std::printf("cairo %.6f\n", best);
    cairo_surface_destroy(s);
}
