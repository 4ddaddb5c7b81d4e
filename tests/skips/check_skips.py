#!/usr/bin/env python3
"""Fails when a test was skipped for a reason that is not on the allowed list.

Usage: check_skips.py ALLOWED_FILE JUNIT_XML...
Reads ctest's JUnit reports (--output-junit): a test that did not run (SKIP_RETURN_CODE; its
reason is the last line it printed) and every GoogleTest case skipped inside a test program that
passed ("Skipped" and the message, before "[  SKIPPED ]"). Exit status 0 when each skip's reason
contains one of the allowed reasons, 1 otherwise (the skips are listed).
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIP = re.compile(r"Skipped\n(.*?)\n(?:\n)?\[  SKIPPED \] (\S+)", re.S)


def skips(report):
    """(test, reason) of every skip in one JUnit report."""
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name")
        output = "".join(e.text or "" for e in case.iter("system-out"))
        inner_skips = GTEST_SKIP.findall(output)
        for message, inner in inner_skips:
            yield "%s (%s)" % (name, inner), message.strip()
        if (case.get("status") == "notrun" or case.find("skipped") is not None) and not inner_skips:
            lines = [line for line in output.splitlines() if line.strip()]
            message = case.find("skipped").get("message", "") if case.find("skipped") is not None else ""
            yield name, lines[-1] if lines else message


def main(arguments):
    with open(arguments[0]) as f:
        allowed = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    refused = []
    for report in arguments[1:]:
        for name, reason in skips(report):
            if any(a in reason for a in allowed):
                print("skipped (allowed): %s: %s" % (name, reason))
            else:
                refused.append((name, reason))
    for name, reason in refused:
        print("SKIPPED, and the reason is not allowed: %s: %s" % (name, reason or "(no reason given)"))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
