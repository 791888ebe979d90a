"""The builds a run measures: configured with their preset unless a build
folder is given, then only the targets it needs."""

import os
import subprocess

from benchlib import state


def build(preset, folder_variable, targets, configure_options=()):
    """The build folder, with targets built; ends the run when a step fails."""
    folder = os.environ.get(folder_variable) or os.path.join(state.root, "build", preset)
    if not os.environ.get(folder_variable):
        configure = ["cmake", "--preset", preset] + list(configure_options)
        if subprocess.run(configure, cwd=state.root, stdout=subprocess.DEVNULL).returncode != 0:
            raise SystemExit(1)
    jobs = os.environ.get("TOLVANE_JOBS") or "2"
    command = ["cmake", "--build", folder, "-j", jobs, "--target"] + list(targets)
    if subprocess.run(command, cwd=state.root, stdout=subprocess.DEVNULL).returncode != 0:
        raise SystemExit(1)
    return folder


def linux_build(targets):
    return build("linux", "TOLVANE_BUILD", targets)
