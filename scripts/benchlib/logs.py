"""Tolvane's logs as its own reader, tolvane-report --csv, reads them: the
bench keeps no reading of the log's lines of its own."""

import csv
import glob
import io
import os
import subprocess

report_tool = ""


def first_log(folder):
    logs = sorted(glob.glob(os.path.join(folder, "Tolvane*.log")))
    return logs[0] if logs else None


def read(log):
    """(rows, problems): the records as dictionaries keyed by the CSV's
    columns, and what the reader said of the log on its error stream."""
    if not log:
        return [], ["no log"]
    result = subprocess.run([report_tool, "--csv", log], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    problems = result.stderr.decode("utf-8", "replace").splitlines()
    if result.returncode != 0:
        return [], problems or ["tolvane-report ended with code %d" % result.returncode]
    rows = list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8", "replace"), newline="")))
    return rows, problems


def is_whole(log, rows, problems):
    """A run that ended well leaves its records numbered from 1 on, nothing
    the reader finds amiss, and the last record's line break and the
    terminating zero byte at the end."""
    if not rows or problems:
        return False
    with open(log, "rb") as file:
        file.seek(max(0, os.path.getsize(log) - 3))
        if file.read() != b"\r\n\x00":
            return False
    return [row["No"] for row in rows] == [str(n) for n in range(1, len(rows) + 1)]


def closed(row):
    return row["HandleState"] == "Close"


def ended_with(row, code):
    """The exit code or, when its end was found by the lost-close poll, the
    code read then."""
    return int(row["ExitCode"]) == code or row["EndExitCode"] == str(code)


def last_code(row):
    return int(row["EndExitCode"] or row["ExitCode"])


def notes(log, text):
    """The lines of the log holding text, such as a save's warning."""
    if not log or not os.path.exists(log):
        return []
    with open(log, "rb") as file:
        lines = file.read().decode("utf-8", "replace").split("\n")
    return [line.replace("\r", "") for line in lines if text in line]
