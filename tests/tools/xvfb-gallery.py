#!/usr/bin/env python3
"""The controls on a real X display: starts Xvfb on a free display and runs
tests/gallery/gallery.vum there.

- gallery: the window's part of the screen, captured with xwd, equals the
  committed picture of the gallery (what the headless driver renders,
  gui-test/image of the window) pixel for pixel.
- click: `xdotool click` on the unchecked check box checks it, as an
  injected click does: the program prints the change.
- red: a window face whose draw block fills it red shows red.
- ranges: tests/gallery/ranges.vum (sliders, progress bars, scrollers,
  areas) on the screen equals its committed picture, and dragging the
  first slider's thumb with xdotool prints the changes the injected drag
  of its `drag` run prints.
- lists: tests/gallery/lists.vum (list and combo boxes, a tab panel on
  its second tab, a calendar) on the screen equals its committed picture;
  `xdotool click` on the first tab shows another page (the program prints
  the switch and the screen no longer equals the picture), and a click on
  the second tab shows its page again: the screen equals the picture.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the captures (PNG) there to look at.
"""
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))
GALLERY = os.path.join(HERE, "..", "gallery", "gallery.vum")
GOLDEN = os.path.join(HERE, "..", "gallery", "gallery.png")
RANGES = os.path.join(HERE, "..", "gallery", "ranges.vum")
RANGES_GOLDEN = os.path.join(HERE, "..", "gallery", "ranges.png")
LISTS = os.path.join(HERE, "..", "gallery", "lists.vum")
LISTS_GOLDEN = os.path.join(HERE, "..", "gallery", "lists.png")

sys.path.insert(0, HERE)
import xvfb  # noqa: E402


def start(program, args, env, script=GALLERY):
    return xvfb.start_ready([program, script] + args, env)


def rows_differing(env, folder, name, origin, golden_path, equal=True):
    """The rows of the window at `origin` that differ from the picture in
    `golden_path`, on the screen captured to `name`: captured again until
    they are none (or, with equal false, some), as a loaded machine paints
    late."""
    golden = xvfb.read_picture(golden_path)
    shot = xvfb.screen_until(env, os.path.join(folder, name),
                             lambda screen: (xvfb.rows_differing(screen, origin, golden) == 0) == equal)
    return xvfb.rows_differing(shot, origin, golden)


def check_gallery(program, env, folder):
    p = start(program, [], env)
    try:
        x, y, w, h = xvfb.settled_rect(env, "Gallery")
        differing = rows_differing(env, folder, "screen.png", (x, y, w, h), GOLDEN)
        assert differing == 0, f"{differing} rows differ from the picture"
        # The check box "Check" lies at 10x50 in the window; its box at the left.
        subprocess.run(["xdotool", "mousemove", str(x + 16), str(y + 60), "click", "1"], env=env, check=True,
                       timeout=30)
        line = xvfb.read_line(p)
        assert line == "change Check true", f"the click gave {line!r}"
        subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=30)
        line = xvfb.read_line(p)
        assert line == "change Check false", f"a second click gave {line!r}"
    finally:
        xvfb.stop(p)


def check_ranges(program, env, folder):
    drag = subprocess.run([program, RANGES, "drag"], env=dict(env, VUM_DISPLAY="headless"), capture_output=True,
                          text=True, timeout=60).stdout.split("\n")
    expected = [line.strip() for line in drag if line.strip()]
    assert expected, "the injected drag printed no change"
    p = start(program, [], env, RANGES)
    try:
        x, y, w, h = xvfb.settled_rect(env, "Ranges")
        differing = rows_differing(env, folder, "ranges.png", (x, y, w, h), RANGES_GOLDEN)
        assert differing == 0, f"{differing} rows differ from the picture"
        # The first slider's thumb lies at 73x22 in the window.
        for step in (["mousemove", str(x + 73), str(y + 22), "mousedown", "1"],
                     ["mousemove", str(x + 130), str(y + 22)], ["mouseup", "1"]):
            subprocess.run(["xdotool"] + step, env=env, check=True, timeout=30)
            time.sleep(0.2)
        # As many changes as the injected drag made, then whatever more
        # came by its end.
        lines = xvfb.Lines(p)
        lines.wait_for(len(expected))
        p.kill()
        p.wait(timeout=30)
        got = lines.all()
        assert got == expected, f"the drag gave {got!r}, the injected one {expected!r}"
    finally:
        xvfb.stop(p)


def check_lists(program, env, folder):
    p = start(program, [], env, LISTS)
    try:
        origin = xvfb.settled_rect(env, "Lists")
        x, y = origin[0], origin[1]
        differing = rows_differing(env, folder, "lists.png", origin, LISTS_GOLDEN)
        assert differing == 0, f"{differing} rows differ from the picture"
        # The tabs "One" and "Two" lie at 288x20 and 325x20 in the window.
        for tab, at in ((1, 288), (2, 325)):
            subprocess.run(["xdotool", "mousemove", str(x + at), str(y + 20), "click", "1"], env=env, check=True,
                           timeout=30)
            line = xvfb.read_line(p)
            assert line == f"tab {tab}", f"the click on tab {tab} gave {line!r}"
            differing = rows_differing(env, folder, f"lists-tab{tab}.png", origin, LISTS_GOLDEN, equal=tab == 2)
            if tab == 1:
                assert differing > 0, "the first tab's page looks like the second's"
            else:
                assert differing == 0, f"back on the second tab, {differing} rows differ from the picture"
    finally:
        xvfb.stop(p)


def check_red(program, env, folder):
    p = start(program, ["red"], env)
    try:
        x, y, w, h = xvfb.settled_rect(env, "Red")
        points = [(1, 1), (100, 50), (198, 98)]

        def colour(shot, px, py):
            sw, _, screen = shot
            at = ((y + py) * sw + x + px) * 3
            return tuple(screen[at:at + 3])

        shot = xvfb.screen_until(env, os.path.join(folder, "red.png"),
                                 lambda shot: all(colour(shot, px, py) == (255, 0, 0) for px, py in points))
        for px, py in points:
            assert colour(shot, px, py) == (255, 0, 0), f"{px},{py} shows {colour(shot, px, py)}"
    finally:
        xvfb.stop(p)


def main():
    return xvfb.program_main(TOOLS, "vum-gallery-", lambda program: [
        ("gallery", lambda env, folder: check_gallery(program, env, folder)),
        ("red", lambda env, folder: check_red(program, env, folder)),
        ("ranges", lambda env, folder: check_ranges(program, env, folder)),
        ("lists", lambda env, folder: check_lists(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
