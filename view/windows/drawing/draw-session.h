// Drawing sessions: one per whole draw, on an image's pixels or on a
// window's part of its top-level's back buffer during its paint.
//
// Where Cairo's model differs from the platform's the drawing dialect was
// made for, the session keeps the platform's, each in one place:
// - the pens, brushes, stroke style and transformation live in the
//   session's own State, saved and restored by `push`; Cairo's state is set
//   from it just before each shape is painted, so nothing of Cairo's own
//   saving decides what a restored pen is;
// - paths fill by the even-odd rule (fill_rule); only clip masks wind;
// - dash lengths count in line widths (stroke_setup multiplies them);
// - every clip intersects with the clip in force, whatever mode it names,
//   and a clip lasts until the state saved before it is restored (or the
//   session ends);
// - a transformation Cairo cannot hold (no inverse) draws nothing and clips
//   everything, as a shape squashed to no area would, instead of putting
//   the context in Cairo's sticky error state.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "memory/cell.h"
#include "platform/window-system/window-messages.h"
#include "view/windows/colour.h"
#include "view/windows/drawing/matrix.h"
#include "view/windows/drawing/render-target.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace vum::view::text {
struct Layout;
}

namespace vum::view::draw {

// Brush kinds: none (off, or a pen of zero width), a solid colour, a
// gradient with its own geometry, a gradient fitted to each shape's bounds,
// and an image (a bitmap or a recorded pattern).
enum Kind : int32_t { kind_none = 0, kind_solid = 1, kind_gradient = 2, kind_fitted = 3, kind_image = 4 };
enum Gradient : int32_t { gradient_linear = 0, gradient_radial = 1, gradient_diamond = 2 };
enum Spread : int32_t { spread_pad = 0, spread_repeat = 1, spread_reflect = 2 };
enum Tile : int32_t { tile_tile = 0, tile_flip_x = 1, tile_flip_y = 2, tile_flip_xy = 3, tile_clamp = 4 };

// The most stops one gradient holds.
constexpr int32_t max_stops = 256;

struct Stop {
    double offset;
    gui::Colour colour;
};

// A gradient or image brush. The states that `push` saves share it, so a
// change to its transformation made inside a saved block stays after it.
struct Brush {
    Brush() = default;
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    ~Brush();

    int32_t gradient = gradient_linear;
    std::vector<Stop> stops;
    int32_t spread = spread_pad;
    // Explicit geometry: linear from (x1, y1) to (x2, y2); radial centred
    // at (x1, y1) with the radius, its origin at the focal point (x2, y2).
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, radius = 0;
    // Made once for explicit gradients and images; fitted gradients make
    // theirs at each shape.
    cairo_pattern_t* pattern = nullptr;
    // Brush space to user space (Cairo's pattern matrix is its inverse).
    matrix::Matrix3x2 transform;
};
using BrushRef = std::shared_ptr<Brush>;

struct Shadow {
    double x = 0, y = 0, blur = 0, spread = 0;
    gui::Colour colour{0, 0, 0, 1};
    bool inset = false;  // kept, not drawn
};

// A path as the shape commands build it, in user space: figures of
// lines and cubic curves, each ended open or closed.
struct Path {
    enum Op : uint8_t { op_move, op_line, op_curve, op_close };
    std::vector<Op> ops;
    std::vector<double> xy;  // each op's points: 1 for move and line, 3 for curve, 0 for close
    void move_to(double x, double y) { ops.push_back(op_move), xy.push_back(x), xy.push_back(y); }
    void line_to(double x, double y) { ops.push_back(op_line), xy.push_back(x), xy.push_back(y); }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        ops.push_back(op_curve);
        xy.insert(xy.end(), {x1, y1, x2, y2, x3, y3});
    }
    void close() { ops.push_back(op_close); }
    void clear() { ops.clear(), xy.clear(); }
    // An elliptic arc from the angle `from` by `extent` (radians, positive
    // clockwise on the screen) about the centre, rotated by `rotation`, in
    // cubic pieces of at most a quarter turn; the arc's start must be the
    // current point.
    void arc(double cx, double cy, double rx, double ry, double rotation, double from, double extent);
};
enum Join : uint8_t { join_miter = 0, join_bevel = 1, join_round = 2, join_miter_bevel = 3 };
enum Cap : uint8_t { cap_flat = 0, cap_square = 1, cap_round = 2 };

