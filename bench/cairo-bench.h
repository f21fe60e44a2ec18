// What the Cairo side of the drawing benchmarks shares: the pen a draw
// session sets before every stroke, a shape filled then stroked as a
// session paints it, and the best time of several rounds.
#pragma once
#include <cairo.h>

#include <algorithm>
#include <chrono>

namespace bench {

// One pixel, butt caps, mitred joins, no dash: what a session starts with.
inline void set_pen(cairo_t* cr) {
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_set_dash(cr, nullptr, 0, 0);
}

// The path outlined in black, then dropped.
inline void stroke(cairo_t* cr) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    set_pen(cr);
    cairo_stroke_preserve(cr);
    cairo_new_path(cr);
}

// The path filled with the source already set, then outlined.
inline void fill_set_then_stroke(cairo_t* cr) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill_preserve(cr);
    stroke(cr);
}

// The path filled red, then outlined.
inline void fill_then_stroke(cairo_t* cr) {
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    fill_set_then_stroke(cr);
}

template <class F>
double seconds_of(F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The least of `rounds` timings: the others are the machine's load.
template <class F>
double best_of(int rounds, F&& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; i++) best = std::min(best, seconds_of(run));
    return best;
}

}  // namespace bench
