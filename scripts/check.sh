#!/usr/bin/env bash
# The longer checks, run before stopping work and before a merge (scripts/test.sh runs
# the quick guards on every run):
# - clang-tidy-19 with the checks of .clang-tidy over every source file of src/ and oss/
#   (and the headers of both), every finding an error, from the compile commands of a
#   build folder of its own (build/tidy), configured and not built;
# - the release build of scripts/run.sh with warnings as errors, its link included (where
#   link-time optimisation warns of what only shows across files), in a build folder of its
#   own (build/release-werror);
# - the display-free tests that exercise threads (label "threads") in a ThreadSanitizer
#   build of their own (build/tsan), which builds only what they run;
# - the libFuzzer build of the fuzz targets as the README gives it (clang-19, in a build
#   folder of its own, build/fuzz), which no other build makes: configured and built, so
#   that it cannot fall behind the others unseen.
# A failing step ends the script with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
KORVO_WITH_CHECKS=1 KORVO_WITH_FUZZ=1 ./scripts/install-deps.sh

jobs=$(nproc)
root=$PWD

# clang-tidy reads the compile commands of a build that compiles file by file (the test
# command's builds compile in batches); everything the sources include that a build makes
# is made when it is configured, so configuring is enough.
cmake -S . -B build/tidy -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TEST_HOOKS=ON -DKORVO_UNITY=OFF >/dev/null
# Warnings of the compiler are g++'s to give (the test build makes them errors); clang's
# own would only repeat or contradict them, so clang-tidy runs its checks alone (-w).
# Asio 1.22 knows coroutines under clang only through <experimental/coroutine>, which
# clang 19 no longer has; the standard ones are there, so it is told to use them. A module
# reads the headers of src/ through the build's folders of links (build/tidy/include).
run-clang-tidy-19 -p build/tidy -j "$jobs" -quiet -extra-arg=-w -extra-arg=-DASIO_HAS_CO_AWAIT=1 \
  -extra-arg=-DASIO_HAS_STD_COROUTINE=1 -header-filter="^$root/(src|oss|build/tidy/include)/" "^$root/(src|oss)/"

cmake -S . -B build/release-werror -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_TEST_HOOKS=OFF -DBUILD_TESTING=OFF \
  -DKORVO_BENCH=OFF -DKORVO_WERROR=ON
cmake --build build/release-werror -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_TEST_HOOKS=ON -DKORVO_TSAN=ON \
  -DKORVO_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target tests_threads
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads --timeout 900

CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DKORVO_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
