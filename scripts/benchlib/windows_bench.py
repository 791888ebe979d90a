"""The Windows figures: the 32-bit Tolvane.exe under the 32-bit Wine beside
top, whether its scans keep their 1 s period, and its -ev figures."""

import os
import shutil

from benchlib import building, logs, machine, state, table, wine, wine_pairs, wine_sequence

TOOLS = ["tmux", "top", "cmake", "i686-w64-mingw32-g++-posix"]
PROGRAMS = ["Tolvane.exe", "tolvane_worker.exe", "tolvane_list_bench.exe"]


def prepare():
    for tool in TOOLS:
        if not shutil.which(tool):
            state.fail("%s is missing (scripts/test installs it)" % tool)
    if not os.access(wine.WINE, os.X_OK):
        state.fail("no 32-bit Wine at %s (scripts/test installs wine32:i386)" % wine.WINE)
    targets = ["tolvane", "tolvane_worker", "tolvane_list_bench"]
    build = building.build("win32", "TOLVANE_WIN32_BUILD", targets, ["-DTOLVANE_TESTS=ON"])
    # The logs are read by the Linux build's reader: no Wine start per read.
    logs.report_tool = os.path.join(building.linux_build(["tolvane-report"]), "tolvane-report")
    wine.use_own_prefix()
    wine_pairs.socket = os.path.join(state.work, "tmux")
    # Whatever the launcher started ends with it, with the terminal.
    state.sockets_to_end.append(wine_pairs.socket)
    state.last_steps.append(wine.end_server)
    for program in PROGRAMS:
        shutil.copy(os.path.join(build, program), state.work)
    print("scripts/bench: machine: %d cores, Linux %s, Wine %s, load: %s" %
          (machine.cores(), machine.kernel(), wine.version(), machine.load()), flush=True)


def sequences():
    print("scripts/bench: 500 instant children one after another beside Tolvane.exe, with -ev "
          "and without ...", flush=True)
    return wine_sequence.run_sequence("-ev"), wine_sequence.run_sequence()


def sequence_lines(events, scans):
    return [
        table.windows_line("Figure", "-ev", "scans", "ratio", "goal"),
        table.windows_row("Tolvane.exe CPU us per child of a sequence", events["tolvane"],
                          scans["tolvane"], "-ev at most 300"),
        table.windows_row("   wineserver CPU us per child (not in Tolvane's)", events["server"],
                          scans["server"], ""),
        "   -ev: " + events["line"],
        "   scans alone: " + scans["line"],
    ]


def run_events_only():
    prepare()
    events, scans = sequences()
    print()
    for line in sequence_lines(events, scans):
        print(line)


def scans_lines(label, scans, seconds):
    n, shortest, mean, longest = scans
    # Held to the figures as printed, to three decimals.
    kept = n > 2 and round(shortest, 3) >= 0.95 and round(mean, 3) <= 1.3
    return ["   scans in %s s: %d, starts %.3f to %.3f s apart, %.3f s on average" %
            (seconds, n, shortest, longest, mean),
            "   %s: 1 s period %s" % (label, "kept" if kept else "NOT kept")]


def population_lines(siblings, run, goal, seconds):
    label = "%d siblings" % siblings
    return [
        table.windows_row("CPU %%, %s: Tolvane.exe + wineserver" % label, run["both"], run["top"],
                          goal),
        table.windows_row("   Tolvane.exe alone", run["tolvane"], run["top"], ""),
        table.windows_row("   wineserver alone", run["server"], run["top"], ""),
        table.windows_row("   conhost.exe (Wine's console; not in the sum)", run["console"],
                          run["top"], ""),
    ] + scans_lines(label, run["scans"], seconds) + [
        "   CPU per read of the process list: " + run["list"]]


def run_all(seconds):
    prepare()
    print("scripts/bench: 100 siblings, %d s beside top ..." % seconds, flush=True)
    small = wine_pairs.run_pair(100, seconds)
    print("scripts/bench: 200 siblings, %d s beside top ..." % seconds, flush=True)
    large = wine_pairs.run_pair(200, seconds)
    events, scans = sequences()
    print()
    print("Machine: %d cores, Linux %s; load at the end: %s" % (machine.cores(), machine.kernel(),
                                                                 machine.load()))
    print("Side by side: %d s windows; Tolvane.exe (32-bit) under %s at its default options." %
          (seconds, wine.WINE))
    print(table.windows_line("Figure", "Tolvane", "top", "ratio", "goal"))
    for line in population_lines(100, small, "ratio <= 1.0", seconds) + \
            population_lines(200, large, "period kept", seconds):
        print(line)
    print()
    print("Checks: Tolvane exit codes %s and %s (0 expected); log records %s and %s (101 and 201 "
          "expected)." % (small["rc"], large["rc"], small["records"], large["records"]))
    for line in sequence_lines(events, scans):
        print(line)
