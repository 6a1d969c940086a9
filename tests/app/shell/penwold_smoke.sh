#!/usr/bin/env bash
# Starts the real Penwold on the X display given (run it under xvfb-run) over
# a home folder, then presses Ctrl+3 and Ctrl+2 as a user would and waits
# for the window's title to name the section shown.
#
#   penwold_smoke.sh <Penwold program> <home folder>
set -u
penwold="$1"
home="$2"
log="$home/penwold.log"

# The program gets the environment a desktop session gives it, nothing more.
env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
  QT_QPA_PLATFORM=xcb LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 "$penwold" >"$log" 2>&1 &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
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

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+3
title_becomes "Search — Penwold" || exit 1
xdotool key --clearmodifiers ctrl+2
title_becomes "Browse — Penwold" || exit 1
