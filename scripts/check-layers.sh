#!/usr/bin/env bash
# Fails when a file of core/ includes a header of a folder that stands above
# its own. The order is the one line starting "# Layers:" in
# core/CMakeLists.txt, lowest first.
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a layers <<<"$(sed -n 's/^# Layers: *//p' core/CMakeLists.txt)"
[ "${#layers[@]}" -gt 0 ] || { echo "core/CMakeLists.txt names no layer order (# Layers: ...)"; exit 1; }
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

folder_of() { # a file's path -> its layer
  case "$1" in
    core/*) local rest=${1#core/}; echo "${rest%%/*}" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "${rank[$from]+x}" ] || { echo "$file: folder $from is not in the layer order"; status=1; continue; }
  while IFS= read -r line; do
    header=${line#*\"}; header=${header%%\"*}
    if [[ $header == */* ]]; then
      to=${header%%/*}
    else
      to=common # the generated build settings header of core/common
    fi
    [ -n "${rank[$to]+x}" ] || { echo "$file: includes $header from $to, which is not a layer"; status=1; continue; }
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      echo "$file: includes $header, but $to stands above $from"
      status=1
    fi
  done < <(grep -E '^#include "' "$file" || true)
done < <(find core -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort)

[ "$status" -eq 0 ] && echo "every include runs downward: ${layers[*]}"
exit "$status"
