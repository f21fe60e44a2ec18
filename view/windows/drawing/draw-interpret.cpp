// The draw dialect: a block of commands walked in an open session, each
// command's arguments checked against its grammar before anything is
// drawn, and the whole draw (session opened, block walked, session closed
// whatever happened) with its error policy.
//
// Failing input does not leave by an exception of our own: the module
// must not catch the runtime's errors, so a stop (silent? on, or an error
// printed in catch mode) makes every reader return false up to the top,
// and a raised error passes through with the session and every saved
// state closed by their destructors.
#include <cairo.h>
#include <pango/pango.h>

#include <strings.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/console-output.h"
#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/image-record.h"
#include "datatypes/image.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/word.h"
#include "memory/call.h"
#include "memory/cell-access.h"
#include "memory/collector.h"
#include "memory/context.h"
#include "memory/cycle-guard.h"
#include "memory/ownership.h"
#include "memory/raise-error.h"
#include "memory/symbols.h"
#include "memory/value-stack.h"
#include "view/windows/backend-state.h"
#include "view/windows/drawing/draw-session.h"
#include "view/windows/drawing/text-layout.h"
#include "view/windows/face-access.h"
#include "view/windows/routine-entry.h"
#include "view/windows/text/fonts.h"

namespace vum::view::draw {

namespace {

using Point = Session::Point;

// ---- The words the dialect knows ----

enum Command : int32_t {
    cmd_pen, cmd_fill_pen, cmd_line_width, cmd_line_join, cmd_line_cap, cmd_line_pattern, cmd_anti_alias,
    cmd_line, cmd_triangle, cmd_polygon, cmd_box, cmd_circle, cmd_ellipse, cmd_image, cmd_clip,
    cmd_rotate, cmd_scale, cmd_translate, cmd_skew, cmd_transform, cmd_matrix, cmd_reset_matrix,
    cmd_invert_matrix, cmd_push, cmd_arc, cmd_curve, cmd_spline, cmd_shadow, cmd_shape, cmd_font, cmd_text,
    command_count
};
constexpr const char* command_names[command_count] = {
    "pen", "fill-pen", "line-width", "line-join", "line-cap", "line-pattern", "anti-alias",
    "line", "triangle", "polygon", "box", "circle", "ellipse", "image", "clip",
    "rotate", "scale", "translate", "skew", "transform", "matrix", "reset-matrix",
    "invert-matrix", "push", "arc", "curve", "spline", "shadow", "shape", "font", "text",
};

enum Name : int32_t {
    name_off, name_miter, name_miter_bevel, name_round, name_bevel, name_flat, name_square, name_border,
    name_crop, name_replace, name_intersect, name_union, name_xor, name_exclude,
    name_linear, name_radial, name_diamond, name_pad, name_repeat, name_reflect, name_pattern, name_bitmap,
    name_tile, name_flip_x, name_flip_y, name_flip_xy, name_clamp, name_closed, name_inset,
    // The shape commands (line, arc and curve are the dialect's own) and
    // their words.
    name_move, name_hline, name_vline, name_curv, name_qcurve, name_qcurv, name_close, name_sweep, name_large,
    name_count
};
constexpr const char* names[name_count] = {
    "off", "miter", "miter-bevel", "round", "bevel", "flat", "square", "border",
    "crop", "replace", "intersect", "union", "xor", "exclude",
    "linear", "radial", "diamond", "pad", "repeat", "reflect", "pattern", "bitmap",
    "tile", "flip-x", "flip-y", "flip-xy", "clamp", "closed", "inset",
    "move", "hline", "vline", "curv", "qcurve", "qcurv", "close", "sweep", "large",
};

}  // namespace

}  // namespace vum::view::draw

// Canonical symbols, found again when the runtime's symbol table is not
// the one they were found in (a runtime started over): each id checked
// against its spelling, which costs far less than finding them.
struct vum::view::gui::DrawSymbols {
    int32_t commands[vum::view::draw::command_count];
    int32_t names[vum::view::draw::name_count];
    bool loaded = false;
};

