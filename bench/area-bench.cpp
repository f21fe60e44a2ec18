// The floor for typing into a long area: the lines an area of that size
// shows, each 80 characters, laid out and drawn with Pango and Cairo onto
// an image, as one key's repaint needs, in a loop. Same fonts and options
// as the controls. Prints the seconds the loop took.
//
//     vum-bench-area FONTS-CONF WIDTH HEIGHT LINES COUNT
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pango-bench.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FONTS-CONF WIDTH HEIGHT LINES COUNT\n", argv[0]);
        return 2;
    }
    int width = std::atoi(argv[2]), height = std::atoi(argv[3]), lines = std::atoi(argv[4]);
    long count = std::atol(argv[5]);
    PangoContext* context = bench::stable_context(argv[1]);
    PangoFontDescription* font = pango_font_description_from_string("Segoe UI 9");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    std::string text;
    for (int i = 0; i < 80; i++) text += char('a' + i % 26);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int line = 0; line < lines; line++) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, text.data(), int(text.size()));
            cairo_move_to(cr, 2, 2 + line * 15);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
        cairo_surface_flush(surface);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", seconds);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
