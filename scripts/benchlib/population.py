"""The populations Tolvane is measured among: groups of sleeping processes
beside the watched tree."""

import os
import subprocess
import time

from benchlib import processes, sampling, state


def start_background(count):
    """A group of count sleeping processes (a shell and its children), in a
    session of its own; its group ID."""
    shell = subprocess.Popen(
        ["bash", "-c", "for ((i = 0; i < $1; i++)); do sleep 3600 & done; wait", "_", str(count)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    state.children_to_reap.append(shell)
    return shell.pid


def fill_to(target, backgrounds):
    """Starts groups until /proc lists about target processes (within 2 %),
    waiting for each group to be up; their groups join backgrounds."""
    for _ in range(3):
        missing = target - sampling.process_count()
        if missing <= target // 50:
            return
        group = start_background(missing)
        state.groups_to_end.append(group)
        backgrounds.append(group)
        # Thousands of processes take a while to start on a busy machine.
        for _ in range(300):
            if processes.group_size(group) > missing:
                break
            time.sleep(1)


# The watched tree: groups subshells of per_group sleepers each and Tolvane
# beside them, children of one shell; Tolvane's code lands in tolvane.rc.
WATCHED_TREE = '''
    for ((g = 0; g < $1; g++)); do
      ( for ((j = 0; j < $2; j++)); do sleep 3600 & done; wait ) </dev/null &
    done
    # Tolvane starts once every sleeper runs its own program: a process met
    # between its fork and its exec would be recorded under two names.
    while [ "$(pgrep -c -x -g 0 sleep)" -lt $(($1 * $2)) ]; do sleep 0.2; done
    # In the foreground, to keep the terminal as its input.
    "$3/tolvane" 2>"$3/tolvane.err"
    echo $? >"$3/tolvane.rc"
    wait'''


def remove_run_files(*names, folder=None):
    folder = folder or state.work
    for name in names:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.remove(path)
    for path in os.listdir(folder):
        if path.startswith("Tolvane") and path.endswith(".log"):
            os.remove(os.path.join(folder, path))
