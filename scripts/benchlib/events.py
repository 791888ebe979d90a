"""The figures of event capture (-ev): CPU over builds with and without it,
the save and lookup at 10,000 records and more, and as root a burst beside
forkstat."""

import os
import shutil
import subprocess

from benchlib import builds, burst, pieces, sampling, state, table

FILES = 120
ROUNDS = 4


def processes_per_round(project):
    """The processes of one round, counted once by strace without Tolvane;
    "?" where strace is missing."""
    if not shutil.which("strace"):
        return "?"
    trace = os.path.join(state.work, "round.trace")
    result = subprocess.run(["strace", "-f", "-q", "-e", "trace=none", "-e", "signal=none", "-o",
                             trace, "bash", "-c", 'make -C "$1" clean && make -C "$1" -j2', "_",
                             project], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        raise SystemExit(1)
    with open(trace, errors="replace") as lines:
        return str(sum(1 for line in lines if "+++ exited with" in line))


def measure(tolvane_binary):
    print("scripts/bench: %d clean builds of %d C files with make -j2 beside Tolvane, without and "
          "with -ev ..." % (ROUNDS, FILES), flush=True)
    project = os.path.join(state.work, "project")
    builds.make_project(project, FILES)
    warm = subprocess.run(["make", "-C", project, "-j2"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)  # warms the caches
    if warm.returncode != 0:
        raise SystemExit(1)
    per_round = processes_per_round(project)
    figures = {"root": os.getuid() == 0, "scans_cpu": "-", "events_cpu": "-",
               "scans_records": "-", "events_records": "-"}
    if figures["root"]:
        scans = builds.build_beside(ROUNDS)
        events = builds.build_beside(ROUNDS, "-ev")
        figures.update(scans_cpu=scans["cpu"], scans_records=scans["records"],
                       events_cpu=events["cpu"], events_records=events["records"])
        figures["note"] = (
            "Builds: %d rounds of make clean and make -j2 over %d files, %s processes a round "
            "(counted by strace, with the bash that runs it); scans alone %s s, code %s, whole log "
            "%s; with -ev %s s, code %s, whole log %s." %
            (ROUNDS, FILES, per_round, scans["seconds"], scans["rc"], scans["whole"],
             events["seconds"], events["rc"], events["whole"]))
        print("scripts/bench: a burst of 3000 /bin/true beside Tolvane -ev and forkstat ...",
              flush=True)
        figures["burst"] = burst.measure(tolvane_binary)
    else:
        figures["note"] = ("Build with -ev not measured: the capture needs root (or "
                           "CAP_NET_ADMIN).")

    print("scripts/bench: the save of 10,000 records and the table's lookup ...", flush=True)
    found = pieces.run("table", "SaveLog|LookupRecorded|FillByLookup")
    figures.update(
        save1000=pieces.ms(found, "SaveLog/1000/", "real_time"),
        save10000=pieces.ms(found, "SaveLog/10000/", "real_time"),
        lookup1000=pieces.us(found, "LookupRecorded/1000", "cpu_time"),
        lookup65000=pieces.us(found, "LookupRecorded/65000", "cpu_time"),
        fill10000=pieces.ms(found, "FillByLookup/10000", "cpu_time"),
        fill65000=pieces.ms(found, "FillByLookup/65000", "cpu_time"))
    return figures


def build_cpu_row(figures):
    label = "7. CPU s over builds, -ev (peer: scans alone)"
    if not figures["root"]:
        return table.line(label, "-", "-", "-", "ratio <= 2: not measured (not root)")
    if figures["scans_cpu"] == "0.00":
        # Under one clock tick: the ratio is at least the one against a tick.
        least = table.ratio(figures["events_cpu"], sampling.cpu_seconds(1))
        verdict = "NOT met" if table.number(least) > 2 else "not resolved"
        return table.line(label, figures["events_cpu"], "< 1 tick", ">" + least,
                          "ratio <= 2: " + verdict)
    return table.row(label, figures["events_cpu"], figures["scans_cpu"], "ratio <= 2", "ratio", 2)


def rows(figures):
    lines = [build_cpu_row(figures)]
    pairs = [
        ("   records logged, -ev (peer: scans alone)", "events_records", "scans_records",
         "more with -ev"),
        ("8. save of 10,000 records, ms (peer: 1000 records)", "save10000", "save1000",
         "measured; linear near 10"),
        ("   lookup among 65,000 records, us (peer: 1000)", "lookup65000", "lookup1000",
         "measured; flat near 1"),
        ("   table filled to 65,000 records, ms (peer: 10,000)", "fill65000", "fill10000",
         "measured; linear near 6.5"),
    ]
    for label, tolvane, peer, goal in pairs:
        lines.append(table.line(label, figures[tolvane], figures[peer],
                                table.ratio(figures[tolvane], figures[peer]), goal))
    lines.append(figures["note"])
    if figures["root"]:
        b = figures["burst"]
        lines.append(table.row("9. CPU us per process of a burst, -ev (peer: forkstat)", b["cpu"],
                               b["forkstat_cpu"], "ratio <= 1", "ratio", 1))
        lines.append(
            "Burst: 3000 /bin/true from Tolvane's shell in %s s, Tolvane's code %s: %s recorded as "
            "true (%s with the full path), %s ended with code 0, %s named ?; five 20 ms sleeps one "
            "after another: %s." % (b["seconds"], b["rc"], b["true"], b["true_paths"],
                                    b["true_ok"], b["unnamed"], b["sequence"]))
    return lines
