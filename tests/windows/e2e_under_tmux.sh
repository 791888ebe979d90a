#!/bin/bash
# Tolvane.exe end to end under Wine, in a terminal (tmux): the launcher
# starts two workers and Tolvane as its own children; the run is read off the
# screen, paged with Tab, Page Up and Page Down, stopped with Esc, and its exit
# code and every line of its log are checked. The workers end when this
# script releases them, and the times Tolvane logs for them are checked
# against the bounds this script measured around their lives.
#
#   e2e_under_tmux.sh WINE PREFIX TOLVANE.EXE LAUNCHER.EXE
#
# WINE is the loader for the executables' width, PREFIX the Wine prefix,
# which other runs may share: nothing here ends Wine's server. Whatever the
# launcher started ends with it, so ending the terminal leaves nothing behind.
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 WINE PREFIX TOLVANE.EXE LAUNCHER.EXE" >&2
  exit 2
fi
source "$(dirname "$0")/wine_setup.sh" || exit 1
use_wine "$1" "$2"
shift 2
source "$(dirname "$0")/e2e_terminal.sh" || exit 1
cp "$1" "$work/Tolvane.exe" && cp "$2" "$work/tolvane_launcher.exe" || exit 1

launcher_running=$(pattern_of "$(last_33 "$windows_folder\\tolvane_launcher.exe")")
# A scan that meets a worker while it ends cannot read its module list, and
# names it by its executable alone from then on.
launcher_shown="($launcher_running|tolvane_launcher\.exe)"

# marker, number, parent, own ID, handle, child count, exit code, name
row() { echo "$1$2   $hex8 $hex8 $hex8 0    $3 $4"; }
total="Total recorded processes=3"

first_page_running() {
  heading && line_matches 4 "$(row '\*' 1 00000000 "$launcher_running")" &&
    line_matches 5 "$(row '\*' 2 00000000 "$launcher_running")" && line_is 6 "$total"
}
second_page() {
  heading && line_matches 4 "$(row '\*' 3 00000000 "$tolvane_shown")" && line_is 5 "$total"
}
first_page() {
  heading && line_matches 4 "$(row '[* ]' 1 '[0-9a-f]{8}' "$launcher_shown")" &&
    line_matches 5 "$(row '[* ]' 2 '[0-9a-f]{8}' "$launcher_shown")" && line_is 6 "$total"
}
# The first page with one worker in each of the two states given as rows.
first_page_with() {
  local first=$1 second=$2
  heading && line_is 6 "$total" || return 1
  { line_matches 4 "$first" && line_matches 5 "$second"; } ||
    { line_matches 4 "$second" && line_matches 5 "$first"; } || return 1
  [[ ${screen[4]} == ?"1 "* && ${screen[5]} == ?"2 "* ]] || {
    why="the rows are not numbered 1 and 2"
    return 1
  }
}
first_page_2_ended() {
  first_page_with "$(row ' ' '[12]' 00000002 "$launcher_shown")" \
    "$(row '\*' '[12]' 00000000 "$launcher_running")"
}
first_page_ended() {
  first_page_with "$(row ' ' '[12]' 00000002 "$launcher_shown")" \
    "$(row ' ' '[12]' 00000007 "$launcher_shown")"
}
# Remembered from the view, to be found again in the log.
own_ids() { awk '{ print $3 }' <<<"$1"; }

# Times in microseconds since 1970, from the clock Wine reads too.
now() { date +%s%6N; }
# A log time (high and low halves, hexadecimal) in the same unit.
filetime_us() { echo $(((0x$1 << 32 | 0x$2) / 10 - 11644473600000000)); }
seconds_of() { printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)); }
# Ends the workers with code name (2 or 7), noting when.
release() {
  printf -v "released_$1" '%s' "$(now)"
  : >"$work/release-$1"
}

started=$(now)
start_launcher 100 30 -dn 2 -dt 1 || exit 1

# The launcher's workers end with codes 2 and 7 when released: until then
# the first page shows them with the marker, their exit codes still zero.
# Without this page nothing after it can be seen.
wait_for_screen "first page with both workers running" first_page_running "$FIRST_PATIENCE" ||
  exit 1
seen_running=$(now)
workers_seen="${screen[4]}"$'\n'"${screen[5]}"
terminal send-keys -t e2e Tab
wait_for_screen "Tab to the second page: Tolvane itself" second_page && self_seen="${screen[4]}"
terminal send-keys -t e2e PPage
wait_for_screen "Page Up back to the first page" first_page
terminal send-keys -t e2e NPage
wait_for_screen "Page Down to the second page" second_page
terminal send-keys -t e2e PPage
wait_for_screen "Page Up back to the first page again" first_page
release 2
wait_for_screen "the first worker ended with code 2, the other still running" first_page_2_ended
seen_ended_2=$(now)
release 7
wait_for_screen "both workers ended with codes 2 and 7, without the marker" first_page_ended
seen_ended_7=$(now)

