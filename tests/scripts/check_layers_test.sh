#!/usr/bin/env bash
# The include check must pass on this checkout's core/ and app/ as they are,
# and fail, naming the file, once a single upward include is planted in the
# core, in the app, or in the core towards the app. Each case runs on a copy
# of the two trees in a temporary folder, never on the checkout itself.
#
#   check_layers_test.sh <source folder>
set -u
source_dir="$1"
check="$source_dir/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

copy_tree() { # -> a fresh copy of the checkout's core/ and app/ under $1
  mkdir -p "$1"
  cp -r "$source_dir/core" "$source_dir/app" "$1/"
}

expect_pass() { # name root
  local output
  if ! output=$(bash "$check" "$2" 2>&1); then
    echo "FAIL $1: the check failed on an unchanged tree:"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect_fail_naming() { # name root file
  local output status
  output=$(bash "$check" "$2" 2>&1); status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL $1: exit status $status, expected 1:"; echo "$output"; failures=$((failures + 1))
  elif ! grep -q "^$3: includes" <<<"$output"; then
    echo "FAIL $1: no line names $3:"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

plant() { # root file include-line: a new file holding just that include
  mkdir -p "$(dirname "$1/$2")"
  printf '#pragma once\n\n%s\n' "$3" >"$1/$2"
}

expect_planted_fails() { # name file include-line: on a fresh copy with that one file planted
  local root="$work/case-$((++cases))"
  copy_tree "$root"
  plant "$root" "$2" "$3"
  expect_fail_naming "$1" "$root" "$2"
}
cases=0

root="$work/unchanged"
copy_tree "$root"
expect_pass unchanged "$root"

# The core's records stand below its store.
expect_planted_fails "core upward" core/records/Planted.h '#include "store/VorpStore.h"'

# The core's platform layer, included by its bare layer name, stands above
# core/common.
expect_planted_fails "core platform upward" core/common/Planted.h '#include "platform/FileSystem.h"'

# The app's model stands below its shell.
expect_planted_fails "app upward" app/model/Planted.h '#include "app/shell/AppShell.h"'

# The app's screens stand below the app's platform (not the core's).
expect_planted_fails "app platform upward" app/screens/browse/Planted.cpp '#include "app/platform/SystemClock.h"'

# An include written indented, inside a conditional, is checked as well.
expect_planted_fails "app indented upward" app/ports/Planted.h '#if 1
  #  include "app/model/AppModel.h"
#endif'

# The whole core stands below the app.
expect_planted_fails "core includes app" core/proof/Planted.cpp '#include "app/common/Formatters.h"'

# Spelling does not hide an include: angle brackets find the same header
# through the include folders, ".." is followed, and headers that are not
# ".h" (".hpp", ".inl") are files of their layer like any other.
expect_planted_fails "angle-bracket upward" app/model/Planted.h '#include <app/shell/AppShell.h>'

expect_planted_fails "angle-bracket core upward" core/records/Planted.h '#include <store/VorpStore.h>'

expect_planted_fails "dot-dot inside a layer path" core/store/Planted.cpp '#include "store/../run/OwnerRun.h"'

expect_planted_fails "path relative to the file" app/widgets/Planted.cpp '#include "../shell/AppShell.h"'

expect_planted_fails "hpp file" core/common/Planted.hpp '#include "analysis/VorpStats.h"'

expect_planted_fails "inl file" app/ports/Planted.inl '#include "app/model/AppModel.h"'

# A library header spelled with angle brackets is not a layer of ours.
root="$work/system"
copy_tree "$root"
plant "$root" core/common/Planted.h '#include <sqlite3.h>
#include <QWidget>
#include <string>'
expect_pass "library headers" "$root"

[ "$failures" -eq 0 ] && echo "the include check catches every planted upward include"
exit $((failures > 0))
