#!/usr/bin/env python3
"""The layout dialect's cursor, modelled apart from the program.

Generates random layouts of `base` faces of explicit size, mixed with the
keywords that move the cursor (across, below, return, pad, space, origin,
at, alignment words) and, for some, a column count; computes every face's
offset with the model below; runs all of them through `layout` in one
process of the program and compares. Exits 0 when every offset agrees.

The model knows nothing of the program's code: a window without padding,
origin and spacing 10x10, faces without margins.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from pass_timeout import scaled  # noqa: E402

ROW_ALIGNS = ("top", "middle", "bottom")
COLUMN_ALIGNS = ("left", "center", "right")


def pair(x, y):
    return [x, y]


class Model:
    def __init__(self, divides=None):
        self.origin = pair(10, 10)
        self.spacing = pair(10, 10)
        self.cursor = list(self.origin)
        self.bound = list(self.origin)
        self.max_sz = 0
        self.direction = "across"
        self.align = "top"
        self.below = False
        self.faces = []  # [offset, size, placed with at]
        self.begin = 0
        self.at_offset = None
        self.divides = divides

    def axes(self):
        return (0, 1) if self.direction == "across" else (1, 0)

    def align_line(self):
        cross = 1 if self.direction == "across" else 0
        for face in self.faces[self.begin:]:
            offset, size, at = face
            if at:
                continue
            if self.align in ("top", "left"):
                shift = 0
            else:
                shift = self.max_sz - size[cross]
            if shift != 0 and self.align in ("middle", "center"):
                shift = shift // 2
            offset[cross] += shift
        self.begin = len(self.faces)

    def re_align(self, items, pos, item):
        """Returns the position of the last item consumed."""
        self.align_line()
        words = COLUMN_ALIGNS if self.below else ROW_ALIGNS
        if pos + 1 < len(items) and items[pos + 1] in words:
            self.align = items[pos + 1]
            return pos + 1
        if item != "return":
            self.align = "left" if self.below else "top"
        return pos

    def reset(self, items, pos, item):
        axis, anti = self.axes()
        self.bound = [max(self.bound[0], self.cursor[0]), max(self.bound[1], self.cursor[1])]
        if self.max_sz == 0:
            self.max_sz = self.spacing[anti]
        pos = self.re_align(items, pos, item)
        self.cursor[axis] = self.origin[axis]
        self.cursor[anti] = self.spacing[anti] + max(self.bound[anti], self.cursor[anti] + self.max_sz)
        self.max_sz = 0
        return pos

    def run(self, items):
        pos = 0
        item = None
        while pos < len(items):
            item = items[pos]
            axis, anti = self.axes()
            if item in ("across", "below"):
                self.below = item == "below"
                pos = self.re_align(items, pos, item)
                if item != self.direction:
                    cross = 1 if item == "across" else 0
                    if self.cursor[cross] != self.origin[cross]:
                        self.cursor[cross] += self.spacing[cross]
                self.direction = item
                self.bound = [max(self.bound[0], self.cursor[0]), max(self.bound[1], self.cursor[1])]
                self.max_sz = 0
            elif item == "space":
                pos += 1
                self.spacing = list(items[pos])
            elif item == "origin":
                pos += 1
                value = items[pos]
                pos = self.reset(items, pos, item)
                self.origin = list(value)
                self.bound = list(value)
                self.cursor = list(value)
                self.max_sz = 0
            elif item == "at":
                pos += 1
                self.at_offset = list(items[pos])
            elif item == "pad":
                pos += 1
                self.cursor = [self.cursor[0] + items[pos][0], self.cursor[1] + items[pos][1]]
            elif item == "return":
                pos = self.reset(items, pos, item)
            elif item == "base":
                pos += 1
                size = list(items[pos])
                if self.at_offset is not None:
                    self.faces.append([self.at_offset, size, True])
                    self.at_offset = None
                else:
                    index = 0
                    if self.divides and self.divides <= len(self.faces):
                        index = len(self.faces) % self.divides
                        if index == 0:
                            pos = self.reset(items, pos, item)
                    if self.max_sz > 0 and self.cursor[axis] != self.origin[axis]:
                        self.cursor[axis] += self.spacing[axis]
                    self.max_sz = max(self.max_sz, size[anti])
                    offset = list(self.cursor)
                    self.cursor[axis] += size[axis]
                    if self.divides and index > 0:
                        offset[axis] = self.faces[index][0][axis]
                    self.faces.append([offset, size, False])
            else:
                raise ValueError(item)
            pos += 1
        # The last line is aligned once the items are done.
        self.align_line()
        return [face[0] for face in self.faces]


def random_layout(rng, columns):
    items = []
    below = False
    for _ in range(rng.randint(1, 14)):
        roll = rng.random()
        if roll < 0.55:
            items += ["base", pair(rng.randint(1, 60), rng.randint(1, 60))]
        elif roll < 0.65:
            items.append(rng.choice(["across", "below"]))
            below = items[-1] == "below"
            if rng.random() < 0.4:
                items.append(rng.choice(COLUMN_ALIGNS if below else ROW_ALIGNS))
        elif roll < 0.75 and not columns:
            items.append("return")
            if rng.random() < 0.3:
                items.append(rng.choice(COLUMN_ALIGNS if below else ROW_ALIGNS))
        elif roll < 0.8:
            items += ["pad", pair(rng.randint(0, 20), rng.randint(0, 20))]
        elif roll < 0.85:
            items += ["space", pair(rng.randint(0, 15), rng.randint(0, 15))]
        elif roll < 0.9 and not columns:
            items += ["origin", pair(rng.randint(0, 30), rng.randint(0, 30))]
        else:
            items += ["at", pair(rng.randint(0, 200), rng.randint(0, 200))]
    return items


def to_vum(items):
    out = []
    for item in items:
        out.append("%dx%d" % tuple(item) if isinstance(item, list) else item)
    return "[" + " ".join(out) + "]"


def parse_offsets(line):
    line = line.strip()
    if line == "[]":
        return []
    return [[int(n) for n in word.split("x")] for word in line.strip("[]").split()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    # Under the collector's torture switch every layout collects many
    # times over: a fifth of the layouts keeps that pass within its time.
    parser.add_argument("--count", type=int, default=40 if os.environ.get("VUM_GC_TORTURE") else 200)
    parser.add_argument("--seed", type=int, default=58)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    cases = []
    for n in range(args.count):
        divides = rng.choice([None, None, None, 1, 2, 3])
        items = random_layout(rng, divides is not None)
        cases.append((items, divides, Model(divides).run(items)))

    lines = ['Vum []']
    for items, divides, _ in cases:
        if divides:
            call = "layout/parent %s make face! [type: 'panel] %d" % (to_vum(items), divides)
        else:
            call = "layout %s" % to_vum(items)
        lines.append("lay: %s print mold collect [foreach f lay/pane [keep f/offset]]" % call)
    with tempfile.NamedTemporaryFile("w", suffix=".vum", delete=False) as script:
        script.write("\n".join(lines) + "\n")
    env = dict(os.environ, VUM_DISPLAY="headless")
    try:
        run = subprocess.run([args.program, script.name], capture_output=True, text=True, env=env, timeout=scaled(120))
    finally:
        os.unlink(script.name)
    got = run.stdout.splitlines()
    failed = 0
    if run.returncode != 0 or len(got) != len(cases):
        print("the program ended with status %d after %d of %d layouts" % (run.returncode, len(got), len(cases)))
        print(run.stdout[-2000:], run.stderr[-2000:])
        failed = len(cases) - min(len(got), len(cases))
    for (items, divides, expected), line in zip(cases, got):
        offsets = parse_offsets(line)
        if offsets != expected:
            failed += 1
            if failed <= 5:
                print("layout %s (columns %s)\n  model:   %s\n  program: %s" % (to_vum(items), divides, expected, offsets))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
