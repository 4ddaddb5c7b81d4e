"""Power cuts: what a disk keeps of the launcher's writes when the power goes, reconstructed from the
system calls the launcher made.

The launcher runs under strace (every file call: opens with their flags, writes with offsets,
truncations, fsync/fdatasync/syncfs/sync, renames, unlinks, folder creations). A cut stops every
traced process at once (SIGKILL); what is on the disk then is what the page cache held. From the
trace the machine is then turned into what a disk would hold after a power cut at that moment:

- file data written since the file's last fsync/fdatasync (or a syncfs/sync) is lost: either the
  file keeps its size and the lost ranges read as zeros (the size reached the disk's journal, the
  data did not) or the file falls back to its last flushed size with the lost ranges inside it as
  zeros;
- a change of a folder's entries (a file created, renamed, removed; a folder made or removed)
  survives only when that folder was flushed after it (or the whole file system was), or when it
  lies in the prefix of the entry changes that the disk's journal had written anyway (a number
  drawn per cut point between none and all of them, in order, as a journalled file system commits
  them).

The same trace of an uncut run is checked against the rules that make this safe: a file renamed
over a name must have its data flushed before the rename, and the folder must be flushed after it;
a resume record (a part's ".validator", a torrent's ".fastresume") is written only once the data
it describes is flushed; a record committed to the registry store must not depend on data or names
that are not flushed yet, and its commit (the journal's removal) must be flushed too.
"""

import os
import re
import shutil
import signal
import time

TRACED = ("open,openat,openat2,creat,write,writev,pwrite64,pwritev,pwritev2,lseek,ftruncate,truncate,"
          "fallocate,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,"
          "mkdirat,link,linkat,symlink,symlinkat,copy_file_range,sendfile")

# Files whose loss is no fault of anybody: the launcher's log (kept for the support's eyes only).
UNRECORDED = ("launcher.log",)


def strace_command(trace, program):
    return ["strace", "-f", "--seccomp-bpf", "-qq", "-s", "0", "-y", "-e", "signal=none",
            "-e", "trace=" + TRACED, "-o", trace, "--"] + program


def tracees(tracer_pid):
    """The processes strace follows (the launchers and whatever they started)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/status" % name) as f:
                for line in f:
                    if line.startswith("TracerPid:"):
                        if int(line.split()[1]) == tracer_pid:
                            found.append(int(name))
                        break
        except (OSError, ValueError):
            pass
    return found


def cut_power(tracer):
    """Stops every traced process at once (SIGSTOP, then SIGKILL), then lets strace finish its
    trace. tracer: the strace Popen."""
    for sig in (signal.SIGSTOP, signal.SIGKILL):
        for pid in tracees(tracer.pid):
            try:
                os.kill(pid, sig)
            except OSError:
                pass
    until = time.monotonic() + 60
    while tracer.poll() is None and time.monotonic() < until:
        for pid in tracees(tracer.pid):  # one started meanwhile
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.02)
    tracer.wait(5)


# --- reading the trace ---

LINE = re.compile(r"^(\d+) +(.*)$")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. ([a-z0-9_]+) resumed>(.*)$")
RESULT = re.compile(r"^(.*)\) += (-?\d+|\?)(?:<(.*)>)?(?: .*)?$")


def unquote(text):
    """A string as strace prints it (C escapes) back to its bytes, as a str (surrogate escapes)."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif n in "01234567":
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            out.append(int(text[i + 1:j], 8))
            i = j
        else:
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "v": b"\v", "f": b"\f"}.get(n, n.encode())
            i += 2
    return out.decode("utf-8", "surrogateescape")


def split_arguments(text):
    parts, depth, quote, current, i = [], 0, False, [], 0
    while i < len(text):
        c = text[i]
        if quote:
            current.append(c)
            if c == "\\":
                current.append(text[i + 1])
                i += 1
            elif c == '"':
                quote = False
        elif c == '"':
            quote = True
            current.append(c)
        elif c in "[{(<":
            depth += 1
            current.append(c)
        elif c in "]})>":
            depth -= 1
            current.append(c)
        elif c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    if current or parts:
        parts.append("".join(current).strip())
    return parts