// What `push` saves and restores.
struct State {
    int32_t pen_kind = kind_solid;
    int32_t fill_kind = kind_none;
    int32_t pen_kind_at_zero_width = kind_none;  // the pen's kind while the width is 0
    gui::Colour pen{0, 0, 0, 1};
    gui::Colour fill{0, 0, 0, 1};
    double width = 1;
    uint8_t join = join_miter;
    uint8_t cap = cap_flat;
    std::vector<double> dashes;  // in line widths, as the commands give them; empty: solid
    matrix::Matrix3x2 transform;
    bool anti_alias = true;
    BrushRef pen_brush, fill_brush;  // for kinds above solid
    bool shadow_active = false;
    std::vector<Shadow> shadows;  // drawn in this order under boxes and ellipses
    // Text: the `font` last set (null: the default GUI font), its
    // underline (text option 1) and strike-through (2), and its colour once
    // a font gave one (until then text takes the pen's colour).
    std::shared_ptr<PangoFontDescription> font;
    int32_t text_options = 0;
    bool font_colour = false;
    gui::Colour text_colour{0, 0, 0, 1};
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { end(); }

    // Opens the session on the image (an image record's node, kept
    // reachable by the caller until the end) or, with no image, on the
    // window whose paint message runs. False, with nothing open, when there
    // is nothing to draw on.
    bool begin_image(uint32_t image);
    bool begin_window(win::WindowId window);
    // Closes it: pixels written through to the image, the window's context
    // handed back. Ending a closed session does nothing.
    void end();
    bool open() const { return cr_ != nullptr; }

    State state;

    // A window target's look before its draw block: cleared to the colour
    // (a tuple, or transparent for none), then the image (none for none)
    // stretched over the size.
    void paint_face_look(const Cell* colour, const Cell* image, double width, double height);

    // ---- State ----
    // Saves the whole state (clips too) and restores it; saves nest.
    void save();
    void restore();
    // The transformation changed (or was restored): Cairo's follows.
    void transformation_changed();
    void set_anti_alias(bool on);
    // Intersects the clip with the rectangle between two corners, in the
    // current transformation.
    void clip_rectangle(double x1, double y1, double x2, double y2);

    // ---- Pens and line style ----
    void set_pen(const gui::Colour& colour);
    void set_pen_off();
    void set_fill(const gui::Colour& colour);
    void set_fill_off();
    void set_line_width(double width);
    void set_line_join(uint8_t join) { state.join = join; }
    void set_line_cap(uint8_t cap) { state.cap = cap; }
    void set_line_pattern(std::vector<double> dashes);
    // A gradient or image brush of the kind for the pen or the fill; an
    // empty one turns it off.
    void set_brush(bool fill, int32_t kind, BrushRef brush);
    // The brush a matrix command on 'pen or 'fill-pen changes: null while
    // it is a colour or off.
    Brush* brush_of(bool fill);
    // A gradient's Cairo pattern for explicit geometry (null for fitted).
    static void make_gradient(Brush& brush, bool fitted);
    // A brush over the part of the image (an image record's node) from the
    // start to the end point, tiled by the mode; null when its pixels
    // cannot be had.
    BrushRef bitmap_brush(uint32_t node, double x1, double y1, double x2, double y2, int32_t tile);
    // Pattern brushes: drawing goes to a recording of the size, with the
    // state saved and the transformation the identity, until the matching
    // end, which restores the target and state and (when `make`) gives the
    // brush over the part from the start to the end point.
    void begin_pattern(double width, double height);
    BrushRef end_pattern(bool make, double x1, double y1, double x2, double y2, int32_t tile);

    // ---- Shapes (points in the current transformation) ----
    struct Point {
        double x, y;
    };
    // Two points: stroked only; more: a path, filled then stroked.
    void line(const Point* points, int32_t count);
    void polygon(const Point* points, int32_t count);
    void box(Point a, Point b, double radius);
    void ellipse(double cx, double cy, double rx, double ry);
    // Angles in degrees, clockwise on the screen; a sweep of a whole turn
    // draws the whole ellipse.
    void arc(double cx, double cy, double rx, double ry, double start, double sweep, bool closed);
    // Three points: a quadratic curve; four: a cubic. Stroked only.
    void curve(const Point* points, int32_t count);
    // A Catmull-Rom spline through the points (2 or more).
    void spline(const Point* points, int32_t count, bool closed);
    // A shape's path, its figures filled (by the fill pen) and stroked.
    void shape(const Path& path);
    // Intersects the clip with the path, filled by the winding rule.
    void clip_path(const Path& path);
    void add_shadow(const Shadow& shadow);
    void shadows_off();
    // The image's source rectangle with its corners (top-left, top-right,
    // bottom-right, bottom-left) on the four points.
    void image_quad(uint32_t node, double sx, double sy, double sw, double sh, const Point* corners);
    // The image (an image record's node) from the source rectangle onto
    // the destination rectangle; raises internal no-memory when its pixels
    // cannot be had. The session's own target is read as drawn so far.
    void image(uint32_t node, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
               double dh);

