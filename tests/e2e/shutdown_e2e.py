#!/usr/bin/env python3
"""End-to-end cases of the launcher's end: closing the window during a BitTorrent download, a
processor fault (the log's two lines and the crash report), and an exception thrown from an event
handler with each answer of its Abort/Retry/Ignore box. The fault and the exception come from the
launcher's test-only triggers (VELQO_TEST_FAULT, built with VELQO_TEST_HOOKS).

Usage: shutdown_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import check, run_main, send_close_request, wait_for  # noqa: E402
from road_e2e import catalogue  # noqa: E402
from install_e2e import PROGRESS, prepare_full, report_install_failure  # noqa: E402
from verify_e2e import verify_road  # noqa: E402
from instance_e2e import second_user  # noqa: E402

# The window must be gone this long after its close box was clicked, also mid-download.
CLOSE_BUDGET_S = 10
ABOUT_COMMAND = 5014


class shutdown_road(verify_road):
    def start_with_trigger(self, trigger, answers=None, started=None, program=None):
        """The installed game is current: the launcher (or `program` installed in its place) shows
        its window and waits. Crash reports go to the private runtime folder, never to the
        temporary folder (shared, as /tmp is). `started` is called with the process id as soon as
        the launcher runs."""
        self.install()
        if program is not None:
            shutil.copy2(program, self.launcher)
        self.install_game(2010060101)
        self.serve(catalogue())
        self.crash_folder = os.path.join(self.runtime, "velqo")
        os.makedirs(self.crash_folder, mode=0o700, exist_ok=True)
        self.shared_temp = os.path.join(self.tmp, "shared")
        os.makedirs(self.shared_temp)
        os.chmod(self.shared_temp, 0o1777)
        self.click({"VELQO_TEST_FAULT": trigger, "TMPDIR": self.shared_temp}, answers)
        if started is not None:
            started(self.process.pid)
        return wait_for(lambda: self.event("frame_shown"), 30, "the frame")

    def wait_end(self, timeout):
        started = time.monotonic()
        code = self.wait_exit(timeout)
        return code, time.monotonic() - started


def check_fault(f, trigger, function="velqo_test_forced_fault", started=None, taken=()):
    f.start_with_trigger(trigger, started=started)
    code, _ = f.wait_end(20)
    check_fault_record(f, code, function, taken)


def check_fault_record(f, code, function, taken=()):
    """The ended launcher's fault record: its exit by the fault's signal, the log's two lines and the
    crash report (with `function` named in its stack and as the faulting instruction's, when given).
    Reports named in `taken` were put there in advance."""
    check(code == -signal.SIGSEGV, "exit status %r, expected the fault's signal" % code)
    texts = f.log_texts()
    check(texts[-2] == "EROR: Fatal Exception", "the line before last is %r" % texts[-2])
    taken = set(taken)
    reports = [n for n in os.listdir(f.crash_folder) if n.startswith("launcher-crash-") and n not in taken]
    check(len(reports) == 1, "crash reports: %r" % reports)
    shared = [n for n in os.listdir(f.shared_temp) if n not in taken]
    check(not shared, "written to the shared folder: %r" % shared)
    path = os.path.join(f.crash_folder, reports[0])
    check(texts[-1] == "WARN: Fatal Exception '%s'" % path, "the last line is %r" % texts[-1])
    check("MESS: Closedown" not in texts, "a fault wrote Closedown: %r" % texts)
    with open(path, errors="replace") as report:
        text = report.read()
    stack = text.split("Stack of the faulting thread", 1)[-1].split("Loaded modules", 1)[0]
    check("SIGSEGV" in text, "the report does not name the signal:\n" + text[:3000])
    if function:
        check("(%s+0x" % function in stack, "the report's stack does not name the faulting function:\n" + text[:3000])
        check(re.search(r"^Faulting instruction: .*\(%s\+0x" % function, text, re.M),
              "the report does not name the faulting instruction's function:\n" + text[:3000])
    print("crash report %s:\n%s" % (path, text.split("Loaded modules", 1)[0][:4000]))


def case_fault_on_gui_thread(f):
    check_fault(f, "fault")


def case_fault_on_other_thread(f):
    check_fault(f, "thread_fault")


def case_stack_overflow(f):
    """A stack used up: the handler runs on a stack of its own."""
    check_fault(f, "stack_overflow", "velqo_test_stack_overflow")


def case_crash_report_names_taken(f):
    """Names a report could get (process id, time, a number up to 100) taken in advance, in the
    shared temporary folder by another user and in the private folder by the player's own
    processes, once kept any report from being written."""
    user = second_user()
    f.user = user
    os.chmod(f.tmp, 0o711)
    taken = []

    def take(pid):
        now = int(time.time())
        names = ["launcher-crash-%d-%d%s.txt" % (pid, t, "-%d" % n if n else "")
                 for t in range(now - 1, now + 30) for n in range(100)]
        taken.extend(names)
        for name in names:
            open(os.path.join(f.crash_folder, name), "w").close()
        user.run(lambda: [open(os.path.join(f.shared_temp, name), "w").close() for name in names])
        f.names_taken_at = time.time()
    try:
        check_fault(f, "fault", started=take, taken=taken)
    finally:
        user.close()
        f.user = None
    report = [n for n in os.listdir(f.crash_folder) if n.startswith("launcher-crash-") and n not in set(taken)][0]
    check(os.stat(os.path.join(f.crash_folder, report)).st_mtime >= f.names_taken_at - 1,
          "the fault came before the names were taken")
    check(len(os.listdir(f.shared_temp)) == len(taken), "the report went to the shared folder")


def exception_box(f):
    def box():
        return [b for b in f.boxes() if b.get("buttons") == "abort_retry_ignore"]
    found = wait_for(box, 20, "the box after the exception")
    check(len(found) == 1, "boxes %r" % found)
    check(found[0]["icon"] == "error" and found[0]["caption"] == "The Fenwix Launcher Error", "box %r" % found[0])
    if f.real_boxes:
        # Shown: its buttons stand in the order its text names them.
        laid_out = [e for e in f.events("box_laid_out") if e["caption"] == "The Fenwix Launcher Error"]
        check(laid_out and laid_out[-1]["buttons"] == ["Abort", "Retry", "Ignore"],
              "the buttons left to right: %r" % laid_out)
    return found[0]


def case_exception_ignore(f):
    """Ignore: the main loop goes on and the window answers its menus."""
    f.start_with_trigger("throw", answers=["ignore"])
    check(exception_box(f)["answer"] == "ignore", "the box was not answered Ignore")
    check("EROR: Exception InMainLoop" in f.log_texts(), "no log line: %r" % f.log_texts())
    f.menu_command("h", "a", ABOUT_COMMAND)  # Help > "&About"
    wait_for(lambda: [b for b in f.boxes() if b.get("caption") == "About"], 10, "the About box")
    check(f.process.poll() is None, "the launcher ended after Ignore")
    f.stop_launcher()


def case_exception_retry(f):
    """Retry: the main loop ends and the launcher shuts down as usual."""
    f.start_with_trigger("throw", answers=["retry"])
    check(exception_box(f)["answer"] == "retry", "the box was not answered Retry")
    code, _ = f.wait_end(20)
    check(code == 0, "exit status %d after Retry" % code)
    texts = f.log_texts()
    check("EROR: Exception InMainLoop" in texts and "EROR: Unhandled Exception" not in texts, "log %r" % texts)
    check(texts[-1] == "MESS: Closedown", "the last line is %r" % texts[-1])


def case_exception_abort(f):
    """Abort: the exception goes on to the outermost level and the program ends."""
    f.start_with_trigger("throw", answers=["abort"])
    check(exception_box(f)["answer"] == "abort", "the box was not answered Abort")
    code, _ = f.wait_end(20)
    check(code != 0, "exit status 0 after Abort")
    texts = f.log_texts()
    check("EROR: Exception InMainLoop" in texts, "log %r" % texts)
    at = texts.index("EROR: Exception InMainLoop")
    check("EROR: Unhandled Exception" in texts[at:], "no unhandled line after the main loop's: %r" % texts)


def case_release_ignores_fault_trigger(f):
    """The launcher as a release build makes it has no test-only triggers: asked to fault, it runs
    on, and ends as usual."""
    release = os.path.join(f.build, "tests", "launcher-without-hooks", "launcher.exe")
    check(os.access(release, os.X_OK), "the launcher without test hooks is not built")
    f.start_with_trigger("fault", program=release)
    time.sleep(3)
    check(f.process.poll() is None, "the launcher ended (status %r)" % f.process.poll())
    f.stop_launcher()
    texts = f.log_texts()
    check("EROR: Fatal Exception" not in texts and texts[-1] == "MESS: Closedown", "log %r" % texts)


def case_close_during_download(f):
    """The close box in the middle of a BitTorrent download: the session is closed and the process
    ends within the budget, "Closedown" last."""
    prepare_full(f, filler=6 * 1024 * 1024, upload_limit=200 * 1024)
    f.click_download()
    shown = wait_for(lambda: f.event("frame_shown"), 30, "the frame")

    def downloading():
        match = PROGRESS.match(f.last_status(1) or "")
        return match and 3 <= int(match.group(1)) < 80
    wait_for(downloading, 40, "a download under way")
    check(shown is not None, "no frame")
    asked = time.monotonic()
    send_close_request(f.display.display, f.window_id())
    code, _ = f.wait_end(CLOSE_BUDGET_S + 5)
    took = time.monotonic() - asked
    print("the launcher ended %.2f s after its close box was clicked mid-download" % took)
    check(code == 0, "exit status %d" % code)
    check(took < CLOSE_BUDGET_S, "the launcher took %.1f s to end" % took)
    texts = f.log_texts()
    check("MESS: Downloading Finished" not in texts, "the download finished before the close: %r" % texts)
    check(texts[-1] == "MESS: Closedown", "the last line is %r" % texts[-1])


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run_main(CASES, shutdown_road, report_install_failure))
