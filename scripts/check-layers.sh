#!/usr/bin/env bash
# Fails when a file of core/ or app/ includes a header of a folder that
# stands above its own. Each order is the one line starting "# Layers:" in
# core/CMakeLists.txt and in app/CMakeLists.txt, lowest first; the whole core
# stands below the app, and app/main.cpp stands with the app's top layer.
#
# Every include is resolved the way the compiler finds it, so the spelling
# does not matter: a quoted include is looked for beside the including file,
# then from the checkout's root, then from core/ (the two include folders);
# an angle-bracket include from the root, then from core/. ".." parts are
# followed. An include that resolves to no file of core/ or app/ is a system
# or library header and is not judged, except the generated build settings
# header, which stands where its ".h.in" template stands.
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
# find lists the files, grep their includes, awk resolves and ranks both
# ends. One rank for both orders: every "core/<layer>" below every
# "app/<layer>".
files=$(mktemp)
trap 'rm -f "$files"' EXIT
find core app -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inl' -o -name '*.ipp' \
  -o -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' -o -name '*.c' -o -name '*.h.in' \) | sort >"$files"
{
  # Every file once, first, so that the awk knows which files exist and a
  # file in no layer is named even without includes.
  sed 's/^/FILE:/' "$files"
  xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' <"$files" || true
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
  function normalize(path,   parts, k, i, out, m, j, result) { # "" when it climbs out of the checkout
    k = split(path, parts, "/"); m = 0
    for (i = 1; i <= k; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (m == 0) return ""; m--; continue }
      out[++m] = parts[i]
    }
    result = ""
    for (j = 1; j <= m; j++) result = result (j > 1 ? "/" : "") out[j]
    return result
  }
  function dir_of(path) { sub(/\/[^\/]*$/, "", path); return path }
  function resolve(file, header, quoted,   candidate, base) {
    if (quoted) { candidate = normalize(dir_of(file) "/" header); if (candidate in exists) return candidate }
    candidate = normalize(header); if (candidate in exists) return candidate
    candidate = normalize("core/" header); if (candidate in exists) return candidate
    if (quoted) { # a generated header: where its template stands
      base = header; sub(/^.*\//, "", base)
      if (base in template) return template[base]
    }
    return ""
  }
  /^FILE:/ {
    file = substr($0, 6); exists[file] = 1
    if (file ~ /\.h\.in$/) { base = file; sub(/^.*\//, "", base); sub(/\.in$/, "", base); template[base] = file }
    from = layer_of_file(file)
    if (!(from in rank)) { print file ": folder " from " is not in the layer order"; status = 1 }
    next
  }
  {
    colon = index($0, ":"); file = substr($0, 1, colon - 1); line = substr($0, colon + 1)
    from = layer_of_file(file)
    if (!(from in rank)) next
    quoted = (line ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/)
    header = line
    if (quoted) { sub(/^[^"]*"/, "", header); sub(/".*$/, "", header) }
    else { sub(/^[^<]*</, "", header); sub(/>.*$/, "", header) }
    target = resolve(file, header, quoted)
    if (target == "") next
    to = layer_of_file(target)
    if (!(to in rank)) { print file ": includes " header " from " to ", which is not a layer"; status = 1; next }
    if (rank[to] > rank[from]) { print file ": includes " header ", but " to " stands above " from; status = 1 }
  }
  END { exit status }
' && status=0 || status=$?

[ "$status" -eq 0 ] && echo "every include runs downward: ${core_layers[*]} | app: ${app_layers[*]}"
exit "$status"
