#include "view/windows/drawing/draw-session.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "datatypes/image-record.h"
#include "memory/cell-access.h"
#include "memory/raise-error.h"
#include "platform/window-system/paint.h"
#include "view/windows/dpi.h"
#include "view/windows/drawing/text-layout.h"
#include "view/windows/window-extra.h"

namespace vum::view::draw {

namespace {

// ---- The images' drawing cache: a Cairo surface over the premultiplied
// pixels, kept for window paints. A token is 1 + an index here; the image
// record drops it (through the releaser) when its pixels change.

void release_cached(uint32_t token);

// Kept for the process, not in the backend's state: image records in the
// runtime's heap hold its tokens, and outlive any start of the backend.
struct SurfaceCache {
    SurfaceCache() { image_record::set_cache_releaser(release_cached); }
    std::vector<cairo_surface_t*> surfaces;
};
std::vector<cairo_surface_t*>& cached_surfaces() {
    static SurfaceCache cache;
    return cache.surfaces;
}

// How often each token's surface was let go: a window that drew an image
// under a token sees from it whether the pixels changed since.
std::vector<uint32_t>& releases() {
    static std::vector<uint32_t> counts;
    return counts;
}

uint32_t releases_of(uint32_t token) { return token <= releases().size() ? releases()[token - 1] : 0; }

void release_cached(uint32_t token) {
    if (token == 0 || token > cached_surfaces().size()) return;
    cairo_surface_t*& s = cached_surfaces()[token - 1];
    if (s) cairo_surface_destroy(s);
    s = nullptr;
    if (releases().size() < token) releases().resize(token, 0);
    releases()[token - 1]++;
}

uint32_t cache_surface(cairo_surface_t* surface) {
    for (size_t i = 0; i < cached_surfaces().size(); i++)
        if (!cached_surfaces()[i]) {
            cached_surfaces()[i] = cairo_surface_reference(surface);
            return uint32_t(i + 1);
        }
    cached_surfaces().push_back(cairo_surface_reference(surface));
    return uint32_t(cached_surfaces().size());
}

// A surface over an image's premultiplied pixels (its own reference), or
// null when they cannot be had.
cairo_surface_t* surface_over(uint32_t node) {
    int32_t w = image_record::width(node), h = image_record::height(node);
    if (w <= 0 || h <= 0) return nullptr;
    const imaging::Pixels& pixels = image_record::source(node, true);
    if (pixels.bgra.size() != size_t(w) * size_t(h) * 4) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels.bgra.data()),
                                                             CAIRO_FORMAT_ARGB32, w, h, w * 4);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// A copy of what a surface holds now.
cairo_surface_t* snapshot(cairo_surface_t* target) {
    cairo_surface_flush(target);
    int32_t w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    const uint8_t* from = cairo_image_surface_get_data(target);
    uint8_t* to = cairo_image_surface_get_data(copy);
    int from_stride = cairo_image_surface_get_stride(target), to_stride = cairo_image_surface_get_stride(copy);
    for (int32_t y = 0; y < h; y++) std::memcpy(to + y * to_stride, from + y * from_stride, size_t(w) * 4);
    cairo_surface_mark_dirty(copy);
    return copy;
}

constexpr double kappa = 0.5522847498307936;  // a quarter circle's control distance, in radii

}  // namespace

bool Session::begin_image(uint32_t image) {
    end();
    target_ = render::Target::of_image(image);
    if (!target_) return false;
    cr_ = cairo_reference(target_.context());
    main_ = cr_;
    image_ = image;
    window_ = false;
    cairo_rectangle(cr_, 0, 0, target_.width(), target_.height());
    cairo_clip(cr_);
    transformation_changed();
    set_anti_alias(true);
    return true;
}

bool Session::begin_window(win::WindowId window) {
    end();
    target_ = render::Target::of_window(window);
    if (!target_) return false;
    // Our own context on the same pixels, so that nothing done here can
    // leave the window system's context in an error state or changed.
    cairo_t* given = target_.context();
    cr_ = cairo_create(cairo_get_group_target(given));
    main_ = cr_;
    cairo_matrix_t m;
    cairo_get_matrix(given, &m);
    cairo_set_matrix(cr_, &m);
    cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(given);
    if (rects->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < rects->num_rectangles; i++) {
            const cairo_rectangle_t& r = rects->rectangles[i];
            cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
        }
    } else {
        double x1, y1, x2, y2;
        cairo_clip_extents(given, &x1, &y1, &x2, &y2);
        cairo_rectangle(cr_, x1, y1, x2 - x1, y2 - y1);
    }
    cairo_rectangle_list_destroy(rects);
    cairo_clip(cr_);
    cairo_rectangle(cr_, 0, 0, target_.width(), target_.height());
    cairo_clip(cr_);
    // Draw coordinates are logical units, as face sizes are: pixels are
    // units times the scale of the window's monitor, whichever window's
    // scale is current (another monitor's, while that window is active).
    double k = gui::window_dpi(window) / 96.0;
    if (!(k > 0)) k = 1.0;
    units_ = k;
    base_[0] = m.xx * k, base_[1] = m.yx * k, base_[2] = m.xy * k, base_[3] = m.yy * k, base_[4] = m.x0,
    base_[5] = m.y0;
    window_ = true;
    window_id_ = window;
    if (gui::WindowExtra* e = gui::extra_of(window)) e->drawn_images.clear();
    transformation_changed();
    set_anti_alias(true);
    return true;
}

