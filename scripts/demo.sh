#!/usr/bin/env bash
# The main job, end to end, on a generated sample (run by `make demo` after
# the Release build): a Messages folder and an iPhone backup in a sample home
# folder, the backup registered with `qxctl add-backup`, one archiving run
# started exactly as the nightly timer starts it, then the run's status, a
# verification of the archive and a search in it.
#
#   scripts/demo.sh [build folder]      (default build/release)
#
# Everything is written under <build folder>/demo, which is made afresh.
set -euo pipefail

build="${1:-build/release}"
build="$(cd "$build" && pwd)"
qxctl="$build/tool/qxctl"
make_sample="$build/tool/tessaly-make-sample"
for program in "$qxctl" "$make_sample"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build the Release tree first (make demo does)" >&2
    exit 1
  fi
done

demo="$build/demo"
home="$demo/home"
registry="$demo/sources.json"
archive="$demo/archive"
owner="demo"
udid="00008101-0001DE30A1B2C3D4"
query="birthday"
# What the nightly timer's unit gives the engine: PATH and nothing else.
timer_env=(env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin)

failed=()
step() { printf '\n==== %s\n' "$*"; }
command_text() { printf '%q ' "$@" | sed -e "s|$build/|<build>/|g" -e 's/ $//'; }
# Prints the command line (build folder shortened), then runs it. A failure is
# shown and remembered; the demo goes on so that every step is seen, and ends
# with a non-zero status.
shown() {
  printf '$ %s\n' "$(command_text "$@")"
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    printf '(exit status %d)\n' "$status"
    failed+=("$(command_text "$@")")
  fi
  return 0
}
rm -rf "$demo"
mkdir -p "$demo"

step "1. A sample: a Messages folder and one iPhone backup in a sample home folder"
"$make_sample" "$home" "$registry"

step "2. The iPhone backups this machine has made (found under the sample home)"
shown env HOME="$home" "$qxctl" backups

step "3. Register the backup as a source of the same owner"
shown env HOME="$home" "$qxctl" add-backup "$udid" --registry "$registry" --owner "$owner"
shown "$qxctl" sources --registry "$registry"

step "4. The nightly archiving run, started exactly as the timer starts it"
shown "${timer_env[@]}" "$qxctl" ingest --registry "$registry" --dest "$archive" --attachments

step "5. The last run's status"
shown "$qxctl" status --dest "$archive"

step "6. Verify the archive"
shown "$qxctl" verify --dest "$archive" --owner "$owner"

step "7. Search the archive for \"$query\""
shown "$qxctl" search --dest "$archive" --owner "$owner" --query "$query" --limit 10

if [ ${#failed[@]} -ne 0 ]; then
  printf '\ndemo: %d step(s) failed:\n' "${#failed[@]}" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
