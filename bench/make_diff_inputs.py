#!/usr/bin/env python3
"""Writes the file pairs of the line-difference benchmarks, deterministically.

  make_diff_inputs.py OUTDIR

OUTDIR/small-change/{old,new}/file.txt: 100,000 lines, 1% of them replaced.
OUTDIR/unrelated/{old,new}/file.txt:    two unrelated 20,000-line files.
OUTDIR/many-changes/{old,new}/file.txt: 100,000 lines, 5.5% of them replaced
                                        (11,000 differences, near the largest
                                        number the greedy search takes on).

The lines look like source code: many distinct statements, and the blank
lines and braces that unrelated sources share.
"""
import os
import random
import sys

COMMON = ["", "", "", "}", "    }", "{", "        break;", "    return 0;", "#endif", "else"]


def line(rng):
    if rng.random() < 0.25:
        return rng.choice(COMMON)
    kind = rng.randrange(4)
    a, b, c = rng.randrange(100000), rng.randrange(1000), rng.randrange(100)
    if kind == 0:
        return f"    int v{a} = f{b}(x{c}, {a % 97});"
    if kind == 1:
        return f"    if (s{a}.size() > {b}) {{"
    if kind == 2:
        return f"// note {a}: keep {b} in step with {c}"
    return f"    total += table[{a}] * {b} - {c};"


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    rng = random.Random(1)
    old = [line(rng) for _ in range(100000)]
    new = list(old)
    for i in rng.sample(range(len(new)), len(new) // 100):
        new[i] = f"    changed({i}, {rng.randrange(10**9)});"
    write(os.path.join(out, "small-change", "old", "file.txt"), old)
    write(os.path.join(out, "small-change", "new", "file.txt"), new)

    new = list(old)
    for i in rng.sample(range(len(new)), 5500):
        new[i] = f"    changed({i}, {rng.randrange(10**9)});"
    write(os.path.join(out, "many-changes", "old", "file.txt"), old)
    write(os.path.join(out, "many-changes", "new", "file.txt"), new)

    rng_a, rng_b = random.Random(2), random.Random(3)
    write(os.path.join(out, "unrelated", "old", "file.txt"), [line(rng_a) for _ in range(20000)])
    write(os.path.join(out, "unrelated", "new", "file.txt"), [line(rng_b) for _ in range(20000)])


if __name__ == "__main__":
    main()
