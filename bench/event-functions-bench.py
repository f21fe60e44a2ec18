#!/usr/bin/env python3
"""The cost of the event functions start-up installs, headless: the same
key presses and pointer moves injected into a window of faces as
bench/event-bench.py injects, taken through an awake that does nothing,
then through the view engine's awake with no event function, with all
seven; then each function called directly with the same events (its
share of their own time). Prints each run's time and its ratio to the
awake that does nothing. Wall time on a loaded machine swings: compare figures from
one run.

    python3 bench/event-functions-bench.py [--program build/vum] [--count 100000]

With --callgrind the same runs are counted instead of timed, one program
run under valgrind each (so --count 12000 is plenty): each run's count less
that of a run that only sets up, per event, the ratios to the awake that
does nothing, and each function's own count a call.
"""
import sys

import headless_run

SCRIPT = """
n: {count}
w: view/no-wait layout [size 220x120 b: base 200x100 all-over]
gui-test/mouse 'move 1x1
standard: :system/view/awake
installed: copy system/view/handlers
; One run: half the events key presses (three events each), half moves
; between two points of the base face; the injection is left out.
run: func [/local t total] [
    total: 0.0
    repeat k n / 6 [gui-test/key/queue #"a"]
    t: now/precise
    while [1 = gui-test/do-events/no-wait] []
    total: total + to float! difference now/precise t
    repeat k n / 2 [gui-test/mouse/queue 'move either odd? k [30x30] [60x60]]
    t: now/precise
    while [1 = gui-test/do-events/no-wait] []
    total + to float! difference now/precise t
]
; The best of three: the machine's load only ever adds.
report: func [name time] [print [name min min time run run]]
system/view/awake: func [event /with face] []
report "nothing" run
system/view/awake: :standard
clear system/view/handlers
report "none" run
append system/view/handlers installed
report "all" run
; Each function's own time: n calls with the same mix of events, half
; key events on the window, half moves over the base face.
key-event: make event! [type: 'key key: #"a" face: w]
over-event: make event! [type: 'over face: b offset: 5x5]
foreach [name fun] installed [
    t: now/precise
    loop n / 2 [fun w key-event fun b over-event]
    print [rejoin ["own-" name] to float! difference now/precise t]
]
"""


# The set-up of SCRIPT and one run of its events, for counting: each mode
# appends what it runs.
COUNT_HEAD = """
n: {count}
w: view/no-wait layout [size 220x120 b: base 200x100 all-over]
gui-test/mouse 'move 1x1
installed: copy system/view/handlers
run: func [] [
    repeat k n / 6 [gui-test/key/queue #"a"]
    while [1 = gui-test/do-events/no-wait] []
    repeat k n / 2 [gui-test/mouse/queue 'move either odd? k [30x30] [60x60]]
    while [1 = gui-test/do-events/no-wait] []
]
run
key-event: make event! [type: 'key key: #"a" face: w]
over-event: make event! [type: 'over face: b offset: 5x5]
"""
COUNT_MODES = {
    "setup": "",
    "nothing": "system/view/awake: func [event /with face] []\nrun\n",
    "none": "clear system/view/handlers\nrun\n",
    "all": "run\n",
    "own-setup": "fun: select installed 'tab\n",
}
FUNCTIONS = ["tab", "field-sync", "reactors", "radio", "enter", "debug", "dragging"]
for name in FUNCTIONS:
    COUNT_MODES["own-" + name] = "fun: select installed '%s\nloop n / 2 [fun w key-event fun b over-event]\n" % name


def count(program, events):
    import re
    counts = {}
    for mode, body in COUNT_MODES.items():
        out = headless_run.run_script(program, COUNT_HEAD.format(count=events) + body, timeout=1800,
                                      wrapper=["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"])
        found = re.search(r"Collected : (\d+)", out.stderr)
        if out.returncode != 0 or not found:
            sys.stderr.write(out.stdout + out.stderr)
            return 1
        counts[mode] = int(found.group(1))
    per = {m: (counts[m] - counts["setup"]) / events for m in ("nothing", "none", "all")}
    print(f"{events} events (key presses and moves), headless, callgrind instructions an event")
    print(f"awake doing nothing:          {per['nothing']:9.0f}")
    print(f"awake, no event function:     {per['none']:9.0f}  {per['none'] / per['nothing']:.2f}x")
    print(f"awake, the seven functions:   {per['all']:9.0f}  {per['all'] / per['nothing']:.2f}x")
    own = {name: (counts["own-" + name] - counts["own-setup"]) / events for name in FUNCTIONS}
    total = sum(own.values())
    print(f"the functions called directly, instructions a call: {total:.0f} together")
    for name, c in own.items():
        print(f"  {name:<11} {c:7.0f}  {c / total * 100:5.1f}%")
    return 0


def main():
    args = headless_run.arguments(count=100000, callgrind=True)
    if args.callgrind:
        return count(args.program, args.count)
    out = headless_run.run_script(args.program, SCRIPT.format(count=args.count), timeout=1800)
    times = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                times[parts[0]] = float(parts[1])
            except ValueError:
                pass
    if out.returncode != 0 or not {"nothing", "none", "all"} <= times.keys():
        sys.stderr.write(out.stdout + out.stderr)
        return 1
    base = times["nothing"]
    print(f"{args.count} events (key presses and moves), headless")
    print(f"awake doing nothing:          {base:.3f} s")
    print(f"awake, no event function:     {times['none']:.3f} s  {times['none'] / base:.2f}x")
    print(f"awake, the seven functions:   {times['all']:.3f} s  {times['all'] / base:.2f}x")
    own = {name[4:]: t for name, t in times.items() if name.startswith("own-")}
    total = sum(own.values())
    print(f"the functions called directly, {args.count} calls each: {total:.3f} s together")
    for name, t in own.items():
        print(f"  {name:<11} {t:.3f} s  {t / total * 100 if total > 0 else 0.0:5.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
