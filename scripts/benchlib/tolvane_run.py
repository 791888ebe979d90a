"""A Tolvane run in a tmux terminal: waiting for it to start, stopping it
by Esc as a user does, and what it left."""

import os
import time

from benchlib import logs, processes, state, terminal


def wait_for_start(shell, tries):
    """Tolvane's PID among the shell's children, tried every 0.1 s."""
    for _ in range(tries):
        tolvane = processes.child_named(shell, "tolvane")
        if tolvane:
            return tolvane
        time.sleep(0.1)
    state.fail("Tolvane did not start")


def read_text(path, default="none"):
    try:
        with open(path) as file:
            return file.read().replace("\r", "").rstrip("\n")
    except OSError:
        return default


def wait_for_file(path, tries, pause=0.1):
    for _ in range(tries):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(pause)
    return False


def stop(session, rc_file):
    """Esc, then the code the terminal's shell wrote once Tolvane ended."""
    terminal.press_escape(session)
    wait_for_file(rc_file, 300)
    return read_text(rc_file)


def log_figures(folder):
    """(records, whole) of the run's log."""
    log = logs.first_log(folder)
    if not log:
        return 0, "no"
    rows, problems = logs.read(log)
    return len(rows), "yes" if logs.is_whole(log, rows, problems) else "no"
