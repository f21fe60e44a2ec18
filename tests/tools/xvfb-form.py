#!/usr/bin/env python3
"""A form used as its user uses it, on a real X display: xdotool clicks
into a field, an area and an editable drop-down of a window shown by
`view` and types into each, then clicks a button whose actor prints the
three faces' `text`. What is printed must be what was typed; the screen,
captured after typing, must show text in each of the three controls.

Exits 77 (skipped) when Xvfb or a tool is missing or the server does not
start. --keep DIR leaves the screenshot (form.png) there to look at.
"""
import os
import subprocess
import sys
import time

TOOLS = ["Xvfb", "xwd", "convert", "xdotool", "xwininfo"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

SCRIPT = """Vum [Title: "A form typed into"]
win: layout [
    title "Form"
    f: field 200
    return
    a: area 200x60
    return
    d: drop-down 200 data ["red" "blue"]
    return
    b: button "Show" [print mold reduce [f/text a/text d/text]]
]
print "ready"
foreach x reduce [f a d b] [print [x/offset/x x/offset/y x/size/x x/size/y]]
view win
"""

# What is typed, as xdotool types it, and what each face's text must then be.
TYPED = [("field", ["type", "hello field"], "hello field"),
         ("area", ["type", "two"], None),
         ("area", ["key", "Return"], None),
         ("area", ["type", "lines"], "two^/lines"),
         ("drop-down", ["type", "custom"], "custom")]


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=30)


def dark_pixels(shot, rect):
    """How many pixels of a screen rectangle are dark, as typed text is."""
    sw, _, pixels = shot
    x, y, w, h = rect
    count = 0
    for row in range(y, y + h):
        for col in range(x, x + w):
            at = (row * sw + col) * 3
            if sum(pixels[at:at + 3]) < 3 * 100:
                count += 1
    return count


def check_form(program, env, folder):
    script = os.path.join(folder, "form.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    p = xvfb.start_ready([program, script], env, timeout=60)
    lines = xvfb.Lines(p)
    try:
        lines.wait_for(4)
        rects = dict(zip(["field", "area", "drop-down", "button"],
                         [tuple(int(n) for n in line.split()) for line in lines.lines[:4]]))
        assert len(rects) == 4, f"the faces' places: {lines.lines}"
        x, y, _, _ = xvfb.settled_rect(env, "Form")

        def click(name, dx=8):
            fx, fy, _, fh = rects[name]
            xdotool(env, "mousemove", str(x + fx + dx), str(y + fy + fh // 2))
            time.sleep(0.2)
            xdotool(env, "click", "1")
            time.sleep(0.3)

        last = None
        for name, (how, what), _ in TYPED:
            if name != last:
                click(name)
                last = name
            if how == "type":
                xdotool(env, "type", "--delay", "40", what)
            else:
                xdotool(env, "key", what)
            time.sleep(0.3)
        boxes = {name: (x + rects[name][0] + 3, y + rects[name][1] + 3, rects[name][2] - 30, rects[name][3] - 6)
                 for name in ["field", "area", "drop-down"]}
        # What was typed shows once the program has taken every key.
        shot = xvfb.screen_until(env, os.path.join(folder, "form.png"),
                                 lambda s: all(dark_pixels(s, box) > 20 for box in boxes.values()))
        for name in ["field", "area", "drop-down"]:
            fx, fy, fw, fh = rects[name]
            dark = dark_pixels(shot, (x + fx + 3, y + fy + 3, fw - 30, fh - 6))
            assert dark > 20, f"the screen shows no text in the {name} ({dark} dark pixels)"
        click("button", dx=20)
        lines.wait_for(5)
        printed = lines.lines[4] if len(lines.lines) > 4 else None
        wanted = "[" + " ".join(f'"{t}"' for _, _, t in TYPED if t) + "]"
        assert printed == wanted, f"the button printed {printed!r}, typed {wanted!r}"
        print(f"form: the button printed what was typed: {printed}")
    finally:
        xvfb.stop(p)


def main():
    return xvfb.program_main(TOOLS, "vum-form-",
                             lambda program: [("form", lambda env, folder: check_form(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
