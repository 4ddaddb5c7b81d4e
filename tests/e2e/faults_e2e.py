#!/usr/bin/env python3
"""End-to-end cases of processor faults in every state of the launcher: after a BitTorrent download
(the game started), while the self-extracting archive unpacks (the GUI thread waits for it) and
while a verification repairs a version from the swarm. Each fault comes either from the launcher's
test-only trigger (VELQO_TEST_FAULT=on_request: a thread of the launcher faults once a file exists)
or from outside (SIGSEGV sent to the process), and must leave the log's "Fatal Exception" lines and
the crash report. A stack overflow on a thread the launcher starts is reported too.

Usage: faults_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, run_main, wait_for  # noqa: E402
from install_e2e import VERSION, prepare_full, report_install_failure  # noqa: E402
from shutdown_e2e import check_fault, check_fault_record, shutdown_road  # noqa: E402


def children_of(pid):
    """Process ids of a process's children (those of all its threads)."""
    found = []
    task = "/proc/%d/task" % pid
    for thread in os.listdir(task) if os.path.isdir(task) else []:
        try:
            with open(os.path.join(task, thread, "children")) as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


class fault_road(shutdown_road):
    def fault_environment(self, kind):
        """The crash report's folder (the private runtime folder; the shared temporary folder must
        stay empty) and, for the trigger, the file that fires it."""
        self.crash_folder = os.path.join(self.runtime, "velqo")
        os.makedirs(self.crash_folder, mode=0o700, exist_ok=True)
        self.shared_temp = os.path.join(self.tmp, "shared")
        os.makedirs(self.shared_temp, exist_ok=True)
        os.chmod(self.shared_temp, 0o1777)
        self.fault_request = os.path.join(self.tmp, "fault-now")
        environment = {"TMPDIR": self.shared_temp}
        if kind == "trigger":
            environment.update({"VELQO_TEST_FAULT": "on_request", "VELQO_TEST_FAULT_REQUEST": self.fault_request})
        return environment

    def fault_now(self, kind):
        if kind == "trigger":
            open(self.fault_request, "w").close()
        else:
            os.kill(self.process.pid, signal.SIGSEGV)

    def children(self):
        return children_of(self.process.pid)


def check_faulted(f, kind):
    """The fault's record: the trigger's names the faulting function; one from outside is a SIGSEGV
    the kernel did not raise, with no instruction to name."""
    code = f.wait_exit(30)
    check_fault_record(f, code, "velqo_test_forced_fault" if kind == "trigger" else None)


def after_download(f, kind):
    """The package downloaded by BitTorrent, unpacked and started: the fault comes after."""
    prepare_full(f)
    f.click_download(extra=f.fault_environment(kind))
    f.check_game(VERSION)
    wait_for(lambda: "MESS: Launching Fenwix" in "\n".join(f.log_texts()), 10, "the game's launch in the log")
    f.fault_now(kind)
    check_faulted(f, kind)
    check("MESS: Downloading Finished" in f.log_texts(), "no download ran")


def during_unpack(f, kind):
    """A package large enough that its archive takes a moment to unpack; the fault comes while
    the launcher waits for it."""
    prepare_full(f, filler=48 * 1024 * 1024)
    f.click_download(extra=f.fault_environment(kind))
    unpacker = wait_for(lambda: "MESS: Decompressing" in "\n".join(f.log_texts()) and f.children(), 120,
                        "the archive's unpacking")
    f.fault_now(kind)
    check_faulted(f, kind)
    texts = f.log_texts()
    check(not any(t.startswith("MESS: Updating DirectX") for t in texts),
          "the unpacking ended before the fault: %r" % texts[-6:])
    for pid in unpacker:  # the archive goes on alone; it is ours to stop
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def during_verification(f, kind):
    """A verification that repairs a deleted file from a slow swarm; the fault comes meanwhile."""
    source, served = f.installed()
    f.swarm.start(64 * 1024)
    f.serve_install(served)
    f.click_download(extra=f.fault_environment(kind))
    f.check_game(VERSION)
    wait_for(lambda: any(t.startswith("MESS: fenwix Finished") for t in f.log_texts()), 10, "the game's end")
    os.remove(os.path.join(f.version_folder(VERSION), "data.pak"))
    f.verify()
    wait_for(lambda: "MESS: Verifying Repairing" in f.log_texts(), 60, "the repair")
    f.fault_now(kind)
    check_faulted(f, kind)
    check("MESS: Verifying Repaired" not in f.log_texts(), "the repair ended before the fault")


def case_thread_stack_overflow(f):
    """A thread the launcher starts uses up its stack: the handler runs on that thread's own."""
    check_fault(f, "thread_stack_overflow", "velqo_test_stack_overflow")


CASES = {"thread_stack_overflow": case_thread_stack_overflow}
for state in (after_download, during_unpack, during_verification):
    for kind in ("trigger", "signal"):
        CASES["%s_%s" % (state.__name__, kind)] = (lambda s, k: lambda f: s(f, k))(state, kind)

if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print(";".join(sorted(CASES)))
        sys.exit(0)
    sys.exit(run_main(CASES, fault_road, report_install_failure))