void Session::end() {
    // Patterns left recording (an error leaving their block): their
    // contexts go, the target's comes back.
    while (!recordings_.empty()) {
        if (cr_) cairo_destroy(cr_);
        cr_ = recordings_.back().cr;
        cairo_surface_destroy(recordings_.back().surface);
        recordings_.pop_back();
    }
    main_ = nullptr;
    if (measure_) {
        cairo_destroy(measure_);
        measure_ = nullptr;
    }
    if (cr_) {
        cairo_destroy(cr_);
        cr_ = nullptr;
    }
    target_.end();
    image_ = 0;
    window_ = false;
    window_id_ = win::no_window;
    units_ = 1;
    collapsed_ = false;
    saved_.clear();
    state = State{};
    for (double& b : base_) b = 0;
    base_[0] = base_[3] = 1;
}

void Session::paint_face_look(const Cell* colour, const Cell* image, double width, double height) {
    if (!cr_) return;
    bool tuple = colour && cell::type(colour) == type_tuple;
    // A window's part of the back buffer already holds what lies under it
    // (its parent, for a transparent window): its colour goes over that,
    // as a translucent face is seen over its parent. An image starts anew.
    if (tuple || !window_) {
        cairo_save(cr_);
        cairo_set_operator(cr_, window_ ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
        if (tuple) gui::set_source(cr_, gui::colour_of_tuple(colour));
        else cairo_set_source_rgba(cr_, 0, 0, 0, 0);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }
    if (image && cell::type(image) == type_image && cell::series_node(image) != 0) {
        uint32_t node = cell::series_node(image);
        this->image(node, 0, 0, image_record::width(node), image_record::height(node), 0, 0, width, height);
    }
}

// ---- State ----

void Session::save() {
    saved_.push_back(state);
    if (cr_) cairo_save(cr_);
}

void Session::restore() {
    if (saved_.empty()) return;
    if (cr_) cairo_restore(cr_);
    state = std::move(saved_.back());
    saved_.pop_back();
    transformation_changed();
    set_anti_alias(state.anti_alias);
}

void Session::transformation_changed() {
    if (!cr_) return;
    cairo_matrix_t ours, base, both;
    matrix::to_cairo(state.transform, &ours);
    cairo_matrix_init(&base, base_[0], base_[1], base_[2], base_[3], base_[4], base_[5]);
    cairo_matrix_multiply(&both, &ours, &base);  // ours first, then the device's
    cairo_matrix_t inverse = both;
    collapsed_ = cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS;
    if (!collapsed_) cairo_set_matrix(cr_, &both);
}

void Session::set_anti_alias(bool on) {
    state.anti_alias = on;
    if (cr_) cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Session::clip_rectangle(double x1, double y1, double x2, double y2) {
    if (!cr_) return;
    cairo_new_path(cr_);
    // A squashed transformation leaves no area: an empty path clips all.
    if (!collapsed_) cairo_rectangle(cr_, x1, y1, x2 - x1, y2 - y1);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

// ---- Pens and line style ----

void Session::set_pen(const gui::Colour& colour) {
    state.pen = colour;
    state.pen_brush.reset();
    if (state.width == 0) {
        state.pen_kind_at_zero_width = kind_solid;
        state.pen_kind = kind_none;
    } else {
        state.pen_kind = kind_solid;
    }
}

void Session::set_pen_off() {
    state.pen_brush.reset();
    state.pen_kind = kind_none;
    state.pen_kind_at_zero_width = kind_none;
}

void Session::set_fill(const gui::Colour& colour) {
    state.fill = colour;
    state.fill_brush.reset();
    state.fill_kind = kind_solid;
}

void Session::set_fill_off() {
    state.fill_brush.reset();
    state.fill_kind = kind_none;
}

void Session::set_line_width(double width) {
    if (width == 0) {
        if (state.width != 0) {
            state.pen_kind_at_zero_width = state.pen_kind;
            state.pen_kind = kind_none;
        }
    } else if (state.width == 0) {
        state.pen_kind = state.pen_kind_at_zero_width;
    }
    state.width = width;
}

void Session::set_line_pattern(std::vector<double> dashes) { state.dashes = std::move(dashes); }

void Session::stroke_setup(cairo_t* cr) {
    if (!cr) cr = cr_;
    double width = std::fabs(state.width);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, state.cap == cap_round    ? CAIRO_LINE_CAP_ROUND
                            : state.cap == cap_square ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
    // Cairo's miter turns to a bevel past the limit: the miter-or-bevel join.
    cairo_set_line_join(cr, state.join == join_round   ? CAIRO_LINE_JOIN_ROUND
                             : state.join == join_bevel ? CAIRO_LINE_JOIN_BEVEL
                                                        : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10.0);
    // The dash lengths count in line widths: Cairo counts in user units.
    // Lengths Cairo refuses (a negative one, or none above 0) draw solid.
    double sum = 0;
    bool usable = !state.dashes.empty();
    for (double d : state.dashes) {
        if (d < 0 || !std::isfinite(d)) usable = false;
        sum += d;
    }
    if (usable && sum > 0 && width > 0) {
        double lengths[256];
        std::vector<double> more;
        double* l = lengths;
        if (state.dashes.size() > 256) {
            more.resize(state.dashes.size());
            l = more.data();
        }
        for (size_t i = 0; i < state.dashes.size(); i++) l[i] = state.dashes[i] * width;
        cairo_set_dash(cr, l, int(state.dashes.size()), 0);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

void Session::paint_path(bool hollow, const double* box) {
    double bounds[4] = {0, 0, 0, 0};
    bool have_bounds = box != nullptr;
    if (box) std::copy(box, box + 4, bounds);
    if (!hollow && state.fill_kind != kind_none && set_brush_source(true, bounds, &have_bounds)) {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill_preserve(cr_);
    }
    if (state.pen_kind != kind_none) {
        stroke_setup();
        if (set_brush_source(false, bounds, &have_bounds)) cairo_stroke_preserve(cr_);
    }
    cairo_new_path(cr_);
}

void Session::stroke_path(const double* box) { paint_path(true, box); }

// ---- Shapes ----

void Session::line(const Point* points, int32_t count) {
    if (!drawable() || count < 2) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (int32_t i = 1; i < count; i++) cairo_line_to(cr_, points[i].x, points[i].y);
    if (count == 2) {
        double box[4] = {std::min(points[0].x, points[1].x), std::min(points[0].y, points[1].y),
                         std::max(points[0].x, points[1].x), std::max(points[0].y, points[1].y)};
        stroke_path(box);
    } else {
        paint_path();
    }
}

double Session::text_resolution() const { return window_ ? 96.0 * units_ : 96.0; }

void Session::text(text::Layout& layout, Point at, const gui::Colour* box_colour, double box_w, double box_h) {
    if (!drawable()) return;
    // The layout is made at the resolution of the pixels: it is drawn in
    // them, from the point, whatever the units.
    if (units_ != 1) {
        cairo_save(cr_);
        cairo_translate(cr_, at.x, at.y);
        if (box_colour) {
            cairo_new_path(cr_);
            cairo_rectangle(cr_, 0, 0, box_w, box_h);
            gui::set_source(cr_, *box_colour);
            cairo_fill(cr_);
        }
        cairo_scale(cr_, 1 / units_, 1 / units_);
        double k = units_;
        units_ = 1;
        text(layout, Point{0, 0}, nullptr, 0, 0);
        units_ = k;
        cairo_restore(cr_);
        return;
    }
    if (box_colour) {
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, at.x, at.y, box_w, box_h);
        gui::set_source(cr_, *box_colour);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }
    // A gradient or image pen is the text's brush unless a font gave a
    // colour; a fitted one fits the text's box.
    if (!state.font_colour && state.pen_kind > kind_solid && state.pen_brush) {
        double bounds[4];
        text::ink_box(layout, at.x, at.y, bounds);
        bool have_bounds = true;
        cairo_save(cr_);
        if (set_brush_source(false, bounds, &have_bounds)) {
            cairo_pattern_t* brush = cairo_pattern_reference(cairo_get_source(cr_));
            text::draw(cr_, layout, at.x, at.y, text_colour(), brush);
            cairo_pattern_destroy(brush);
        }
        cairo_restore(cr_);
        return;
    }
    text::draw(cr_, layout, at.x, at.y, text_colour());
}

void Session::polygon(const Point* points, int32_t count) {
    if (!drawable() || count < 2) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (int32_t i = 1; i < count; i++) cairo_line_to(cr_, points[i].x, points[i].y);
    cairo_close_path(cr_);
    paint_path();
}

void Session::box(Point a, Point b, double radius) {
    if (!drawable()) return;
    double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    cairo_new_path(cr_);
    double r = std::min({radius, (right - left) / 2, (bottom - top) / 2});
    if (!(r > 0)) {
        cairo_rectangle(cr_, left, top, right - left, bottom - top);
    } else {
        // From the top edge's left end, clockwise: where dashes begin.
        cairo_move_to(cr_, left + r, top);
        cairo_arc(cr_, right - r, top + r, r, -M_PI / 2, 0);
        cairo_arc(cr_, right - r, bottom - r, r, 0, M_PI / 2);
        cairo_arc(cr_, left + r, bottom - r, r, M_PI / 2, M_PI);
        cairo_arc(cr_, left + r, top + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr_);
    }
    if (state.shadow_active) draw_shadows(left, top, right, bottom);
    paint_path();
}

void Session::ellipse(double cx, double cy, double rx, double ry) {
    if (!drawable()) return;
    rx = std::fabs(rx), ry = std::fabs(ry);
    cairo_new_path(cr_);
    if (rx == ry) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, rx, 0, 2 * M_PI);
    } else {
        // Four quarter curves: no scaling of the context, which a radius
        // of 0 would make singular.
        double kx = rx * kappa, ky = ry * kappa;
        cairo_move_to(cr_, cx + rx, cy);
        cairo_curve_to(cr_, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
        cairo_curve_to(cr_, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
        cairo_curve_to(cr_, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
        cairo_curve_to(cr_, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    }
    cairo_close_path(cr_);
    if (state.shadow_active) draw_shadows(cx - rx, cy - ry, cx + rx, cy + ry);
    paint_path();
}

void Session::image(uint32_t node, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                    double dh) {
    if (!drawable() || node == 0 || !(sw > 0) || !(sh > 0) || dw == 0 || dh == 0) return;
    if (!std::isfinite(dw / sw) || !std::isfinite(dh / sh)) return;
    cairo_surface_t* surface = source_surface(node);
    if (!surface) errors::raise(err::internal::no_memory);
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, dx, dy, dw, dh);
    cairo_clip(cr_);
    cairo_translate(cr_, dx, dy);
    cairo_scale(cr_, dw / sw, dh / sh);
    cairo_set_source_surface(cr_, surface, -sx, -sy);
    cairo_pattern_t* pattern = cairo_get_source(cr_);
    // Smooth scaling, and the image's own edge pixels (not transparency)
    // at the edges of the rectangle.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(surface);
}

cairo_surface_t* Session::source_surface(uint32_t node, bool cache) {
    cairo_surface_t* surface = nullptr;
    if (node == image_) {
        // The session's own pixels, as drawn so far.
        surface = snapshot(cairo_get_target(main_));
    } else if (window_) {
        // Kept with the image (even for a use that copies it), so that the
        // window knows what it drew: its face shown again after the pixels
        // changed paints again.
        (void)cache;
        uint32_t token = image_record::get_cache(node);
        if (token && token <= cached_surfaces().size() && cached_surfaces()[token - 1]) {
            surface = cairo_surface_reference(cached_surfaces()[token - 1]);
        } else {
            surface = surface_over(node);
            if (surface) image_record::set_cache(node, token = cache_surface(surface));
        }
        if (surface) {
            if (gui::WindowExtra* e = gui::extra_of(window_id_)) {
                std::pair<uint32_t, uint32_t> drawn{token, releases_of(token)};
                if (std::find(e->drawn_images.begin(), e->drawn_images.end(), drawn) == e->drawn_images.end())
                    e->drawn_images.push_back(drawn);
            }
        }
    } else {
        surface = surface_over(node);
    }
    // A recording keeps what it is given to draw until it is replayed: a
    // copy, so that the image's pixels may change or go meanwhile.
    if (surface && !recordings_.empty() && node != image_) {
        cairo_surface_t* copy = snapshot(surface);
        cairo_surface_destroy(surface);
        surface = copy;
    }
    return surface;
}

bool drawn_images_changed(win::WindowId window) {
    const gui::WindowExtra* e = gui::extra_of(window);
    if (!e) return false;
    for (const auto& [token, released] : e->drawn_images)
        if (releases_of(token) != released) return true;
    return false;
}

}  // namespace vum::view::draw
