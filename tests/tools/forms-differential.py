#!/usr/bin/env python3
"""Runs random programs through the walk and through compiled forms and
compares what they print.

From a seed, writes small deterministic programs that mix what compiled
forms treat specially: functions with arguments, refinements and locals,
recursion (some of it to a caught stack overflow), the loop and conditional
natives over literal blocks, parens, integer and float arithmetic across
32 bits, comparisons, assignments to locals, globals and object fields,
paths and methods, self, return, break, continue, exit, calls of natives
and actions of fixed arity (some raising inside the native, some with an
argument word that holds an operator on a later run), errors raised at
many points, and code that changes code while it runs (the body of a
running function or a loop's body changed in place, a called function,
an operator or `either` redefined mid-expression, an arity changed, a body
bound to an object, a traced run after untraced ones).

Each program is fed to the console (so errors print with their Where and
Near lines) once per VUM_FORMS mode; the whole standard output and the
exit status must be the same byte for byte. A program that runs out of
time in every mode proves nothing and is skipped; one that does in some
modes only is a difference.

Exit status 0 when every program agreed, 1 otherwise. A difference is
written to --keep (the program and each mode's output) when given.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

MODES = ("off", "on", "forced", "verify")
BIG = ["2147483647", "-2147483648", "2147483000", "65536", "46341", "-1", "0", "1", "2", "3", "7"]
FLOATS = ["1.5", "0.25", "-2.0", "1e10"]
OPS = ["+", "-", "*", "/", "//"]
CMPS = ["<", ">", "=", "<>", "<=", ">="]
GLOBALS = ["g1", "g2", "g3"]
FIELDS = ["o/a", "o/b"]
ERRORS = ["undefined-word", "1 / 0", '"s" + 1', "none + 1", "o/nofield", "g1 / 0", "2147483647 * 2147483647 // 0"]
# Restored after every line: a redefinition stays inside the line that made it.
RESTORE = ("either: :either0 if: :if0 +: make op! :add -: make op! :subtract "
           "*: make op! :multiply <: make op! :lesser? >: make op! :greater?")
PROLOGUE = [
    "either0: :either if0: :if",
    "out: copy [] txt: copy {} g1: 0 g2: 1 g3: 2147483000 d: 0",
    "o: make object! [a: 1 b: 2.5 m: func [x] [a: a + x a] s: func [] [self/a] t: func [x] [b: x self/b]]",
    "p: make object! [b: 1 a: 7 m: func [x] [a * x] s: func [] [self/b] t: func [x] [a: x]]",
    "q: o blk: [g2: g2 + 1 g2 * 2] w: 3",
    "evs: copy [] cb: func [event code offset value [any-type!] ref [any-type!] depth] [append evs event append evs offset]",
    "deep: func [n] [d: d + 1 1 + deep n + 1]",
]


class Program:
    def __init__(self, rng, nfuncs=4):
        self.rng = rng
        self.native_rng = random.Random(sum(rng.getstate()[1]))
        self.funcs = []          # (name, params, refinement?, locals)
        for k in range(nfuncs):
            nparams = rng.choice([0, 1, 1, 2, 2, 3])
            params = ["n", "a", "b"][:nparams]
            refine = rng.random() < 0.3
            self.funcs.append({"name": "f%d" % (k + 1), "params": params,
                               "refine": refine, "locals": ["x", "y"]})
        self.lines = list(PROLOGUE)

    # Expressions: lists of tokens at one level; a block or paren is one token.
    def atom(self, ctx):
        # Some atoms become native calls, drawn from a stream of their own so
        # that the rest of a seed's program stays what it was.
        a = self.plain_atom(ctx)
        return self.native(ctx) if self.native_rng.random() < 0.03 else a

    def plain_atom(self, ctx):
        r = self.rng.random()
        names = ctx["vars"]
        if r < 0.3 and names:
            return [self.rng.choice(names)]
        if r < 0.45:
            # w holds a number or an operator, from one run to the next.
            return [self.rng.choice(GLOBALS + ["w"])]
        if r < 0.55:
            return [self.rng.choice(FIELDS + ["o/s", "p/a", "p/s", "q/a", "q/s"])]
        if r < 0.62:
            return [self.rng.choice(FLOATS)]
        return [self.rng.choice(BIG)]

    def call(self, ctx, depth):
        rng = self.rng
        fs = [f for f in self.funcs if f["name"] != ctx.get("self") and int(f["name"][1:]) < ctx.get("level", 99)]
        if not fs:
            return self.atom(ctx)
        f = rng.choice(fs)
        name = f["name"]
        toks = []
        if f["refine"] and rng.random() < 0.5:
            name += "/r"
            extra = 1
        else:
            extra = 0
        toks.append(name)
        for i in range(len(f["params"]) + extra):
            if i == 0 and f["params"] and f["params"][0] == "n":
                toks.append(rng.choice(["0", "1", "2", "3"]))
            else:
                toks += self.expr(ctx, depth - 1)
        return toks

    def native(self, ctx):
        """A call of a native or action of fixed arity, or through a path
        naming one of its refinements, its arguments words (next to each
        other, one maybe holding an operator) or numbers."""
        rng = self.native_rng
        one = lambda: [rng.choice(ctx["vars"] + GLOBALS + ["w", "w"] + BIG[:4])]
        r = rng.random()
        if r < 0.3:
            return [rng.choice(["max", "min", "same?", "remainder"])] + one() + one()
        if r < 0.5:
            return [rng.choice(["absolute", "negate"])] + one()
        if r < 0.7:
            return ["pick", rng.choice(["[10 20 30]", "out", "blk"])] + one()
        if r < 0.78:
            return ["select", "[1 10 2 20 3 30]"] + one()
        if r < 0.85:
            # Refinements through a path, their arguments after the
            # mandatory ones.
            return rng.choice([["copy/part", rng.choice(["out", "blk", "[1 2 3]"])] + one(),
                               ["select/skip", "[1 10 2 20 3 30]"] + one() + ["2"]])
        return ["length?", rng.choice(["out", "blk", "[1 2 3]"])]

    def expr(self, ctx, depth):
        rng = self.rng
        if depth <= 0:
            return self.atom(ctx)
        r = rng.random()
        if r < 0.2:
            return self.atom(ctx)
        if r < 0.4:
            return self.atom(ctx) + [self.op()] + self.expr(ctx, depth - 1)
        if r < 0.43:
            # A paren of more than one expression.
            return ["(" + " ".join(self.stmt(ctx, 1) + self.expr(ctx, depth - 1)) + ")"]
        if r < 0.5:
            return ["(" + " ".join(self.expr(ctx, depth - 1)) + ")"] + (
                [self.op()] + self.expr(ctx, depth - 1) if rng.random() < 0.6 else [])
        if r < 0.62:
            toks = self.call(ctx, depth)
            if rng.random() < 0.4:
                toks += [self.op()] + self.atom(ctx)
            return toks
        if r < 0.68:
            return [rng.choice(["o/m", "p/m", "o/t", "p/t", "q/m", "q/t"])] + self.expr(ctx, depth - 1)
        if r < 0.76:
            return ["either"] + self.cond(ctx, depth - 1) + [self.block(self.expr(ctx, depth - 1)),
                                                             self.block(self.expr(ctx, depth - 1))]
        if r < 0.8:
            return [rng.choice(["if", "unless"])] + self.cond(ctx, depth - 1) + [self.block(self.expr(ctx, depth - 1))]
        if r < 0.82:
            return rng.choice(ERRORS).split()
        if r < 0.9:
            return self.redefining(ctx, depth)
        if r < 0.93 and ctx.get("self"):
            return ["self-call"]  # replaced by the function's own call
        if r < 0.95:
            # reduce runs its block through trees too, and any and case one
            # expression at a time.
            k = rng.random()
            if k < 0.25:
                return ["any", self.block(["none"] + self.expr(ctx, depth - 1) + self.expr(ctx, depth - 1))]
            if k < 0.45:
                return ["case", self.block(self.cond(ctx, 1) + [self.block(self.expr(ctx, depth - 1)), "true",
                                                                self.block(self.expr(ctx, depth - 1))])]
            return ["first", "reduce", self.block(self.expr(ctx, depth - 1) + self.expr(ctx, depth - 1))]
        if r < 0.97:
            return ["catch", self.block(self.stmts(ctx, 1, 1) + ["if"] + self.cond(ctx, 1) +
                                        [self.block(["throw"] + self.atom(ctx))] + self.expr(ctx, 1))]
        if r < 0.98:
            return ["do", "blk"]
        return self.atom(ctx) + ["+"] + self.atom(ctx)

    def redefining(self, ctx, depth):
        """A word redefined by an argument of its own call or of the expression."""
        rng = self.rng
        fs = [f for f in self.funcs if int(f["name"][1:]) < ctx.get("level", 99)]
        r = rng.random()
        if r < 0.4 and len(fs) >= 2:
            f, g = rng.sample(fs, 2)
            call = [f["name"]] + ["1"] * len(f["params"])
            # f (f: :g 1) ...
            inner = "(%s: :%s 1)" % (f["name"], g["name"])
            if f["params"]:
                call[1] = inner
            else:
                call = [inner, "+"] + call
            return call
        if r < 0.7:
            op, new = rng.choice([("+", "multiply"), ("+", "subtract"), ("<", "greater?"), ("-", "add"), ("*", "add")])
            return self.atom(ctx) + [op, "(%s: make op! :%s 2)" % (op, new), op] + self.atom(ctx)
        return ["either", "(either: func [c t f] [either0 c [do f] [do t]] true)",
                self.block(self.atom(ctx)), self.block(self.atom(ctx))]

    def op(self):
        return self.rng.choice(OPS if self.rng.random() < 0.8 else CMPS)

    def cond(self, ctx, depth):
        return self.atom(ctx) + [self.rng.choice(CMPS)] + self.expr(ctx, min(depth, 1))

    @staticmethod
    def block(toks):
        return "[" + " ".join(toks) + "]"

    def stmts(self, ctx, depth, count):
        toks = []
        for _ in range(count):
            toks += self.stmt(ctx, depth)
        return toks

    def stmt(self, ctx, depth):
        rng = self.rng
        r = rng.random()
        assignable = [v for v in ctx["vars"] if v not in ("n",) and not v.startswith("k")]
        if depth <= 0 or r < 0.12:
            if rng.random() < 0.3:
                # A text formed or molded and copied onto another at once.
                return ["append", "txt", rng.choice(["form", "mold"])] + self.expr(ctx, 2)
            return ["append", "out"] + self.expr(ctx, 2)
        if r < 0.22 and assignable:
            return [rng.choice(assignable) + ":"] + self.expr(ctx, 2)
        if r < 0.3:
            if rng.random() < 0.2:
                return ["q:", rng.choice(["o", "p"])]
            if rng.random() < 0.15:
                return ["w:"] + rng.choice([["5"], ["make", "op!", ":add"], ["make", "op!", ":subtract"], ["2147483647"]])
            return [rng.choice(GLOBALS + FIELDS + ["q/a"]) + ":"] + self.expr(ctx, 2)
        if r < 0.36:
            return self.expr(ctx, 2)
        if r < 0.5:
            return self.loop(ctx, depth)
        if r < 0.56 and ctx.get("loops"):
            word = rng.choice(["break", "continue", "break/return 5"])
            return ["if"] + self.cond(ctx, 1) + [self.block(word.split())]
        if r < 0.62 and ctx.get("self"):
            word = rng.choice(["return", "exit", "return"])
            ret = ["return"] + self.expr(ctx, 1) if word == "return" else ["exit"]
            return [rng.choice(["if", "unless"])] + self.cond(ctx, 1) + [self.block(ret)]
        if r < 0.8:
            return self.mutation(ctx)
        if r < 0.86:
            if rng.random() < 0.25:
                # A native that runs code, called through a path.
                cases = ["1", self.block(self.stmts(ctx, depth - 1, 1)), "x", self.block(self.expr(ctx, 1))]
                return ["switch/default"] + self.atom(ctx) + [self.block(cases),
                                                              self.block(self.stmts(ctx, depth - 1, 1))]
            return ["either"] + self.cond(ctx, 1) + [self.block(self.stmts(ctx, depth - 1, 2)),
                                                     self.block(self.stmts(ctx, depth - 1, 1))]
        if r < 0.87:
            return [rng.choice(["append", "insert", "change"]), "blk", self.payload(ctx)]
        if r < 0.9:
            f = rng.choice(self.funcs)
            return ["bind", "body-of", ":" + f["name"], rng.choice(["o", "p"])]
        if r < 0.95:
            f = rng.choice(self.funcs)
            params = rng.sample(["n", "a", "b"], rng.randint(0, 3))
            return [f["name"] + ":", "func", self.block(params),
                    self.block(self.expr({"vars": params, "level": 0}, 2))]
        f = rng.choice(self.funcs)
        return ["if", "d", "<", "3", self.block(["d:", "d", "+", "1"] + self.call(ctx, 1))]

    def loop(self, ctx, depth):
        rng = self.rng
        level = ctx.get("loops", 0) + 1
        k = "k%d" % level
        inner = dict(ctx, loops=level)
        kind = rng.choice(["loop", "repeat", "foreach", "while", "until"])
        n = str(rng.randint(0, 3))
        if kind == "loop":
            return ["loop", n, self.block(self.stmts(inner, depth - 1, rng.randint(1, 3)))]
        if kind == "repeat":
            inner["vars"] = ctx["vars"] + ["i"]
            return ["repeat", "i", n, self.block(self.stmts(inner, depth - 1, rng.randint(1, 3)))]
        if kind == "foreach":
            inner["vars"] = ctx["vars"] + ["v"]
            return ["foreach", "v", rng.choice(["[1 2 3]", "[1 x 2.5]", "[]", "copy/part out 3"]),
                    self.block(self.stmts(inner, depth - 1, rng.randint(1, 3)))]
        if kind == "while":
            return [k + ":", "0", "while", self.block([k, "<", n]),
                    self.block([k + ":", k, "+", "1"] + self.stmts(inner, depth - 1, rng.randint(1, 3)))]
        return [k + ":", "0", "until", self.block(self.stmts(inner, depth - 1, rng.randint(1, 2)) +
                                                   [k + ":", k, "+", "1", k, ">=", n])]

    def payload(self, ctx):
        rng = self.rng
        return self.block(rng.choice([
            ["append", "out", rng.choice(BIG)],
            ["g1:", "g1", "+", "1"],
            ["x:", "7"],
            self.expr(dict(ctx, self=None), 1),
            ["+", "1"],
            ["*", "2"],
        ]))

    def mutation(self, ctx):
        rng = self.rng
        f = rng.choice(self.funcs)
        own = ctx.get("self")
        target = ":" + (own if own and rng.random() < 0.6 else f["name"])
        body = ["body-of", target]
        if rng.random() < 0.35:
            body = ["pick", "body-of", target, "@BLOCK" if own and target == ":" + own else str(rng.randint(1, 8))]
        r = rng.random()
        if r < 0.2:
            m = ["append"] + body + [self.payload(ctx)]
        elif r < 0.35:
            m = ["insert"] + body + [self.payload(ctx)]
        elif r < 0.45:
            m = ["remove"] + body
        elif r < 0.55:
            m = ["change"] + body + [self.payload(ctx)]
        elif r < 0.7:
            m = ["poke"] + body + [str(rng.randint(1, 6)), rng.choice(["'+", "'-", "'*", "'<", "1", "2147483647", "'g1", "[1]", "'f1"])]
        elif r < 0.8:
            m = ["clear", "skip"] + body + [str(rng.randint(2, 8))]
        elif r < 0.9:
            m = ["reverse", "skip"] + body + [str(rng.randint(3, 9))]
        else:
            m = ["sort", "skip"] + body + [str(rng.randint(3, 9))]
        # Most changes happen once, on a chosen run.
        if rng.random() < 0.7:
            return ["if", "g1", "=", str(rng.randint(0, 3)), self.block(["g1:", "g1", "+", "1"] + m)]
        return m

    def function(self, f):
        rng = self.rng
        spec = ([rng.choice(["[trace]", "[no-trace]"])] if rng.random() < 0.15 else []) + list(f["params"])
        if f["refine"]:
            spec += ["/r", "c"]
        spec += ["/local"] + f["locals"]
        vars_ = f["params"] + f["locals"] + (["c"] if f["refine"] else [])
        ctx = {"vars": vars_, "self": f["name"], "level": int(f["name"][1:])}
        body = [["x:", self.rng.choice(BIG), "y:", self.rng.choice(BIG + FLOATS)]]
        nstmts = rng.randint(1, 4)
        for _ in range(nstmts):
            body.append(self.stmt(ctx, 3))
        # Recursion that ends: on n, or on the global d for a function without arguments.
        if rng.random() < 0.6:
            if f["params"] and f["params"][0] == "n":
                rec = [f["name"], "n", "-", "1"] + [
                    # The running function called again inside an argument of its own call.
                    rng.choice(["1", "x", "(%s)" % " ".join([f["name"], "0"] + ["y"] * (len(f["params"]) - 1))])
                    for _ in f["params"][1:]]
                guard = ["n", ">", "0"]
            else:
                rec = [f["name"]] + ["1"] * len(f["params"])
                guard = ["d", "<", "3"]
                body.append(["d:", "d", "+", "1"])
            tail = rec + ([self.op()] + self.atom(ctx) if rng.random() < 0.6 else [])
            body.append(["either"] + guard + [self.block(tail), self.block(self.expr(ctx, 1))])
        body.append(self.expr(ctx, 2))
        toks = [t for s in body for t in s]
        toks = self.fill(f, toks)
        return "%s: func %s %s" % (f["name"], self.block(spec), self.block(toks))

    def fill(self, f, toks):
        """Names the running function's own call and the index of one of its
        blocks, now that the body's cells are laid out."""
        blocks = [i + 1 for i, t in enumerate(toks) if t.startswith("[") or t.startswith("(")]
        own = [f["name"]] + ["0"] * len(f["params"])
        out = []
        for t in toks:
            t = t.replace("@BLOCK", str(self.rng.choice(blocks) if blocks else 1))
            t = t.replace("self-call", " ".join(own))
            out.append(t)
        return out

    def main_line(self):
        rng = self.rng
        r = rng.random()
        ctx = {"vars": [], "level": 99}
        if r < 0.45:
            f = rng.choice(self.funcs)
            args = ["2" if p == "n" else " ".join(self.expr(ctx, 1)) for p in f["params"]]
            call = " ".join([f["name"]] + args)
            body = "reduce [%s]" % " ".join([call] * rng.randint(2, 4))
        elif r < 0.6:
            body = " ".join(self.loop({"vars": [], "level": 99}, 3))
        elif r < 0.7:
            f = rng.choice(self.funcs)
            args = " ".join(["1"] * len(f["params"]))
            body = "evs: copy [] r0: reduce [%s %s] do/trace [%s %s] :cb reduce [r0 length? evs copy/part evs 24]" % (
                f["name"], args, f["name"], args)
        elif r < 0.78:
            body = "d: 0 deep 0 d"
            body = "d: 0 r1: try [%s] r2: d d: 0 try [%s] reduce [r2 = d]" % (
                rng.choice(["deep 0", self.funcs[0]["name"] + " 1" * len(self.funcs[0]["params"])]),
                rng.choice(["deep 0", "deep 0"]))
        elif r < 0.88:
            body = self.function(rng.choice(self.funcs))
        else:
            body = " ".join(self.expr(ctx, 3))
        return "set/any 'r try [%s] %s d: 0 :r" % (body, RESTORE)

    def text(self):
        for f in self.funcs:
            self.lines.append(self.function(f))
        for _ in range(self.rng.randint(6, 12)):
            self.lines.append(self.main_line())
            if self.rng.random() < 0.5:
                self.lines.append("print mold reduce [g1 g2 g3 o/a o/b p/a length? out copy/part out 8]")
        self.lines.append("print mold reduce [g1 g2 g3 o/a o/b length? out length? txt copy/part txt 60]")
        for f in self.funcs:
            self.lines.append("print mold body-of :%s" % f["name"])
        return "\n".join(self.lines) + "\n"