class call:
    def __init__(self, seq, pid, name, args, result, path):
        self.seq, self.pid, self.name, self.args, self.result, self.path = seq, pid, name, args, result, path

    def __repr__(self):
        return "%s(%s) = %s" % (self.name, ", ".join(self.args), self.result)


def descriptor(arg):
    """'5</a/b>' -> '/a/b'; None when the descriptor names no file."""
    m = re.match(r"^(?:-?\d+|AT_FDCWD)<(.*)>$", arg, re.S)
    return unquote(m.group(1)) if m else None


def string(arg):
    m = re.match(r'^"(.*)"(?:\.\.\.)?$', arg, re.S)
    return unquote(m.group(1)) if m else None


def read_trace(path):
    """The calls in the order they completed; calls cut by the power cut have result None."""
    calls, pending = [], {}
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            pid, text = int(m.group(1)), m.group(2)
            if text.startswith("+++") or text.startswith("---"):
                continue
            resumed = RESUMED.match(text)
            if resumed:
                name, start = pending.pop(pid, (resumed.group(1), ""))
                text = name + "(" + start + resumed.group(2)
            if text.endswith("<unfinished ...>"):
                head = CALL.match(text[:-len("<unfinished ...>")].rstrip())
                if head:
                    pending[pid] = (head.group(1), head.group(2))
                continue
            head = CALL.match(text)
            if not head:
                continue
            tail = RESULT.match(head.group(2))
            if not tail:
                continue
            result = None if tail.group(2) == "?" else int(tail.group(2))
            calls.append(call(len(calls), pid, head.group(1), split_arguments(tail.group(1)), result,
                              unquote(tail.group(3)) if tail.group(3) is not None else None))
    for pid, (name, start) in pending.items():  # cut in the middle: may or may not have happened
        calls.append(call(len(calls), pid, name, split_arguments(start), None, None))
    return calls


# --- the model of one disk ---

class inode:
    count = 0

    def __init__(self, kind, origin=None):
        inode.count += 1
        self.id = inode.count
        self.kind = kind            # "file", "dir", "link"
        self.origin = origin        # its path in the machine before the run, when it was there
        self.dirty = []             # ranges written since the last flush: [start, end)
        self.dirty_size = False     # its size changed since the last flush
        self.durable_size = None    # its size at the last flush (None: as before the run)
        self.size = None            # its size now, as far as the trace tells
        self.flushed = False        # flushed at least once during the run

    def clean(self):
        return not self.dirty and not self.dirty_size


