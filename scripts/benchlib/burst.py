"""A burst beside `forkstat -e fork,exec,exit`: Tolvane -ev started from a
shell that then runs /bin/true 3000 times and five 20 ms sleeps in a row;
both programs' CPU over the same window, and what the log holds of it."""

import os
import shutil
import subprocess
import time

from benchlib import logs, sampling, state, tolvane_run

COUNT = 3000

# The shell of the burst. It stops twice, before the burst and after it, on
# the pipe "go" while the bench reads both programs' CPU; the marks it
# leaves ("ready", "ended") tell when.
BURST = '''
cd "$1" || exit 9
echo $$ > shell.pid
./tolvane -ev </dev/null >out.txt 2>&1 &
T=$!
echo $T > tolvane.pid
n=0
while ! grep -q 'No | Parent' out.txt 2>/dev/null && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done
: > ready; read -r _ < go
i=0; while [ $i -lt $2 ]; do /bin/true; i=$((i+1)); done
for i in 1 2 3 4 5; do sleep 0.02; done
sleep 1
: > ended; read -r _ < go
kill -INT $T; wait $T; echo $? > tolvane.rc
'''


def both_cpu_at(mark, shell, programs):
    """Both programs' CPU once the shell has left mark, then lets it go on."""
    while not os.path.exists(mark):
        if shell.poll() is not None:
            state.fail("the burst's shell ended early")
        time.sleep(0.01)
    ticks = [sampling.cpu_ticks(pid) for pid in programs]
    with open(os.path.join(os.path.dirname(mark), "go"), "w") as release:
        release.write("go\n")
    return ticks


def ran_in_order(sleeps):
    """Each sleep ends before the next starts; the times are ISO texts of
    one width, so that their order is the texts' order."""
    last = ""
    for row in sleeps:
        if row["tStart"] < last:
            return False
        last = row["tEnd"]
    return len(sleeps) == 5


def measure(tolvane_binary):
    folder = os.path.join(state.work, "burst")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(tolvane_binary, os.path.join(folder, "tolvane"))
    os.mkfifo(os.path.join(folder, "go"))
    forkstat = subprocess.Popen(["forkstat", "-e", "fork,exec,exit"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    time.sleep(1)
    started = time.monotonic()
    shell = subprocess.Popen(["bash", "-c", BURST, "_", folder, str(COUNT)])
    tolvane = int(open_wait(os.path.join(folder, "tolvane.pid"), shell))
    programs = (tolvane, forkstat.pid)
    before = both_cpu_at(os.path.join(folder, "ready"), shell, programs)
    after = both_cpu_at(os.path.join(folder, "ended"), shell, programs)
    shell.wait()
    seconds = int(time.monotonic() - started)
    forkstat.terminate()
    forkstat.wait()

    shell_pid = int(tolvane_run.read_text(os.path.join(folder, "shell.pid")))
    rows, _ = logs.read(os.path.join(folder, "Tolvane0.log"))
    children = [row for row in rows if int(row["ParentID"]) == shell_pid]
    trues = [row for row in children
             if row["FilePathName"] in ("true", "/bin/true", "/usr/bin/true")]
    sleeps = [row for row in children if row["FilePathName"] == "/usr/bin/sleep"]
    rc = tolvane_run.read_text(os.path.join(folder, "tolvane.rc"))
    state.check(rc == "0")
    return {
        "cpu": sampling.cpu_us_per(after[0] - before[0], COUNT),
        "forkstat_cpu": sampling.cpu_us_per(after[1] - before[1], COUNT),
        "seconds": seconds,
        "true": len(trues),
        "true_paths": len([row for row in trues if row["FilePathName"] != "true"]),
        "true_ok": len([row for row in trues if logs.closed(row) and logs.ended_with(row, 0)]),
        "unnamed": len([row for row in children if row["FilePathName"] == "?"]),
        # The last sleep is the second's wait after the five.
        "sequence": "yes" if ran_in_order(sleeps[-6:][:5]) else "no",
        "rc": rc,
    }


def open_wait(path, shell):
    """The text of a file the shell writes at its start."""
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if shell.poll() is not None:
            state.fail("the burst's shell ended early")
        time.sleep(0.01)
    time.sleep(0.01)
    return tolvane_run.read_text(path)
