#!/usr/bin/env python3
"""show's batch against its floor: a window of 1,000 base faces is shown,
then with system/view/auto-sync? off each face's colour is changed and the
window shown once; that show must call update-view once, with the block of
the 1,000 faces. Its time is set against update-view called directly on the
same block with the same changes, in the same run (headless, three rounds,
the least time of each kept). The outcome asks for at most 2 times. show
also repaints the window (refresh-window), which update-view alone leaves
for later; the ratio against both is printed too.

    python3 bench/view-show-bench.py [--program build/vum] [--count 1000]
"""
import sys

import headless_run

SCRIPT = """
win: make face! [type: 'window size: 800x600 text: "Faces" pane: make block! {count}]
repeat i {count} [
    append win/pane make face! [type: 'base offset: as-pair (i - 1 // 40 * 20) (i - 1 / 40 * 24) size: 20x24]
]
view/no-wait win
direct: :system/view/platform/update-view
calls: 0  batch: 0
system/view/platform/update-view: func [face] [calls: calls + 1  if block? face [batch: length? face]  direct face]
system/view/auto-sync?: false
shown: 0  floor: 0  painted: 0
loop 3 [
    foreach f win/pane [f/color: random 255.255.255]
    calls: 0
    t: now/precise
    show win
    shown: shown + to float! difference now/precise t
    if any [calls <> 1 batch <> {count}] [print ["update-view called" calls "times, batch" batch]  quit/return 1]
    foreach f win/pane [f/color: random 255.255.255  f/state/2: f/state/2 or 32]
    t: now/precise
    direct win/pane
    floor: floor + to float! difference now/precise t
    t: now/precise
    system/view/platform/refresh-window win/state/1
    painted: painted + to float! difference now/precise t
]
system/view/platform/update-view: :direct
system/view/auto-sync?: true
unview/all
print [shown / 3 floor / 3 painted / 3]
"""
ROUNDS = 3


def main():
    args = headless_run.arguments(count=1000)
    shown, floor, painted = [], [], []
    for _ in range(ROUNDS):
        run = headless_run.run_script(args.program, SCRIPT.format(count=args.count), timeout=600)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            return 1
        a, b, c = run.stdout.split()[-3:]
        shown.append(float(a))
        floor.append(float(b))
        painted.append(float(c))
    s, d, p = min(shown), min(floor), min(painted)
    print(f"show of {args.count} changed faces: {s * 1000:.2f} ms; update-view of them: {d * 1000:.2f} ms; "
          f"ratio {s / d:.2f} (at most 2); with the repaint show asks for as well ({p * 1000:.2f} ms): "
          f"ratio {s / (d + p):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
