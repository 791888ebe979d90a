"""What every part of a bench run shares: the folders, what must be ended
when the run stops, and whether a check failed."""

import os
import shutil
import signal
import subprocess

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
work = ""
# Process groups started for the run, ended with it whatever happens.
groups_to_end = []
# Children whose groups are ended: waited for, so that no zombie counts
# among the population.
children_to_reap = []
# Tmux sessions of the default server, and tmux sockets whose servers go.
sessions_to_end = []
sockets_to_end = []
# Run at the end before the folders go, such as ending a Wine server.
last_steps = []
checks_failed = False


class BenchFailed(Exception):
    """A step the run cannot go on without failed; its message is printed."""


def fail(message):
    raise BenchFailed(message)


def check(passed):
    global checks_failed
    if not passed:
        checks_failed = True


def end_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def reap_children():
    for child in children_to_reap:
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    children_to_reap.clear()


def clean_up():
    for session in sessions_to_end:
        subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
    sessions_to_end.clear()
    for socket in sockets_to_end:
        subprocess.run(["tmux", "-S", socket, "kill-server"], stderr=subprocess.DEVNULL)
    sockets_to_end.clear()
    for group in groups_to_end:
        end_group(group)
    groups_to_end.clear()
    reap_children()
    for step in last_steps:
        step()
    last_steps.clear()
    if work:
        shutil.rmtree(work, ignore_errors=True)
