"""The Debian packages a run needs, installed as root when missing."""

import os
import subprocess

from benchlib import state

LINUX = ["cmake", "g++", "make", "libbenchmark-dev", "procps", "tmux", "forkstat", "python3",
         "python3-psutil"]
# Wine and the cross compilers come with scripts/test; the harness's own
# sampling needs psutil.
WINDOWS = ["python3-psutil"]


def installed(package):
    return subprocess.run(["dpkg", "-s", package], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def ensure(packages):
    missing = [package for package in packages if not installed(package)]
    if not missing:
        return
    if os.getuid() != 0:
        state.fail("missing packages (run as root to install them): " + " ".join(missing))
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(["apt-get", "update", "-qq"], env=environment).returncode != 0 or \
            subprocess.run(["apt-get", "install", "-y", "-qq"] + missing, env=environment,
                           stdout=subprocess.DEVNULL).returncode != 0:
        raise SystemExit(1)
