// The floor for size-text: the same text laid out and measured with Pango
// directly, in a loop, with the font configuration and options the view
// module uses (our fontconfig file on the system's, no hinting, 96 dots a
// logical inch). Prints the seconds the loop took.
//
//     vum-bench-size-text FONTS-CONF TEXT COUNT
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pango-bench.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FONTS-CONF TEXT COUNT\n", argv[0]);
        return 2;
    }
    PangoContext* context = bench::stable_context(argv[1]);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    PangoFontDescription* font = pango_font_description_from_string("Segoe UI 9");
    pango_layout_set_font_description(layout, font);
    const char* text = argv[2];
    long count = std::atol(argv[3]);
    long sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        pango_layout_set_text(layout, text, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        sum += PANGO_PIXELS_CEIL(logical.width) + PANGO_PIXELS_CEIL(logical.height);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld\n", seconds, sum / (count > 0 ? count : 1));
    return 0;
}
