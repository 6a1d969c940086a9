#!/usr/bin/env bash
# Fails when a file of core/ or app/ includes a header of a folder that
# stands above its own. Each order is the one line starting "# Layers:" in
# core/CMakeLists.txt and in app/CMakeLists.txt, lowest first; the whole core
# stands below the app, and app/main.cpp stands with the app's top layer.
# Core headers are included by their layer ("store/VorpStore.h", the core's
# "platform/X.h"), app headers by "app/<layer>/..." ("app/platform/X.h").
#
# Usage: check-layers.sh [ROOT]   (ROOT: a checkout; this one by default)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

read_layers() { # CMakeLists.txt -> its layer order, lowest first
  sed -n 's/^# Layers: *//p' "$1"
}
read -r -a core_layers <<<"$(read_layers core/CMakeLists.txt)"
read -r -a app_layers <<<"$(read_layers app/CMakeLists.txt)"
[ "${#core_layers[@]}" -gt 0 ] || { echo "core/CMakeLists.txt names no layer order (# Layers: ...)"; exit 1; }
[ "${#app_layers[@]}" -gt 0 ] || { echo "app/CMakeLists.txt names no layer order (# Layers: ...)"; exit 1; }

# One pass over every include of core/ and app/, so the check stays quick:
# find lists the files, grep their includes, awk ranks both ends. One rank
# for both orders: every "core/<layer>" below every "app/<layer>".
files=$(mktemp)
trap 'rm -f "$files"' EXIT
find core app -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort >"$files"
{
  # Every file once, so that a file in no layer is named even without includes.
  sed 's/$/:/' "$files"
  xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <"$files" || true
} | awk -v core="${core_layers[*]}" -v app="${app_layers[*]}" '
  BEGIN {
    n = 0
    split(core, c, " "); for (i = 1; i in c; i++) rank["core/" c[i]] = n++
    split(app, a, " "); for (i = 1; i in a; i++) { rank["app/" a[i]] = n++; top = "app/" a[i] }
    status = 0
  }
  function layer_of_file(path,   parts, k) { # e.g. core/store, app/model
    k = split(path, parts, "/")
    if (k == 2) return parts[1] == "app" ? top : parts[1] "/"  # app/main.cpp stands with the top layer
    return parts[1] "/" parts[2]
  }
  function layer_of_header(h,   parts, k) {
    k = split(h, parts, "/")
    if (parts[1] == "app" && k >= 3) return "app/" parts[2]
    if (k >= 2) return "core/" parts[1]
    return "core/common"  # the generated build settings header of core/common
  }
  {
    colon = index($0, ":"); file = substr($0, 1, colon - 1); line = substr($0, colon + 1)
    from = layer_of_file(file)
    if (!(from in rank)) {
      if (!(file in named)) { print file ": folder " from " is not in the layer order"; named[file] = 1; status = 1 }
      next
    }
    if (line == "") next
    header = line; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
    to = layer_of_header(header)
    if (!(to in rank)) { print file ": includes " header " from " to ", which is not a layer"; status = 1; next }
    if (rank[to] > rank[from]) { print file ": includes " header ", but " to " stands above " from; status = 1 }
  }
  END { exit status }
' && status=0 || status=$?

[ "$status" -eq 0 ] && echo "every include runs downward: ${core_layers[*]} | app: ${app_layers[*]}"
exit "$status"