class disk:
    """Replays the trace over the machine as it was before the run (the saved copy of home)."""

    def __init__(self, home, before):
        self.home = home.rstrip("/")
        self.before = before
        self.names = {}     # path in home -> inode or None (no entry), as the processes see it
        self.entries = []   # entry changes in order: (seq, folder, kind, old path, new path, inode)
        self.flushes = []   # (seq, folder or None for everything)
        self.cwd = {}
        self.positions = {}
        self.findings = []
        self.records = []   # (seq, record file) committed
        self.originals = {}  # path -> the inode it held before the run
        self.dirty_at_record = []

    def inside(self, path):
        return path is not None and (path == self.home or path.startswith(self.home + "/"))

    def relative(self, path):
        return os.path.relpath(path, self.home)

    def resolve(self, pid, folder_arg, path):
        if path is None:
            return None
        if not path.startswith("/"):
            base = descriptor(folder_arg) if folder_arg is not None else self.cwd.get(pid)
            if base is None:
                return None
            path = os.path.join(base, path)
        return os.path.normpath(path)

    def origin_of(self, path):
        """Where a path not seen yet was before the run, through folders renamed meanwhile."""
        parts = path.split("/")
        for n in range(len(parts) - 1, 0, -1):
            parent = "/".join(parts[:n])
            if parent in self.names:
                node = self.names[parent]
                if node is None or node.origin is None:
                    return None
                return node.origin + "/" + "/".join(parts[n:])
        return path

    def lookup(self, path):
        if path in self.names:
            return self.names[path]
        origin = self.origin_of(path)
        node = None
        if origin is not None and self.inside(origin):
            before = os.path.join(self.before, self.relative(origin))
            if os.path.islink(before):
                node = inode("link", origin)
            elif os.path.isdir(before):
                node = inode("dir", origin)
            elif os.path.exists(before):
                node = inode("file", origin)
                node.size = node.durable_size = os.path.getsize(before)
        if node is not None and origin == path:
            self.originals[path] = node
        self.names[path] = node
        return node

    def change(self, seq, kind, old, new, node):
        folder = os.path.dirname(new if new is not None else old)
        self.entries.append((seq, folder, kind, old, new, node))

    def set_name(self, path, node):
        self.names[path] = node

    def move(self, seq, old, new):
        node = self.lookup(old)
        if node is None:
            return
        replaced = self.lookup(new)
        if node.kind == "dir":
            for name in [n for n in self.names if n.startswith(old + "/")]:
                self.names[new + name[len(old):]] = self.names.pop(name)
        self.names[old] = None
        self.names[new] = node
        self.change(seq, "rename", old, new, node)
        return replaced

    def remove(self, seq, path):
        node = self.lookup(path)
        if node is None:
            return
        if node.kind == "dir":
            for name in [n for n in self.names if n.startswith(path + "/")]:
                self.names[name] = None
        self.names[path] = None
        self.change(seq, "remove", path, None, node)

    def write(self, path, start, length):
        node = self.lookup(path)
        if node is None or node.kind != "file" or length <= 0:
            return
        if start is None:
            start = node.size or 0
        node.dirty.append((start, start + length))
        if node.size is None or start + length > node.size:
            node.size = start + length
            node.dirty_size = True

    def resize(self, path, size):
        node = self.lookup(path)
        if node is None or node.kind != "file":
            return
        node.size = size
        node.dirty_size = True
        if node.durable_size is not None and size < node.durable_size:
            node.dirty.append((size, node.durable_size))

    def flush_file(self, seq, path):
        node = self.lookup(path)
        if node is None:
            return
        if node.kind == "dir":
            self.flushes.append((seq, path))
            return
        node.dirty, node.dirty_size, node.flushed = [], False, True
        node.durable_size = node.size

    def flush_all(self, seq):
        self.flushes.append((seq, None))
        for node in set(n for n in self.names.values() if n is not None):
            node.dirty, node.dirty_size = [], False
            if node.kind == "file":
                node.durable_size, node.flushed = node.size, True

    def entry_flushed(self, seq, folder, until=None):
        return any(s > seq and (until is None or s < until) and (f is None or f == folder)
                   for s, f in self.flushes)

    def replay(self, calls):
        for c in calls:
            self.one(c)

    def position_key(self, pid, fd_arg):
        return fd_arg.split("<", 1)[0], descriptor(fd_arg)

    def one(self, c):
        a, name = c.args, c.name
        for arg in a:
            if arg.startswith("AT_FDCWD<"):
                self.cwd[c.pid] = descriptor(arg)
        done = c.result is not None and c.result >= 0
        if name in ("open", "openat", "openat2", "creat"):
            if name == "creat":
                path, flags = self.resolve(c.pid, None, string(a[0])), "O_CREAT|O_TRUNC|O_WRONLY"
            elif name == "open":
                path, flags = self.resolve(c.pid, None, string(a[0])), a[1] if len(a) > 1 else ""
            else:
                path, flags = self.resolve(c.pid, a[0], string(a[1])), a[2] if len(a) > 2 else ""
            if c.path is not None:
                path = c.path
            if not self.inside(path):
                return
            if c.result is None and not os.path.lexists(path):
                return
            if c.result is not None and c.result < 0:
                return
            node = self.lookup(path)
            if node is None and "O_CREAT" in flags:
                node = inode("file")
                node.size, node.durable_size, node.dirty_size = 0, 0, True
                self.set_name(path, node)
                self.change(c.seq, "create", None, path, node)
            elif node is not None and "O_TRUNC" in flags and node.kind == "file":
                self.resize(path, 0)
            if c.result is not None:
                self.positions[(str(c.result), path)] = None if "O_APPEND" in flags else 0
            return
        if name in ("write", "writev", "pwrite64", "pwritev", "pwritev2"):
            path = descriptor(a[0])
            if not self.inside(path) or path.endswith(" (deleted)"):
                return
            length = c.result if done else int(a[2]) if name == "write" and len(a) > 2 and a[2].isdigit() else 0
            if name.startswith("pwrite"):
                start = int(a[3]) if len(a) > 3 and a[3].lstrip("-").isdigit() else None
            else:
                key = self.position_key(c.pid, a[0])
                start = self.positions.get(key, 0)
                if start is not None:
                    self.positions[key] = start + max(length, 0)
            if c.result is None:  # cut while writing: any of it may be on the disk
                length = max(length, 1)
            self.resume_record(c.seq, path)
            self.write(path, start, length)
            return
        if name in ("copy_file_range", "sendfile"):
            out = a[2] if name == "copy_file_range" else a[0]
            path = descriptor(out)
            if not self.inside(path):
                return
            key = self.position_key(c.pid, out)
            start = self.positions.get(key, 0)
            length = c.result if done else 1 << 30
            if start is not None:
                self.positions[key] = start + max(length, 0)
            self.write(path, start, length)
            return
        if name == "lseek":
            path = descriptor(a[0])
            if self.inside(path) and done:
                self.positions[self.position_key(c.pid, a[0])] = c.result
            return
        if name in ("ftruncate", "truncate", "fallocate"):
            path = descriptor(a[0]) if name != "truncate" else self.resolve(c.pid, None, string(a[0]))
            if not self.inside(path) or not (done or c.result is None):
                return
            if name == "fallocate":
                node = self.lookup(path)
                if node is not None and node.kind == "file" and len(a) > 3 and "KEEP_SIZE" not in a[1]:
                    end = int(a[2]) + int(a[3])
                    if node.size is None or end > node.size:
                        self.resize(path, end)
            else:
                self.resize(path, int(a[1]))
            return
        if name in ("fsync", "fdatasync"):
            path = descriptor(a[0])
            if self.inside(path) and done:
                self.flush_file(c.seq, path)
                if os.path.basename(path) in self.record_files:
                    self.record(c.seq, path)
            return
        if name in ("syncfs", "sync"):
            if done or (name == "sync" and c.result == 0):
                self.flush_all(c.seq)
            return
        if name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                old, new = self.resolve(c.pid, None, string(a[0])), self.resolve(c.pid, None, string(a[1]))
            else:
                old, new = self.resolve(c.pid, a[0], string(a[1])), self.resolve(c.pid, a[2], string(a[3]))
            if not (self.inside(old) and self.inside(new)):
                return
            if c.result is None and (os.path.lexists(old) or not os.path.lexists(new)):
                return
            if c.result is not None and c.result < 0:
                return
            node = self.lookup(old)
            if node is not None and node.kind == "file" and not node.clean() and \
                    not any(self.relative(old).endswith(u) for u in UNRECORDED):
                self.findings.append(("data", c.seq, old, new))
            self.move(c.seq, old, new)
            self.renames.append((c.seq, old, new))
            return
        if name in ("unlink", "unlinkat", "rmdir"):
            folder = a[0] if name == "unlinkat" else None
            path = self.resolve(c.pid, folder, string(a[1] if name == "unlinkat" else a[0]))
            if not self.inside(path):
                return
            if (c.result is None and os.path.lexists(path)) or (c.result is not None and c.result < 0):
                return
            self.remove(c.seq, path)
            return
        if name in ("mkdir", "mkdirat"):
            path = self.resolve(c.pid, a[0] if name == "mkdirat" else None, string(a[1] if name == "mkdirat" else a[0]))
            if not self.inside(path) or (c.result is not None and c.result < 0) or \
                    (c.result is None and not os.path.isdir(path)):
                return
            node = inode("dir")
            self.set_name(path, node)
            self.change(c.seq, "create", None, path, node)
            return
        if name in ("symlink", "symlinkat", "link", "linkat"):
            if name == "symlink":
                path = self.resolve(c.pid, None, string(a[1]))
            elif name == "symlinkat":
                path = self.resolve(c.pid, a[1], string(a[2]))
            elif name == "link":
                path = self.resolve(c.pid, None, string(a[1]))
            else:
                path = self.resolve(c.pid, a[2], string(a[3]))
            if not self.inside(path) or (c.result is not None and c.result < 0):
                return
            node = inode("link") if name.startswith("sym") else self.lookup(
                self.resolve(c.pid, a[0] if name == "linkat" else None, string(a[1] if name == "linkat" else a[0])))
            self.set_name(path, node)
            self.change(c.seq, "create", None, path, node)

    def resume_record(self, seq, path):
        """A resume record says how much of a download is on the disk: the data must be flushed
        before it is written (a part's ".validator", a torrent's ".fastresume")."""
        if path.endswith(".validator"):
            part = self.lookup(path[:-len(".validator")])
            if part is not None and part.kind == "file" and not part.clean():
                self.findings.append(("resume", seq, path[:-len(".validator")], path))
        elif path.endswith(".fastresume"):
            dirty = [p for p, n in self.names.items() if n is not None and n.kind == "file" and not n.clean()
                     and any(p.startswith(f + "/") for f in self.depends) and not p.endswith(".fastresume")]
            if dirty:
                self.findings.append(("resume", seq, dirty[0], path))

    def record(self, seq, store):
        """A record committed to the store: what it may stand for must be flushed already."""
        self.records.append((seq, store))

        def recorded(path):
            return path is not None and any(path.startswith(f + "/") for f in self.depends)
        for path, node in self.names.items():
            if node is not None and node.kind == "file" and not node.clean() and recorded(path):
                self.dirty_at_record.append((seq, store, "data", path))
        for seq_e, folder, kind, old, new, node in self.entries:
            if not self.entry_flushed(seq_e, folder, seq) and (recorded(old) or recorded(new)):
                self.dirty_at_record.append((seq, store, "entry:" + kind, new or old))

    record_files = ()  # names of the record stores: a flush of one commits records
    depends = ()       # folders holding what the records stand for (the versions' folder)
    renames = None


