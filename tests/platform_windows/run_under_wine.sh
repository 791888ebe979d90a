#!/bin/bash
# Runs a Windows program under the given Wine, quietly, in the given Wine
# prefix. The first run creates the prefix, which takes several seconds.
#
#   run_under_wine.sh WINE PREFIX PROGRAM.exe [ARGS...]
#   run_under_wine.sh WINE PREFIX --console PROGRAM.exe [ARGS...]
#
# WINE is the loader for the program's width (/usr/lib/wine/wine for
# 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones). Without it the
# run ends with 77, which CTest counts as skipped.
#
# Wine gives a program a console only when its standard input is a
# terminal: --console runs it in a pseudo-terminal (util-linux script),
# with its standard output collected in a file and passed on once it has
# ended, so that it arrives without the terminal's control sequences.
# The exit status is the program's.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 WINE PREFIX [--console] PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
WINE=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
shift 2
if [ ! -x "$WINE" ]; then
  echo "SKIP: no Wine at $WINE"
  exit 77
fi
# The first run creates the prefix itself, not the folder it lies in.
mkdir -p "$(dirname "$WINEPREFIX")" || exit 1

if [ "${1:-}" != "--console" ]; then
  exec "$WINE" "$@"
fi
shift
export TOLVANE_CONSOLE_PASS=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# script passes its standard input on to the terminal, and at its end sends
# one more byte, which Wine takes for a key. A FIFO opened for reading and
# writing never ends and never has anything to read.
mkfifo "$work/quiet"
command=$(printf '%q ' "$WINE" "$@")
script -qec "$command >$(printf '%q' "$work/output") 2>&1" /dev/null <>"$work/quiet" >/dev/null
status=$?
cat "$work/output"
exit $status
