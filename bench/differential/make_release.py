#!/usr/bin/env python3
"""Two versions of a realistic application tree for the differential benchmark.

Version 1 is a copy of real shared libraries and programs from the system (at least MIB MiB,
hundreds of files). Version 2 changes a handful of its binaries the way a patch release does:
a few bytes changed here and there (a version string, constants, code), a block of code
inserted in the middle so that everything after it moves, and one file added. The choice is
deterministic: the same system gives the same trees.

Usage: make_release.py V1_FOLDER V2_FOLDER [MIB] [CHANGED]
"""
import os
import random
import shutil
import sys

SOURCES = ["/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/share/fonts"]
MIN_SIZE = 16 * 1024
MAX_SIZE = 24 * 1024 * 1024


def candidates():
    found = []
    for root in SOURCES:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if MIN_SIZE <= size <= MAX_SIZE:
                    found.append((path, size))
    return found


def patch_release(data, rng):
    """A rebuilt binary: scattered small changes and an inserted block."""
    data = bytearray(data)
    for _ in range(40):
        at = rng.randrange(0, len(data) - 16)
        data[at:at + 8] = rng.randbytes(8)
    middle = len(data) // 3
    data[middle:middle] = rng.randbytes(2048) + data[middle - 6000:middle - 4000]
    return bytes(data)


def main():
    v1, v2 = sys.argv[1], sys.argv[2]
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 210
    changed = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    rng = random.Random(20261213)
    total = 0
    chosen = []
    for path, size in candidates():
        if total >= mib * 1024 * 1024:
            break
        relative = os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
        chosen.append((path, relative, size))
        total += size
    for path, relative, _ in chosen:
        for root in (v1, v2):
            os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
        shutil.copyfile(path, os.path.join(v1, relative))
        shutil.copyfile(path, os.path.join(v2, relative))
    # The changed binaries: libraries of 0.5 to 3 MiB (as a TLS, HTTP or XML library is), spread
    # over the tree.
    binaries = [c for c in chosen if 512 * 1024 <= c[2] <= 3 * 1024 * 1024 and ".so" in c[1]]
    step = max(1, len(binaries) // changed)
    for _, relative, _ in binaries[::step][:changed]:
        target = os.path.join(v2, relative)
        with open(target, "rb") as f:
            data = f.read()
        with open(target, "wb") as f:
            f.write(patch_release(data, rng))
        print("changed", relative)
    with open(os.path.join(v2, "release-notes.txt"), "w") as f:
        f.write("version 2: %d binaries rebuilt\n" % changed)
    print("files", len(chosen), "MiB", round(total / 1048576, 1))


if __name__ == "__main__":
    main()
