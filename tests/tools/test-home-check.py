#!/usr/bin/env python3
"""A test's own home: CTest starts every test with HOME, XDG_CONFIG_HOME and
XDG_CACHE_HOME naming folders of that test alone, which exist and are empty
when it starts, and none of them the home of the user who runs the suite.

    test-home-check.py
"""
import os
import pwd
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_check import report  # noqa: E402


def main():
    failures = []
    user_home = os.path.realpath(pwd.getpwuid(os.getuid()).pw_dir)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        value = os.environ.get(name)
        if not value:
            failures.append(f"{name} is not set")
            continue
        path = os.path.realpath(value)
        if path == user_home or path.startswith(user_home + "/") and "test-homes" not in path:
            failures.append(f"{name} is the user's own folder or in it: {value}")
        elif not os.path.isdir(path):
            failures.append(f"{name} names no folder: {value}")
        elif os.listdir(path):
            failures.append(f"{name} is not empty: {value} holds {sorted(os.listdir(path))}")
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
