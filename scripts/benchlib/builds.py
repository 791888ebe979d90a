"""Clean builds of a small generated C project beside Tolvane: its CPU over
them with scans alone and with -ev."""

import os
import time

from benchlib import population, sampling, state, terminal, tolvane_run
from benchlib.side_by_side import tolvane_session


def make_project(folder, files):
    """files C files of a few functions each and a Makefile that compiles
    them one by one and links them."""
    os.makedirs(folder, exist_ok=True)
    for i in range(files):
        with open(os.path.join(folder, "unit%d.c" % i), "w") as unit:
            unit.write("#include <string.h>\n")
            for f in range(8):
                unit.write("int f%d_%d(const char *s) { int n = (int)strlen(s); for (int k = 0; "
                           "k < n; k++) n += s[k] %% (%d + 3); return n; }\n" % (i, f, f))
    with open(os.path.join(folder, "main.c"), "w") as main:
        main.write("int main(void) { return 0; }\n")
    with open(os.path.join(folder, "Makefile"), "w") as makefile:
        makefile.write("objects := $(patsubst %.c,%.o,$(wildcard *.c))\n"
                       "program: $(objects)\n"
                       "\t$(CC) -o $@ $^\n"
                       "%.o: %.c\n"
                       "\t$(CC) -O1 -c -o $@ $<\n"
                       "clean:\n"
                       "\trm -f program *.o\n")


# The builds and Tolvane, children of one shell; the builds wait on a pipe
# so that no process of the tree waits for them while Tolvane settles.
BUILDS_BESIDE = '''
    work=$1 rounds=$2
    shift 2
    ( read -r _ <"$work/go"
      code=0
      for ((r = 0; r < rounds; r++)); do
        make -C "$work/project" clean >/dev/null 2>&1
        make -C "$work/project" -j2 >/dev/null 2>&1 || code=1
      done
      echo $code >"$work/make.rc" ) </dev/null &
    "$work/tolvane" "$@" 2>"$work/tolvane.err"
    echo $? >"$work/tolvane.rc"
    wait'''


def build_beside(rounds, *options):
    """Tolvane's CPU seconds over the builds and the second after them, the
    records its log holds, the builds' seconds, its code and whether the
    log is whole."""
    population.remove_run_files("tolvane.rc", "go", "make.rc")
    go = os.path.join(state.work, "go")
    os.mkfifo(go)
    command = ["bash", "-c", BUILDS_BESIDE, "_", state.work, str(rounds)] + list(options)
    if not terminal.start(tolvane_session, command):
        raise SystemExit(1)
    shell = terminal.pane_pid(tolvane_session)
    state.groups_to_end.append(shell)
    tolvane = tolvane_run.wait_for_start(shell, 300)
    time.sleep(3)
    cpu_start = sampling.cpu_ticks(tolvane)
    start = time.monotonic()
    with open(go, "w") as release:
        release.write("go\n")
    tolvane_run.wait_for_file(os.path.join(state.work, "make.rc"), 6000)
    seconds = "%.1f" % (time.monotonic() - start)
    time.sleep(1)
    cpu = sampling.cpu_seconds(sampling.cpu_ticks(tolvane) - cpu_start)
    rc = tolvane_run.stop(tolvane_session, os.path.join(state.work, "tolvane.rc"))
    records, whole = tolvane_run.log_figures(state.work)
    make_rc = tolvane_run.read_text(os.path.join(state.work, "make.rc"))
    state.check(rc == "0" and whole == "yes" and make_rc == "0")
    terminal.end_session(tolvane_session)
    state.end_group(shell)
    return {"cpu": cpu, "records": records, "seconds": seconds, "rc": rc, "whole": whole}
