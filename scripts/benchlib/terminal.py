"""Tmux terminals of 100x30, the size both Tolvane and its peer run in."""

import subprocess


def tmux(socket, *arguments, quiet=False):
    command = ["tmux"] + (["-S", socket] if socket else []) + list(arguments)
    return subprocess.run(command, stdout=subprocess.PIPE, text=True,
                          stderr=subprocess.DEVNULL if quiet else None)


def start(session, command, socket=None, folder=None, no_configuration=False):
    """True when the session started; command is a list (run directly) or a
    shell text."""
    options = ["-f", "/dev/null"] if no_configuration else []
    options += ["new-session", "-d", "-s", session, "-x", "100", "-y", "30"]
    if folder:
        options += ["-c", folder]
    words = command if isinstance(command, list) else [command]
    return tmux(socket, *options, *words).returncode == 0


def pane_pid(session, socket=None):
    text = tmux(socket, "list-panes", "-t", session, "-F", "#{pane_pid}").stdout.strip()
    return int(text.splitlines()[0]) if text else None


def screen_lines(session, socket=None):
    return tmux(socket, "capture-pane", "-p", "-t", session, quiet=True).stdout.splitlines()


def press_escape(session, socket=None):
    tmux(socket, "send-keys", "-t", session, "Escape")


def end_session(session, socket=None):
    return tmux(socket, "kill-session", "-t", session, quiet=True).returncode == 0


def end_server(socket):
    tmux(socket, "kill-server", quiet=True)
