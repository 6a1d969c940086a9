#!/usr/bin/env bash
# A source kind added to the enum but described nowhere must stop the build.
# The files that describe the kinds are compiled (syntax only, with the flags
# the build gives them) against a copy of SourceFormat.h holding one more
# kind, in the enum and in isFormat, so the header itself compiles: each file
# must fail in its own switch, naming the kind (a `default:` there would let
# it through); unchanged, each must compile.
#
#   source_kind_build_test.sh <source folder> <c++ compiler> [include folder ...]
set -u
source_dir="$1"; compiler="$2"; shift 2
includes=()
for folder in "$@"; do includes+=("-I$folder"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/unchanged/records" "$work/planted/records"
cp "$source_dir/core/records/SourceFormat.h" "$work/unchanged/records/"
sed -e 's/\(enum class SourceFormat {[^}]*\) }/\1, plantedKind }/' \
    -e 's/^\( *\)\(case SourceFormat::[A-Za-z]*: return true;\)$/\1case SourceFormat::plantedKind:\n\1\2/' \
    "$source_dir/core/records/SourceFormat.h" >"$work/planted/records/SourceFormat.h"
if [ "$(grep -c plantedKind "$work/planted/records/SourceFormat.h")" -ne 2 ]; then
  echo "FAIL: could not plant a kind in the enum and in isFormat of core/records/SourceFormat.h"; exit 1
fi

for file in core/records/SourceFormat.cpp core/ingest/SourceKind.cpp; do
  compile() { # header folder -> compiler output; status of the compile
    "$compiler" -std=c++20 -fsyntax-only -Werror=switch "-I$1" "-I$source_dir/core" "${includes[@]}" \
      "$source_dir/$file" 2>&1
  }
  if ! output=$(compile "$work/unchanged"); then
    echo "FAIL $file: does not compile unchanged:"; echo "$output" | head -20; failures=$((failures + 1))
  elif output=$(compile "$work/planted"); then
    echo "FAIL $file: compiles with a kind it does not describe"; failures=$((failures + 1))
  elif ! grep -q "$(basename "$file"):[0-9]*:[0-9]*: error: .*plantedKind" <<<"$output"; then
    echo "FAIL $file: failed, but not in its own switch naming the new kind:"; echo "$output" | head -20
    failures=$((failures + 1))
  else
    echo "ok   $file"
  fi
done

[ "$failures" -eq 0 ] && echo "a kind that is not described stops the build"
exit $((failures > 0))
