"""The -ev figures under Wine: the launcher starts Tolvane.exe and, once its
view is up, a parent (the Windows test executable in its --sequence role)
that starts 500 children one after another, each ending at once with code
10 + i % 200; the parent ends with 4 (see is_parent)."""

import os
import shlex
import time

from benchlib import logs, sampling, state, terminal, tolvane_run, wine
from benchlib import wine_pairs

COUNT = 500
PARENT_CODE = 4
# The parent's code when Wine failed a start and it tried again: this bit
# and the number of starts tried again.
PARENT_RETRIED = 0x20000


def is_parent(row):
    return logs.ended_with(row, PARENT_CODE) or logs.last_code(row) & ~0xFFFF == PARENT_RETRIED


def test_records(rows):
    """The ended records of the test executable."""
    return [row for row in rows
            if logs.closed(row) and "tolvane_worker.exe" in row["FilePathName"]]


def wait_for_view():
    for _ in range(6000):
        if any(line.startswith(" No | Parent")
               for line in terminal.screen_lines("tolvane", wine_pairs.socket)):
            return
        time.sleep(0.1)


def wait_for_children():
    """Until a saved log (saves come every 5 s) holds every child ended;
    scans alone see few of them: until the parent has ended and a save came
    after."""
    for _ in range(3000):
        log = logs.first_log(state.work)
        if log:
            ended = test_records(logs.read(log)[0])
            if len(ended) >= COUNT + 1 or any(is_parent(row) for row in ended):
                return
        time.sleep(0.1)


def run_sequence(*options):
    for name in os.listdir(state.work):
        if name.startswith("release-") or name == "rc.txt" or \
                (name.startswith("Tolvane") and name.endswith(".log")):
            os.remove(os.path.join(state.work, name))
    command = " ".join(shlex.quote(word) for word in
                       [wine.WINE, "tolvane_worker.exe", "launch", "--sequence",
                        str(COUNT)] + list(options))
    if not terminal.start("tolvane", command, wine_pairs.socket, state.work,
                          no_configuration=True):
        raise SystemExit(1)
    wait_for_view()
    time.sleep(1)
    tolvane = wine.tolvane_exe(state.work)
    server = wine.server()
    if not tolvane or not server:
        state.fail("Tolvane.exe or its Wine server not found")
    tolvane_start = sampling.cpu_ticks(tolvane)
    server_start = sampling.cpu_ticks(server)
    open(os.path.join(state.work, "release-burst"), "w").close()
    started = time.monotonic()
    wait_for_children()
    seconds_taken = int(time.monotonic() - started)
    tolvane_cpu = sampling.cpu_us_per(sampling.cpu_ticks(tolvane) - tolvane_start, COUNT)
    server_cpu = sampling.cpu_us_per(sampling.cpu_ticks(server) - server_start, COUNT)
    terminal.press_escape("tolvane", wine_pairs.socket)
    tolvane_run.wait_for_file(os.path.join(state.work, "rc.txt"), 1200)
    rc = tolvane_run.read_text(os.path.join(state.work, "rc.txt"))
    log = logs.first_log(state.work)
    # The children: every record of the test executable but the parent's.
    children = [row for row in test_records(logs.read(log)[0] if log else [])
                if not is_parent(row)]
    codes = len(set(logs.last_code(row) for row in children))
    note = "\n".join(logs.notes(log, "WARNING: -ev"))
    line = ("500 children one after another in %d s: %d recorded ended (the parent's record apart) "
            "with %d distinct codes (200 expected), Tolvane's code %s" %
            (seconds_taken, len(children), codes, rc)) + ("; " + note if note else "")
    terminal.end_server(wine_pairs.socket)
    wine.wait_until_quiet()
    return {"tolvane": tolvane_cpu, "server": server_cpu, "line": line}
