"""Two builds of Tolvane side by side with `top -d 1`: before (another
build folder) and after (this checkout's), window after window over the
same populations in one run, each window with its own `top`."""

import os
import shutil

from benchlib import building, logs, machine, side_by_side, state, table

# (groups, sleepers per group, processes on the machine, label): the
# watched tree is the subshells, their sleepers and Tolvane.
POPULATIONS = [(9, 10, 600, "100 watched among about 600"),
               (27, 36, 1200, "1000 watched among about 1200"),
               (9, 10, 3000, "100 watched among about 3000")]


def copy_program(build, name):
    folder = os.path.join(state.work, name)
    os.makedirs(folder)
    shutil.copy(os.path.join(build, "tolvane"), os.path.join(folder, "tolvane"))
    return folder


def line(label, window):
    return "%-36s %-6s %7s %7s %6s %7s %7s  %s" % (
        label, window["build"], window["cpu"], window["top_cpu"],
        table.ratio(window["cpu"], window["top_cpu"]), window["rss"], window["top_rss"],
        window["load"])


def run(before_build, seconds, rounds):
    after_build = building.linux_build(["tolvane", "tolvane-report"])
    logs.report_tool = os.path.join(after_build, "tolvane-report")
    folders = {"before": copy_program(before_build, "before"),
               "after": copy_program(after_build, "after")}
    print("scripts/bench: machine: %d cores, Linux %s, load: %s" %
          (machine.cores(), machine.kernel(), machine.load()), flush=True)
    windows = []
    for groups, per_group, total, text in POPULATIONS:
        for round_number in range(rounds):
            for build in ("before", "after"):
                print("scripts/bench: %s, %s, round %d, %d s beside top ..." %
                      (text, build, round_number + 1, seconds), flush=True)
                window = side_by_side.run_pair(groups, per_group, total, seconds,
                                               folders[build])
                window["build"] = build
                window["label"] = "%s watched among %s" % (window["watched"],
                                                          window["processes"])
                windows.append(window)

    print()
    print("Machine: %d cores, Linux %s; load at the end: %s" % (machine.cores(), machine.kernel(),
                                                                 machine.load()))
    print("Side by side: %d s windows, each program in a 100x30 tmux terminal; Tolvane at its "
          "default options; before: %s, after: %s." % (seconds, before_build, after_build))
    print("%-36s %-6s %7s %7s %6s %7s %7s  %s" % ("Window", "build", "CPU %", "top %", "ratio",
                                                   "RSS MB", "top MB", "load (1, 5, 15 min)"))
    for window in windows:
        print(line(window["label"], window))
    print()
    print("Checks: Tolvane exit codes %s (0 expected); whole logs %s; log records %s; threads "
          "at the end %s." % tuple(", ".join(str(w[key]) for w in windows)
                                   for key in ("rc", "whole", "records", "threads")), flush=True)
