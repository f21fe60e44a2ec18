// A base face's repaint, the Cairo side: 100 times, an 800x600 area
// cleared to the face's colour and 1,000 boxes filled then stroked, as the
// paint of bench/base-face-bench.vum's face draws them. Prints "cairo
// SECONDS-PER-REPAINT", the best of five rounds.
#include <cairo.h>

#include <cstdio>

#include "cairo-bench.h"

namespace {

void repaint(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    for (int i = 1; i <= 1000; i++) {
        int x = i * 37 % 750, y = i * 91 % 560;
        cairo_rectangle(cr, x, y, 40, 30);
        bench::fill_then_stroke(cr);
    }
}

}  // namespace

int main() {
    // The window's back buffer, a little larger than the face.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 820, 620);
    double best = bench::best_of(5, [&] {
        for (int k = 0; k < 100; k++) {
            cairo_t* cr = cairo_create(s);
            cairo_rectangle(cr, 10, 10, 800, 600);
            cairo_clip(cr);
            cairo_translate(cr, 10, 10);
            repaint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(s);
        }
    });
    std::printf("cairo %.6f\n", best / 100);
    cairo_surface_destroy(s);
}
