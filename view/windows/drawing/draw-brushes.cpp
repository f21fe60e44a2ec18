// Gradient, bitmap and pattern brushes of a drawing session, and how a
// shape is filled and stroked with them.
//
// A brush keeps its transformation as the dialect sees it, brush space to
// user space; Cairo wants user space to pattern space, so each use sets
// the inverse. Gradients fitted to each shape are made at each shape, at
// the shape's widened bounds; every other brush is made once.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "view/windows/drawing/draw-session.h"

namespace vum::view::draw {

namespace {

cairo_extend_t extend_of(int32_t spread) {
    return spread == spread_repeat ? CAIRO_EXTEND_REPEAT : spread == spread_reflect ? CAIRO_EXTEND_REFLECT
                                                                                   : CAIRO_EXTEND_PAD;
}

void add_stops(cairo_pattern_t* p, const Brush& brush) {
    for (const Stop& s : brush.stops)
        cairo_pattern_add_color_stop_rgba(p, s.offset, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
    cairo_pattern_set_extend(p, extend_of(brush.spread));
}

bool usable(cairo_pattern_t* p) { return p && cairo_pattern_status(p) == CAIRO_STATUS_SUCCESS; }

// The inverse of a brush's transformation as Cairo's pattern matrix;
// false when there is none Cairo would take.
bool pattern_matrix(matrix::Matrix3x2 m, cairo_matrix_t* out) {
    if (!matrix::invert(m)) return false;
    double e[6] = {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
    for (double d : e)
        if (!std::isfinite(d)) return false;
    double det = m.m11 * m.m22 - m.m12 * m.m21;
    if (det == 0 || !std::isfinite(det) || !std::isfinite(1 / det)) return false;
    matrix::to_cairo(m, out);
    return true;
}

// The tile of an image brush: the part of `source` from (x1, y1) to
// (x2, y2), doubled and mirrored along the axis that flips alone (Cairo
// extends both axes alike). A recording stays a recording.
BrushRef tile_brush(cairo_surface_t* source, bool recording, double width, double height, double x1, double y1,
                    double x2, double y2, int32_t tile) {
    x1 = std::max(0.0, std::floor(x1)), y1 = std::max(0.0, std::floor(y1));
    x2 = std::min(width, std::ceil(x2)), y2 = std::min(height, std::ceil(y2));
    if (!(x2 > x1) || !(y2 > y1)) return nullptr;
    double tw = x2 - x1, th = y2 - y1;
    double w = tile == tile_flip_x ? 2 * tw : tw, h = tile == tile_flip_y ? 2 * th : th;
    cairo_surface_t* t;
    if (recording) {
        cairo_rectangle_t extents{0, 0, w, h};
        t = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    } else {
        t = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    }
    if (cairo_surface_status(t) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(t);
        return nullptr;
    }
    cairo_t* cr = cairo_create(t);
    for (int copy = 0; copy < (w > tw || h > th ? 2 : 1); copy++) {
        cairo_save(cr);
        if (copy == 1) {
            // The mirror image beside (or below) the first.
            if (tile == tile_flip_x) cairo_translate(cr, 2 * tw, 0), cairo_scale(cr, -1, 1);
            else cairo_translate(cr, 0, 2 * th), cairo_scale(cr, 1, -1);
        }
        cairo_set_source_surface(cr, source, -x1, -y1);
        cairo_rectangle(cr, 0, 0, tw, th);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    BrushRef brush = std::make_shared<Brush>();
    brush->pattern = cairo_pattern_create_for_surface(t);
    cairo_surface_destroy(t);
    cairo_pattern_set_extend(brush->pattern, tile == tile_flip_xy ? CAIRO_EXTEND_REFLECT
                                             : tile == tile_clamp ? CAIRO_EXTEND_PAD
                                                                  : CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(brush->pattern, CAIRO_FILTER_BILINEAR);
    // The tile sits where its part of the image is.
    brush->x1 = x1, brush->y1 = y1;
    return brush;
}

}  // namespace

Brush::~Brush() {
    if (pattern) cairo_pattern_destroy(pattern);
}

void Session::set_brush(bool fill, int32_t kind, BrushRef brush) {
    if (!brush) {
        if (fill) set_fill_off();
        else set_pen_off();
        return;
    }
    if (fill) {
        state.fill_brush = std::move(brush);
        state.fill_kind = kind;
    } else {
        state.pen_brush = std::move(brush);
        // A pen of no width keeps its kind for when it has one again.
        if (state.width == 0) {
            state.pen_kind_at_zero_width = kind;
            state.pen_kind = kind_none;
        } else {
            state.pen_kind = kind;
        }
    }
}

Brush* Session::brush_of(bool fill) {
    int32_t kind = fill ? state.fill_kind : state.pen_kind;
    if (!fill && kind == kind_none) kind = state.pen_kind_at_zero_width;
    if (kind <= kind_solid) return nullptr;
    return fill ? state.fill_brush.get() : state.pen_brush.get();
}

void Session::make_gradient(Brush& brush, bool fitted) {
    if (fitted) return;
    cairo_pattern_t* p = brush.gradient == gradient_linear
                             ? cairo_pattern_create_linear(brush.x1, brush.y1, brush.x2, brush.y2)
                             : cairo_pattern_create_radial(brush.x2, brush.y2, 0, brush.x1, brush.y1,
                                                           std::fabs(brush.radius));
    add_stops(p, brush);
    brush.pattern = p;
}

BrushRef Session::bitmap_brush(uint32_t node, double x1, double y1, double x2, double y2, int32_t tile) {
    if (!cr_ || node == 0) return nullptr;
    cairo_surface_t* s = source_surface(node, false);  // copied into the tile: nothing to keep
    if (!s) return nullptr;
    BrushRef brush = tile_brush(s, false, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), x1,
                                y1, x2, y2, tile);
    cairo_surface_destroy(s);
    return brush;
}

void Session::begin_pattern(double width, double height) {
    save();
    cairo_rectangle_t extents{0, 0, std::max(0.0, width), std::max(0.0, height)};
    Recording r{cr_, {}, cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents), extents.width,
                extents.height};
    std::copy(base_, base_ + 6, r.base);
    recordings_.push_back(r);
    cr_ = cairo_create(r.surface);
    collapsed_ = false;
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy(identity, identity + 6, base_);
    state.transform = matrix::identity();
    transformation_changed();
    set_anti_alias(state.anti_alias);
}

BrushRef Session::end_pattern(bool make, double x1, double y1, double x2, double y2, int32_t tile) {
    if (recordings_.empty()) return nullptr;
    Recording r = recordings_.back();
    recordings_.pop_back();
    cairo_destroy(cr_);
    cr_ = r.cr;
    std::copy(r.base, r.base + 6, base_);
    restore();
    BrushRef brush;
    if (make) brush = tile_brush(r.surface, true, r.width, r.height, x1, y1, x2, y2, tile);
    cairo_surface_destroy(r.surface);
    return brush;
}

void Session::widened_bounds(double* b) {
    // Measured on a context of their own, with no transformation.
    if (!measure_) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        measure_ = cairo_create(surface);
        cairo_surface_destroy(surface);
        // Curves flattened as coarsely as the bounds of fitted brushes
        // have always been measured.
        cairo_set_tolerance(measure_, 0.25);
    }
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_t* s = measure_;
    cairo_new_path(s);
    if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(s, path);
    cairo_path_destroy(path);
    if (state.width != 0) {
        stroke_setup(s);
        cairo_stroke_extents(s, &b[0], &b[1], &b[2], &b[3]);
    } else {
        cairo_path_extents(s, &b[0], &b[1], &b[2], &b[3]);
    }
    cairo_new_path(s);
    if (b[0] > b[2]) std::swap(b[0], b[2]);
    if (b[1] > b[3]) std::swap(b[1], b[3]);
}

bool Session::set_brush_source(bool fill, double* bounds, bool* have_bounds) {
    int32_t kind = fill ? state.fill_kind : state.pen_kind;
    Brush* brush = fill ? state.fill_brush.get() : state.pen_brush.get();
    if (kind == kind_solid || !brush) {
        gui::set_source(cr_, fill ? state.fill : state.pen);
        return true;
    }
    matrix::Matrix3x2 m = brush->transform;
    cairo_pattern_t* p = brush->pattern;
    bool own = false;
    if (kind == kind_fitted) {
        if (!*have_bounds) widened_bounds(bounds), *have_bounds = true;
        double w = bounds[2] - bounds[0], h = bounds[3] - bounds[1];
        if (brush->gradient == gradient_linear) {
            p = cairo_pattern_create_linear(0, 0, w, 0);
        } else if (brush->gradient == gradient_radial) {
            double r = std::min(w, h) / 2;
            p = cairo_pattern_create_radial(w / 2, h / 2, 0, w / 2, h / 2, r);
        } else {
            // A fitted diamond keeps the unit geometry it was made with.
            p = cairo_pattern_create_radial(1, 1, 0, 1, 1, 1);
        }
        add_stops(p, *brush);
        own = true;
        m = matrix::multiply(m, matrix::translation(bounds[0], bounds[1]));
    } else if (kind == kind_image) {
        m = matrix::multiply(matrix::translation(brush->x1, brush->y1), m);
    }
    cairo_matrix_t cm;
    bool ok = usable(p) && pattern_matrix(m, &cm);
    if (ok) {
        cairo_pattern_set_matrix(p, &cm);
        ok = usable(p);
        if (ok) cairo_set_source(cr_, p);
    }
    if (own) cairo_pattern_destroy(p);
    return ok;
}

}  // namespace vum::view::draw
