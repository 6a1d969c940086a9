#!/usr/bin/env bash
# Starts the desktop app Penwold over the sample of `make demo` (run by
# `make app` after the demo): the sample home folder becomes the app's home,
# its source list and archive become the app's, then Penwold starts.
#
#   scripts/penwold-demo.sh [build folder] [--no-start]   (default build/release)
#
# With --no-start it only prepares the sample home (the app's tests check
# what Penwold then shows).
set -euo pipefail

build="${1:-build/release}"
start=yes
[ "${2:-}" = "--no-start" ] && start=no
build="$(cd "$build" && pwd)"
penwold="$build/app/penwold"
demo="$build/demo"
home="$demo/home"
if [ ! -x "$penwold" ] || [ ! -d "$home" ]; then
  echo "penwold-demo: run make app (it builds Penwold and the demo first)" >&2
  exit 1
fi

# The app keeps its settings under the home folder: the source list in
# ~/.local/share/Tessaly, the per-user choices in ~/.config/Tessaly/Penwold.conf
# (app/platform/SettingsUserDefaults.cpp names the same file).
settings="$home/.local/share/Tessaly"
mkdir -p "$settings" "$home/.config/Tessaly"
chmod 700 "$settings"
cp "$demo/sources.json" "$settings/sources.json"
chmod 600 "$settings/sources.json"
cat >"$home/.config/Tessaly/Penwold.conf" <<CONF
[General]
archiveOwner=demo
destinationRoot=$demo/archive
CONF

[ "$start" = yes ] || exit 0
echo "Penwold over $home (archive $demo/archive)"
# The XDG folders of the caller's session would move the settings elsewhere.
exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME="$home" "$penwold"
