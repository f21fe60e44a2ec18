// The curved shapes of a drawing session (arcs, curves, splines, the paths
// of the shape commands), the shadows under boxes and ellipses, and images
// mapped onto four corners.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "memory/raise-error.h"
#include "view/windows/drawing/draw-session.h"

namespace vum::view::draw {

namespace {

constexpr double pi = std::numbers::pi;

// Blurs an A8 surface in place by a Gaussian of the deviation, one axis
// after the other.
void blur(cairo_surface_t* mask, double sigma) {
    // A deviation that is zero, negative or NaN leaves the mask as it is. The flush here and the
    // mark_dirty at the end bracket the direct writes to the pixel data, as Cairo requires for
    // image surfaces.
    if (!(sigma > 0)) return;
    cairo_surface_flush(mask);
    int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    int stride = cairo_image_surface_get_stride(mask);
    uint8_t* data = cairo_image_surface_get_data(mask);
    // Three deviations each side hold nearly all of the Gaussian's weight. For example, sigma 2
    // gives radius 6 and a kernel of 13 taps.
    int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; i++) sum += kernel[size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    // The weights are scaled to sum to 1, so a uniform area keeps its value away from the edges.
    for (double& k : kernel) k /= sum;
    // Sized for the longer side, so both passes can share the same buffers.
    std::vector<double> line(size_t(std::max(w, h))), out(line.size());
    // Blurs `count` lines of `length` samples each. `step` is the byte distance between samples
    // and `advance` the distance between lines: rows use (1, stride) and columns use (stride, 1).
    // Each line is copied out first, so the values it writes never feed later taps.
    auto pass = [&](int count, int length, int step, int advance) {
        for (int c = 0; c < count; c++) {
            uint8_t* p = data + size_t(c) * size_t(advance);
            for (int i = 0; i < length; i++) line[size_t(i)] = p[size_t(i) * size_t(step)];
            for (int i = 0; i < length; i++) {
                double v = 0;
                for (int k = -radius; k <= radius; k++) {
                    int j = i + k;
                    // Taps beyond the surface are dropped without renormalising, as if the pixels
                    // outside were transparent, so the blur fades out at the edges.
                    if (j >= 0 && j < length) v += kernel[size_t(k + radius)] * line[size_t(j)];
                }
                out[size_t(i)] = v;
            }
            for (int i = 0; i < length; i++) p[size_t(i) * size_t(step)] = uint8_t(std::clamp(std::lround(out[size_t(i)]), 0L, 255L));
        }
    };
    pass(h, w, 1, stride);  // rows
    pass(w, h, stride, 1);  // columns
    cairo_surface_mark_dirty(mask);
}

// A 3x3 projective matrix acting on column vectors (x, y, 1).
struct Projective {
    double m[9];
    void apply(double x, double y, double* u, double* v, double* w) const {
        *u = m[0] * x + m[1] * y + m[2];
        *v = m[3] * x + m[4] * y + m[5];
        *w = m[6] * x + m[7] * y + m[8];
    }
};

// The unit square's corners (0,0) (1,0) (1,1) (0,1) onto the four points.
Projective square_to_quad(const double* x, const double* y) {
    // dx3 and dy3 are zero exactly when the four points form a parallelogram; the mapping is then
    // affine, with g and h left at 0. For example, the corners (0,0) (2,0) (2,2) (0,2) give
    // {2,0,0, 0,2,0, 0,0,1}.
    double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dx3 = x[0] - x[1] + x[2] - x[3];
    double dy1 = y[1] - y[2], dy2 = y[3] - y[2], dy3 = y[0] - y[1] + y[2] - y[3];
    double g = 0, h = 0;
    if (dx3 != 0 || dy3 != 0) {
        // A zero det here makes g and h non-finite, and invert then refuses the matrix.
        double det = dx1 * dy2 - dx2 * dy1;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    return Projective{{x[1] - x[0] + g * x[1], x[3] - x[0] + h * x[3], x[0], y[1] - y[0] + g * y[1],
                       y[3] - y[0] + h * y[3], y[0], g, h, 1}};
}

// Inverts by the adjugate over the determinant. A zero or non-finite determinant, or any
// non-finite entry, returns false so the caller can draw nothing.
bool invert(const Projective& a, Projective* out) {
    const double* m = a.m;
    double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (det == 0 || !std::isfinite(det)) return false;
    double inv[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                     c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                     c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; i++) {
        out->m[i] = inv[i] / det;
        if (!std::isfinite(out->m[i])) return false;
    }
    return true;
}

}  // namespace

void Path::arc(double cx, double cy, double rx, double ry, double rotation, double from, double extent) {
    if (extent == 0 || !std::isfinite(extent)) return;
    // The small epsilon keeps an exact quarter turn in one piece despite rounding. For example, an
    // extent of pi gives 2 pieces and 0.1 gives 1.
    int pieces = std::max(1, int(std::ceil(std::fabs(extent) / (pi / 2) - 1e-6)));
    // k is the cubic handle length for a circular piece of angle step. It is about 0.5523 for a
    // quarter turn, and it turns negative with a negative extent, so the handles follow the
    // direction of travel.
    double step = extent / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
    double cr = std::cos(rotation), sr = std::sin(rotation);
    // Maps a point of the unit circle onto the ellipse: scaled by the radii, rotated, then moved
    // to the centre.
    auto at = [&](double ux, double uy, double* x, double* y) {
        double ex = rx * ux, ey = ry * uy;
        *x = cx + ex * cr - ey * sr;
        *y = cy + ex * sr + ey * cr;
    };
    for (int i = 0; i < pieces; i++) {
        // The last piece ends exactly at from + extent, so the steps' rounding does not add up at
        // the end.
        double t0 = from + step * i, t1 = i + 1 == pieces ? from + extent : from + step * (i + 1);
        double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
        double x1, y1, x2, y2, x3, y3;
        // The handles lie along the tangent (-sin, cos) at each end of the piece. Only curve_to is
        // emitted, so the current point must already be at the arc's start.
        at(c0 - k * s0, s0 + k * c0, &x1, &y1);
        at(c1 + k * s1, s1 - k * c1, &x2, &y2);
        at(c1, s1, &x3, &y3);
        curve_to(x1, y1, x2, y2, x3, y3);
    }
}

// Reads 2 numbers for each move and line, 6 for each curve and none for each close, which relies
// on xy matching ops as Path's builders keep it. The figures are added to Cairo's current path, so
// callers start a new path first.
void Session::emit(const Path& path) {
    const double* p = path.xy.data();
    for (Path::Op op : path.ops) {
        switch (op) {
            case Path::op_move: cairo_move_to(cr_, p[0], p[1]), p += 2; break;
            case Path::op_line: cairo_line_to(cr_, p[0], p[1]), p += 2; break;
            case Path::op_curve: cairo_curve_to(cr_, p[0], p[1], p[2], p[3], p[4], p[5]), p += 6; break;
            case Path::op_close: cairo_close_path(cr_); break;
        }
    }
}

void Session::arc(double cx, double cy, double rx, double ry, double start, double sweep, bool closed) {
    if (!drawable()) return;
    // The sweep comes as a 32-bit float: 359.999 written is 359.998993 then,
    // and must still be a whole turn.
    constexpr double whole_turn = double(359.999f);
    // A whole turn either way becomes the full ellipse.
    if (sweep >= whole_turn || sweep <= -whole_turn) {
        ellipse(cx, cy, rx, ry);
        return;
    }
    const float radian = float(pi / 180);
    double a = double(float(start) * radian), b = double(float(start + sweep) * radian);
    // For example, with rx 2, ry 1 and a 45-degree angle, the parametric angle is atan2(2·0.707,
    // 0.707), about 63.4 degrees, which gives the point (0.894, 0.894), on the 45-degree ray.
    if (rx != ry) {
        // The ellipse's own (parametric) angles of the points at those
        // angles from the centre.
        a = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
        b = std::atan2(std::sin(b) * rx, std::cos(b) * ry);
    }
    // The way round that the sweep's sign gives; an arc under half a turn
    // that comes out longer has only rounding to thank and is none.
    double extent = std::fmod(sweep >= 0 ? b - a : a - b, 2 * pi);
    if (extent < 0) extent += 2 * pi;
    bool large = sweep >= 180 || sweep <= -180;
    if (!large && extent > pi) extent = 0;
    if (sweep < 0) extent = -extent;
    Path path;
    // The same start point that Path::arc's first piece assumes (with rotation 0), which meets its
    // precondition.
    double sx = cx + rx * std::cos(a), sy = cy + ry * std::sin(a);
    // A closed arc is a pie, from the centre to the start and around, then closed back; it is
    // filled and stroked. An open arc is only stroked.
    if (closed) {
        path.move_to(cx, cy);
        path.line_to(sx, sy);
    } else {
        path.move_to(sx, sy);
    }
    path.arc(cx, cy, rx, ry, 0, a, extent);
    if (closed) path.close();
    // Drops any path left over, since emit appends.
    cairo_new_path(cr_);
    emit(path);
    paint_path(!closed);
}

void Session::curve(const Point* p, int32_t count) {
    if (!drawable() || count < 3) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, p[0].x, p[0].y);
    // Only the first four points are used; a quadratic's cubic handles sit two thirds of the way
    // toward its control point. For example, (0,0) (3,3) (6,0) gives handles (2,2) and (4,2).
    if (count == 3) {
        // The quadratic raised to the cubic that draws it.
        cairo_curve_to(cr_, p[0].x + 2.0 / 3 * (p[1].x - p[0].x), p[0].y + 2.0 / 3 * (p[1].y - p[0].y),
                       p[2].x + 2.0 / 3 * (p[1].x - p[2].x), p[2].y + 2.0 / 3 * (p[1].y - p[2].y), p[2].x, p[2].y);
    } else {
        cairo_curve_to(cr_, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
    }
    stroke_path();
}

void Session::spline(const Point* p, int32_t count, bool closed) {
    if (!drawable() || count < 2) return;
    if (count == 2) {
        line(p, 2);
        return;
    }
    int32_t last = count - 1;
    cairo_new_path(cr_);
    cairo_move_to(cr_, p[0].x, p[0].y);
    // Each span from P1 to P2 in 25 straight steps.
    auto span = [&](const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
        // t runs from 1/25 to 1: the span's start is already the current point, and at t = 1 the
        // formula gives p2 exactly.
        for (int k = 1; k <= 25; k++) {
            double t = k / 25.0, t2 = t * t, t3 = t2 * t;
            double x = 0.5 * (2 * p1.x + (p2.x - p0.x) * t + (2 * p0.x - 5 * p1.x + 4 * p2.x - p3.x) * t2 +
                              (3 * (p1.x - p2.x) + p3.x - p0.x) * t3);
            double y = 0.5 * (2 * p1.y + (p2.y - p0.y) * t + (2 * p0.y - 5 * p1.y + 4 * p2.y - p3.y) * t2 +
                              (3 * (p1.y - p2.y) + p3.y - p0.y) * t3);
            cairo_line_to(cr_, x, y);
        }
    };
    // An open spline repeats its end points as their own outer neighbours; a closed one wraps
    // around to the other end.
    span(closed ? p[last] : p[0], p[0], p[1], p[2]);
    // The middle spans. For example, 4 open points give the spans p0-p1, p1-p2 (from here) and
    // p2-p3 (below); a closed spline adds the spans p[last-1]-p[last] and p[last]-p[0], so it has
    // one span for each point.
    for (int32_t i = 1; i + 2 <= last; i++) span(p[i - 1], p[i], p[i + 1], p[i + 2]);
    // A closed spline is filled and stroked; an open one is only stroked.
    if (closed) {
        span(p[last - 2], p[last - 1], p[last], p[0]);
        span(p[last - 1], p[last], p[0], p[1]);
        cairo_close_path(cr_);
        paint_path();
    } else {
        span(p[last - 2], p[last - 1], p[last], p[last]);
        stroke_path();
    }
}

void Session::shape(const Path& path) {
    if (!drawable()) return;
    cairo_new_path(cr_);
    emit(path);
    paint_path();
}

void Session::clip_path(const Path& path) {
    // Only a missing context stops it: a collapsed transformation must still clip, here to
    // nothing.
    if (!cr_) return;
    cairo_new_path(cr_);
    // A squashed transformation leaves no area: an empty path clips all.
    if (!collapsed_) emit(path);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void Session::add_shadow(const Shadow& shadow) {
    // The first shadow after shadows_off (or in a state without shadows) starts a new list; later
    // ones are added to it and drawn in order.
    if (!state.shadow_active) state.shadows.clear();
    state.shadow_active = true;
    state.shadows.push_back(shadow);
}

void Session::shadows_off() {
    state.shadow_active = false;
    state.shadows.clear();
}

void Session::draw_shadows(double left, double top, double right, double bottom) {
    if (state.shadows.empty()) return;
    // The bounds grow by half the pen's width so the mask holds the stroke too. For example, a box
    // from 10 to 110 with a width of 4 gives l = 8 and bw = 104.
    double lw = state.pen_kind != kind_none ? std::fabs(state.width) : 0;
    double l = left - lw / 2, t = top - lw / 2, bw = right - left + lw, bh = bottom - top + lw;
    if (!(bw > 0) || !(bh > 0)) return;
    // Kept so each mask context can replay the shape, and so the path can be put back afterwards.
    cairo_path_t* path = cairo_copy_path(cr_);
    if (path->status != CAIRO_STATUS_SUCCESS) {
        cairo_path_destroy(path);
        return;
    }
    for (const Shadow& s : state.shadows) {
        // The shape as drawn (its alpha), grown by the spread and blurred.
        double sx = (2 * s.spread + bw) / bw, sy = (2 * s.spread + bh) / bh;
        if (!(sx > 0) || !(sy > 0)) continue;
        double sigma = s.blur > 0 ? s.blur / double(1.88f) : 0;
        // The padding covers the blur kernel's radius plus 2. For example, blur 10 gives sigma
        // about 5.32 and pad 18.
        int pad = int(std::ceil(3 * sigma)) + 2;
        double mw = std::ceil(bw * sx) + 2 * pad, mh = std::ceil(bh * sy) + 2 * pad;
        if (mw * mh > 64.0 * 1024 * 1024) continue;  // larger than any screen: not worth the memory
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, int(mw), int(mh));
        cairo_t* m = cairo_create(mask);
        // A shape point u lands at mask pixel pad + sx(u - l). Masked at l - spread + x - pad, it
        // shows at l - spread + x + sx(u - l), which is grown by the spread around the shape and
        // moved by the offset.
        cairo_translate(m, pad, pad);
        cairo_scale(m, sx, sy);
        cairo_translate(m, -l, -t);
        cairo_append_path(m, path);
        // Only alpha matters in the mask: a solid fill or pen gives its colour's alpha, and a
        // brush gives 1.
        if (state.fill_kind != kind_none) {
            cairo_set_source_rgba(m, 0, 0, 0, state.fill_kind == kind_solid ? state.fill.a : 1);
            cairo_set_fill_rule(m, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill_preserve(m);
        }
        if (state.pen_kind != kind_none) {
            cairo_set_source_rgba(m, 0, 0, 0, state.pen_kind == kind_solid ? state.pen.a : 1);
            stroke_setup(m);
            cairo_stroke_preserve(m);
        }
        cairo_destroy(m);
        blur(mask, sigma);
        // Saved so the shadow's colour does not replace the source the shape paints with.
        cairo_save(cr_);
        gui::set_source(cr_, s.colour);
        cairo_mask_surface(cr_, mask, l - s.spread + s.x - pad, t - s.spread + s.y - pad);
        cairo_restore(cr_);
        cairo_surface_destroy(mask);
    }
    // The shape's own path again, for the shape itself.
    cairo_new_path(cr_);
    cairo_append_path(cr_, path);
    cairo_path_destroy(path);
}

void Session::image_quad(uint32_t node, double sx, double sy, double sw, double sh, const Point* q) {
    if (!drawable() || node == 0 || !(sw > 0) || !(sh > 0)) return;
    // The corners where they land on the target, and the mapping back from
    // there to the image.
    cairo_matrix_t ctm;
    // The corners go to device pixels, so the warp samples the target pixel by pixel.
    cairo_get_matrix(cr_, &ctm);
    double x[4], y[4];
    for (int i = 0; i < 4; i++) {
        x[i] = q[i].x, y[i] = q[i].y;
        cairo_matrix_transform_point(&ctm, &x[i], &y[i]);
    }
    Projective back;
    if (!invert(square_to_quad(x, y), &back)) return;
    double cx1, cy1, cx2, cy2;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    // The clip's extents in device space. The corners' bounding box is cut to them and given a
    // margin of one pixel.
    cairo_clip_extents(cr_, &cx1, &cy1, &cx2, &cy2);
    cairo_restore(cr_);
    double x1 = std::max(cx1, std::floor(*std::min_element(x, x + 4))) - 1;
    double y1 = std::max(cy1, std::floor(*std::min_element(y, y + 4))) - 1;
    double x2 = std::min(cx2, std::ceil(*std::max_element(x, x + 4))) + 1;
    double y2 = std::min(cy2, std::ceil(*std::max_element(y, y + 4))) + 1;
    // Nothing is drawn when the box is empty or holds more than 64M pixels.
    if (!(x2 > x1) || !(y2 > y1) || (x2 - x1) * (y2 - y1) > 64.0 * 1024 * 1024) return;
    int w = int(x2 - x1), h = int(y2 - y1);

    // Read pixel by pixel here, never handed to Cairo: nothing to keep.
    cairo_surface_t* source = source_surface(node, false);
    if (!source) errors::raise(err::internal::no_memory);
    cairo_surface_flush(source);
    const uint8_t* from = cairo_image_surface_get_data(source);
    int from_stride = cairo_image_surface_get_stride(source);
    int iw = cairo_image_surface_get_width(source), ih = cairo_image_surface_get_height(source);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        cairo_surface_destroy(source);
        errors::raise(err::internal::no_memory);
    }
    uint8_t* to = cairo_image_surface_get_data(out);
    int to_stride = cairo_image_surface_get_stride(out);
    // The source's pixel centres span from its first to its last pixel;
    // beyond, the edge pixels stand (the quad's outline cuts them off).
    double lo_x = std::max(0.0, sx), hi_x = std::min(double(iw), sx + sw) - 1;
    double lo_y = std::max(0.0, sy), hi_y = std::min(double(ih), sy + sh) - 1;
    if (hi_x < lo_x || hi_y < lo_y) {
        cairo_surface_destroy(out);
        cairo_surface_destroy(source);
        return;
    }
    auto texel = [&](int px, int py, int c) { return double(from[size_t(py) * size_t(from_stride) + size_t(px) * 4 + size_t(c)]); };
    for (int j = 0; j < h; j++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(to + size_t(j) * size_t(to_stride));
        for (int i = 0; i < w; i++) {
            double u, v, d;
            back.apply(x1 + i + 0.5, y1 + j + 0.5, &u, &v, &d);
            // The point maps to infinity (d is 0) or cannot be mapped (d is NaN): it is left
            // transparent.
            if (!(d > 0) && !(d < 0)) {
                row[i] = 0;
                continue;
            }
            // u/d and v/d lie in [0,1] inside the quad; scaled into the source rectangle, they are
            // shifted by half a pixel to centres. For example, sw 100 and u/d 0.5 give 49.5, which
            // blends pixels 49 and 50 equally.
            double fx = std::clamp(sx + u / d * sw - 0.5, lo_x, hi_x), fy = std::clamp(sy + v / d * sh - 0.5, lo_y, hi_y);
            int ix = int(std::floor(fx)), iy = int(std::floor(fy));
            // The right and bottom neighbours stay within the range at the edge.
            int jx = std::min(ix + 1, int(hi_x)), jy = std::min(iy + 1, int(hi_y));
            double ax = fx - ix, ay = fy - iy;
            uint32_t pixel = 0;
            // Each of the pixel's four bytes is interpolated on its own and packed back in the
            // same byte position.
            for (int c = 0; c < 4; c++) {
                double top = texel(ix, iy, c) * (1 - ax) + texel(jx, iy, c) * ax;
                double bottom = texel(ix, jy, c) * (1 - ax) + texel(jx, jy, c) * ax;
                pixel |= uint32_t(std::lround(top * (1 - ay) + bottom * ay)) << (8 * c);
            }
            row[i] = pixel;
        }
    }
    cairo_surface_mark_dirty(out);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    // The quad's outline in device space cuts off the pixels of `out` outside it.
    cairo_move_to(cr_, x[0], y[0]);
    for (int i = 1; i < 4; i++) cairo_line_to(cr_, x[i], y[i]);
    cairo_close_path(cr_);
    cairo_set_source_surface(cr_, out, x1, y1);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(out);
    cairo_surface_destroy(source);
}

}  // namespace vum::view::draw
