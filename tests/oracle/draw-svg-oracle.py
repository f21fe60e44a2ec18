#!/usr/bin/env python3
"""Holds the draw dialect's geometry against SVG rendered by rsvg-convert.

    draw-svg-oracle.py --program BUILD/vum [--blocks 40] [--seed 1] [--keep DIR]

Random draw blocks (boxes with and without a corner radius, circles,
ellipses, polygons, lines with their caps and joins, arcs open and closed,
curves, transformations, linear and radial gradients explicit and fitted,
with pad, repeat and reflect, dashes, clips) are written both as draw
blocks and as SVG, with the dialect's own rules spelled out: even-odd
fills, dash lengths in line widths, later transformations acting first,
fitted gradients spanning the shape's widened bounds. Vum draws them all in
one run; rsvg-convert renders the SVG. Both draw with Cairo, so this holds
the geometry (where points, angles, matrices and stops land), not the
rasteriser. In each picture fewer than 0.5 % of the pixels may differ by
more than 8 in any channel.

Exits 77 (skipped) when rsvg-convert or PIL is missing.
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    # PIL comes as Debian's python3-pil; a Python of its own earlier on the
    # path does not see it, the system's does.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("skipped: PIL is missing")
    sys.exit(77)

SIZE = 120
LIMIT = 0.005
TOLERANCE = 8


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def num(x):
    """A number as both sides read it: integers as integers."""
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def pair(p):
    x, y = p
    if float(x).is_integer() and float(y).is_integer():
        return f"{int(x)}x{int(y)}"
    return f"({num(x)}, {num(y)})"


# ---- Matrices as the dialect keeps them: row vectors, (m11 m12 m21 m22 dx dy)


def multiply(a, b):
    """a, then b."""
    return (a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5])


def rotation(deg, c=(0, 0)):
    a = math.radians(deg)
    s, co = math.sin(a), math.cos(a)
    if deg % 90 == 0:
        q = int(deg // 90) % 4
        s, co = [0, 1, 0, -1][q], [1, 0, -1, 0][q]
    return (co, s, -s, co, c[0] - co * c[0] + s * c[1], c[1] - s * c[0] - co * c[1])


def scaling(sx, sy, c=(0, 0)):
    return (sx, 0, 0, sy, c[0] - sx * c[0], c[1] - sy * c[1])


def translation(x, y):
    return (1, 0, 0, 1, x, y)


def svg_matrix(m):
    return "matrix(" + " ".join(repr(float(v)) for v in m) + ")"


class Block:
    def __init__(self, rng):
        self.rng = rng
        self.cmds = []
        self.defs = []
        self.body = []
        self.open_groups = 0
        self.ids = 0
        # The state the dialect starts with.
        self.pen = ("colour", (0, 0, 0))
        self.fill = None
        self.width = 1.0
        self.cap = "flat"
        self.join = "miter"
        self.dashes = []

    def new_id(self, kind):
        self.ids += 1
        return f"{kind}{self.ids}"

    def colour(self):
        return tuple(self.rng.choice([0, 64, 128, 200, 255]) for _ in range(3))

    def point(self, lo=5, hi=SIZE - 5):
        return (self.rng.randint(lo, hi), self.rng.randint(lo, hi))

    # ---- Brushes

    def gradient(self):
        """A gradient brush: its dialect words and how to make its SVG."""
        rng = self.rng
        kind = rng.choice(["linear", "radial"])
        count = rng.randint(2, 4)
        colours = [self.colour() for _ in range(count)]
        words = []
        offsets = []
        running, step = 0.0, 1.0 / (count - 1)
        for c in colours:
            words.append(".".join(map(str, c)))
            if rng.random() < 0.3:
                o = round(rng.uniform(0, 1), 2)
                words.append(repr(o))
                offsets.append(o)
                running = o
            else:
                offsets.append(running)
                running += step
        stops = list(zip(offsets, colours))
        style = rng.choice(["stop-explicit", "stop-fitted", "positional"])
        spread = "pad"
        if style == "positional":
            at = self.point(20, 100)
            start, stop = rng.randint(0, 20), rng.randint(30, 80)
            angle = rng.choice([0, 0, 30, 90, 135])
            sx = rng.choice([1, 1, 2])
            words = [kind, pair(at), str(start), str(stop)] + ([str(angle), str(sx)] if angle or sx != 1 else []) + words
            m = (1, 0, 0, 1, 0, 0)
            if angle:
                m = multiply(rotation(angle), m)
            if sx != 1:
                m = multiply(scaling(sx, 1), m)
            if kind == "linear":
                geometry = dict(x1=at[0] + start, y1=at[1], x2=at[0] + stop, y2=at[1])
            else:
                geometry = dict(cx=at[0], cy=at[1], r=stop - start, fx=at[0], fy=at[1])
            return dict(kind=kind, words=words, stops=stops, spread=spread, fitted=False, geometry=geometry,
                        transform=m)
        spread = rng.choice(["pad", "repeat", "reflect"])
        if style == "stop-explicit":
            if kind == "linear":
                a, b = self.point(), self.point()
                while a == b:
                    b = self.point()
                words += [pair(a), pair(b)]
                geometry = dict(x1=a[0], y1=a[1], x2=b[0], y2=b[1])
            else:
                c = self.point(30, 90)
                r = rng.randint(10, 50)
                words += [pair(c), str(r)]
                geometry = dict(cx=c[0], cy=c[1], r=r, fx=c[0], fy=c[1])
                if rng.random() < 0.4:
                    f = (c[0] + rng.randint(-r // 2, r // 2), c[1] + rng.randint(-r // 2, r // 2))
                    words.append(pair(f))
                    geometry.update(fx=f[0], fy=f[1])
            words = [kind] + words + [spread]
            return dict(kind=kind, words=words, stops=stops, spread=spread, fitted=False, geometry=geometry,
                        transform=(1, 0, 0, 1, 0, 0))
        words = [kind] + words + [spread]
        return dict(kind=kind, words=words, stops=stops, spread=spread, fitted=True, geometry=None,
                    transform=(1, 0, 0, 1, 0, 0))

    def paint_ref(self, brush, bounds):
        """An SVG paint for a brush at a shape whose widened bounds are given."""
        if brush is None:
            return "none"
        if brush[0] == "colour":
            return "rgb(%d,%d,%d)" % brush[1]
        g = brush[1]
        gid = self.new_id("g")
        m = g["transform"]
        if g["fitted"]:
            left, top, right, bottom = bounds
            w, h = right - left, bottom - top
            if g["kind"] == "linear":
                geometry = dict(x1=0, y1=0, x2=w, y2=0)
            else:
                r = min(w, h) / 2
                geometry = dict(cx=w / 2, cy=h / 2, r=r, fx=w / 2, fy=h / 2)
            m = multiply(m, translation(left, top))
        else:
            geometry = g["geometry"]
        tag = "linearGradient" if g["kind"] == "linear" else "radialGradient"
        attrs = " ".join(f'{k}="{float(v)!r}"' for k, v in geometry.items())
        # Stops out of order are sorted (those at one offset keep their
        # order), where SVG would raise each to the one before.
        stops = "".join('<stop offset="%s" stop-color="rgb(%d,%d,%d)"/>' % ((repr(min(1.0, max(0.0, o))),) + c)
                        for o, c in sorted(g["stops"], key=lambda s: s[0]))
        self.defs.append(f'<{tag} id="{gid}" gradientUnits="userSpaceOnUse" {attrs} spreadMethod="{g["spread"]}" '
                         f'gradientTransform="{svg_matrix(m)}">{stops}</{tag}>')
        return f"url(#{gid})"

    # ---- Commands

    def set_brush(self, which):
        rng = self.rng
        word = "pen" if which == "pen" else "fill-pen"
        r = rng.random()
        if r < 0.15:
            self.cmds.append(f"{word} off")
            brush = None
        elif r < 0.6:
            c = self.colour()
            self.cmds.append(f"{word} " + ".".join(map(str, c)))
            brush = ("colour", c)
        else:
            g = self.gradient()
            self.cmds.append(f"{word} " + " ".join(g["words"]))
            brush = ("gradient", g)
        if which == "pen":
            self.pen = brush
        else:
            self.fill = brush

    def line_style(self):
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            self.width = rng.choice([1, 2, 3, 5, 8])
            self.cmds.append(f"line-width {self.width}")
        elif r < 0.6:
            self.cap = rng.choice(["flat", "square", "round"])
            self.cmds.append(f"line-cap {self.cap}")
        elif r < 0.8:
            self.join = rng.choice(["miter", "bevel", "round"])
            self.cmds.append(f"line-join {self.join}")
        else:
            self.dashes = [] if rng.random() < 0.3 else [rng.randint(1, 4) for _ in range(rng.choice([2, 4]))]
            self.cmds.append("line-pattern" + "".join(f" {d}" for d in self.dashes))

    def transform(self):
        rng = self.rng
        r = rng.random()
        if r < 0.3:
            t = (rng.randint(-20, 20), rng.randint(-20, 20))
            self.cmds.append(f"translate {pair(t)}")
            m = translation(*t)
        elif r < 0.6:
            a = rng.choice([15, 30, 45, 90, -20])
            c = self.point(40, 80)
            self.cmds.append(f"rotate {a} {pair(c)}")
            m = rotation(a, c)
        elif r < 0.85:
            sx, sy = rng.choice([0.5, 0.8, 1.2]), rng.choice([0.5, 1, 1.5])
            c = self.point(40, 80)
            self.cmds.append(f"scale {sx!r} {sy!r} {pair(c)}")
            m = scaling(sx, sy, c)
        else:
            m = tuple(round(v, 2) for v in (rng.uniform(0.7, 1.2), rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3),
                                            rng.uniform(0.7, 1.2), rng.randint(-10, 10), rng.randint(-10, 10)))
            self.cmds.append("matrix [" + " ".join(num(v) for v in m) + "]")
        # Later transformations act first: an inner group.
        self.body.append(f'<g transform="{svg_matrix(m)}">')
        self.open_groups += 1

    def clip(self):
        a, b = self.point(0, 60), self.point(60, SIZE)
        cid = self.new_id("c")
        self.cmds.append(f"clip {pair(a)} {pair(b)}")
        self.defs.append(f'<clipPath id="{cid}"><rect x="{a[0]}" y="{a[1]}" width="{b[0] - a[0]}" '
                         f'height="{b[1] - a[1]}"/></clipPath>')
        self.body.append(f'<g clip-path="url(#{cid})">')
        self.open_groups += 1

    def stroke_attrs(self, bounds, hollow=False):
        fill = "none" if hollow else self.paint_ref(self.fill, bounds)
        a = f'fill="{fill}" fill-rule="evenodd"'
        if self.pen is None or self.width == 0:
            return a + ' stroke="none"'
        cap = {"flat": "butt", "square": "square", "round": "round"}[self.cap]
        a += (f' stroke="{self.paint_ref(self.pen, bounds)}" stroke-width="{self.width}" stroke-linecap="{cap}"'
              f' stroke-linejoin="{self.join}" stroke-miterlimit="10"')
        if self.dashes:
            a += ' stroke-dasharray="' + " ".join(str(d * self.width) for d in self.dashes) + '"'
        return a

    def fitted_used(self):
        return any(b is not None and b[0] == "gradient" and b[1]["fitted"] for b in (self.pen, self.fill))

    def shape(self):
        rng = self.rng
        kinds = ["box", "box-round", "circle", "ellipse-c", "ellipse", "polygon", "line", "polyline", "arc",
                 "arc-closed", "curve3", "curve4"]
        # Fitted gradients only on shapes whose widened bounds are plain.
        if self.fitted_used():
            kinds = ["box", "circle", "ellipse-c", "ellipse"]
        kind = rng.choice(kinds)
        half = self.width / 2
        if kind in ("box", "box-round"):
            a, b = self.point(), self.point()
            l, t, r, bt = min(a[0], b[0]), min(a[1], b[1]), max(a[0], b[0]), max(a[1], b[1])
            if r - l < 4 or bt - t < 4:
                return
            bounds = (l - half, t - half, r + half, bt + half)
            if kind == "box-round":
                rad = rng.randint(1, min(r - l, bt - t) // 2)
                self.cmds.append(f"box {pair(a)} {pair(b)} {rad}")
                extra = f' rx="{rad}" ry="{rad}"'
            else:
                self.cmds.append(f"box {pair(a)} {pair(b)}")
                extra = ""
            self.body.append(f'<rect x="{l}" y="{t}" width="{r - l}" height="{bt - t}"{extra} '
                             f'{self.stroke_attrs(bounds)}/>')
        elif kind == "circle":
            c, r = self.point(20, 100), rng.randint(5, 40)
            self.cmds.append(f"circle {pair(c)} {r}")
            bounds = (c[0] - r - half, c[1] - r - half, c[0] + r + half, c[1] + r + half)
            self.body.append(f'<circle cx="{c[0]}" cy="{c[1]}" r="{r}" {self.stroke_attrs(bounds)}/>')
        elif kind == "ellipse-c":
            c, rx, ry = self.point(20, 100), rng.randint(5, 40), rng.randint(5, 40)
            self.cmds.append(f"circle {pair(c)} {rx} {ry}")
            bounds = (c[0] - rx - half, c[1] - ry - half, c[0] + rx + half, c[1] + ry + half)
            self.body.append(f'<ellipse cx="{c[0]}" cy="{c[1]}" rx="{rx}" ry="{ry}" {self.stroke_attrs(bounds)}/>')
        elif kind == "ellipse":
            tl, size = self.point(0, 70), (rng.randint(6, 50), rng.randint(6, 50))
            self.cmds.append(f"ellipse {pair(tl)} {pair(size)}")
            cx, cy = tl[0] + size[0] / 2, tl[1] + size[1] / 2
            bounds = (tl[0] - half, tl[1] - half, tl[0] + size[0] + half, tl[1] + size[1] + half)
            self.body.append(f'<ellipse cx="{cx}" cy="{cy}" rx="{size[0] / 2}" ry="{size[1] / 2}" '
                             f'{self.stroke_attrs(bounds)}/>')
        elif kind in ("polygon", "polyline", "line"):
            n = 2 if kind == "line" else rng.randint(3, 6)
            pts = [self.point() for _ in range(n)]
            word = "polygon" if kind == "polygon" else "line"
            self.cmds.append(word + "".join(" " + pair(p) for p in pts))
            text = " ".join(f"{p[0]},{p[1]}" for p in pts)
            tag = "polygon" if kind == "polygon" else "polyline"
            self.body.append(f'<{tag} points="{text}" {self.stroke_attrs(None, hollow=kind == "line")}/>')
        elif kind in ("arc", "arc-closed"):
            c = self.point(30, 90)
            rx, ry = rng.randint(10, 30), rng.choice([None, rng.randint(10, 30)])
            ry = rx if ry is None else ry
            start = rng.randint(-180, 180)
            sweep = rng.choice([1, -1]) * rng.randint(20, 340)
            closed = kind == "arc-closed"
            self.cmds.append(f"arc {pair(c)} {rx}x{ry} {start} {sweep}" + (" closed" if closed else ""))
            k = f32(math.pi / 180)
            a, b = f32(f32(start) * k), f32(f32(start + sweep) * k)
            if rx != ry:
                a = math.atan2(math.sin(a) * rx, math.cos(a) * ry)
                b = math.atan2(math.sin(b) * rx, math.cos(b) * ry)
            s = (c[0] + rx * math.cos(a), c[1] + ry * math.sin(a))
            e = (c[0] + rx * math.cos(b), c[1] + ry * math.sin(b))
            large = 1 if abs(sweep) >= 180 else 0
            cw = 1 if sweep >= 0 else 0
            d = (f"M {c[0]} {c[1]} L {s[0]!r} {s[1]!r}" if closed else f"M {s[0]!r} {s[1]!r}")
            d += f" A {rx} {ry} 0 {large} {cw} {e[0]!r} {e[1]!r}" + (" Z" if closed else "")
            self.body.append(f'<path d="{d}" {self.stroke_attrs(None, hollow=not closed)}/>')
        else:
            n = 3 if kind == "curve3" else 4
            pts = [self.point() for _ in range(n)]
            self.cmds.append("curve" + "".join(" " + pair(p) for p in pts))
            if n == 3:
                d = f"M {pts[0][0]} {pts[0][1]} Q {pts[1][0]} {pts[1][1]} {pts[2][0]} {pts[2][1]}"
            else:
                d = "M %d %d C %d %d %d %d %d %d" % (pts[0] + pts[1] + pts[2] + pts[3])
            self.body.append(f'<path d="{d}" {self.stroke_attrs(None, hollow=True)}/>')

    def generate(self):
        rng = self.rng
        for _ in range(rng.randint(6, 14)):
            r = rng.random()
            if r < 0.15:
                self.set_brush("pen")
            elif r < 0.32:
                self.set_brush("fill")
            elif r < 0.45:
                self.line_style()
            elif r < 0.53:
                self.transform()
            elif r < 0.58:
                self.clip()
            else:
                self.shape()

    def draw_text(self):
        return "[" + " ".join(self.cmds) + "]"

    def svg(self):
        return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}">'
                f'<defs>{"".join(self.defs)}</defs><rect width="{SIZE}" height="{SIZE}" fill="white"/>'
                + "".join(self.body) + "</g>" * self.open_groups + "</svg>\n")


def differing(a, b):
    pa, pb = a.load(), b.load()
    count = 0
    for y in range(SIZE):
        for x in range(SIZE):
            p, q = pa[x, y], pb[x, y]
            if max(abs(p[0] - q[0]), abs(p[1] - q[1]), abs(p[2] - q[2])) > TOLERANCE:
                count += 1
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--blocks", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="a directory to keep the pictures and blocks in")
    args = ap.parse_args()
    rsvg = shutil.which("rsvg-convert")
    if not rsvg:
        print("skipped: rsvg-convert is missing")
        return 77
    rng = random.Random(args.seed)
    blocks = []
    while len(blocks) < args.blocks:
        b = Block(rng)
        b.generate()
        if any(not c.startswith(("pen", "fill-pen", "line-", "translate", "rotate", "scale", "matrix", "clip"))
               for c in b.cmds):
            blocks.append(b)
    work = args.keep or tempfile.mkdtemp(prefix="draw-svg-")
    os.makedirs(work, exist_ok=True)
    try:
        script = ["Vum []", "blocks: ["]
        for b in blocks:
            script.append("    " + b.draw_text())
        script.append("]")
        script.append(f'n: 0 foreach b blocks [n: n + 1 save to-file rejoin ["{work}/vum-" n ".png"] '
                      f"draw {SIZE}x{SIZE} b]")
        with open(os.path.join(work, "blocks.vum"), "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run([args.program, os.path.join(work, "blocks.vum")], check=True, timeout=300)
        failures = 0
        worst = 0.0
        total = 0
        for i, b in enumerate(blocks, 1):
            svg = os.path.join(work, f"svg-{i}.svg")
            with open(svg, "w") as f:
                f.write(b.svg())
            png = os.path.join(work, f"svg-{i}.png")
            subprocess.run([rsvg, "-o", png, svg], check=True, timeout=60)
            ours = Image.open(os.path.join(work, f"vum-{i}.png")).convert("RGB")
            theirs = Image.open(png).convert("RGB")
            n = differing(ours, theirs)
            total += n
            share = n / (SIZE * SIZE)
            worst = max(worst, share)
            if share >= LIMIT:
                failures += 1
                print(f"block {i}: {share * 100:.2f} % of the pixels differ: {b.draw_text()}")
        print(f"{len(blocks)} blocks, {total / (len(blocks) * SIZE * SIZE) * 100:.3f} % of all pixels differ, "
              f"the worst block {worst * 100:.3f} %")
        return 1 if failures else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
