#!/usr/bin/env bash
# The check of the destination interface must pass on the header as it is,
# and fail, naming the request, once a request without the caller's stop is
# planted in a copy of it: on one line, spread over lines, with a stop of
# another type, with a stop that has a default, or as a member that is not
# virtual.
#
#   destination_requests_test.sh <source folder>
set -u
source_dir="$1"
check="$source_dir/scripts/check-destination-requests.py"
header="$source_dir/core/backup/BackupDestination.h"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

if ! output=$(python3 "$check" "$header" 2>&1); then
  echo "FAIL unchanged header: the check failed:"; echo "$output"; failures=$((failures + 1))
else
  echo "ok   unchanged header"
fi

plant() { # name request-text -> a copy of the header with the request before supportsResume
  local copy="$work/$1.h"
  awk -v request="$2" '/virtual bool supportsResume\(\)/ { print request } { print }' "$header" >"$copy"
  if ! grep -qF "$(head -n1 <<<"$2")" "$copy"; then
    echo "FAIL $1: could not plant the request"; failures=$((failures + 1)); return 1
  fi
  echo "$copy"
}

expect_fail_naming() { # name request-name request-text
  local copy output
  copy=$(plant "$1" "$3") || return
  if output=$(python3 "$check" "$copy" 2>&1); then
    echo "FAIL $1: the check passed a request without a stop"; failures=$((failures + 1))
  elif ! grep -q "FAIL .*: $2(" <<<"$output"; then
    echo "FAIL $1: failed, but without naming $2:"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect_fail_naming "one line" touch "  virtual void touch(const std::string& key) const = 0;"
expect_fail_naming "over lines" copy "  virtual void copy(const std::string& from,
                    const std::string& to) const = 0;"
expect_fail_naming "a stop of another type" head \
  "  virtual bool head(const std::string& key, const std::function<bool()>& stop) const = 0;"
expect_fail_naming "a stop with a default" touch \
  "  virtual void touch(const std::string& key, const CancelTest& stop = neverStopped()) const = 0;"
expect_fail_naming "a member that is not virtual" holds \
  "  bool holds(const std::string& key) const { return exists(key, neverStopped()); }"

[ "$failures" -eq 0 ] && echo "a request without the caller's stop fails the check"
exit $((failures > 0))
