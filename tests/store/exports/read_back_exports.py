"""Reads an exported JSON report and CSV summary back with Python's own json and csv modules.

Usage: read_back_exports.py REPORT.json SUMMARY.csv
Prints every mismatch and exits 1 when there is one; exits 0 when both documents read back as
written. The expected values are spelled out here, independently of the program that wrote them.
"""

import csv
import json
import sys

# (key, name, bundle identifier, guarded in CSV)
APPS = [
    ("app.quotes", 'Quote "App", Inc.', "org.example.quotes", False),
    ("app.lines", "Line\nBreak\r\nApp", None, False),
    ("app.formula", '=HYPERLINK("http://example.invalid/x","y")', "org.example/formula", True),
    ("app.spaced", "   +cmd", None, True),
    ("app.nbsp", "\u00a0-1", None, True),
    ("key,with,commas", "\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c\u8a9e \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac "
     "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430 \U0001f50b", None, False),
]
LARGEST_COUNTER = 18446744073709551615

HEADER = (
    "name,bundle_identifier,attributed_share,confidence,dominant_driver,energy_counter_delta_nj,cpu_seconds,"
    "wakeups,disk_read_bytes,disk_written_bytes,running_in_window_seconds,foreground_use_seconds,"
    "presence_observation_seconds,detected_activity_seconds,peak_process_count,prevents_sleep,"
    "apple_energy_impact,powermetrics_cpu_seconds,gpu_seconds,network_received_bytes,network_sent_bytes,"
    "qos_background_ns,qos_utility_ns,qos_user_initiated_ns,qos_user_interactive_ns,peak_enhanced_records,"
    "record_type,app_key,range_start,range_end,latest_sample,observed_interval_seconds,time_coverage,"
    "confidence_score,attribution_model_version,source,measurement_notice"
).split(",")

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def check_json(path):
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    apps = report["applications"]
    expect(len(apps) == len(APPS), f"JSON has {len(apps)} applications")
    for exported, (key, name, bundle, _) in zip(apps, APPS):
        expect(exported["name"] == name, f"JSON name {exported['name']!r} is not {name!r}")
        expect(exported["bundleIdentifier"] == bundle, f"JSON bundle {exported['bundleIdentifier']!r}")
        expect(exported["wakeups"] == LARGEST_COUNTER, f"JSON wakeups {exported['wakeups']!r}")
        expect(exported["attributedShare"] == 0.125, f"JSON share {exported['attributedShare']!r}")
    keys = [reading["appKey"] for reading in report["currentReadings"]]
    expect(keys == [key for key, *_ in APPS], f"JSON current-reading keys {keys!r}")
    expect(report["rangeStart"] == "2025-03-01T09:30:00Z", f"JSON range start {report['rangeStart']!r}")
    expect(report["unallocatedShare"] == 0.25, f"JSON unallocated share {report['unallocatedShare']!r}")
    return report


def check_csv(path, report):
    with open(path, "rb") as file:
        raw = file.read()
    expect(not raw.startswith(b"\xef\xbb\xbf"), "CSV starts with a byte-order mark")
    expect(raw.endswith(b"\n"), "CSV does not end with a line feed")
    with open(path, encoding="utf-8", newline="") as file:
        rows = list(csv.reader(file))
    expect(rows[0] == HEADER, f"CSV header {rows[0]!r}")
    expect(len(rows) == len(APPS) + 2, f"CSV has {len(rows)} rows")
    for number, row in enumerate(rows):
        expect(len(row) == 37, f"CSV row {number} has {len(row)} fields")
    for row, (key, name, bundle, guarded) in zip(rows[1:], APPS):
        shown = "'" + name if guarded else name
        expect(row[0] == shown, f"CSV name {row[0]!r} is not {shown!r}")
        expect(row[1] == (bundle or ""), f"CSV bundle {row[1]!r}")
        expect(row[27] == key, f"CSV key {row[27]!r} is not {key!r}")
        expect(row[26] == "application", f"CSV record type {row[26]!r}")
        expect(float(row[2]) == 0.125, f"CSV share {row[2]!r}")
        expect(int(row[7]) == LARGEST_COUNTER, f"CSV wakeups {row[7]!r}")
        expect(row[15] == "false", f"CSV prevents_sleep {row[15]!r}")
        expect(row[28] == report["rangeStart"], f"CSV range start {row[28]!r}")
        expect(float(row[32]) == report["timeCoverage"], f"CSV time coverage {row[32]!r}")
    remainder = rows[-1]
    expect(remainder[0] == "Unallocated system impact", f"CSV remainder name {remainder[0]!r}")
    expect(remainder[26] == "unallocated_system", f"CSV remainder type {remainder[26]!r}")
    expect(float(remainder[2]) == report["unallocatedShare"], f"CSV remainder share {remainder[2]!r}")
    expect(remainder[34] == "7", f"CSV remainder versions {remainder[34]!r}")


def main():
    report = check_json(sys.argv[1])
    check_csv(sys.argv[2], report)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
