#!/usr/bin/env python3
"""Lists what a ctest run left untried, with each reason, from its JUnit report.

    skipped-tests.py REPORT.xml

Three kinds: whole tests that exited with their skip status, GoogleTest cases that called
GTEST_SKIP, and the parts of a passing test that it said it skipped ("...: skipped, ..." or a line
starting "skipped:"). Prints nothing when everything ran.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

PART_SKIPPED = re.compile(r"^(skipped:|[^\[].*: skipped\b)")
GTEST_CASE_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(")


def whole_test_reason(output):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    reasons = [line for line in lines if line.startswith(("skipped:", "booted:"))]
    return (reasons or lines[-1:] or ["(no reason given)"])[-1]


def gtest_skips(output):
    """(case, reason, lines) for each GoogleTest case that skipped itself; the reason is the first
    line of its message, and lines are where that message stands in the output."""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if not re.search(r":\d+: Skipped$", line):
            continue
        end = index + 1
        while end < len(lines) and not GTEST_CASE_SKIPPED.match(lines[end]):
            end += 1
        if end == len(lines):
            continue
        message = [text.strip() for text in lines[index + 1 : end] if text.strip()]
        case = GTEST_CASE_SKIPPED.match(lines[end]).group(1)
        yield case, (message[0] if message else ""), range(index, end + 1)


def main(report):
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        if case.find("skipped") is not None:
            found.append(f"{name}: {whole_test_reason(output)}")
            continue
        in_messages = set()
        for test, reason, where in gtest_skips(output):
            found.append(f"{name} {test}: {reason or '(no reason given)'}")
            in_messages.update(where)
        for index, line in enumerate(output.splitlines()):
            if index not in in_messages and PART_SKIPPED.match(line.strip()):
                found.append(f"{name} (in part): {line.strip()}")
    if found:
        print(f"Not run here ({len(found)}):")
        for line in found:
            print(f"  {line}")


if __name__ == "__main__":
    main(sys.argv[1])
