#!/usr/bin/env bash
# Runs each libFuzzer binary of a fuzz build for a while on a scratch copy of
# its seed corpus, so new inputs do not pile up in the repository. Findings
# go to <build>/findings/<name>; a target that finds something makes the
# script exit 1 after all have run.
# Usage: scripts/run-fuzzers.sh <fuzz build folder> <seconds per target>
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
status=0
for binary in "$build"/fuzz/fuzz_*; do
  [ -x "$binary" ] || continue
  name=${binary##*/fuzz_}
  work="$build/corpus-work/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null
  echo "== $name (${seconds}s)"
  if ! "$binary" "$work" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$findings/log.txt" 2>&1; then
    echo "   FOUND something: see $findings"
    status=1
  fi
  tail -n 12 "$findings/log.txt" | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' || true
done
exit $status