namespace vum::view::draw {

namespace {

gui::DrawSymbols& symbols_of() { return gui::part_of(gui::backend_state().draw_symbols); }

int32_t canonical(const char* text) { return symbols::resolve(symbols::make(text)); }

bool spelled(int32_t id, const char* text) {
    return id > 0 && id <= symbols::count() && strcasecmp(symbols::text(id), text) == 0;
}

void load_symbols() {
    gui::DrawSymbols& known = symbols_of();
    bool current = known.loaded;
    for (int32_t i = 0; current && i < command_count; i++) current = spelled(known.commands[i], command_names[i]);
    for (int32_t i = 0; current && i < name_count; i++) current = spelled(known.names[i], names[i]);
    if (current) return;
    for (int32_t i = 0; i < command_count; i++) known.commands[i] = canonical(command_names[i]);
    for (int32_t i = 0; i < name_count; i++) known.names[i] = canonical(names[i]);
    known.loaded = true;
}

int32_t symbol_of(const Cell* word) { return symbols::resolve(cell::word_symbol(word)); }

bool is(const Cell* word, Name name) { return symbol_of(word) == symbols_of().names[name]; }

int32_t command_of(const Cell* word) {
    int32_t s = symbol_of(word);
    for (int32_t i = 0; i < command_count; i++)
        if (symbols_of().commands[i] == s) return i;
    return -1;
}

// A word's value: null for a word of no context. A word of a function
// that no longer runs raises the runtime's error naming it.
const Cell* value_of(const Cell* word) {
    if (cell::word_context(word) == 0 || cell::word_index(word) < 0) return nullptr;
    return context::get_word_value(word);
}

// Coordinates as the drawing takes them: 32-bit floats, with what Cairo's
// fixed-point coordinates cannot hold cut to a range they can (and NaN
// read as 0), so no shape makes Cairo loop or fail.
double coordinate(double d) {
    if (std::isnan(d)) return 0;
    constexpr double limit = 4194304;  // 2^22 pixels
    d = d > limit ? limit : d < -limit ? -limit : d;
    return double(float(d));
}

}  // namespace

bool silent() {
    Cell system_word = word::load("system");
    Cell view_word = word::load("view");
    Cell silent_word = word::load("silent?");
    const Cell* system = value_of(&system_word);
    if (!system || cell::type(system) != type_object) return false;
    const Cell* view = object_type::select_word(system, &view_word);
    if (!view || cell::type(view) != type_object) return false;
    const Cell* s = object_type::select_word(view, &silent_word);
    return s && cell::type(s) == type_logic && cell::logic_value(s);
}

namespace {

void print_report(const Cell* error) {
    if (cell::type(error) != type_error) return;
    std::string report = error::form_report(error);
    output::write_line8(report.data(), int32_t(report.size()));
}

// ---- The walk ----

// What a matrix command changes.
enum Target : int32_t { target_session = 0, target_pen = 1, target_fill = 2 };

struct Run {
    Session& session;
    bool catch_errors;
    std::vector<Point> points;  // a shape's points, reused
    // Catch mode: the error made, printed once the walk has left every
    // block (a block still on the cycle list would mold as [...]).
    gc::Local* error;
};

// Saves the state for a command's block and restores it however the block
// ends.
class Saved {
public:
    explicit Saved(Session& s) : s_(s) { s_.save(); }
    ~Saved() { s_.restore(); }
    Saved(const Saved&) = delete;
    Saved& operator=(const Saved&) = delete;

private:
    Session& s_;
};

bool interpret(Run& run, const Cell* cmds);

// The error policy at a value of a block (or at a block met again):
// nothing with silent? on; printed in catch mode; else raised. Returns
// false: the walk stops.
bool fail(Run& run, const Cell* arg, bool infinite) {
    if (silent()) return false;
    err::Id id = infinite ? err::Id(err::script::draw_infinite) : err::Id(err::script::draw_invalid);
    if (!run.catch_errors) errors::raise(id, arg);
    error::create(id.category, id.index, arg, nullptr, nullptr, run.error);
    return false;
}

// Reads one block's values from a position, for one command at a time.
class Reader {
public:
    Reader(Run& run, const Cell* block) : run(run), block_(block), node_(cell::series_node(block)) {}

    Run& run;
    int32_t at = 0;

    int32_t tail() const { return block_actions::buffer_length(node_); }
    bool more() const { return at < tail(); }
    // The value at the position, or null at the tail. Good until the next
    // allocation.
    const Cell* peek() const { return more() ? block_actions::cell_at(node_, at) : nullptr; }
    uint8_t peek_type() const { return more() ? cell::type(peek()) : uint8_t(type_none); }

    // The error at the position: the block there (or at its tail).
    bool fail() {
        gc::Local positioned(*block_);
        int32_t t = tail();
        cell::set_series_index(&positioned, at < t ? at : t);
        const Cell* v = peek();
        bool infinite = v && cell::type(v) == type_block && cell::series_node(v) == node_;
        return draw::fail(run, &positioned, infinite);
    }

    bool opt_point(Point* p) {
        const Cell* v = peek();
        if (!v) return false;
        if (cell::type(v) == type_pair) {
            *p = {coordinate(pair_type::x_of(v)), coordinate(pair_type::y_of(v))};
        } else if (cell::type(v) == type_point2d) {
            *p = {coordinate(point_type::component(v, 0)), coordinate(point_type::component(v, 1))};
        } else {
            return false;
        }
        at++;
        return true;
    }
    bool point(Point* p) { return opt_point(p) || fail(); }

    bool opt_number(double* d, bool percent = false) {
        const Cell* v = peek();
        if (!v) return false;
        uint8_t t = cell::type(v);
        if (t == type_integer) *d = coordinate(cell::get_integer(v));
        else if (t == type_float || (percent && t == type_percent)) *d = coordinate(cell::get_double(v));
        else return false;
        at++;
        return true;
    }
    bool number(double* d) { return opt_number(d) || fail(); }
    bool scale_number(double* d) { return opt_number(d, true) || fail(); }

    // A tuple, or a word whose value is one.
    bool opt_colour(gui::Colour* c) {
        const Cell* v = peek();
        if (!v) return false;
        if (cell::type(v) == type_word) v = value_of(v);
        if (!v || cell::type(v) != type_tuple) return false;
        *c = gui::colour_of_tuple(v);
        at++;
        return true;
    }

    bool opt_integer(int32_t* i) {
        if (peek_type() != type_integer) return false;
        *i = cell::get_integer(peek());
        at++;
        return true;
    }

    // One of the words from `first` to `last`: which, or -1 (nothing read).
    int32_t opt_name(Name first, Name last) {
        const Cell* v = peek();
        if (!v || cell::type(v) != type_word) return -1;
        int32_t s = symbol_of(v);
        for (int32_t n = first; n <= last; n++)
            if (symbols_of().names[n] == s) {
                at++;
                return n - first;
            }
        return -1;
    }

    bool opt_word(Name name) {
        const Cell* v = peek();
        if (!v || cell::type(v) != type_word || !is(v, name)) return false;
        at++;
        return true;
    }
    // A word!, whichever: its canonical symbol.
    bool word(int32_t* symbol) {
        const Cell* v = peek();
        if (!v || cell::type(v) != type_word) return fail();
        *symbol = symbol_of(v);
        at++;
        return true;
    }

    bool opt_block(Cell* out) {
        const Cell* v = peek();
        if (!v || cell::type(v) != type_block) return false;
        *out = *v;
        at++;
        return true;
    }

