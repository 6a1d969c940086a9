#!/usr/bin/env bash
# A health alert kind added to the enum but given no title, body or id must
# stop the build, also where a `default:` was slipped into those switches.
# HealthAlert.cpp is compiled (syntax only, with the options the build gives
# it) against a copy of HealthAlert.h holding one more kind, once as it
# stands and once with a `default:` planted in each of its switches: both
# must fail in HealthAlert.cpp, naming the kind; without the new kind, both
# must compile.
#
#   alert_kind_build_test.sh <source folder> <c++ compiler> [compile option ...]
set -u
source_dir="$1"; compiler="$2"; shift 2
options=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

header=core/analysis/HealthAlert.h
source=core/analysis/HealthAlert.cpp
mkdir -p "$work/unchanged/analysis" "$work/planted/analysis"
cp "$source_dir/$header" "$work/unchanged/analysis/"
sed -e 's/\(enum class Kind {[^}]*\) }/\1, plantedKind }/' \
    "$source_dir/$header" >"$work/planted/analysis/HealthAlert.h"
if [ "$(grep -c plantedKind "$work/planted/analysis/HealthAlert.h")" -ne 1 ]; then
  echo "FAIL: could not plant a kind in the enum of $header"; exit 1
fi

# The source as it stands, and with a default in every switch on the kind.
mkdir -p "$work/as-is" "$work/with-default"
cp "$source_dir/$source" "$work/as-is/HealthAlert.cpp"
sed -e 's/^\( *\)\(switch (kind) {\)$/\1\2\n\1  default: return {};/' \
    "$source_dir/$source" >"$work/with-default/HealthAlert.cpp"
switches=$(grep -c 'switch (kind) {$' "$source_dir/$source")
if [ "$switches" -eq 0 ] || [ "$(grep -c 'default: return {};' "$work/with-default/HealthAlert.cpp")" -ne "$switches" ]; then
  echo "FAIL: could not plant a default in every switch of $source"; exit 1
fi

for variant in as-is with-default; do
  compile() { # header folder -> compiler output; status of the compile
    "$compiler" -std=c++20 -fsyntax-only "${options[@]}" "-I$1" "-I$source_dir/core" \
      "$work/$variant/HealthAlert.cpp" 2>&1
  }
  if ! output=$(compile "$work/unchanged"); then
    echo "FAIL $variant: does not compile without a new kind:"; echo "$output" | head -20
    failures=$((failures + 1))
  elif output=$(compile "$work/planted"); then
    echo "FAIL $variant: compiles with a kind it does not describe"; failures=$((failures + 1))
  elif ! grep -q "HealthAlert.cpp:[0-9]*:[0-9]*: error: .*plantedKind" <<<"$output"; then
    echo "FAIL $variant: failed, but not in its own switch naming the new kind:"; echo "$output" | head -20
    failures=$((failures + 1))
  else
    echo "ok   $variant"
  fi
done

[ "$failures" -eq 0 ] && echo "an alert kind that is not described stops the build"
exit $((failures > 0))
