#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the include layers and the layout of every
# C and C++ file, builds Korvo Desktop with its test seams (warnings are errors there) and
# runs every test: unit tests, fuzz corpus replays, GUI tests under Xvfb (each in its own
# D-Bus session), and the display-free tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The layer table and the house layout first: a wrong include or a badly laid out file
# fails at once, before a long build.
python3 tools/check-layers.py
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format-19 --dry-run --Werror
else
  find src oss tools tests fuzz bench -regex '.*\.\(c\|h\|cpp\|hpp\)' -print0 | xargs -0 clang-format-19 --dry-run --Werror
fi

jobs=$(nproc)
# Both builds exist only to run the tests, so they are made for that: line tables only
# (-g1: backtraces and sanitizer reports keep their files and lines, but the objects are a
# fraction of the size and the links several times faster), linked with lld, and without
# the benchmarks, which no test runs (scripts/bench.sh builds its own).
fast=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DKORVO_BENCH=OFF)
# Both also compile each target's files in batches (KORVO_UNITY), which about halves their
# compile time; the release build and scripts/check.sh's clang-tidy still compile file by
# file, and catch a file that leans on an include of another file of its batch.
fast+=(-DKORVO_UNITY=ON)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TEST_HOOKS=ON "${fast[@]}"
cmake --build build/test -j "$jobs"

# One X server for the whole run, on a free display that it picks itself and names once it
# accepts clients (-displayfd), so that the GUI tests never run on another X server; GUI
# tests start their own D-Bus session each.
xvfb_log=$(mktemp)
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1600x1200x24 -nolisten tcp >"$xvfb_log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$xvfb_log"' EXIT
if ! read -r -t 30 display_number <&"$display_fd"; then
  echo "Xvfb did not start:" >&2
  cat "$xvfb_log" >&2
  exit 1
fi
exec {display_fd}>&-
export DISPLAY=:$display_number NO_AT_BRIDGE=1

ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300

if [ "${KORVO_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVO_TEST_HOOKS=ON -DKORVO_SANITIZE=ON "${fast[@]}"
  # Only what the sanitizer run runs.
  cmake --build build/asan -j "$jobs" --target tests_sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -L sanitize --timeout 600
fi
