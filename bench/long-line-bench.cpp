// The floor for the console's large paste: one line of CHARS characters
// (a, b, ... j repeated) laid out once with Pango in the console's fixed
// font at 11 points, wrapped to WIDTH pixels as a rich-text face wraps,
// with the font configuration and options the view module uses; the line
// count is asked so the layout is made whole. Prints the seconds it took
// (the second of two runs: fonts loaded and glyphs cached by the first).
//
//     vum-bench-long-line FONTS-CONF CHARS WIDTH
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pango-bench.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FONTS-CONF CHARS WIDTH\n", argv[0]);
        return 2;
    }
    PangoContext* context = bench::stable_context(argv[1]);
    PangoFontDescription* font = pango_font_description_from_string("Consolas 11");
    long chars = std::atol(argv[2]);
    int width = std::atoi(argv[3]);
    std::string text;
    for (long i = 0; i < chars; i++) text += char('a' + i % 10);
    double seconds = 0;
    int rows = 0;
    for (int pass = 0; pass < 2; pass++) {
        auto start = std::chrono::steady_clock::now();
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        rows = pango_layout_get_line_count(layout);
        g_object_unref(layout);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%.6f %d\n", seconds, rows);
    pango_font_description_free(font);
    g_object_unref(context);
    return 0;
}
