#!/usr/bin/env python3
"""Prints the build targets that some of a build folder's ctest tests run, one a line.

    test-programs.py BUILD_FOLDER TARGETS_LIST NAMES_LIST

TARGETS_LIST is what `ninja -t targets all` prints and NAMES_LIST what `ctest -N` prints for the
chosen tests. Their commands are read from the CTestTestfile.cmake files, since ctest leaves out
the command of a test whose program is not built yet. Each argument of a command inside the build
folder that is a target is one; one that is a folder stands for every target built inside it.
"""
import os
import re
import sys

ADD_TEST = re.compile(r"^add_test\((.*)\)\s*$")
ARGUMENT = re.compile(r'\[(=*)\[(.*?)\]\1\]|"((?:[^"\\]|\\.)*)"|([^\s"]+)')
LISTED = re.compile(r"^\s*Test\s+#\d+: (\S+)")


def arguments(text):
    for match in ARGUMENT.finditer(text):
        _, bracketed, quoted, plain = match.groups()
        if bracketed is not None:
            yield bracketed
        elif quoted is not None:
            yield re.sub(r"\\(.)", r"\1", quoted)
        else:
            yield plain


def commands(build):
    found = {}
    for folder, _, files in os.walk(build):
        if "CTestTestfile.cmake" in files:
            with open(os.path.join(folder, "CTestTestfile.cmake")) as testfile:
                for line in testfile:
                    match = ADD_TEST.match(line)
                    if match:
                        name, *command = arguments(match.group(1))
                        found[name] = command
    return found


def main(build, targets_list, names_list):
    build = os.path.realpath(build)
    with open(targets_list) as listing:
        targets = {line.split(":", 1)[0] for line in listing if ":" in line}
    with open(names_list) as listing:
        names = [m.group(1) for m in map(LISTED.match, listing) if m]
    every = commands(build)
    wanted = set()
    for name in names:
        for argument in every.get(name, []):
            path = os.path.realpath(argument) if os.path.isabs(argument) else ""
            if not path.startswith(build + os.sep):
                continue
            relative = os.path.relpath(path, build)
            if relative in targets:
                wanted.add(relative)
            else:
                wanted.update(target for target in targets if target.startswith(relative + os.sep))
    for target in sorted(wanted):
        print(target)


if __name__ == "__main__":
    main(*sys.argv[1:4])