def replayed(calls, home, before, record_files=(), depends=()):
    d = disk(home, before)
    d.record_files = record_files
    d.depends = tuple(os.path.normpath(f) for f in depends)
    d.renames = []
    d.replay(calls)
    return d


def rule_findings(d):
    """The rules checked on an uncut run's trace: lines a reader can act on, each naming the file
    and the flush that is missing."""
    out = []
    rel = d.relative
    seen = set()
    for kind, seq, old, new in d.findings:
        if (kind, old, new) in seen:
            continue
        seen.add((kind, old, new))
        if kind == "resume":
            out.append("resume record %s written while %s had unflushed data (fsync the data before the record)"
                       % (rel(new), rel(old)))
        else:
            out.append("%s renamed to %s before its data was flushed (fsync the file before the rename)"
                       % (rel(old), rel(new)))
    for seq, old, new in d.renames:
        folder = os.path.dirname(new)
        if not d.entry_flushed(seq, folder) and not any(new.endswith(u) for u in UNRECORDED):
            out.append("%s renamed to %s, folder %s not flushed after the rename"
                       % (rel(old), rel(new), rel(folder)))
    for store in d.record_files:
        journal = [(seq, old) for seq, folder, kind, old, new, node in d.entries
                   if kind == "remove" and os.path.basename(old) == store + "-journal"]
        open_commits = [(seq, old) for seq, old in journal if not d.entry_flushed(seq, os.path.dirname(old))]
        if open_commits:
            out.append("%d of %d record commits to %s (the removal of %s) not flushed: folder %s not flushed after "
                       "it, so a power cut brings the journal back and undoes the record"
                       % (len(open_commits), len(journal), store, rel(open_commits[0][1]),
                          rel(os.path.dirname(open_commits[0][1]))))
    grouped = {}
    for seq, store, kind, path in d.dirty_at_record:
        key = (rel(store), kind, rel(os.path.dirname(path)))
        grouped.setdefault(key, set()).add(os.path.basename(path))
    for (store, kind, folder), names in sorted(grouped.items()):
        what = "data" if kind == "data" else "the %s of an entry in it" % kind.split(":", 1)[1]
        sample = ", ".join(sorted(names)[:3]) + (", ..." if len(names) > 3 else "")
        out.append("record committed to %s while %s of %d file(s) in %s was not flushed (%s)"
                   % (store, what, len(names), folder, sample))
    return out


