#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, only when missing.
# Safe to run again; run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  sqlite3 libsqlite3-dev
  libssl-dev
  libicu-dev
  nlohmann-json3-dev
  libplist-dev libplist-utils
  libexpat1-dev
  libcurl4-openssl-dev
  libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  coreutils python3 python3-cryptography python3-cryptography-vectors
  libsecret-1-dev gnome-keyring dbus libsecret-tools
)

# The independent S3 peer of the storage tests (it checks signatures), from
# npm into the folder the tests look in (tests/support/S3rverPeer.h).
install_s3_peer() {
  local folder=/opt/tessaly-test-peers
  if [ -f "$folder/node_modules/@20minutes/s3rver/package.json" ]; then return 0; fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing: the S3 peer tests will be skipped" >&2
    return 0
  fi
  mkdir -p "$folder"
  (cd "$folder" && npm install --no-audit --no-fund --silent "@20minutes/s3rver@5")
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then install_s3_peer; fi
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
install_s3_peer
