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
#include <vector>

#include "memory/cell.h"
#include "platform/window-system/window-messages.h"
#include "view/windows/colour.h"
#include "view/windows/matrix.h"
#include "view/windows/render-target.h"

typedef struct _cairo cairo_t;

namespace vum::view::draw {

// Brush kinds: none (off, or a pen of zero width) and a solid colour.
enum Kind : int32_t { kind_none = 0, kind_solid = 1 };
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

    // ---- Shapes (points in the current transformation) ----
    struct Point {
        double x, y;
    };
    // Two points: stroked only; more: a path, filled then stroked.
    void line(const Point* points, int32_t count);
    void polygon(const Point* points, int32_t count);
    void box(Point a, Point b, double radius);
    void ellipse(double cx, double cy, double rx, double ry);
    // The image (an image record's node) from the source rectangle onto
    // the destination rectangle; raises internal no-memory when its pixels
    // cannot be had. The session's own target is read as drawn so far.
    void image(uint32_t node, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
               double dh);

    cairo_t* context() const { return cr_; }
    uint32_t target_image() const { return image_; }
    int32_t width() const { return target_.width(); }
    int32_t height() const { return target_.height(); }

private:
    // Fill, then stroke, the current path, and drop it.
    void paint_path();
    void stroke_path();
    void stroke_setup();
    bool drawable() const { return cr_ && !collapsed_; }

    render::Target target_;
    cairo_t* cr_ = nullptr;  // our own context over the target's surface
    uint32_t image_ = 0;
    bool window_ = false;
    bool collapsed_ = false;      // the transformation has no inverse
    double base_[6] = {1, 0, 0, 1, 0, 0};  // the device's transformation under ours (a window's corner)
    std::vector<State> saved_;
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

}  // namespace vum::view::draw