# --- the machine a power cut leaves ---

def durable_names(d, cut_prefix):
    """path -> inode (or None: no entry; "before": as before the run) of what the disk holds: the
    entry changes before cut_prefix (in order) and those whose folder was flushed after them."""
    kept = []
    for i, (seq, folder, kind, old, new, node) in enumerate(d.entries):
        # A rename is one change of the journal: it survives when either of its folders was
        # flushed after it.
        if i < cut_prefix or d.entry_flushed(seq, folder) or \
                (kind in ("remove", "rename") and d.entry_flushed(seq, os.path.dirname(old))):
            kept.append((kind, old, new, node))
    state = {}

    def get(path):
        if path in state:
            return state[path]
        parts = path.split("/")
        for n in range(len(parts) - 1, 0, -1):
            parent = "/".join(parts[:n])
            if parent in state:
                node = state[parent]
                if node is None or node == "before" or node.origin is None:
                    return None if node is None or (node != "before" and node.origin is None) else "before"
                return "before"
        return "before"

    for kind, old, new, node in kept:
        parent = os.path.dirname(new if new is not None else old)
        if get(parent) is None:
            continue  # the folder it is in did not survive
        if kind == "create":
            state[new] = node
        elif kind == "rename":
            if node.kind == "dir":
                for name in [n for n in state if n.startswith(old + "/")]:
                    state[new + name[len(old):]] = state.pop(name)
            state[old] = None
            state[new] = node
        elif kind == "remove":
            if node is not None and node.kind == "dir":
                for name in [n for n in state if n.startswith(old + "/")]:
                    state[name] = None
            state[old] = None
    for name in d.names:
        if name not in state:
            state[name] = get(name)
    # An entry as before the run holds the inode it held then, with what was written to it since.
    for name, node in list(state.items()):
        if node == "before" and name in d.originals:
            state[name] = d.originals[name]
    return state, len(d.entries) - len(kept)


