"""The Linux figures: three side-by-side windows beside top, the pieces'
benchmarks and the -ev figures, printed as one table."""

import os
import shutil

from benchlib import building, events, logs, machine, pieces, side_by_side, state, table

PIECES = ("ProcessPass|StatFilesOnly|ExecutableLinksOnly|TreeSnapshot|ScanTree|SaveLog/1000/|"
          "ExitNoticed|DrawPage/0")


def prepare():
    """The Linux build's tolvane, copied into the run's folder."""
    build = building.linux_build(["tolvane", "tolvane_bench", "tolvane-report"])
    pieces.bench_tool = os.path.join(build, "bench", "tolvane_bench")
    logs.report_tool = os.path.join(build, "tolvane-report")
    tolvane = os.path.join(build, "tolvane")
    shutil.copy(tolvane, os.path.join(state.work, "tolvane"))
    print("scripts/bench: machine: %d cores, Linux %s, load: %s" %
          (machine.cores(), machine.kernel(), machine.load()), flush=True)
    return tolvane


def machine_line():
    return "Machine: %d cores, Linux %s; load at the end: %s" % (machine.cores(), machine.kernel(),
                                                                 machine.load())


def run_events_only():
    figures = events.measure(prepare())
    print()
    print(machine_line())
    print("Tolvane at its default options (-ct 1 -dt 5 -dn 20), in a 100x30 tmux terminal.")
    print(table.header())
    for line in events.rows(figures):
        print(line)


def piece_figures():
    print("scripts/bench: benchmarks of the pieces ...", flush=True)
    found = pieces.run("pieces", PIECES)
    exits = [b for b in found if b["name"].startswith("ExitNoticed")]
    failed = "%s not watched, %s never ended, %s with a wrong code" % tuple(
        pieces.count(exits, "ExitNoticed", key) for key in ("not_watched", "never_ended",
                                                            "wrong_code"))
    return {
        "pass": pieces.ms(found, "ProcessPass", "cpu_time"),
        "stat": pieces.ms(found, "StatFilesOnly", "cpu_time"),
        "links": pieces.ms(found, "ExecutableLinksOnly", "cpu_time"),
        "pass_processes": pieces.count(found, "ProcessPass", "processes"),
        "tree": pieces.us(found, "TreeSnapshot", "cpu_time", digits=1),
        "scan10": pieces.ms(found, "ScanTree/10/", "cpu_time"),
        "scan100": pieces.ms(found, "ScanTree/100/575", "cpu_time"),
        "scan100_crowd": pieces.ms(found, "ScanTree/100/3000", "cpu_time"),
        "scan1000": pieces.ms(found, "ScanTree/1000/", "cpu_time"),
        "first1000": pieces.plain(found, "ScanTree/1000/", "first_scan_cpu_ms", 1),
        "save": pieces.ms(found, "SaveLog", "real_time"),
        "view": pieces.plain(found, "DrawPage", "cpu_time", 1),
        "exit_median": pieces.plain(found, "ExitNoticed", "median_ms", 2),
        "exit_p99": pieces.plain(found, "ExitNoticed", "p99_ms", 2),
        "exit_failed": failed,
    }


def side_by_side_rows(small, large, crowd, p):
    row = table.row
    return [
        row("1. CPU %%, %s watched among %s (peer: top)" % (small["watched"], small["processes"]),
            small["cpu"], small["top_cpu"], "ratio <= 0.4", "ratio", 0.4),
        row("2. CPU %%, %s watched among %s (peer: top)" % (crowd["watched"], crowd["processes"]),
            crowd["cpu"], crowd["top_cpu"], "ratio <= 0.15", "ratio", 0.15),
        row("   CPU %%, among %s (peer: Tolvane among %s)" % (crowd["processes"],
                                                           small["processes"]),
            crowd["cpu"], small["cpu"], "ratio <= 1.3", "ratio", 1.3),
        row("3. CPU %%, %s watched among %s (peer: top)" % (large["watched"], large["processes"]),
            large["cpu"], large["top_cpu"], "under 50 %", "own", 50),
        row("   scan CPU ms, 1000 watched among 1100 (no peer)", p["scan1000"], "-",
            "under the 1 s period", "own", 1000),
        row("   first scan CPU ms, 1000 watched (no peer)", p["first1000"], "-",
            "under the 1 s period", "own", 1000),
        row("4. RSS MB, %s watched (peer: top)" % small["watched"], small["rss"], small["top_rss"],
            "at most 4 MB", "own", 4),
        row("   RSS MB, %s watched (peer: top)" % large["watched"], large["rss"], large["top_rss"],
            "at most 12 MB", "own", 12),
        row("5. exit noticed, median ms (no peer)", p["exit_median"], "-", "at most 5 ms", "own",
            5),
        row("   exit noticed, 99th percentile ms (no peer)", p["exit_p99"], "-", "at most 50 ms",
            "own", 50),
        row("6. save of 1000 records, ms (no peer)", p["save"], "-", "at most 20 ms", "own", 20),
    ]


def piece_lines(p):
    lines = ["Pieces (CPU time per operation, %s processes alive for the passes):" %
             p["pass_processes"]]
    for label, value in [("/proc pass (full snapshot), ms", p["pass"]),
                         ("stat files only, ms", p["stat"]),
                         ("executable links only, ms", p["links"]),
                         ("tree snapshot of 100 watched, us", p["tree"]),
                         ("scan of 10 / 100 watched among 575, ms",
                          "%s / %s" % (p["scan10"], p["scan100"])),
                         ("scan of 100 watched among 3000, ms", p["scan100_crowd"]),
                         ("view of one page, 1000 records, us", p["view"])]:
        lines.append("  %-48s %10s" % (label, value))
    return lines


def checks_line(runs, p):
    def three(key):
        return "%s, %s and %s" % tuple(run[key] for run in runs)

    return ("Checks: Tolvane exit codes %s (0 expected); whole logs %s; log records %s; threads at "
            "the end %s; exit samples: %s." % (three("rc"), three("whole"), three("records"),
                                                three("threads"), p["exit_failed"]))


def run_all(seconds):
    tolvane = prepare()
    runs = []
    for groups, per_group, total, text in [(9, 10, 575, "100 watched among about 575"),
                                           (27, 36, 1100, "1000 watched among about 1100"),
                                           (9, 10, 3000, "100 watched among about 3000")]:
        print("scripts/bench: %s, %d s beside top ..." % (text, seconds), flush=True)
        runs.append(side_by_side.run_pair(groups, per_group, total, seconds))
    small, large, crowd = runs
    p = piece_figures()
    figures = events.measure(tolvane)

    print()
    print(machine_line())
    print("Side by side: %d s windows, each program in a 100x30 tmux terminal; Tolvane at its "
          "default options (-ct 1 -dt 5 -dn 20)." % seconds)
    print(table.header())
    for line in side_by_side_rows(small, large, crowd, p) + events.rows(figures):
        print(line)
    print()
    for line in piece_lines(p):
        print(line)
    print()
    print(checks_line(runs, p), flush=True)
