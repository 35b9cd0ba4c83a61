#!/usr/bin/env python3
"""Hostile manifests for a published package, written beside it by bench/differential/hostile.sh.

Usage: hostile_manifests.py TRUE_MANIFEST OUT_FOLDER ENTRY

Each manifest is one a server could send instead of the true one; ENTRY is an entry of the
package that the installation holds. Every one of them must end in the whole package.
"""
import os
import sys

true_manifest, out, entry = sys.argv[1], sys.argv[2], sys.argv[3]
lines = open(true_manifest, encoding="utf-8").read().splitlines()
head = lines[0]
package = next(line for line in lines if line.startswith("package\t"))
size, sha = package.split("\t")[1:3]
size = int(size)
pieces = [line for line in lines if line.startswith("piece\t")]
z = "0" * 64


def write(name, text):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(text)


# A 2^42-byte package of one piece naming an installed entry, with a patch line for it: it reads,
# claims more than half is local, and leads the rebuild to ask for 4 TiB.
write("huge-claim", f"{head}\npackage\t{1 << 42}\t{sha}\npiece\t0\t{1 << 42}\t{z}\t{entry}\n"
      f"patch\t{entry}\t{z}\t100\t{z}\tclient.rar.patches/x.zst\n")
# Millions of pieces of no bytes (some 70 MiB): more than any manifest may be.
write("million-empty-pieces", f"{head}\n{package}\n" + f"piece\t0\t0\t{z}\n" * 1_000_000)
# 14,000 one-byte pieces of files the installation lacks, each with a patch line, after a
# piece of 1 TiB naming the installed entry with a patch line of its own (so that the rebuild
# counts it as local and goes on): within the size bound, and the work must stay linear.
n = 14_000
big = (1 << 40) - n
text = [head, f"package\t{1 << 40}\t{sha}", f"piece\t0\t{big}\t{z}\t{entry}"]
text += [f"piece\t{big + i}\t1\t{z}\tm/{i}" for i in range(n)]
text.append(f"patch\t{entry}\t{z}\t100\t{z}\tp/x")
text += [f"patch\tm/{i}\t{i:064x}\t1\t{z}\tp/{i}" for i in range(n)]
write("pieces-times-patches", "\n".join(text) + "\n")
# The installed entry listed 20 times over a package claimed 20 times its size.
entry_piece = next(p for p in pieces if p.endswith("\t" + entry))
entry_size = int(entry_piece.split("\t")[2])
rows = [f"piece\t{i * entry_size}\t{entry_size}\t{entry_piece.split(chr(9))[3]}\t{entry}"
        for i in range(20)]
write("entry-twenty-times", f"{head}\npackage\t{20 * entry_size}\t{sha}\n" + "\n".join(rows) + "\n")
# As many one-byte pieces with names as the largest manifest allowed can hold (4 MiB), over a
# package claimed to be 1 TiB: the most memory a manifest can ask for.
limit = 4 << 20
text = [head, f"package\t{1 << 40}\t{sha}"]
used = sum(len(line) + 1 for line in text)
i = 0
while True:
    line = f"piece\t{i}\t1\t{z}\tsome/folder/file-{i:08d}.bin"
    if used + len(line) + 1 + 100 > limit:
        break
    text.append(line)
    used += len(line) + 1
    i += 1
text.append(f"piece\t{i}\t{(1 << 40) - i}\t{z}")
write("largest-allowed", "\n".join(text) + "\n")