def run(program, text, mode, timeout, torture):
    env = dict(os.environ, VUM_FORMS=mode)
    if torture:
        env["VUM_GC_TORTURE"] = "1"
    else:
        env.pop("VUM_GC_TORTURE", None)
    try:
        p = subprocess.run([program], input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           env=env, timeout=timeout)
        return p.stdout, p.returncode
    except subprocess.TimeoutExpired:
        return None, None


def check(args, seed):
    text = Program(random.Random(seed)).text()
    results = {m: run(args.program, text, m, args.timeout, args.torture) for m in args.modes}
    if all(out is None for out, _ in results.values()):
        return seed, text, None, True
    base = results[args.modes[0]]
    same = all(r == base for r in results.values())
    return seed, text, results, same


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--torture", action="store_true", help="run every mode with VUM_GC_TORTURE=1")
    ap.add_argument("--keep", help="a folder for the programs that differ")
    ap.add_argument("--print", dest="show", action="store_true", help="print the program of --seed and stop")
    args = ap.parse_args()
    args.modes = args.modes.split(",")
    if args.show:
        sys.stdout.write(Program(random.Random(args.seed)).text())
        return 0
    differ = 0
    skipped = 0
    seeds = range(args.seed, args.seed + args.count)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for seed, text, results, same in pool.map(lambda s: check(args, s), seeds):
            if results is None:
                skipped += 1
                continue
            if same:
                continue
            differ += 1
            print("seed %d: the modes differ (%s)" % (seed, ", ".join(
                "%s: %s" % (m, "timeout" if out is None else "status %d, %d bytes" % (rc, len(out)))
                for m, (out, rc) in results.items())))
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                with open(os.path.join(args.keep, "%d.vum" % seed), "w") as fh:
                    fh.write(text)
                for m, (out, rc) in results.items():
                    with open(os.path.join(args.keep, "%d.%s.out" % (seed, m)), "wb") as fh:
                        fh.write(out if out is not None else b"(timeout)\n")
                        fh.write(b"(status %s)\n" % str(rc).encode())
    print("%d programs from seed %d: %d agreed, %d differ, %d ran out of time in every mode" % (
        args.count, args.seed, args.count - differ - skipped, differ, skipped))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