    // 'pen or 'fill-pen before a matrix command's arguments: target_pen
    // or target_fill, else target_session (nothing read).
    int32_t opt_brush_target() {
        const Cell* v = peek();
        if (!v || cell::type(v) != type_lit_word) return target_session;
        int32_t s = symbol_of(v);
        int32_t t = s == symbols_of().commands[cmd_pen]        ? target_pen
                    : s == symbols_of().commands[cmd_fill_pen] ? target_fill
                                                             : target_session;
        if (t != target_session) at++;
        return t;
    }

private:
    const Cell* block_;
    uint32_t node_;
};

bool symbol_is(int32_t symbol, Name name) { return symbol == symbols_of().names[name]; }

// ---- Commands ----

// Ends a pattern's recording however its block ends.
class Recording {
public:
    explicit Recording(Session& s, double width, double height) : s_(s) { s_.begin_pattern(width, height); }
    ~Recording() {
        if (!ended_) s_.end_pattern(false, 0, 0, 0, 0, tile_tile);
    }
    BrushRef end(bool make, Point a, Point b, int32_t tile) {
        ended_ = true;
        return s_.end_pattern(make, a.x, a.y, b.x, b.y, tile);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    Session& s_;
    bool ended_ = false;
};

// colour [offset] colour [offset] ...: two stops or more, at most
// max_stops. An offset sets the running position without stepping it.
bool gradient_stops(Reader& r, Brush& brush) {
    struct Given {
        gui::Colour colour;
        double offset;
        bool placed;
    };
    std::vector<Given> given;
    while (true) {
        int32_t before = r.at;
        gui::Colour c;
        if (!r.opt_colour(&c)) break;
        if (int32_t(given.size()) == max_stops) {
            r.at = before;
            return r.fail();
        }
        Given g{c, 0, false};
        if (r.peek_type() == type_float) {
            double d = cell::get_double(r.peek());
            g.offset = std::isnan(d) ? 0 : d;
            g.placed = true;
            r.at++;
        }
        given.push_back(g);
    }
    if (given.size() < 2) return r.fail();
    double step = 1.0 / double(given.size() - 1), running = 0;
    brush.stops.clear();
    for (const Given& g : given) {
        double offset = g.placed ? g.offset : running;
        if (g.placed) running = g.offset;
        else running += step;
        brush.stops.push_back({offset, g.colour});
    }
    return true;
}

bool gradient(Reader& r, bool fill, int32_t kind) {
    Session& s = r.run.session;
    BrushRef brush = std::make_shared<Brush>();
    brush->gradient = kind;
    Point offset;
    if (r.opt_point(&offset)) {
        // offset start stop [angle [scale-x [scale-y]]] stops
        int32_t start = 0, stop = 0;
        if (!r.opt_integer(&start)) return r.fail();
        if (!r.opt_integer(&stop)) return r.fail();
        double angle = 0, sx = 1, sy = 1;
        if (r.opt_number(&angle) && r.opt_number(&sx)) r.opt_number(&sy);
        if (!gradient_stops(r, *brush)) return false;
        brush->x1 = offset.x, brush->y1 = offset.y;
        if (kind == gradient_linear) {
            brush->x1 = offset.x + start, brush->x2 = offset.x + stop, brush->y2 = offset.y;
        } else {
            brush->x2 = offset.x, brush->y2 = offset.y;
            brush->radius = double(stop) - double(start);
        }
        if (angle != 0) brush->transform = matrix::multiply(matrix::rotation(angle), brush->transform);
        if (sx != 1 || sy != 1) brush->transform = matrix::multiply(matrix::scale(sx, sy), brush->transform);
        Session::make_gradient(*brush, false);
        s.set_brush(fill, kind_gradient, std::move(brush));
        return true;
    }
    // stops [geometry] [spread]
    if (!gradient_stops(r, *brush)) return false;
    Point a, b, c;
    bool explicit_geometry = r.opt_point(&a);
    if (explicit_geometry) {
        brush->x1 = a.x, brush->y1 = a.y;
        if (kind == gradient_linear) {
            if (!r.point(&b)) return false;
            brush->x2 = b.x, brush->y2 = b.y;
        } else if (kind == gradient_radial) {
            if (!r.number(&brush->radius)) return false;
            if (!r.opt_point(&c)) c = a;
            brush->x2 = c.x, brush->y2 = c.y;
        } else {
            // A diamond's points: the centre, a point its edge reaches,
            // and the focal point (the centre when not given).
            if (!r.point(&b)) return false;
            if (!r.opt_point(&c)) c = a;
            brush->radius = std::hypot(b.x - a.x, b.y - a.y);
            brush->x2 = c.x, brush->y2 = c.y;
        }
    }
    int32_t spread = r.opt_name(name_pad, name_reflect);
    brush->spread = spread < 0 ? spread_pad : spread;
    Session::make_gradient(*brush, !explicit_geometry);
    s.set_brush(fill, explicit_geometry ? kind_gradient : kind_fitted, std::move(brush));
    return true;
}

// Recorded patterns wider or higher than this are refused: each use
// replays one into pixels of its size.
constexpr double pattern_limit = 4096;

bool pen(Reader& r, bool fill) {
    Session& s = r.run.session;
    if (r.opt_word(name_off)) {
        if (fill) s.set_fill_off();
        else s.set_pen_off();
        return true;
    }
    int32_t kind = r.opt_name(name_linear, name_diamond);
    if (kind >= 0) return gradient(r, fill, kind);
    if (r.opt_word(name_pattern)) {
        Point size, a{0, 0}, b;
        int32_t at_size = r.at;
        if (!r.point(&size)) return false;
        if (size.x > pattern_limit || size.y > pattern_limit) {
            r.at = at_size;
            return r.fail();
        }
        b = size;
        if (r.opt_point(&a)) r.opt_point(&b);
        int32_t tile = r.opt_name(name_tile, name_clamp);
        Cell block{};
        if (!r.opt_block(&block)) return r.fail();
        gc::Local commands(block);
        Recording recording(s, size.x, size.y);
        bool done = interpret(r.run, &commands);
        BrushRef brush = recording.end(done, a, b, tile < 0 ? tile_tile : tile);
        if (!done) return false;
        s.set_brush(fill, kind_image, std::move(brush));
        return true;
    }
    if (r.opt_word(name_bitmap)) {
        const Cell* v = r.peek();
        if (v && cell::type(v) == type_word) v = value_of(v);
        else v = nullptr;
        if (!v || cell::type(v) != type_image) return r.fail();
        gc::Local image(*v);
        r.at++;
        Point a{0, 0}, b{1e9, 1e9};
        if (r.opt_point(&a)) r.opt_point(&b);
        int32_t tile = r.opt_name(name_tile, name_clamp);
        uint32_t node = cell::series_node(&image);
        // An image with no pixels to draw turns the brush off.
        s.set_brush(fill, kind_image, s.bitmap_brush(node, a.x, a.y, b.x, b.y, tile < 0 ? tile_tile : tile));
        return true;
    }
    gui::Colour c;
    if (!r.opt_colour(&c)) return r.fail();
    if (fill) s.set_fill(c);
    else s.set_pen(c);
    return true;
}

// Points after the required ones, while they come; at most `most` in all.
bool points(Reader& r, int32_t least, int32_t most) {
    std::vector<Point>& p = r.run.points;
    p.clear();
    Point q;
    for (int32_t i = 0; i < least; i++) {
        if (!r.point(&q)) return false;
        p.push_back(q);
    }
    while (int32_t(p.size()) < most && r.opt_point(&q)) p.push_back(q);
    return true;
}

// Runs a command's block with the state saved around it.
bool in_saved_state(Run& run, const Cell* block) {
    gc::Local b(*block);
    Saved saved(run.session);
    return interpret(run, &b);
}

// Composes a matrix before the transformation in force (so it acts first,
// on what is drawn next); with a block, only for the block. A brush's
// change outlasts the block: the state restored holds the same brush. A
// brush target holds no transformation while its brush is a colour or
// off: the command does nothing there, but its block still runs in a saved
// state.
void compose(Session& s, int32_t target, const matrix::Matrix3x2& m) {
    if (target == target_session) {
        s.state.transform = matrix::multiply(m, s.state.transform);
        s.transformation_changed();
    } else if (Brush* b = s.brush_of(target == target_fill)) {
        b->transform = matrix::multiply(m, b->transform);
    }
}

bool transformation(Reader& r, int32_t target, const matrix::Matrix3x2& m, bool with_block = true) {
    Cell block{};
    bool has_block = with_block && r.opt_block(&block);
    Session& s = r.run.session;
    if (has_block) {
        gc::Local b(block);
        Saved saved(s);
        compose(s, target, m);
        return interpret(r.run, &b);
    }
    compose(s, target, m);
    return true;
}

// ---- The shape commands: a path, absolute with words, relative to the
// current point with lit-words ----

// The dialect's own commands that the shape commands share.
constexpr int32_t shape_line = name_count, shape_arc_command = name_count + 1, shape_curve = name_count + 2;

struct Cursor {
    Path& path;
    double x = 0, y = 0;
    bool has_control = false;
    double cx = 0, cy = 0;  // the last curve's last control point
};

// An elliptic arc from the current point to (x2, y2), its centre found
// from the radii, rotation and the two choices the way a path language
// gives them.
void shape_arc(Cursor& c, double x2, double y2, double rx, double ry, double degrees, bool sweep, bool large) {
    double x1 = c.x, y1 = c.y;
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (x1 == x2 && y1 == y2) return;
    if (rx == 0 || ry == 0) {
        c.path.line_to(x2, y2);
        return;
    }
    double phi = degrees * (std::numbers::pi / 180), cp = std::cos(phi), sp = std::sin(phi);
    double hx = (x1 - x2) / 2, hy = (y1 - y2) / 2;
    double x1p = cp * hx + sp * hy, y1p = -sp * hx + cp * hy;
    double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
    double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (large == sweep) k = -k;
    double cxp = k * rx * y1p / ry, cyp = -k * ry * x1p / rx;
    double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
    double from = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    double to = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double extent = to - from;
    if (sweep && extent < 0) extent += 2 * std::numbers::pi;
    if (!sweep && extent > 0) extent -= 2 * std::numbers::pi;
    c.path.arc(cx, cy, rx, ry, phi, from, extent);
}

bool shape_block(Run& run, const Cell* cmds, Cursor& c);

// One shape command after its word; `relative` for a lit-word.
bool shape_command(Reader& r, Cursor& c, int32_t name, bool relative) {
    Path& path = c.path;
    Point p, q, e;
    double n = 0;
    auto place = [&](Point& at, double fx, double fy) {
        if (relative) at.x += fx, at.y += fy;
    };
    switch (name) {
        case name_move:
            if (!r.point(&p)) return false;
            place(p, c.x, c.y);
            c.x = p.x, c.y = p.y;
            path.move_to(c.x, c.y);
            c.has_control = false;
            return true;
        case shape_line:
            if (!r.point(&p)) return false;
            do {
                place(p, c.x, c.y);
                c.x = p.x, c.y = p.y;
                path.line_to(c.x, c.y);
            } while (r.opt_point(&p));
            c.has_control = false;
            return true;
        case name_hline:
        case name_vline:
            if (!r.number(&n)) return false;
            if (name == name_hline) c.x = relative ? c.x + n : n;
            else c.y = relative ? c.y + n : n;
            path.line_to(c.x, c.y);
            return true;
        case shape_arc_command: {
            double rx = 0, ry = 0, angle = 0;
            if (!r.point(&p) || !r.number(&rx) || !r.number(&ry) || !r.number(&angle)) return false;
            bool sweep = false, large = false;
            for (int i = 0; i < 2; i++) {
                if (!sweep && r.opt_word(name_sweep)) sweep = true;
                else if (!large && r.opt_word(name_large)) large = true;
            }
            place(p, c.x, c.y);
            shape_arc(c, p.x, p.y, rx, ry, angle, sweep, large);
            c.x = p.x, c.y = p.y;
            return true;
        }
        default: break;
    }
    // The curves: groups of points, each group's points relative to the
    // point it starts from; an incomplete last group is read and left.
    int32_t group = name == shape_curve ? 3 : name == name_curv || name == name_qcurve ? 2 : 1;
    std::vector<Point>& pts = r.run.points;
    pts.clear();
    for (int32_t i = 0; i < group; i++) {
        if (!r.point(&p)) return false;
        pts.push_back(p);
    }
    while (r.opt_point(&p)) pts.push_back(p);
    for (size_t g = 0; g + size_t(group) <= pts.size(); g += size_t(group)) {
        Point* at = &pts[g];
        for (int32_t i = 0; i < group; i++) place(at[i], c.x, c.y);
        Point c1;
        if (name == shape_curve) {
            path.curve_to(at[0].x, at[0].y, at[1].x, at[1].y, at[2].x, at[2].y);
            q = at[1], e = at[2];
        } else if (name == name_curv) {
            c1 = c.has_control ? Point{2 * c.x - c.cx, 2 * c.y - c.cy} : Point{c.x, c.y};
            path.curve_to(c1.x, c1.y, at[0].x, at[0].y, at[1].x, at[1].y);
            q = at[0], e = at[1];
        } else {
            Point control = name == name_qcurve ? at[0]
                            : c.has_control      ? Point{2 * c.x - c.cx, 2 * c.y - c.cy}
                                                 : Point{c.x, c.y};
            e = name == name_qcurve ? at[1] : at[0];
            path.curve_to(c.x + 2.0 / 3 * (control.x - c.x), c.y + 2.0 / 3 * (control.y - c.y),
                          e.x + 2.0 / 3 * (control.x - e.x), e.y + 2.0 / 3 * (control.y - e.y), e.x, e.y);
            q = control;
        }
        c.x = e.x, c.y = e.y;
        c.has_control = true;
        c.cx = q.x, c.cy = q.y;
    }
    return true;
}

// The shape command a word names: one of Name, or a command's id plus
// name_count for line, arc and curve; -1 for none.
int32_t shape_name(const Cell* word) {
    int32_t s = symbol_of(word);
    for (int32_t n = name_move; n <= name_close; n++)
        if (symbols_of().names[n] == s) return n;
    if (symbols_of().commands[cmd_line] == s) return shape_line;
    if (symbols_of().commands[cmd_arc] == s) return shape_arc_command;
    if (symbols_of().commands[cmd_curve] == s) return shape_curve;
    return -1;
}

bool shape_block(Run& run, const Cell* cmds, Cursor& c) {
    gc::Local block(*cmds);
    uint32_t node = cell::series_node(&block);
    if (cycles::find(node)) return fail(run, &block, true);
    cycles::Visit visit(node);
    Reader r(run, &block);
    r.at = cell::series_index(&block);
    while (r.more()) {
        Cell v = *r.peek();
        switch (cell::type(&v)) {
            case type_word:
            case type_lit_word: {
                int32_t name = shape_name(&v);
                if (name < 0) return r.fail();
                r.at++;
                if (name == name_close) {
                    c.path.close();
                    c.path.move_to(c.x, c.y);
                    break;
                }
                if (!shape_command(r, c, name, cell::type(&v) == type_lit_word)) return false;
                break;
            }
            case type_set_word: {
                gc::Local word(v);
                gc::Local positioned(*cmds);
                cell::set_series_index(&positioned, r.at + 1);
                context::set_word_value(&word, &positioned);
                r.at++;
                break;
            }
            case type_block:
                r.at++;
                if (!shape_block(run, &v, c)) return false;
                break;
            default: return r.fail();
        }
    }
    return true;
}

// A whole shape block's path: figures from 0x0 on.
bool shape_path(Run& run, const Cell* cmds, Path& path) {
    path.clear();
    path.move_to(0, 0);
    Cursor c{path};
    return shape_block(run, cmds, c);
}

// font: an object, or a word whose value is one. Its description (made
// in its state when it has none), underline and strike-through become the
// session's; its colour, when it has one, the text's.
bool font_command(Reader& r) {
    const Cell* v = r.peek();
    if (v && cell::type(v) == type_word) v = value_of(v);
    if (!v || cell::type(v) != type_object) return r.fail();
    r.at++;
    gc::Local font(*v);
    gui::FontRecord* record = gui::font_of(nullptr, &font);
    State& st = r.run.session.state;
    if (!record) return true;
    st.font.reset(pango_font_description_copy(record->description), pango_font_description_free);
    st.text_options = (record->underline ? 1 : 0) | (record->strike ? 2 : 0);
    gui::Colour c;
    if (gui::font_colour(&font, &c)) {
        st.text_colour = c;
        st.font_colour = true;
    }
    return true;
}

// text point string-or-face: a string in the session's font, or a face's
// layout (bad values in its data are bad input here).
bool text_command(Reader& r) {
    Point at;
    if (!r.point(&at)) return false;
    const Cell* v = r.peek();
    Session& s = r.run.session;
    if (v && cell::type(v) == type_string) {
        std::string utf8 = text::utf8_of(v);
        r.at++;
        auto layout = text::plain_layout(utf8, s.state.font.get(), s.state.text_options & 1,
                                         s.state.text_options & 2, s.text_resolution());
        if (layout) s.text(*layout, at, nullptr, 0, 0);
        return true;
    }
    if (!v || !gui::is_face(v)) return r.fail();
    gc::Local face(*v);
    r.at++;
    std::unique_ptr<text::Layout> temporary;
    int32_t bad = -1;
    text::Layout* layout = text::face_layout(&face, s.text_resolution(), &temporary, &bad);
    if (bad >= 0) {
        gc::Local positioned(Cell{});
        text::data_at(&face, bad, &positioned);
        return draw::fail(r.run, &positioned, false);
    }
    if (!layout) return true;
    const Cell* colour = gui::facet_of(&face, gui::facet::color);
    const Cell* size = gui::facet_of(&face, gui::facet::size);
    if (colour && cell::type(colour) == type_tuple && size &&
        (cell::type(size) == type_pair || cell::type(size) == type_point2d)) {
        gui::Colour c = gui::colour_of_tuple(colour);
        double w = cell::type(size) == type_pair ? pair_type::x_of(size) : point_type::component(size, 0);
        double h = cell::type(size) == type_pair ? pair_type::y_of(size) : point_type::component(size, 1);
        s.text(*layout, at, &c, coordinate(w), coordinate(h));
    } else {
        s.text(*layout, at, nullptr, 0, 0);
    }
    return true;
}

bool image_command(Reader& r) {
    Session& s = r.run.session;
    const Cell* v = r.peek();
    if (v && cell::type(v) == type_word) v = value_of(v);
    if (!v || cell::type(v) != type_image) return r.fail();
    gc::Local img(*v);
    r.at++;
    if (!points(r, 0, 4)) return false;
    std::vector<Point> at = r.run.points;
    gui::Colour key;
    r.opt_colour(&key);  // a key colour: read, not used
    bool crop = false;
    Point offset{}, size{};
    if (!r.opt_word(name_border) && r.opt_word(name_crop)) {
        if (!r.point(&offset) || !r.point(&size)) return false;
        crop = true;
    }
    uint32_t node = cell::series_node(&img);
    if (node == 0) return true;
    double w = image_record::width(node), h = image_record::height(node);
    double left = 0, top = 0, right = w, bottom = h, shift_x = 0, shift_y = 0;
    if (crop) {
        double x1 = std::trunc(offset.x), y1 = std::trunc(offset.y);
        double x2 = x1 + std::trunc(size.x), y2 = y1 + std::trunc(size.y);
        left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
        if (right <= 0 || bottom <= 0) return true;
        if (left < 0) shift_x = -left, left = 0;
        if (top < 0) shift_y = -top, top = 0;
        right = std::min(right, w), bottom = std::min(bottom, h);
    }
    double sw = right - left, sh = bottom - top;
    double dx = 0, dy = 0, dw = sw, dh = sh;
    switch (at.size()) {
        case 0: break;
        case 1: dx = at[0].x, dy = at[0].y; break;
        case 2: dx = at[0].x, dy = at[0].y, dw = at[1].x - at[0].x, dh = at[1].y - at[0].y; break;
        default: {
            // The corners onto the points; three make a parallelogram.
            Point q[4] = {at[0], at[1], at[2], {}};
            q[3] = at.size() == 4 ? at[3] : Point{at[0].x + at[2].x - at[1].x, at[0].y + at[2].y - at[1].y};
            s.image_quad(node, left, top, sw, sh, q);
            return true;
        }
    }
    s.image(node, left, top, sw, sh, dx + shift_x, dy + shift_y, dw - (at.size() == 2 ? shift_x : 0),
            dh - (at.size() == 2 ? shift_y : 0));
    return true;
}

bool command(Reader& r, int32_t cmd) {
    Session& s = r.run.session;
    Point a{0, 0}, b{0, 0};
    double x = 0, y = 0;
    switch (cmd) {
        case cmd_pen: return pen(r, false);
        case cmd_fill_pen: return pen(r, true);
        case cmd_line_width:
            if (!r.number(&x)) return false;
            s.set_line_width(x);
            return true;
        case cmd_line_join: {
            int32_t w = 0;
            if (!r.word(&w)) return false;
            s.set_line_join(symbol_is(w, name_bevel)         ? join_bevel
                            : symbol_is(w, name_round)       ? join_round
                            : symbol_is(w, name_miter_bevel) ? join_miter_bevel
                                                             : join_miter);
            return true;
        }
        case cmd_line_cap: {
            int32_t w = 0;
            if (!r.word(&w)) return false;
            s.set_line_cap(symbol_is(w, name_square) ? cap_square : symbol_is(w, name_round) ? cap_round : cap_flat);
            return true;
        }
        case cmd_line_pattern: {
            std::vector<double> dashes;
            while (r.peek_type() == type_integer) dashes.push_back(cell::get_integer(r.peek())), r.at++;
            s.set_line_pattern(std::move(dashes));
            return true;
        }
        case cmd_anti_alias: {
            int32_t w = 0;
            if (!r.word(&w)) return false;
            s.set_anti_alias(!symbol_is(w, name_off));
            return true;
        }
        case cmd_line:
            if (!points(r, 2, INT32_MAX)) return false;
            s.line(r.run.points.data(), int32_t(r.run.points.size()));
            return true;
        case cmd_triangle:
            if (!points(r, 3, 3)) return false;
            s.polygon(r.run.points.data(), 3);
            return true;
        case cmd_polygon:
            if (!points(r, 3, INT32_MAX)) return false;
            s.polygon(r.run.points.data(), int32_t(r.run.points.size()));
            return true;
        case cmd_box: {
            double radius = 0;
            if (!r.point(&a) || !r.point(&b)) return false;
            r.opt_number(&radius);
            s.box(a, b, radius);
            return true;
        }
        case cmd_circle:
            if (!r.point(&a) || !r.number(&x)) return false;
            y = x;
            r.opt_number(&y);
            s.ellipse(a.x, a.y, x, y);
            return true;
        case cmd_ellipse:
            if (!r.point(&a) || !r.point(&b)) return false;
            s.ellipse(a.x + b.x / 2, a.y + b.y / 2, b.x / 2, b.y / 2);
            return true;
        case cmd_image: return image_command(r);
        case cmd_font: return font_command(r);
        case cmd_text: return text_command(r);
        case cmd_clip: {
            // A rectangle, or a shape's path filled by the winding rule.
            Cell mask{};
            Path path;
            bool shaped = r.opt_block(&mask);
            if (shaped) {
                gc::Local m(mask);
                if (!shape_path(r.run, &m, path)) return false;
            } else if (!r.point(&a) || !r.point(&b)) {
                return false;
            }
            // The mode is read for its place only: every clip intersects.
            r.opt_name(name_replace, name_exclude);
            auto clip = [&] {
                if (shaped) s.clip_path(path);
                else s.clip_rectangle(a.x, a.y, b.x, b.y);
            };
            Cell block{};
            if (r.opt_block(&block)) {
                gc::Local bl(block);
                Saved saved(s);
                clip();
                return interpret(r.run, &bl);
            }
            clip();
            return true;
        }
        case cmd_rotate: {
            int32_t brush = r.opt_brush_target();
            Point c{0, 0};
            if (!r.number(&x)) return false;
            r.opt_point(&c);
            return transformation(r, brush, matrix::rotation(x, {c.x, c.y}));
        }
        case cmd_scale: {
            int32_t brush = r.opt_brush_target();
            Point c{0, 0};
            if (!r.scale_number(&x) || !r.scale_number(&y)) return false;
            r.opt_point(&c);
            return transformation(r, brush, matrix::scale(x, y, {c.x, c.y}));
        }
        case cmd_translate: {
            int32_t brush = r.opt_brush_target();
            if (!r.point(&a)) return false;
            return transformation(r, brush, matrix::translation(a.x, a.y));
        }
        case cmd_skew: {
            int32_t brush = r.opt_brush_target();
            Point c{0, 0};
            y = 0;
            if (!r.number(&x)) return false;
            r.opt_number(&y);
            r.opt_point(&c);
            return transformation(r, brush, matrix::skew(x, y, {c.x, c.y}));
        }
        case cmd_transform: {
            int32_t brush = r.opt_brush_target();
            Point c{0, 0}, t;
            double angle = 0;
            r.opt_point(&c);
            if (!r.number(&angle) || !r.scale_number(&x) || !r.scale_number(&y) || !r.point(&t)) return false;
            // Rotation, then scaling, then translation, each composed before
            // the last: the translation acts first on what is drawn.
            matrix::Matrix3x2 m = matrix::rotation(angle, {c.x, c.y});
            m = matrix::multiply(matrix::scale(x, y, {c.x, c.y}), m);
            m = matrix::multiply(matrix::translation(t.x, t.y), m);
            return transformation(r, brush, m);
        }
        case cmd_matrix: {
            int32_t brush = r.opt_brush_target();
            Cell block{};
            if (!r.opt_block(&block)) return r.fail();
            uint32_t node = cell::series_node(&block);
            int32_t from = cell::series_index(&block), n = block_actions::length_from_head(&block);
            double e[6];
            bool six = n == 6;
            for (int32_t i = 0; six && i < 6; i++) {
                const Cell* v = block_actions::cell_at(node, from + i);
                uint8_t t = cell::type(v);
                if (t == type_integer) e[i] = cell::get_integer(v);
                else if (t == type_float) e[i] = cell::get_double(v);
                else six = false;
            }
            if (!six) {
                r.at--;
                return r.fail();
            }
            for (double& d : e) d = double(float(d));
            return transformation(r, brush, matrix::Matrix3x2{e[0], e[1], e[2], e[3], e[4], e[5]}, false);
        }
        case cmd_reset_matrix: {
            int32_t target = r.opt_brush_target();
            if (target == target_session) {
                s.state.transform = matrix::identity();
                s.transformation_changed();
            } else if (Brush* brush = s.brush_of(target == target_fill)) {
                brush->transform = matrix::identity();
            }
            return true;
        }
        case cmd_invert_matrix: {
            int32_t target = r.opt_brush_target();
            if (target == target_session) {
                if (matrix::invert(s.state.transform)) s.transformation_changed();
            } else if (Brush* brush = s.brush_of(target == target_fill)) {
                matrix::invert(brush->transform);
            }
            return true;
        }
        case cmd_arc: {
            double start = 0, sweep = 0;
            if (!r.point(&a) || !r.point(&b) || !r.number(&start) || !r.number(&sweep)) return false;
            s.arc(a.x, a.y, b.x, b.y, start, sweep, r.opt_word(name_closed));
            return true;
        }
        case cmd_curve:
            if (!points(r, 3, 4)) return false;
            s.curve(r.run.points.data(), int32_t(r.run.points.size()));
            return true;
        case cmd_spline:
            if (!points(r, 2, INT32_MAX)) return false;
            s.spline(r.run.points.data(), int32_t(r.run.points.size()), r.opt_word(name_closed));
            return true;
        case cmd_shadow: {
            if (r.opt_word(name_off)) {
                s.shadows_off();
                return true;
            }
            Shadow shadow;
            int32_t blur = 0, spread = 0;
            if (!r.point(&a)) return false;
            if (r.opt_integer(&blur)) r.opt_integer(&spread);
            r.opt_colour(&shadow.colour);
            shadow.inset = r.opt_word(name_inset);
            shadow.x = a.x, shadow.y = a.y, shadow.blur = blur, shadow.spread = spread;
            s.add_shadow(shadow);
            return true;
        }
        case cmd_shape: {
            Cell block{};
            if (!r.opt_block(&block)) return r.fail();
            gc::Local commands(block);
            Path path;
            if (!shape_path(r.run, &commands, path)) return false;
            s.shape(path);
            return true;
        }
        case cmd_push: {
            Cell block{};
            if (!r.opt_block(&block)) return r.fail();
            return in_saved_state(r.run, &block);
        }
        default: return r.fail();
    }
}

// One block, from its position to its tail, with its own entry on the
// cycle list so that a block met inside itself is caught.
bool interpret(Run& run, const Cell* cmds) {
    gc::Local block(*cmds);
    uint32_t node = cell::series_node(&block);
    if (cycles::find(node)) return fail(run, &block, true);
    cycles::Visit visit(node);
    Reader r(run, &block);
    r.at = cell::series_index(&block);
    while (r.more()) {
        Cell v = *r.peek();
        switch (cell::type(&v)) {
            case type_word: {
                int32_t cmd = command_of(&v);
                if (cmd < 0) return r.fail();
                r.at++;
                if (!command(r, cmd)) return false;
                break;
            }
            case type_set_word: {
                // The word names the block at the command that follows, for
                // code that changes its arguments in place later.
                gc::Local word(v);
                gc::Local positioned(*cmds);
                cell::set_series_index(&positioned, r.at + 1);
                context::set_word_value(&word, &positioned);
                r.at++;
                break;
            }
            case type_block:
                r.at++;
                if (!interpret(run, &v)) return false;
                break;
            default: return r.fail();
        }
    }
    return true;
}

struct Whole {
    Run* run;
    const Cell* cmds;
};

void interpret_whole(void* context) {
    Whole* w = static_cast<Whole*>(context);
    interpret(*w->run, w->cmds);
}

// A face's own text over its look (a window's title is not drawn here),
// in its font's colour or the system's text colour.
void face_text(Session& session, const Cell* face) {
    const Cell* text = gui::facet_of(face, gui::facet::text);
    if (!text || cell::type(text) != type_string) return;
    if (gui::face_type_is(face, "window")) return;
    std::unique_ptr<text::Layout> temporary;
    int32_t bad = -1;
    text::Layout* layout = text::face_layout(face, session.text_resolution(), &temporary, &bad);
    if (!layout) return;
    gui::Colour c{0, 0, 0, 1};
    const Cell* font = gui::facet_of(face, gui::facet::font);
    if (!(font && cell::type(font) == type_object && gui::font_colour(font, &c))) c = gui::Colour{0, 0, 0, 1};
    State& st = session.state;
    bool had = st.font_colour;
    gui::Colour was = st.text_colour;
    st.font_colour = true, st.text_colour = c;
    session.text(*layout, Point{0, 0}, nullptr, 0, 0);
    st.font_colour = had, st.text_colour = was;
}

}  // namespace

void paint_look(Session& session, const Cell* face) {
    if (!face || cell::type(face) != type_object) return;
    load_symbols();
    gc::Local face_cell(*face);
    gc::Local colour(Cell{}), face_image(Cell{}), size(Cell{});
    cell::make_none(&colour), cell::make_none(&face_image), cell::make_none(&size);
    if (const Cell* c = gui::field_of(&face_cell, "color")) colour = *c;
    if (const Cell* c = gui::field_of(&face_cell, "image")) face_image = *c;
    if (const Cell* c = gui::field_of(&face_cell, "size")) size = *c;
    double w = session.width() / session.units(), h = session.height() / session.units();
    if (cell::type(&size) == type_pair) w = pair_type::x_of(&size), h = pair_type::y_of(&size);
    session.paint_face_look(&colour, &face_image, w, h);
    face_text(session, &face_cell);
}

void interpret_on(Session& session, const Cell* cmds, bool catch_errors) {
    if (!session.open() || !cmds || cell::type(cmds) != type_block) return;
    load_symbols();
    gc::Local commands(*cmds);
    gc::Local error(Cell{});
    cell::make_none(&error);
    Run run{session, catch_errors, {}, &error};
    if (!catch_errors) {
        interpret(run, &commands);
        return;
    }
    // Catch mode: whatever leaves the block is printed, and the painting
    // that asked goes on.
    Whole whole{&run, &commands};
    call::run_stopping_exits(interpret_whole, &whole, &error);
    print_report(&error);
}

void do_draw(win::WindowId window, const Cell* image, const Cell* cmds, Options options, const Cell* face) {
    bool block = cmds && cell::type(cmds) == type_block;
    if (window == win::no_window && (!block || block_actions::is_tail(cmds))) return;
    load_symbols();
    gc::Local img(image ? *image : Cell{});
    if (!image) cell::make_none(&img);
    gc::Local commands(block ? *cmds : Cell{});
    gc::Local face_cell(face ? *face : Cell{});
    if (!face) cell::make_none(&face_cell);

    Session session;
    bool image_target = cell::type(&img) == type_image && (window == win::no_window || options.paint);
    bool opened = image_target ? session.begin_image(cell::series_node(&img)) : session.begin_window(window);
    if (!opened) return;
    if (window != win::no_window) paint_look(session, &face_cell);
    if (!block) return;
    interpret_on(session, &commands, options.catch_errors);
}

namespace {

using routines::MachineValue;

// image [image!] cmds [block!]: draws on the image, then tells its owner.
MachineValue draw_image(const MachineValue* args, int32_t) {
    gc::Local image(*args[0].cell);
    gc::Local cmds(*args[1].cell);
    cell::make_unset(stack::result());
    if (cell::type(&image) != type_image || image::width(&image) == 0 || image::height(&image) == 0) return {};
    do_draw(win::no_window, &image, &cmds, Options{});
    ownership::check(&image, ownership::action_word(ownership::action_poke), nullptr, -1, -1);
    cell::make_unset(stack::result());
    return {.integer = 0};
}

}  // namespace

}  // namespace vum::view::draw

VUM_VIEW_ROUTINE(vum_view_draw_image, vum::view::draw::draw_image)
