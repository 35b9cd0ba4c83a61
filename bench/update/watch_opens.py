#!/usr/bin/env python3
"""Notes when a file in a folder is opened and when it is closed after writing, with the wall-clock
time of each (inotify, from another process, so the program watched is not slowed).

Usage: watch_opens.py FOLDER NAME OUTPUT READY
Writes "<seconds since the epoch> open|written" lines to OUTPUT until killed; touches READY once
the watch is in place."""
import ctypes
import os
import struct
import sys
import time

IN_CLOSE_WRITE, IN_OPEN, IN_CREATE = 0x08, 0x20, 0x100
folder, name, output, ready = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)


def watch(fd, path, mask):
    wd = libc.inotify_add_watch(fd, path.encode(), mask)
    if wd < 0:
        sys.exit(f"inotify on {path}: {os.strerror(ctypes.get_errno())}")
    return wd


# The folder is watched for the file's creation only, and then the file itself: the other files
# of the folder (the log is opened for every line) wake nobody.
fd = libc.inotify_init()
folder_wd = watch(fd, folder, IN_CREATE)
file_wd = None
open(ready, "w").close()
with open(output, "w", buffering=1) as out:
    while True:
        data = os.read(fd, 65536)
        now = time.time()
        at = 0
        while at < len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, at)
            event_name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            at += 16 + length
            if wd == folder_wd and event_name == name and file_wd is None:
                file_wd = watch(fd, os.path.join(folder, name), IN_OPEN | IN_CLOSE_WRITE)
                out.write(f"{now:.6f} open\n")  # created, and so opened
            elif wd == file_wd:
                kind = "written" if mask & IN_CLOSE_WRITE else "open"
                out.write(f"{now:.6f} {kind}\n")
