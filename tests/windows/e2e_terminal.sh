# Sourced by the end-to-end scripts that run Tolvane.exe under Wine in a
# terminal (tmux), after use_wine: the run's folder and its terminal, the
# screen read and waited on, Esc and the exit code it gives, and the log's
# framing. The sourcing script copies Tolvane.exe and the launcher into
# $work and starts the launcher with start_launcher.

# Every wait has a deadline this far off, in tenths of a second; the first
# may include the creation of the Wine prefix.
FIRST_PATIENCE=3000
PATIENCE=600
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi

work=$(mktemp -d -t tolvane-e2e.XXXXXX) || exit 1
# A tmux server of its own, its socket in the run's folder.
terminal() { tmux -S "$work/tmux" "$@"; }
cleanup() {
  terminal kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside (a timeout), it still cleans up.
trap 'exit 1' TERM INT HUP

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The run's folder as Wine names it, and as a pattern.
windows_folder="Z:${work//\//\\}"
pattern_of() { sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$1"; }
launcher_path=$(pattern_of "$windows_folder\\tolvane_launcher.exe")
tolvane_path=$(pattern_of "$windows_folder\\Tolvane.exe")
# The view shows the last 33 units of a longer name.
last_33() { if [ ${#1} -gt 33 ]; then echo "${1: -33}"; else echo "$1"; fi; }
tolvane_shown=$(pattern_of "$(last_33 "$windows_folder\\Tolvane.exe")")

# start_launcher COLUMNS LINES ARGUMENTS...: the launcher in the terminal,
# in the run's folder, with the arguments given.
start_launcher() {
  local columns=$1 lines=$2
  shift 2
  terminal -f /dev/null new-session -d -s e2e -x "$columns" -y "$lines" -c "$work" \
    "$(printf '%q ' "$WINE" tolvane_launcher.exe "$@")" \; set-option -t e2e remain-on-exit on
}

# The screen, one line per element of the array screen.
screen=()
read_screen() { mapfile -t screen < <(terminal capture-pane -p -t e2e 2>/dev/null); }
show_screen() {
  echo "--- screen:"
  printf '%s\n' "${screen[@]}"
  echo "---"
}

# Polls until the check (a function setting why when it refuses) accepts
# a screen, or the deadline passes.
why=""
wait_for_screen() {
  local description=$1 check=$2 patience=${3:-$PATIENCE}
  local tries
  for ((tries = 0; tries < patience; tries++)); do
    read_screen
    if $check; then return 0; fi
    sleep 0.1
  done
  fail "$description: $why"
  show_screen
  return 1
}

line_is() {
  local index=$1 expected=$2
  if [ "${screen[index]-}" != "$expected" ]; then
    why="line $index is '${screen[index]-}', not '$expected'"
    return 1
  fi
}
line_matches() {
  local index=$1 pattern=$2
  if ! [[ ${screen[index]-} =~ ^${pattern}$ ]]; then
    why="line $index '${screen[index]-}' does not match '$pattern'"
    return 1
  fi
}

hex8='[0-9A-F]{8}'
rule=$(printf -- '-%.0s' {1..79})
heading() {
  line_is 0 " Tolvane Utility, Rev: 1.0.0.3" &&
    line_is 1 "$(printf -- '=%.0s' {1..79})" &&
    line_is 2 " No | Parent | Own ID | Handle | SN | Exit_C |    FileName" &&
    line_is 3 "$rule"
}
stopped() {
  local line
  for line in "${screen[@]}"; do [ "$line" = "Return_Code=0" ] && return 0; done
  why="no line 'Return_Code=0'"
  return 1
}

# Esc, then the launcher's rc.txt holding Tolvane's exit code 0, and the
# code on the screen.
stop_with_esc() {
  local tries
  terminal send-keys -t e2e Escape
  for ((tries = 0; tries < PATIENCE; tries++)); do
    [ -e "$work/rc.txt" ] && break
    sleep 0.1
  done
  if [ ! -e "$work/rc.txt" ]; then
    fail "Esc did not end Tolvane"
  elif [ "$(od -An -c "$work/rc.txt" | tr -d ' ')" != '0\n' ]; then
    fail "exit code after Esc: $(cat "$work/rc.txt")"
  fi
  wait_for_screen "the exit code printed on Esc" stopped
}

# The log's patterns: its header, the fields every record line starts
# with (groups: the handle's state, the parent, the process ID) and its
# times (groups: start high and low, end high and low, minutes, seconds).
date='[0-9]{4}-[0-9]{1,2}-[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}'
header="^ Tolvane Utility, Rev: 1\.0\.0\.3, Start: $date, End: $date$"
fixed="Valid=Yes, LostClose=No , Handle=(Open |Close), ParentID=($hex8), ProcessID=($hex8), Handle=$hex8, SubProcessNo=0   , "
times="tStart=($hex8) ($hex8), tEnd=($hex8) ($hex8), "

# read_log: the one log Tolvane0.log beside Tolvane.exe, its "\r\n" lines
# and final zero byte checked, into the array lines without their line
# breaks; false when there is no log.
log="$work/Tolvane0.log"
lines=()
read_log() {
  local logs index
  logs=$(cd "$work" && ls Tolvane*.log 2>/dev/null | tr '\n' ' ')
  [ "$logs" = "Tolvane0.log " ] || fail "log files: '$logs'"
  if [ ! -s "$log" ]; then
    fail "no log Tolvane0.log beside Tolvane.exe"
    return 1
  fi
  [ "$(tail -c 1 "$log" | od -An -tx1 | tr -d ' ')" = 00 ] || fail "the log does not end in a zero byte"
  [ "$(tr -cd '\0' <"$log" | wc -c)" -eq 1 ] || fail "the log holds more than one zero byte"
  [ "$(tail -c 3 "$log" | od -An -tx1 | tr -d ' ')" = 0d0a00 ] ||
    fail "the last line does not end in \\r\\n"
  mapfile -t lines < <(head -c -1 "$log")
  for index in "${!lines[@]}"; do
    [[ ${lines[index]} == *$'\r' ]] || fail "log line $((index + 1)) does not end in \\r\\n"
    lines[index]=${lines[index]%$'\r'}
  done
}

# The log shown when a check failed; the script's end and its code.
finish() {
  if [ "$failures" -ne 0 ] && [ -s "$log" ]; then
    echo "--- log:"
    cat -A "$log"
    echo
  fi
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
}
