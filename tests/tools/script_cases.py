"""What the tests that run the program on one case at a time share: its
standard output as lines, how a case's lines are matched and a mismatch
told, and the main that runs every case (or the one --only names).

    import script_cases   # with this folder on sys.path
"""
import argparse
import os


def output_lines(run):
    """A finished run's standard output, decoded, as lines, the empty ones
    at its end dropped."""
    actual = run.stdout.decode("utf-8", "replace").split("\n")
    while actual and actual[-1] == "":
        actual.pop()
    return actual


def matches(expected, actual):
    """The lines alike one for one, where an expected line "..." matches
    all that is left."""
    for k, line in enumerate(expected):
        if line == "...":
            return True
        if k >= len(actual) or actual[k] != line:
            return False
    return len(expected) == len(actual)


def shown(lines):
    """Lines to print under a heading, indented."""
    return "\n  " + "\n  ".join(lines)


def print_stderr(err):
    """What the program wrote to standard error (decoded), when it wrote
    anything."""
    if err:
        print("stderr:\n" + err)


def cases_main(cases, run_case, timeout, more=()):
    """Reads --program (required) and --only NAME; runs run_case(program,
    name, fn, timeout) over the cases, then each (name, check(program)) of
    `more`, and prints the names that failed. Returns 1 when one did, else
    0."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--only")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    failed = [name for name, fn in cases.items()
              if (not args.only or name == args.only) and not run_case(program, name, fn, timeout)]
    for name, check in more:
        if (not args.only or args.only == name) and not check(program):
            failed.append(name)
    if failed:
        print("failed: " + " ".join(failed))
        return 1
    return 0
