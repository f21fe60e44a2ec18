#!/usr/bin/env python3
"""Keys of other layouts on a real X display, typed with xdotool into a
field of a window shown by `view`, the layout switched with setxkbmap as a
person switches it: a German dead acute and then "e" make one "é" and no
key event of the dead key's own; on a Russian layout Ctrl and the keys
that type "ф", "ч", "с", "м" and "я" are Ctrl+A, X, C, V and Z, as on a US
keyboard, so the field's text is selected, cut, copied and pasted, and
none of those letters is typed into it.

The field prints every key-down, key and text change as a line; each step
waits for the line its keys must give, never for a time. Exits 77
(skipped) when Xvfb or a tool is missing or the server does not start.
"""
import os
import subprocess
import sys

TOOLS = ["Xvfb", "xdotool", "setxkbmap"]
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, HERE)
import xvfb  # noqa: E402

SCRIPT = """Vum [Title: "Keys of other layouts"]
view/no-wait layout [
    title "Layouts"
    f: field 200 on-focus [print "focus"]
        on-key-down [print ["down" mold event/key]]
        on-key [print ["key" mold event/key]]
        on-change [print ["text" mold face/text]]
]
print "ready"
print [to-integer f/offset/x to-integer f/offset/y to-integer f/size/y]
do-events
"""

# Each step: the layout, the keys xdotool presses, the line that must come
# of them, and the key lines that must not come before it.
RU_SHORTCUTS = [
    ("ctrl+Cyrillic_ef ctrl+Cyrillic_che", 'text ""', ['"Ф"', '"ф"', '"Ч"', '"ч"']),
    ("ctrl+Cyrillic_em", 'text "é"', ['"М"', '"м"']),
    ("ctrl+Cyrillic_ef ctrl+Cyrillic_es Cyrillic_em", 'text "м"', ['"С"', '"с"', '"Ф"']),
    ("ctrl+Cyrillic_em", 'text "мé"', ['"М"']),
    ("ctrl+Cyrillic_ya", 'key #"^Z"', ['"Я"', '"я"']),
]


def check_layouts(program, env, folder):
    script = os.path.join(folder, "layouts.vum")
    with open(script, "w") as f:
        f.write(SCRIPT)
    subprocess.run(["setxkbmap", "us"], env=env, check=True, timeout=30)
    p = xvfb.start_ready([program, script], env, timeout=60)
    lines = xvfb.Lines(p)
    try:
        lines.wait_for(1, timeout=30)
        fx, fy, fh = (int(n) for n in lines.lines[0].split())
        wid = xvfb.wait_for("a window titled Layouts", lambda: next(iter(xvfb.windows_titled(env, "Layouts")), None))
        seen = 1

        def step(keys, wanted, unwanted, layout=None):
            nonlocal seen
            if layout:
                subprocess.run(["setxkbmap", layout], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "key", "--clearmodifiers", *keys.split()], env=env, check=True, timeout=30)
            lines.wait_until(lambda got: wanted in got[seen:], timeout=20)
            got = lines.lines[seen:]
            assert wanted in got, f"{keys}: no line {wanted!r} came, only {got}"
            upto = got[:got.index(wanted) + 1]
            for line in upto:
                words = line.split(" ", 1)
                if words[0] in ("down", "key") and any(u in line for u in unwanted):
                    raise AssertionError(f"{keys}: the layout's own letter came as {line!r} ({upto})")
            seen += len(upto)
            return upto

        # The pointer over the field: with no window manager the keys go to
        # the window under it; a click gives the field the focus (clicked
        # again until it has it: the window may not be mapped at the first).
        def clicked():
            subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(fx + 20), str(fy + fh // 2),
                            "click", "1"], env=env, check=True, timeout=30)
            lines.wait_until(lambda got: "focus" in got, timeout=1)
            return "focus" in lines.lines

        xvfb.wait_for("the field's focus", clicked)
        seen = len(lines.lines)
        dead = step("dead_acute e", 'text "é"', ["none", '#"^@"'], layout="de")
        assert not any(line in ("down #\"^@\"", "key none") for line in dead), f"the dead key made events: {dead}"
        subprocess.run(["setxkbmap", "ru"], env=env, check=True, timeout=30)
        for keys, wanted, unwanted in RU_SHORTCUTS:
            step(keys, wanted, unwanted)
        print("layouts: a dead key makes no event; Ctrl with Russian letters works as Ctrl with Latin ones")
    finally:
        xvfb.stop(p)
        subprocess.run(["setxkbmap", "us"], env=env, timeout=30)


def main():
    return xvfb.program_main(TOOLS, "vum-layouts-",
                             lambda program: [("layouts", lambda env, folder: check_layouts(program, env, folder))])


if __name__ == "__main__":
    sys.exit(main())
