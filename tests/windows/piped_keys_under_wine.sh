#!/bin/bash
# Tolvane.exe under Wine with its keys piped from a Linux shell, which Wine
# hands over as no Windows pipe: Esc through the pipe ends the run with 0
# and a log; a lone first code of a two-code key, after which the pipe ends
# or stays silent, leaves the scans and saves going on.
#
#   piped_keys_under_wine.sh WINE PREFIX TOLVANE.EXE
#
# WINE is the loader for the program's width (wine for a 32-bit build,
# wine64 for a 64-bit one), PREFIX the Wine prefix, which other runs may
# share: nothing here ends Wine's server.
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 WINE PREFIX TOLVANE.EXE" >&2
  exit 2
fi
source "$(dirname "$0")/wine_setup.sh" || exit 1
use_wine "$1" "$2"
shift 2
# Every wait has a deadline this far off, in seconds; the first run may
# include the creation of the Wine prefix.
PATIENCE=300

work=$(mktemp -d -t tolvane-keys.XXXXXX) || exit 1
runs=()
cleanup() {
  for pid in "${runs[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# The save time in a log's header line; nothing while there is no log.
save_time() { head -c 300 "$1" 2>/dev/null | tr -d '\0' | grep -ao 'End: [0-9 :-]*' | head -n 1; }
has_log() { [ -n "$(save_time "$1")" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
saved_after() { local now; now=$(save_time "$1"); [ -n "$now" ] && [ "$now" != "$2" ]; }

# expect_saves LOG WHAT: the log is written and then written again.
expect_saves() {
  local first
  if wait_for $PATIENCE has_log "$1"; then
    first=$(save_time "$1")
    wait_for $PATIENCE saved_after "$1" "$first" || fail "no save $2 after the one at $first"
  else
    fail "no log $2"
  fi
}

# start NAME: a folder of its own with a copy of the program, where its log
# lands.
start() {
  mkdir -p "$work/$1" && cp "$TOLVANE" "$work/$1/Tolvane.exe"
}
TOLVANE=$1

# Esc as the only key, and then the end of the pipe.
start esc
"$WINE" "$work/esc/Tolvane.exe" >"$work/esc/output" 2>&1 < <(printf '\033') &
pid=$!
runs+=("$pid")
if wait_for $PATIENCE ended "$pid"; then
  wait "$pid"
  code=$?
  [ "$code" -eq 0 ] || fail "Esc through a pipe ended the run with $code"
  has_log "$work/esc/Tolvane0.log" || fail "Esc through a pipe left no log"
else
  fail "Esc through a pipe did not end the run"
fi

# A lone 0xE0, then the end of the pipe: nothing can stop the run any more
# but a kill; its saves go on meanwhile.
start ended
"$WINE" "$work/ended/Tolvane.exe" >"$work/ended/output" 2>&1 < <(printf '\340') &
pid=$!
runs+=("$pid")
expect_saves "$work/ended/Tolvane0.log" "after the lone prefix at the end of the pipe"
ended "$pid" && fail "the run ended after the lone prefix at the end of the pipe"
{
  kill -KILL "$pid"
  wait "$pid"
} 2>/dev/null

# A lone 0xE0 while the writer goes on: the saves go on; the key's second
# code and then Esc end the run with 0.
start open
# The writer stays until the run's folder is removed.
"$WINE" "$work/open/Tolvane.exe" >"$work/open/output" 2>&1 < <(
  printf '\340'
  until [ -e "$work/open/go" ] || [ ! -d "$work" ]; do sleep 0.2; done
  printf 'x\033'
  while [ -d "$work" ]; do sleep 0.2; done
) &
pid=$!
runs+=("$pid")
expect_saves "$work/open/Tolvane0.log" "while the second code was awaited"
touch "$work/open/go"
if wait_for $PATIENCE ended "$pid"; then
  wait "$pid"
  code=$?
  [ "$code" -eq 0 ] || fail "Esc after the two-code key ended the run with $code"
else
  fail "Esc after the two-code key did not end the run"
fi

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "piped keys under Wine: all passed"
