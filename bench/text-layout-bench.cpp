// The floor for drawing rich text: LINES lines of 80 characters, each with
// 10 style runs (bold, a colour, italic, a size, a family, underline,
// strike-through, a colour over a backdrop, bold and italic together, a
// colour), laid out with Pango and drawn with PangoCairo on an image
// surface, with the font configuration and options the view module uses.
// Each line gets a layout of its own, made and freed, as each `text`
// command of the draw dialect does. Prints the seconds the loop took.
//
//     vum-bench-text-layout FONTS-CONF LINES
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pango-bench.h"

namespace {

void add(PangoAttrList* list, PangoAttribute* a, int start, int end) {
    a->start_index = guint(start);
    a->end_index = guint(end);
    pango_attr_list_insert(list, a);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONTS-CONF LINES\n", argv[0]);
        return 2;
    }
    PangoContext* context = bench::stable_context(argv[1]);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10");
    long lines = std::atol(argv[2]);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 400);
    cairo_t* cr = cairo_create(surface);
    std::string text;
    for (int i = 0; i < 80; i++) text += char('a' + i % 26);
    // The second pass is timed, as the Vum side times its second draw:
    // fonts loaded and glyphs cached by the first.
    auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 2; pass++) {
    if (pass == 1) start = std::chrono::steady_clock::now();
    for (long n = 0; n < lines; n++) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, 800 * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        PangoAttrList* list = pango_attr_list_new();
        add(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, 8);
        add(list, pango_attr_foreground_new(65535, 0, 0), 8, 16);
        add(list, pango_attr_foreground_alpha_new(65535), 8, 16);
        add(list, pango_attr_style_new(PANGO_STYLE_ITALIC), 16, 24);
        add(list, pango_attr_size_new(12 * PANGO_SCALE), 24, 32);
        add(list, pango_attr_family_new("DejaVu Serif"), 32, 40);
        add(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 40, 48);
        add(list, pango_attr_strikethrough_new(TRUE), 48, 56);
        add(list, pango_attr_foreground_new(0, 0, 65535), 56, 64);
        add(list, pango_attr_foreground_alpha_new(65535), 56, 64);
        add(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 64, 72);
        add(list, pango_attr_style_new(PANGO_STYLE_ITALIC), 64, 72);
        add(list, pango_attr_foreground_new(0, 32896, 0), 72, 80);
        add(list, pango_attr_foreground_alpha_new(65535), 72, 80);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
        double y = double((n * 20) % 380);
        // The backdrop of the eighth run, under its characters.
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(it, &y0, &y1);
            int* ranges = nullptr;
            int count = 0;
            pango_layout_line_get_x_ranges(line, 56, 64, &ranges, &count);
            for (int k = 0; k < count; k++)
                cairo_rectangle(cr, double(ranges[2 * k]) / PANGO_SCALE, y + double(y0) / PANGO_SCALE,
                                double(ranges[2 * k + 1] - ranges[2 * k]) / PANGO_SCALE, double(y1 - y0) / PANGO_SCALE);
            g_free(ranges);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        cairo_set_source_rgba(cr, 1, 1, 0, 1);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_move_to(cr, 0, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    }
    cairo_surface_flush(surface);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", seconds);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
