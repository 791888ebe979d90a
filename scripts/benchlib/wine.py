"""The 32-bit Wine the Windows figures run under, in a prefix of the
bench's own, and finding Tolvane.exe and the Wine processes that serve it."""

import os
import subprocess
import time

from benchlib import processes, state

WINE = "/usr/lib/wine/wine"
prefix = ""


def use_own_prefix():
    global prefix
    prefix = os.path.join(state.root, "build", "win32", "bench-wine-prefix")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEPREFIX"] = prefix


def version():
    result = subprocess.run([WINE, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    return result.stdout.strip()


def server(name="wineserver"):
    """The Wine server of this prefix, or the process of that name in it:
    the one whose environment names the prefix."""
    return processes.named_with_environment(name, "WINEPREFIX", prefix)


def tolvane_exe(folder):
    """Tolvane.exe started from folder, as Wine shows its command line."""
    mark = "\\%s\\Tolvane.exe" % os.path.basename(folder)
    return processes.with_command_line(lambda line: line.startswith("Z:") and mark in line)


def wait_until_quiet():
    """The next run starts in a quiet prefix."""
    for _ in range(300):
        if not server():
            return
        time.sleep(0.1)


def end_server():
    subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"],
                   stderr=subprocess.DEVNULL)
