#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need; with KORVO_WITH_FUZZ=1
# also what the fuzz targets need, with KORVO_WITH_CHECKS=1 what scripts/check.sh needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libtomlplusplus-dev
  libsqlite3-dev libbrotli-dev libsodium-dev libidn2-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 at-spi2-core libxtst-dev
  python3 sqlite3 ca-certificates
  libayatana-appindicator3-1
  curl
  coreutils
  util-linux
  mawk
  openssl
  strace
  clang-format-19
)
fuzz_packages=(clang-19 libclang-rt-19-dev)
# scripts/check.sh: clang-tidy (its run-clang-tidy runner included); g++ brings ThreadSanitizer.
check_packages=(clang-tidy-19)

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}" ${KORVO_WITH_FUZZ:+"${fuzz_packages[@]}"} ${KORVO_WITH_CHECKS:+"${check_packages[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
