#!/bin/bash
# Tolvane.exe -ev end to end under Wine, in a terminal (tmux): the launcher
# starts Tolvane as its child and, once the view is up, a burst parent (the
# Windows test executable in its --burst role) that starts 20 children of
# 10 to 50 ms, the first 7 with a grandchild each. Too brief for any scan,
# they are recorded from the job's reports: once the view counts them all
# and shows none running, Esc stops Tolvane and the log must hold the 28
# processes with their parents and exit codes.
#
#   e2e_events_under_tmux.sh WINE PREFIX TOLVANE.EXE LAUNCHER.EXE TESTS.EXE
#
# WINE is the loader for the executables' width, PREFIX the Wine prefix,
# which other runs may share: nothing here ends Wine's server.
set -u
if [ $# -ne 5 ]; then
  echo "usage: $0 WINE PREFIX TOLVANE.EXE LAUNCHER.EXE TESTS.EXE" >&2
  exit 2
fi
source "$(dirname "$0")/wine_setup.sh" || exit 1
use_wine "$1" "$2"
shift 2
source "$(dirname "$0")/e2e_terminal.sh" || exit 1
cp "$1" "$work/Tolvane.exe" && cp "$2" "$work/tolvane_launcher.exe" &&
  cp "$3" "$work/tolvane_win_tests.exe" || exit 1
burst_path=$(pattern_of "$windows_folder\\tolvane_win_tests.exe")

# The burst's codes (decimal): the parent 3, child i (from 0) 10 + i, and
# the grandchild of child i < 7 50 + i.
children=20
grandchildren=7
expected_total=$((1 + 1 + children + grandchildren))  # Tolvane, the burst

# A row of the view; groups: marker, number, parent, own ID, exit code.
row_pattern="^([* ])([0-9]+) +($hex8) ($hex8) $hex8 [0-9]+ +([0-9a-f]{8}) .*$"
tolvane_running() {
  heading && line_matches 4 "\*1   $hex8 $hex8 $hex8 [0-9]+ +00000000 $tolvane_shown" || return 1
  local line
  for line in "${screen[@]}"; do
    if [[ $line == -ev:* ]]; then
      why="the capture does not run: '$line'"
      return 1
    fi
  done
}
# Every record on the page, and only Tolvane still running.
all_recorded_and_ended() {
  heading && line_is $((4 + expected_total)) "Total recorded processes=$expected_total" || return 1
  local index running=0
  for ((index = 4; index < 4 + expected_total; index++)); do
    if ! [[ ${screen[index]} =~ $row_pattern ]]; then
      why="line $index '${screen[index]}' is not a record"
      return 1
    fi
    [ "${BASH_REMATCH[1]}" = '*' ] && running=$((running + 1))
  done
  if [ $running -ne 1 ]; then
    why="$running records running, not Tolvane's alone"
    return 1
  fi
}

start_launcher 100 $((expected_total + 10)) --burst tolvane_win_tests.exe -ev \
  -dn $((expected_total + 3)) -dt 1 || exit 1
# The capture starts before the first scan, so Tolvane's own row on the
# screen means that the launcher is in the job: what it starts now is born
# there.
wait_for_screen "Tolvane running with -ev, alone" tolvane_running "$FIRST_PATIENCE" || exit 1
: >"$work/release-burst"
wait_for_screen "the burst recorded, ended" all_recorded_and_ended
stop_with_esc

if read_log; then
  # Any record line; groups: number, handle state, parent, process ID,
  # exit code, how its life is given, its path.
  record="^No:([0-9]+) *, ${fixed/SubProcessNo=0   /SubProcessNo=[0-9]+ *}ExitCode=($hex8), tStart=$hex8 $hex8, tEnd=$hex8 $hex8, (tUseTime=[0-9]+M:[0-9]+S|TakeTime=unknown), FilePathName=(.*)$"
  [[ ${lines[0]-} =~ $header ]] || fail "log header: '${lines[0]-}'"
  [ "${#lines[@]}" -eq $((expected_total + 1)) ] ||
    fail "the log has ${#lines[@]} lines, not $((expected_total + 1))"
  # By exit code, which names each process of the burst (its IDs may
  # be reused within it): the process ID and the parent's.
  tolvane_parent="" burst_records=0
  declare -A pid_of parent_of
  for ((index = 1; index < ${#lines[@]}; index++)); do
    if ! [[ ${lines[index]} =~ $record ]] || [ "${BASH_REMATCH[1]}" -ne "$index" ]; then
      fail "log line $((index + 1)): '${lines[index]}'"
      continue
    fi
    handle=${BASH_REMATCH[2]} parent=${BASH_REMATCH[3]} pid=${BASH_REMATCH[4]}
    code=$((0x${BASH_REMATCH[5]})) life=${BASH_REMATCH[6]} path=${BASH_REMATCH[7]}
    if [[ $path =~ ^$tolvane_path$ ]]; then
      tolvane_parent=$parent
      [ "$handle" = "Open " ] && [ "$life" = TakeTime=unknown ] ||
        fail "log line $((index + 1)): Tolvane itself not running"
      continue
    fi
    burst_records=$((burst_records + 1))
    [[ $path =~ ^($burst_path|tolvane_win_tests\.exe)$ ]] ||
      fail "log line $((index + 1)): a process outside the burst: '$path'"
    [ "$handle" = Close ] && [ "$life" != TakeTime=unknown ] ||
      fail "log line $((index + 1)): not ended: '${lines[index]}'"
    [ -z "${pid_of[$code]-}" ] || fail "log line $((index + 1)): exit code $code logged twice"
    pid_of[$code]=$pid parent_of[$code]=$parent
  done
  [ -n "$tolvane_parent" ] || fail "Tolvane itself is not in the log"
  [ "$burst_records" -eq $((expected_total - 1)) ] ||
    fail "$burst_records burst processes logged, not $((expected_total - 1))"
  # Each process below the one that started it: the burst beside Tolvane,
  # the children below the burst, grandchild 50 + i below child 10 + i.
  # below CODE PARENT: the process that ended with the code is logged with
  # the process ID PARENT as its parent.
  below() {
    local code=$1 parent=$2
    if [ -z "${pid_of[$code]-}" ]; then
      fail "no process with exit code $code"
    elif [ "${parent_of[$code]}" != "$parent" ]; then
      fail "the process with exit code $code has parent ${parent_of[$code]}, not $parent"
    fi
  }
  below 3 "$tolvane_parent"
  for ((i = 0; i < children; i++)); do
    below $((10 + i)) "${pid_of[3]-none}"
    [ $i -lt $grandchildren ] && below $((50 + i)) "${pid_of[$((10 + i))]-none}"
  done
fi
finish "end to end with -ev under Wine"
