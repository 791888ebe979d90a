"""Finding the processes a run started, by parent, group, name or command
line, as pgrep would."""

import os

import psutil


def child_named(parent, name):
    try:
        children = psutil.Process(parent).children()
    except psutil.NoSuchProcess:
        return None
    for child in children:
        try:
            if child.name() == name:
                return child.pid
        except psutil.NoSuchProcess:
            continue
    return None


def group_size(group):
    count = 0
    for pid in psutil.pids():
        try:
            if os.getpgid(pid) == group:
                count += 1
        except ProcessLookupError:
            continue
    return count


def named_with_environment(name_start, variable, value):
    """The first process whose name starts with name_start and whose
    environment sets variable to value."""
    for process in psutil.process_iter(["name"]):
        if not (process.info["name"] or "").startswith(name_start):
            continue
        try:
            if process.environ().get(variable) == value:
                return process.pid
        except (psutil.NoSuchProcess, psutil.AccessDenied, psutil.ZombieProcess):
            continue
    return None


def with_command_line(matches):
    for process in psutil.process_iter(["cmdline"]):
        if matches(" ".join(process.info["cmdline"] or [])):
            return process.pid
    return None
