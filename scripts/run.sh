#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvo Desktop and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_TEST_HOOKS=OFF -DBUILD_TESTING=OFF \
  -DKORVO_BENCH=OFF
cmake --build build/release
exec ./build/release/src/main/korvo-desktop "$@"
