#!/usr/bin/env python3
"""Writes the file pairs of the line-difference benchmarks, deterministically.

  make_diff_inputs.py OUTDIR

Within the step bound (the exact script):
OUTDIR/small-change/{old,new}/file.txt: 100,000 lines, 1% of them replaced.
OUTDIR/unrelated/{old,new}/file.txt:    two unrelated 20,000-line files.
OUTDIR/many-changes/{old,new}/file.txt: 100,000 lines, 5.5% of them replaced
                                        (11,000 differences, near the largest
                                        number the greedy search takes on).
OUTDIR/ab-25k/{old,new}/file.txt:       two files of 25,000 lines "a" or "b"
                                        at random (about 9,400 differences).

Past it (the bounded search):
OUTDIR/ab-200k, OUTDIR/ab-350k:         the same with 200,000 and 350,000
                                        lines (350,000 lines of 2 bytes are
                                        the largest file a save point holds).
OUTDIR/big-vs-missing/{old,new}:        a 50 MB file of source-like lines
                                        against no file: every line added.
OUTDIR/big-ab/{old,new}:                a 50 MB file of random a/b lines
                                        against the 350,000-line one, as a
                                        grown working file against its save.
OUTDIR/two-ab/{old,new}:                two 25 MB files of random a/b lines
                                        (12.5 million lines each): changes
                                        scattered all the way through.

The source-like lines have many distinct statements, and the blank lines and
braces that unrelated sources share.
"""
import os
import random
import sys

COMMON = ["", "", "", "}", "    }", "{", "        break;", "    return 0;", "#endif", "else"]
BIG_BYTES = 50_000_000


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


def ab_lines(seed, count):
    """`count` lines "a" or "b", 64 at a time from one random word."""
    rng = random.Random(seed)
    out = []
    for start in range(0, count, 64):
        bits = rng.getrandbits(64)
        out.extend("ab"[(bits >> i) & 1] for i in range(min(64, count - start)))
    return out


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_pair(out, name, old, new):
    if old is None:
        os.makedirs(os.path.join(out, name, "old"), exist_ok=True)
    else:
        write(os.path.join(out, name, "old", "file.txt"), old)
    write(os.path.join(out, name, "new", "file.txt"), new)


def main():
    out = sys.argv[1]
    rng = random.Random(1)
    old = [line(rng) for _ in range(100000)]
    new = list(old)
    for i in rng.sample(range(len(new)), len(new) // 100):
        new[i] = f"    changed({i}, {rng.randrange(10**9)});"
    write_pair(out, "small-change", old, new)

    new = list(old)
    for i in rng.sample(range(len(new)), 5500):
        new[i] = f"    changed({i}, {rng.randrange(10**9)});"
    write_pair(out, "many-changes", old, new)

    rng_a, rng_b = random.Random(2), random.Random(3)
    write_pair(out, "unrelated", [line(rng_a) for _ in range(20000)],
               [line(rng_b) for _ in range(20000)])

    for count, name in ((25000, "ab-25k"), (200000, "ab-200k"), (350000, "ab-350k")):
        write_pair(out, name, ab_lines(count, count), ab_lines(count + 1, count))

    rng_big = random.Random(4)
    big, size = [], 0
    while size < BIG_BYTES:
        big.append(line(rng_big))
        size += len(big[-1]) + 1
    write_pair(out, "big-vs-missing", None, big)
    write_pair(out, "big-ab", ab_lines(350000, 350000), ab_lines(5, BIG_BYTES // 2))
    # Two halves of that size: scattered changes all the way, millions of hunks.
    write_pair(out, "two-ab", ab_lines(6, BIG_BYTES // 4), ab_lines(7, BIG_BYTES // 4))


if __name__ == "__main__":
    main()
