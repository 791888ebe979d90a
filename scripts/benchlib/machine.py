"""The machine's line of the report: cores, kernel and load."""

import os


def cores():
    return len(os.sched_getaffinity(0))


def kernel():
    return os.uname().release


def load():
    with open("/proc/loadavg") as averages:
        return " ".join(averages.read().split()[:3])
