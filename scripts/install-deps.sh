#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, only when missing.
# Safe to run again; run as root on Debian 12. With --fuzz: only what make fuzz
# adds to them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang
  sqlite3 libsqlite3-dev
  libssl-dev openssl
  libicu-dev
  nlohmann-json3-dev
  libplist-dev libplist-utils
  libexpat1-dev
  libcurl4-openssl-dev
  libfmt-dev
  libcairo2-dev libpango1.0-dev poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  coreutils python3 python3-cryptography python3-cryptography-vectors
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  shellcheck
  qt6-base-dev qt6-svg-dev
  xvfb xauth xdotool x11-utils openbox systemd
  desktop-file-utils appstream
  fonts-dejavu-core fonts-noto-color-emoji
)

# The independent peers of the tests run on Node.js: Debian's, unless the
# machine already has one.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# make fuzz: clang (which make test compiles with too) with its libFuzzer and
# sanitizer runtimes.
fuzz_only=no
if [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-dev)
  fuzz_only=yes
fi

# The independent peers from npm, in the folder the tests look in
# (tests/support/S3rverPeer.h, the typedstream cross-check): s3rver checks
# S3 signatures; node-typedstream reads attributed bodies.
install_test_peers() {
  local folder=/opt/tessaly-test-peers
  [ "$fuzz_only" = no ] || return 0
  if [ -f "$folder/node_modules/@20minutes/s3rver/package.json" ] &&
     [ -f "$folder/node_modules/node-typedstream/package.json" ]; then return 0; fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing: the tests that use npm peers will be skipped" >&2
    return 0
  fi
  mkdir -p "$folder"
  # A registry that does not answer costs only these peers' tests, which
  # then say why they skip.
  (cd "$folder" && npm install --no-audit --no-fund --silent "@20minutes/s3rver@5" "node-typedstream@1.4.1") ||
    echo "could not install the npm test peers: the tests that use them will be skipped" >&2
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then install_test_peers; fi
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists; a stale list may name removed versions.
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_test_peers
