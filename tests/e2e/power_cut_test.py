#!/usr/bin/env python3
"""The power-cut model itself (power_cut.py), on a small program with a known fault: a file
renamed into place without a flush, beside one written the safe way (data flushed, renamed, the
folder flushed). The rules must name the first and not the second, and the machine a cut leaves
must lose the first's data or name and keep the second whole.

Exit status: 0 passed, 1 failed, 77 skipped (no strace)."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import power_cut  # noqa: E402

PROGRAM = r'''
import os, sys, time
os.chdir(sys.argv[1])
fd = os.open("safe.tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
os.write(fd, b"s" * 10000); os.fsync(fd); os.close(fd)
os.rename("safe.tmp", "safe")
d = os.open(".", os.O_RDONLY | os.O_DIRECTORY); os.fsync(d); os.close(d)
with open("kept", "r+b") as f:         # a file of the machine before the run, changed in place
    f.seek(4); f.write(b"XXXX")
os.makedirs("folder")
fd = os.open("unsafe.tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
os.write(fd, b"u" * 10000); os.close(fd)
os.rename("unsafe.tmp", "folder/unsafe")
open(os.path.join(sys.argv[1], "ready"), "w").close()
time.sleep(60)
'''


def main():
    if shutil.which("strace") is None:
        print("strace is not installed")
        return 77
    tmp = tempfile.mkdtemp(prefix="velqo-power-cut-")
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what)
    try:
        home, before = os.path.join(tmp, "home"), os.path.join(tmp, "before")
        os.makedirs(home)
        with open(os.path.join(home, "kept"), "wb") as f:
            f.write(b"0123456789")
        shutil.copytree(home, before)
        program = os.path.join(tmp, "program.py")
        with open(program, "w") as f:
            f.write(PROGRAM)
        trace = os.path.join(tmp, "trace.txt")
        tracer = subprocess.Popen(power_cut.strace_command(trace, [sys.executable, program, os.path.realpath(home)]))
        until = time.monotonic() + 30
        while not os.path.exists(os.path.join(home, "ready")) and time.monotonic() < until:
            time.sleep(0.05)
        check(os.path.exists(os.path.join(home, "ready")), "the program did not get ready within 30 s")
        power_cut.cut_power(tracer)
        calls = power_cut.read_trace(trace)
        rules = power_cut.rule_findings(power_cut.replayed(calls, os.path.realpath(home), before))
        print("\n".join(rules))
        check(any(r.startswith("unsafe.tmp renamed to folder/unsafe before its data was flushed") for r in rules),
              "the unflushed rename is not found")
        check(any(r.startswith("unsafe.tmp renamed to folder/unsafe, folder folder not flushed") for r in rules),
              "the missing folder flush is not found")
        check(not any("safe.tmp renamed to safe" in r and "unsafe" not in r for r in rules),
              "the safe rename is named")
        # Each way of losing: data as zeros or cut back, entry changes kept by the journal or not.
        saved = os.path.join(tmp, "after-kill")
        shutil.copytree(home, saved)
        for zeros, all_entries in ((True, True), (False, True), (True, False)):
            shutil.rmtree(home)
            shutil.copytree(saved, home)
            d = power_cut.replayed(calls, os.path.realpath(home), before)
            lost = power_cut.cut(d, random.Random(1), zeros=zeros, prefix=len(d.entries) if all_entries else 0)
            print(lost)
            with open(os.path.join(home, "safe"), "rb") as f:
                check(f.read() == b"s" * 10000, "the flushed file was not kept whole (%s)" % lost)
            unsafe = os.path.join(home, "folder", "unsafe")
            kept = open(os.path.join(home, "kept"), "rb").read()
            check(kept == b"0123\0\0\0\089", "the unflushed change in place left %r (%s)" % (kept, lost))
            if all_entries:
                data = open(unsafe, "rb").read() if os.path.exists(unsafe) else None
                check(data == (bytes(10000) if zeros else b""), "the unflushed file holds %r (%s)"
                      % (data[:8] if data else data, lost))
            else:
                check(not os.path.lexists(os.path.join(home, "folder")), "an unflushed folder survived (%s)" % lost)
                check(not os.path.lexists(os.path.join(home, "unsafe.tmp")), "an unflushed name survived")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
