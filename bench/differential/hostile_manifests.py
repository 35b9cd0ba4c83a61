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
# 20,000 one-byte pieces and 20,000 patch lines for the installed entry, within the size bound
# of a package claimed to be 1 TiB: the work must stay linear.
n = 20_000
text = [head, f"package\t{1 << 40}\t{sha}"]
text += [f"piece\t{i}\t1\t{z}\t{entry if i == 0 else 'f%d' % i}" for i in range(n)]
text.append(f"piece\t{n}\t{(1 << 40) - n}\t{z}")
text += [f"patch\t{entry}\t{i:064x}\t1\t{z}\tp/{i}" for i in range(n)]
write("pieces-times-patches", "\n".join(text) + "\n")
# The installed entry listed 20 times over a package claimed 20 times its size.
entry_piece = next(p for p in pieces if p.endswith("\t" + entry))
entry_size = int(entry_piece.split("\t")[2])
rows = [f"piece\t{i * entry_size}\t{entry_size}\t{entry_piece.split(chr(9))[3]}\t{entry}"
        for i in range(20)]
write("entry-twenty-times", f"{head}\npackage\t{20 * entry_size}\t{sha}\n" + "\n".join(rows) + "\n")
