#!/usr/bin/env python3
"""Passes ctest's output through and, while it is quiet, says which tests are still running.

    ctest ... | test-progress.py [SECONDS]

ctest prints a test only when it ends, so a run whose last tests take minutes (the desktop's window
tests) would look stuck. After SECONDS (default 60) without a line, and every SECONDS after that,
this prints one line naming the tests that started and have not ended, with how long each has run.
"""
import re
import sys
import threading
import time

STARTED = re.compile(r"^\s*Start\s+(\d+): (\S+)")
ENDED = re.compile(r"^\s*\d+/\d+ Test\s+#(\d+): ")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")

quiet_seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
running = {}  # test number -> (name, start time)
last_line = time.monotonic()
lock = threading.Lock()


def report_while_quiet():
    global last_line
    while True:
        time.sleep(1)
        with lock:
            now = time.monotonic()
            if not running or now - last_line < quiet_seconds:
                continue
            names = ", ".join(f"{name} ({now - started:.0f} s)" for name, started in running.values())
            print(f"... still running: {names}", flush=True)
            last_line = now


threading.Thread(target=report_while_quiet, daemon=True).start()
for line in sys.stdin:
    with lock:
        sys.stdout.write(line)
        sys.stdout.flush()
        last_line = time.monotonic()
        plain = COLOUR.sub("", line)
        if match := STARTED.match(plain):
            running[match.group(1)] = (match.group(2), last_line)
        elif match := ENDED.match(plain):
            running.pop(match.group(1), None)
