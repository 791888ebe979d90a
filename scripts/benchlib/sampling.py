"""What the bench measures of a process, read through psutil: CPU as
utime+stime of the process alone (its children apart), in clock ticks as
/proc/PID/stat counts them, and its resident memory."""

import os

import psutil

clock_ticks_per_second = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime+stime in clock ticks; 0 once the process is gone."""
    if not pid:
        return 0
    try:
        times = psutil.Process(pid).cpu_times()
    except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):
        return 0
    # psutil divides the kernel's ticks by the tick rate: back to whole ticks.
    return round((times.user + times.system) * clock_ticks_per_second)


def cpu_percent(ticks, seconds):
    return "%.2f" % (100 * ticks / clock_ticks_per_second / seconds)


def cpu_seconds(ticks):
    return "%.2f" % (ticks / clock_ticks_per_second)


def cpu_us_per(ticks, count):
    """Microseconds per item in whole numbers, truncated as the shell's
    integer arithmetic did."""
    return ticks * (1000000 // clock_ticks_per_second) // count


def rss_kb(pid):
    try:
        return psutil.Process(pid).memory_info().rss // 1024
    except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):
        return 0


def megabytes(kb):
    return "%.1f" % (kb / 1024)


def thread_count(pid):
    try:
        return psutil.Process(pid).num_threads()
    except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):
        return 0


def process_count():
    return len(psutil.pids())
