// Elliptic arcs of drawing paths: cubic pieces of at most a quarter turn
// that stay on the ellipse, go the way the extent's sign says, and end
// where the angles put them, rotated ellipses included.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "view/windows/drawing/draw-session.h"

using vum::view::draw::Path;

namespace {

constexpr double pi = std::numbers::pi;

// The point on a rotated ellipse at parametric angle t.
void on_ellipse(double cx, double cy, double rx, double ry, double rot, double t, double* x, double* y) {
    double ex = rx * std::cos(t), ey = ry * std::sin(t);
    *x = cx + ex * std::cos(rot) - ey * std::sin(rot);
    *y = cy + ex * std::sin(rot) + ey * std::cos(rot);
}

TEST(DrawPath, ArcsStayOnTheirEllipseAndEndWhereTheAnglesSay) {
    struct Case {
        double cx, cy, rx, ry, rotation, from, extent;
        int pieces;
    };
    const Case cases[] = {
        {50, 50, 40, 40, 0, 0, pi / 2, 1},           // a quarter circle, clockwise on the screen
        {50, 50, 40, 40, 0, pi, pi, 2},              // the top half
        {50, 50, 40, 20, 0, 0.3, -2.5, 2},           // counter-clockwise on an ellipse
        {10, -5, 30, 8, pi / 6, -1, 5.5, 4},         // rotated, most of a turn
        {0, 0, 25, 25, 0, 0, 2 * pi, 4},             // a whole turn in four quarters
        {0, 0, 25, 25, 0, 0, pi / 2 + 1e-9, 1},      // rounding past a quarter adds no piece
        {0, 0, 12, 30, -pi / 3, 2, 0.01, 1},         // a sliver
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rx << "x" << c.ry << " from " << c.from << " by " << c.extent);
        Path path;
        double sx, sy;
        on_ellipse(c.cx, c.cy, c.rx, c.ry, c.rotation, c.from, &sx, &sy);
        path.move_to(sx, sy);
        path.arc(c.cx, c.cy, c.rx, c.ry, c.rotation, c.from, c.extent);
        ASSERT_EQ(path.ops.size(), size_t(c.pieces) + 1);
        double x0 = sx, y0 = sy, last_angle = c.from;
        for (int i = 0; i < c.pieces; i++) {
            ASSERT_EQ(path.ops[size_t(i) + 1], Path::op_curve);
            const double* p = &path.xy[2 + size_t(i) * 6];
            for (int k = 0; k <= 16; k++) {
                // The curve's point back in the ellipse's own frame: on the
                // unit circle within a ten-thousandth.
                double t = k / 16.0, u = 1 - t;
                double x = u * u * u * x0 + 3 * u * u * t * p[0] + 3 * u * t * t * p[2] + t * t * t * p[4];
                double y = u * u * u * y0 + 3 * u * u * t * p[1] + 3 * u * t * t * p[3] + t * t * t * p[5];
                double dx = x - c.cx, dy = y - c.cy;
                double ex = dx * std::cos(c.rotation) + dy * std::sin(c.rotation);
                double ey = -dx * std::sin(c.rotation) + dy * std::cos(c.rotation);
                double r = std::hypot(ex / c.rx, ey / c.ry);
                EXPECT_NEAR(r, 1, 1e-3) << "piece " << i << " at " << t;
                // Each point moves on the way the extent goes.
                double angle = std::atan2(ey / c.ry, ex / c.rx);
                double turned = std::remainder(angle - last_angle, 2 * pi);
                if (k > 0) {
                    EXPECT_GE(turned * c.extent, -1e-9) << "piece " << i << " at " << t;
                }
                last_angle = angle;
            }
            x0 = p[4], y0 = p[5];
        }
        double ex, ey;
        on_ellipse(c.cx, c.cy, c.rx, c.ry, c.rotation, c.from + c.extent, &ex, &ey);
        EXPECT_NEAR(x0, ex, 1e-9);
        EXPECT_NEAR(y0, ey, 1e-9);
    }
}

TEST(DrawPath, AnArcOfNoExtentAddsNothing) {
    Path path;
    path.move_to(1, 2);
    path.arc(0, 0, 10, 10, 0, 1, 0);
    path.arc(0, 0, 10, 10, 0, 1, std::nan(""));
    EXPECT_EQ(path.ops.size(), 1u);
}

}  // namespace
