#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, only when missing.
# Safe to run again; run as root on Debian 12. With --fuzz: only what make fuzz
# adds to them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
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
)

# make fuzz: clang with its libFuzzer and sanitizer runtimes.
if [ "${1:-}" = "--fuzz" ]; then
  packages=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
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
