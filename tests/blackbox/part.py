"""Runs one part of a black-box module: of its tests, in the loader's order,
those whose place modulo COUNT is INDEX.
    python3 part.py MODULE INDEX COUNT
The parts of a module together run each of its tests once; ctest runs them
as separate tests, so that a long module keeps more than one core busy."""

import sys
import unittest


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def main():
    module, index, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    tests = list(flatten(unittest.defaultTestLoader.loadTestsFromName(module)))
    if len(tests) < count:
        sys.exit(f"part: {module} has {len(tests)} tests, fewer than its {count} parts")
    part = unittest.TestSuite(t for i, t in enumerate(tests) if i % count == index)
    result = unittest.TextTestRunner(verbosity=2).run(part)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