stop_with_esc

# The log: a header, one line per record and a zero byte, in "\r\n" lines.
if read_log; then
  worker() {
    echo "^No:$1   , ${fixed}ExitCode=$2, ${times}tUseTime=([0-9]+)M:([0-9]+)S, FilePathName=($launcher_path|tolvane_launcher\.exe)$"
  }
  # A worker's logged times against the bounds measured here: created after
  # the terminal started and before the view showed it, ended after its
  # release and before the view showed it ended; its use time is the whole
  # seconds between its logged start and end.
  check_worker_times() {
    local line=$1 code=$2 released=$3 seen_ended=$4
    local start end minutes=$((10#${BASH_REMATCH[8]})) seconds=$((10#${BASH_REMATCH[9]}))
    start=$(filetime_us "${BASH_REMATCH[4]}" "${BASH_REMATCH[5]}")
    end=$(filetime_us "${BASH_REMATCH[6]}" "${BASH_REMATCH[7]}")
    [ "$start" -ge "$started" ] && [ "$start" -le "$seen_running" ] ||
      fail "log line $line, code $code: created at $(seconds_of "$start"), not between" \
        "$(seconds_of "$started") and $(seconds_of "$seen_running")"
    [ "$end" -ge "$released" ] && [ "$end" -le "$seen_ended" ] ||
      fail "log line $line, code $code: ended at $(seconds_of "$end"), not between" \
        "$(seconds_of "$released") and $(seconds_of "$seen_ended")"
    [ $((minutes * 60 + seconds)) -eq $(((end - start) / 1000000)) ] ||
      fail "log line $line, code $code: tUseTime ${minutes}M:${seconds}S for a life of" \
        "$(seconds_of $((end - start))) s"
  }
  self="^No:3   , ${fixed}ExitCode=00000000, tStart=$hex8 $hex8, tEnd=00000000 00000000, TakeTime=unknown, FilePathName=$tolvane_path$"
  if [ "${#lines[@]}" -ne 4 ]; then
    fail "the log has ${#lines[@]} lines, not 4"
  else
    [[ ${lines[0]} =~ $header ]] || fail "log header: '${lines[0]}'"
    parents=() ids=()
    for index in 1 2; do
      matched=1
      if [[ ${lines[index]} =~ $(worker "$index" 00000002) ]]; then
        check_worker_times $((index + 1)) 2 "${released_2-0}" "${seen_ended_2-0}"
      elif [[ ${lines[index]} =~ $(worker "$index" 00000007) ]]; then
        check_worker_times $((index + 1)) 7 "${released_7-0}" "${seen_ended_7-0}"
      else
        matched=0
      fi
      if [ $matched -eq 1 ]; then
        [ "${BASH_REMATCH[1]}" = Close ] || fail "log line $((index + 1)): the handle is not closed"
        parents+=("${BASH_REMATCH[2]}") ids+=("${BASH_REMATCH[3]}")
      else
        fail "log line $((index + 1)), a worker: '${lines[index]}'"
      fi
    done
    [[ ${lines[1]} == *ExitCode=00000002* || ${lines[2]} == *ExitCode=00000002* ]] ||
      fail "no worker logged with exit code 2"
    [[ ${lines[1]} == *ExitCode=00000007* || ${lines[2]} == *ExitCode=00000007* ]] ||
      fail "no worker logged with exit code 7"
    if [[ ${lines[3]} =~ $self ]]; then
      [ "${BASH_REMATCH[1]}" = "Open " ] || fail "log line 4: Tolvane's own handle is not open"
      parents+=("${BASH_REMATCH[2]}") ids+=("${BASH_REMATCH[3]}")
    else
      fail "log line 4, Tolvane itself: '${lines[3]}'"
    fi
    # Siblings below one parent, the processes the view showed.
    [ "$(printf '%s\n' "${parents[@]}" | sort -u | wc -l)" -eq 1 ] ||
      fail "the records have different parents: ${parents[*]}"
    seen=$(own_ids "${workers_seen-}"$'\n'"${self_seen-}")
    [ "$(printf '%s\n' "${ids[@]}")" = "$seen" ] ||
      fail "the logged process IDs (${ids[*]}) are not the ones shown ($(echo $seen))"
  fi
fi
finish "end to end under Wine"