def contents(d, node, zeros, where):
    """The bytes a file inode holds after the cut, from the machine now or before the run."""
    if where is not None:
        with open(where, "rb") as f:
            data = bytearray(f.read())
        mode = os.stat(where).st_mode & 0o7777
    elif node.origin is not None:
        origin = os.path.join(d.before, d.relative(node.origin))
        with open(origin, "rb") as f:
            data = bytearray(f.read())
        mode = os.stat(origin).st_mode & 0o7777
    else:
        data, mode = bytearray(), 0o600
    if not node.clean():
        if not zeros:
            durable = node.durable_size if node.durable_size is not None else len(data)
            del data[durable:]
        for start, end in node.dirty:
            end = min(end, len(data))
            if start < end:
                data[start:end] = bytes(end - start)
    return bytes(data), mode


def cut(d, rng, zeros=None, prefix=None):
    """Turns the machine (home, as the cut left the page cache) into what the disk keeps; how
    unflushed data is lost and how many unflushed entry changes the journal kept are drawn from rng
    unless given. Returns a line saying what was lost."""
    if zeros is None:
        zeros = rng.random() < 0.5
    unflushed_entries = len(d.entries)
    if prefix is None:
        prefix = rng.choice([0, rng.randint(0, unflushed_entries)]) if unflushed_entries else 0
    state, lost = durable_names(d, prefix)
    now = {}  # inode -> where it is now
    for path, node in d.names.items():
        if node is not None and os.path.lexists(path):
            now.setdefault(node.id, path)
    # What each surviving file holds, read before anything changes.
    files = {}
    for path, node in state.items():
        if node is not None and node != "before" and node.kind == "file":
            files[path] = contents(d, node, zeros, now.get(node.id))
    lost_data = sum(1 for n in set(x for x in d.names.values() if x is not None)
                    if n.kind == "file" and not n.clean())
    # The launcher's log is left as the cut found it: the launcher never relies on it, and the
    # checks after the click read its earlier lines.
    logs = [p for p in d.names if os.path.basename(p) in UNRECORDED]
    for path in [p for p in state if p in logs or any(log.startswith(p + "/") for log in logs)]:
        del state[path]
    # Folders that the disk keeps under a name they no longer have: moved back first.
    for path in sorted(state, key=lambda p: p.count("/")):
        node = state[path]
        if node is not None and node != "before" and node.kind == "dir":
            where = now.get(node.id)
            if where is not None and where != path and os.path.isdir(where) and not os.path.lexists(path) \
                    and os.path.isdir(os.path.dirname(path)):
                os.rename(where, path)
                for name in list(now):
                    if now[name] == where or now[name].startswith(where + "/"):
                        now[name] = path + now[name][len(where):]
    # The names as the disk keeps them: from the top folder down.
    for path in sorted(state, key=lambda p: p.count("/")):
        node = state[path]
        if node == "before":
            origin = os.path.join(d.before, d.relative(path))
            if not same_entry(path, origin):
                remove_entry(path)
                copy_entry(origin, path)
        elif node is None:
            remove_entry(path)
        elif node.kind == "dir":
            if not os.path.isdir(path) or os.path.islink(path):
                remove_entry(path)
                if os.path.isdir(os.path.dirname(path)):
                    os.mkdir(path)
        elif node.kind == "file":
            data, mode = files[path]
            remove_entry(path)
            if os.path.isdir(os.path.dirname(path)):
                write_file(path, data, mode)
        # links: left as they are
    return "%s; %d of %d entry changes kept by the journal, %d lost; %d file(s) with unflushed data" % (
        "unflushed data read as zeros" if zeros else "files back to their flushed size",
        prefix, unflushed_entries, lost, lost_data)


def same_entry(path, origin):
    if not os.path.lexists(origin):
        return not os.path.lexists(path)
    if os.path.islink(origin) or os.path.islink(path):
        return os.path.islink(origin) and os.path.islink(path) and os.readlink(origin) == os.readlink(path)
    if os.path.isdir(origin):
        return os.path.isdir(path)
    if not os.path.isfile(path):
        return False
    with open(origin, "rb") as a, open(path, "rb") as b:
        return a.read() == b.read()


def remove_entry(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def copy_entry(origin, path):
    if not os.path.lexists(origin) or not os.path.isdir(os.path.dirname(path)):
        return
    if os.path.islink(origin):
        os.symlink(os.readlink(origin), path)
    elif os.path.isdir(origin):
        shutil.copytree(origin, path, symlinks=True)
    else:
        shutil.copy2(origin, path)


def write_file(path, data, mode):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