    // ---- Text ----
    // The resolution text is laid out at: 96 dots a logical inch times the
    // scale of a window's monitor, 96 on an image.
    double text_resolution() const;
    // The layout with its box's top-left corner at the point, in the text
    // colour; a colour given (a face's) first fills the box from the point
    // over the size.
    void text(text::Layout& layout, Point at, const gui::Colour* box_colour, double box_w, double box_h);
    // The colour text takes now: the font's, else the pen's.
    gui::Colour text_colour() const { return state.font_colour ? state.text_colour : state.pen; }

    cairo_t* context() const { return cr_; }
    int32_t width() const { return target_.width(); }
    int32_t height() const { return target_.height(); }
    // Pixels to a unit of the drawing: a window's scale, 1 on an image.
    double units() const { return units_; }

private:
    // Fill, then stroke, the current path, and drop it. `hollow`: stroke
    // only. `box`, when given, is what fitted brushes fit to (else the
    // path's widened bounds).
    void paint_path(bool hollow = false, const double* box = nullptr);
    void stroke_path(const double* box = nullptr);
    void stroke_setup(cairo_t* cr = nullptr);
    // The brush of the pen or the fill as Cairo's source; false when it
    // cannot paint (a transformation with no inverse). `bounds` (left, top,
    // right, bottom) is computed on first need.
    bool set_brush_source(bool fill, double* bounds, bool* have_bounds);
    void widened_bounds(double* bounds);
    void emit(const Path& path);
    // Each shadow of the list under the shape now in the path.
    void draw_shadows(double left, double top, double right, double bottom);
    // The image's pixels as a surface (its own reference), or null; for
    // window sessions kept with the image, unless `cache` is false.
    cairo_surface_t* source_surface(uint32_t node, bool cache = true);
    bool drawable() const { return cr_ && !collapsed_; }

    render::Target target_;
    cairo_t* cr_ = nullptr;  // our own context over the target's surface
    uint32_t image_ = 0;
    bool window_ = false;
    win::WindowId window_id_ = win::no_window;  // a window session's window
    double units_ = 1;  // pixels to a unit: a window's scale, 1 on an image
    bool collapsed_ = false;      // the transformation has no inverse
    double base_[6] = {1, 0, 0, 1, 0, 0};  // the device's transformation under ours (a window's corner)
    std::vector<State> saved_;
    // While patterns record: what each one replaced.
    struct Recording {
        cairo_t* cr;
        double base[6];
        cairo_surface_t* surface;
        double width, height;
    };
    std::vector<Recording> recordings_;
    cairo_t* main_ = nullptr;  // the target's context, recording or not
    cairo_t* measure_ = nullptr;  // where fitted brushes measure paths, made on first need
};

// The flags of a whole draw, as its callers give them. A window's paint
// passes `catch_errors`: an error is printed and the paint goes on.
struct Options {
    bool layered = false;
    bool cache = false;
    bool paint = false;
    bool catch_errors = false;
};

// The whole draw: opens a session on `image` (an image! cell; none or null
// for a window), interprets `cmds`, closes the session whatever happened.
// With no window, a `cmds` that is no block, or an empty one, draws
// nothing. Bad draw input raises script draw-invalid (draw-infinite for a
// block that contains itself) unless system/view/silent? is true, when the
// drawing just stops; with catch_errors every error is printed instead of
// raised. `face` (null for none) gives a window's look before its block.
void do_draw(win::WindowId window, const Cell* image, const Cell* cmds, Options options,
             const Cell* face = nullptr);

// Whether an image the window's last paint drew has changed its pixels
// since (or let its drawing cache go): the window should paint again.
bool drawn_images_changed(win::WindowId window);

// system/view/silent? is true: bad draw input stops the drawing quietly.
bool silent();
// A face's own look before its block, on an open session: its colour,
// its image over its size, and (but for a window face) its text.
void paint_look(Session& session, const Cell* face);
// Interprets `cmds` on a session already open, with do_draw's error
// policy; nothing for a closed session or a value that is no block.
void interpret_on(Session& session, const Cell* cmds, bool catch_errors);

}  // namespace vum::view::draw
