"""One side-by-side window under Wine: tolvane_worker.exe starts that many
sleeping siblings and then Tolvane.exe, beside `top -d 1`; the scans are
counted from Wine's trace of the process list queries."""

import os
import shlex
import subprocess
import sys
import time

from benchlib import logs, sampling, state, terminal, tolvane_run, wine

socket = ""


def trace_lines():
    with open(os.path.join(state.work, "trace"), "rb") as trace:
        return trace.read().split(b"\n")[:-1]


def leading_number(text):
    """The number a line starts with, as awk reads one; 0 for none."""
    digits = ""
    for character in text:
        if not (character.isdigit() or (character == "." and "." not in digits)):
            break
        digits += character
    try:
        return float(digits)
    except ValueError:
        return 0.0


def scan_spacing(lines):
    """(count, shortest, mean, longest) of the scan starts among lines: a
    scan reads the process list exactly once, at its start, with one
    NtQuerySystemInformation of class 5, which the trace stamps."""
    starts = [leading_number(line.decode("utf-8", "replace").split(":", 1)[0]) for line in lines
              if b"NtQuerySystemInformation (0x00000005," in line]
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    if not gaps:
        return len(starts), 0.0, 0.0, 0.0
    return len(starts), min(gaps), sum(gaps) / len(gaps), max(gaps)


def wait_for_all_siblings(siblings):
    """Settled once the view counts every sibling and Tolvane itself; the
    first start may create the Wine prefix."""
    wanted = "Total recorded processes=%d" % (siblings + 1)
    for _ in range(6000):
        if wanted in terminal.screen_lines("tolvane", socket):
            return
        time.sleep(0.1)
    sys.stderr.write("scripts/bench: Tolvane never showed all %d siblings\n" % siblings)
    sys.stderr.write("\n".join(terminal.screen_lines("tolvane", socket)) + "\n")
    raise SystemExit(1)


def list_read():
    """One read of the population's process list, the scan's way and the
    Toolhelp way, while it is all still there."""
    result = subprocess.run([wine.WINE, "tolvane_list_bench.exe", "200"], cwd=state.work,
                            stdout=subprocess.PIPE, env=dict(os.environ, WINEDEBUG="-all"))
    return result.stdout.decode("utf-8", "replace").replace("\r", "").rstrip("\n")


def run_pair(siblings, seconds):
    population_files = ["rc.txt", "trace"]
    for name in os.listdir(state.work):
        if name.startswith("release-") or (name.startswith("Tolvane") and name.endswith(".log")) \
                or name in population_files:
            os.remove(os.path.join(state.work, name))
    launcher = "WINEDEBUG=+timestamp,+ntdll %s 2>trace" % " ".join(
        shlex.quote(word) for word in [wine.WINE, "tolvane_worker.exe", "launch", "--siblings",
                                       str(siblings)])
    if not terminal.start("tolvane", launcher, socket, state.work, no_configuration=True) or \
            not terminal.start("top", "exec top -d 1", socket):
        raise SystemExit(1)
    top = terminal.pane_pid("top", socket)
    wait_for_all_siblings(siblings)
    time.sleep(2)
    tolvane = wine.tolvane_exe(state.work)
    server = wine.server()
    if not tolvane or not server:
        state.fail("Tolvane.exe or its Wine server not found")
    # Wine's console, which serves Tolvane's console reads and writes.
    console = wine.server("conhost.exe")

    watched = (tolvane, server, top, console)
    first_line = len(trace_lines())
    start = [sampling.cpu_ticks(pid) for pid in watched]
    time.sleep(seconds)
    used = [sampling.cpu_ticks(pid) - ticks for pid, ticks in zip(watched, start)]
    window = trace_lines()[first_line:]
    listing = list_read()

    # Esc stops Tolvane at its next scan tick; its launcher then writes its
    # exit code and lets the siblings go.
    terminal.press_escape("tolvane", socket)
    tolvane_run.wait_for_file(os.path.join(state.work, "rc.txt"), 1200)
    log = logs.first_log(state.work)
    records = len(logs.read(log)[0]) if log else 0
    rc = tolvane_run.read_text(os.path.join(state.work, "rc.txt"))
    terminal.end_server(socket)
    wine.wait_until_quiet()

    def percent(ticks):
        return sampling.cpu_percent(ticks, seconds)

    return {
        "tolvane": percent(used[0]),
        "server": percent(used[1]),
        "both": percent(used[0] + used[1]),
        "top": percent(used[2]),
        "console": percent(used[3]),
        "scans": scan_spacing(window),
        "list": listing,
        "rc": rc,
        "records": records,
    }
