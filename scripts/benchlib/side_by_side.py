"""One side-by-side window on Linux: Tolvane watching its tree among a
population, beside `top -d 1`, each in a 100x30 terminal."""

import os
import subprocess
import time

from benchlib import machine, population, sampling, state, terminal, tolvane_run
from benchlib import processes as process_groups

top_session = "tolvane-bench-%d" % os.getpid()
tolvane_session = "tolvane-bench-watched-%d" % os.getpid()
state.sessions_to_end += [top_session, tolvane_session]


def start_watched(groups, per_group, folder):
    """The watched tree's shell, which is also its group; folder holds the
    tolvane to run, and gets its log and code."""
    population.remove_run_files("tolvane.rc", folder=folder)
    command = ["bash", "-c", population.WATCHED_TREE, "_", str(groups), str(per_group), folder]
    if not terminal.start(tolvane_session, command):
        raise SystemExit(1)
    return terminal.pane_pid(tolvane_session)


def start_top():
    """top's PID: in a terminal, or in batch mode where none can start."""
    if terminal.start(top_session, "exec top -d 1"):
        return terminal.pane_pid(top_session), None
    top = subprocess.Popen(["top", "-b", "-d", "1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return top.pid, top


def settle(tolvane, watched):
    """Settled once the scan has started about one waiter per watched process
    (Tolvane watches itself too), and two more scans have passed."""
    waited = 0
    while sampling.thread_count(tolvane) < watched and waited < 120:
        time.sleep(1)
        waited += 1
    time.sleep(2)


def run_pair(groups, per_group, total, seconds, folder=None):
    """folder: where the tolvane to measure is (the run's folder unless
    given)."""
    folder = folder or state.work
    watched = groups * (per_group + 1) + 1  # the subshells, their sleepers, Tolvane
    backgrounds = []
    population.fill_to(total - watched - 4, backgrounds)
    load_before = machine.load()
    shell = start_watched(groups, per_group, folder)
    if not shell:
        raise SystemExit(1)
    state.groups_to_end.append(shell)
    top_pid, top_batch = start_top()
    tolvane = tolvane_run.wait_for_start(shell, 1200)
    # Other programs on the machine come and go: top the population up.
    population.fill_to(total, backgrounds)
    settle(tolvane, watched)

    tolvane_start = sampling.cpu_ticks(tolvane)
    top_start = sampling.cpu_ticks(top_pid)
    processes = sampling.process_count()
    tolvane_rss = top_rss = 0
    for _ in range(seconds):
        time.sleep(1)
        tolvane_rss = max(tolvane_rss, sampling.rss_kb(tolvane))
        top_rss = max(top_rss, sampling.rss_kb(top_pid))
    tolvane_ticks = sampling.cpu_ticks(tolvane) - tolvane_start
    top_ticks = sampling.cpu_ticks(top_pid) - top_start
    threads = sampling.thread_count(tolvane)

    load_after = machine.load()
    rc = tolvane_run.stop(tolvane_session, os.path.join(folder, "tolvane.rc"))
    records, whole = tolvane_run.log_figures(folder)
    state.check(rc == "0" and whole == "yes")
    if not terminal.end_session(top_session) and top_batch:
        top_batch.kill()
        top_batch.wait()
    terminal.end_session(tolvane_session)
    state.end_group(shell)
    for group in backgrounds:
        state.end_group(group)
    state.reap_children()
    # The next window counts the machine's processes to fill its own
    # population: those killed here must be gone first.
    for group in [shell] + backgrounds:
        for _ in range(60):
            if process_groups.group_size(group) == 0:
                break
            time.sleep(0.5)
    time.sleep(1)

    return {
        "cpu": sampling.cpu_percent(tolvane_ticks, seconds),
        "top_cpu": sampling.cpu_percent(top_ticks, seconds),
        "rss": sampling.megabytes(tolvane_rss),
        "top_rss": sampling.megabytes(top_rss),
        "processes": processes,
        "watched": watched,
        "records": records,
        "threads": threads,
        "rc": rc,
        "whole": whole,
        "load": "%s -> %s" % (load_before, load_after),
    }
