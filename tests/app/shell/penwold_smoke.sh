#!/usr/bin/env bash
# Starts the real Penwold on the X display given (run it under xvfb-run) over
# a home folder, under the openbox window manager when it is installed, then
# presses Ctrl+3 and Ctrl+2 as a user would and waits for the window's title
# to name the section shown.
#
#   penwold_smoke.sh <Penwold program> <home folder> [first-run|second-start]
#
# With first-run (a home with nothing set up), it first checks that the
# first-run sheet opens over the main window, is the active window and the
# topmost of the two, and takes a key press: Escape closes it, after which
# the main window answers the shortcuts. With second-start, it minimizes the
# window, starts Penwold again (which asks the first over the session bus to
# show its window, then ends) and checks that the window is shown again.
set -u
# What the waits below may take in all, well inside the test's own limit.
limit=240
penwold="$1"
home="$2"
mode="${3:-}"
log="$home/penwold.log"

wm=""
# Starts openbox (replacing one that stopped answering) and waits, at most
# the seconds given, until it names itself on the root window.
start_openbox() {
  openbox --replace --sm-disable >>"$home/openbox.log" 2>&1 &
  wm=$!
  local until_=$((SECONDS + $1))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || [ "$SECONDS" -ge "$until_" ]; do
    sleep 0.1
  done
}
if command -v openbox >/dev/null 2>&1; then
  start_openbox 10
  echo "window manager: openbox"
else
  echo "window manager: none"
fi

# The program gets the environment a desktop session gives it, nothing more.
env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
  DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  ASAN_OPTIONS=detect_leaks=0 "$penwold" >"$log" 2>&1 &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
  fi
}
trap stop EXIT

window="$(timeout 120 xdotool search --sync --name ' — Penwold$' | head -n 1)"
if [ -z "$window" ]; then
  echo "no Penwold window appeared"
  cat "$log"
  exit 1
fi
echo "started: $(xdotool getwindowname "$window")"

title_becomes() {
  local title=""
  for _ in $(seq 1 300); do
    title="$(xdotool getwindowname "$window")"
    if [ "$title" = "$1" ]; then
      echo "shown: $title"
      return 0
    fi
    sleep 0.1
  done
  echo "title stayed: $title"
  return 1
}

# The visible window that is transient for the main window: its sheet.
sheet_of_main() {
  local w
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    if xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -qi "$(printf '0x%x' "$window")\$"; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# Of the main window and `$1`, the one the window manager stacks higher.
topmost_of() {
  local ids last="" id
  ids="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,/ /g')"
  for id in $ids; do
    if [ "$((id))" = "$window" ] || [ "$((id))" = "$1" ]; then last="$((id))"; fi
  done
  echo "$last"
}

if [ "$mode" = first-run ]; then
  sheet=""
  for _ in $(seq 1 300); do
    sheet="$(sheet_of_main)" && break
    sleep 0.1
  done
  if [ -z "$sheet" ]; then
    echo "no first-run sheet appeared"
    cat "$log"
    exit 1
  fi
  echo "sheet: $(xdotool getwindowname "$sheet")"
  active=""
  for _ in $(seq 1 100); do
    active="$(xdotool getactivewindow 2>/dev/null)"
    [ "$active" = "$sheet" ] && break
    sleep 0.1
  done
  if [ "$active" = "$sheet" ]; then echo "active: sheet"; else echo "active: $active, not the sheet"; fi
  if [ "$(topmost_of "$sheet")" = "$sheet" ]; then echo "topmost: sheet"; else echo "topmost: main window"; fi
  # A key press goes to the active window: Escape closes the sheet.
  xdotool key --clearmodifiers Escape
  for _ in $(seq 1 100); do
    sheet_of_main >/dev/null || break
    sleep 0.1
  done
  if sheet_of_main >/dev/null; then echo "sheet stayed after Escape"; else echo "closed by Escape"; fi
fi

# Whether the window manager holds the window minimized (iconic).
is_hidden() {
  xprop -id "$window" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN
}

# Whether the window manager has taken the window in: it has framed it and
# put it in a state of its own (a window found by its name may not even be
# mapped yet, and a request to minimize it before then is ignored).
is_managed() {
  xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' &&
    xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state'
}

if [ "$mode" = second-start ]; then
  # However long a loaded machine takes, within the test's limit. An
  # openbox that ended, or has not framed the window in 30 seconds, is told
  # with its log and started again: the window manager is the test's setting,
  # not what it tests.
  waited=0
  until is_managed || [ "$SECONDS" -ge "$limit" ]; do
    sleep 0.2
    waited=$((waited + 1))
    if [ -n "$wm" ] && { ! kill -0 "$wm" 2>/dev/null || [ "$waited" -ge 150 ]; }; then
      if kill -0 "$wm" 2>/dev/null; then echo "openbox has not framed the window"; else
        wait "$wm"
        echo "openbox ended: $?"
      fi
      cat "$home/openbox.log"
      start_openbox 20
      waited=0
    fi
  done
  if is_managed; then echo "taken in by the window manager"; else echo "not taken in by the window manager"; fi
  # Asked again each second until it holds the window minimized.
  until is_hidden || [ "$SECONDS" -ge "$limit" ]; do
    xdotool windowminimize "$window" 2>/dev/null
    for _ in $(seq 1 10); do
      is_hidden && break
      sleep 0.1
    done
  done
  if is_hidden; then echo "minimized"; else echo "could not minimize"; fi
  env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
    DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    ASAN_OPTIONS=detect_leaks=0 timeout 60 "$penwold" >"$home/second.log" 2>&1
  echo "second start ended: $?"
  cat "$home/second.log"
  for _ in $(seq 1 300); do
    is_hidden || break
    sleep 0.1
  done
  if is_hidden; then echo "still minimized"; else echo "restored"; fi
  active=""
  for _ in $(seq 1 300); do
    active="$(xdotool getactivewindow 2>/dev/null)"
    [ "$active" = "$window" ] && break
    sleep 0.1
  done
  if [ "$active" = "$window" ]; then echo "active: main window"; else echo "active: $active, not the main window"; fi
fi

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+3
title_becomes "Search — Penwold" || exit 1
xdotool key --clearmodifiers ctrl+2
title_becomes "Browse — Penwold" || exit 1
