#!/usr/bin/env bash
# Builds what the benchmarks need, runs every benchmark under bench/ (each folder's run.py)
# and prints one table of their measures: floor, ours, ratio with its spread over the
# rounds, goal, met.
#
#   scripts/bench.sh [--busy] [--skip-build] [--build DIR] [NAME...]
#
# NAME picks benchmark folders (api, daemon, ...); none means all. --busy runs eight busy
# loops beside the benchmarks and judges the goals that have a busy form by it. --build
# takes a folder relative to where the script is called. The exit status is 0 only when
# every benchmark ran and met its goals, and 2 for a bad argument.
#
# The build is a release build (-O2, link-time optimisation, stripped) with the test seams
# on: the page benchmarks drive the real window through the control socket, and the API
# benchmark starts the program's dispatcher on the headless window shell; both exist only
# with KORVO_TEST_HOOKS. Set CMAKE_BUILD_PARALLEL_LEVEL to limit the build's jobs.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
source_dir=$PWD

build=build/bench
busy=0
skip_build=0
names=()
usage="usage: scripts/bench.sh [--busy] [--skip-build] [--build DIR] [NAME...] (--help says more)"
# A bad argument gets one line that says what is wrong, then the usage, and exit status 2.
bad() {
  echo "bench.sh: $1; $usage" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=1 ;;
    --skip-build) skip_build=1 ;;
    --build)
      if [ $# -lt 2 ] || [ -z "$2" ] || [[ "$2" == -* ]]; then
        bad "--build needs a folder"
      fi
      # A relative folder is taken from where the script was called.
      if [[ "$2" == /* ]]; then build=$2; else build=$caller/$2; fi
      shift
      ;;
    -h | --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*) bad "unknown option $1" ;;
    *) names+=("$1") ;;
  esac
  shift
done

if [ ${#names[@]} -eq 0 ]; then
  # Every folder with a run.py; the others (bench/bare) hold what the benchmarks share.
  for run in bench/*/run.py; do
    names+=("$(basename "$(dirname "$run")")")
  done
fi
for name in "${names[@]}"; do
  if [ ! -f "bench/$name/run.py" ]; then
    known=$(cd bench && for run in */run.py; do printf '%s ' "${run%/run.py}"; done)
    bad "no benchmark named '$name' (there are: ${known% })"
  fi
done

if [ "$skip_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    bad "--skip-build: $build holds no build (a run without --skip-build makes one)"
  fi
  for option in KORVO_BENCH KORVO_TEST_HOOKS; do
    if ! grep -q "^$option:BOOL=ON$" "$build/CMakeCache.txt"; then
      bad "--skip-build: $build is no benchmark build (it was configured without -D$option=ON)"
    fi
  done
fi

if [ "$skip_build" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_TEST_HOOKS=ON -DKORVO_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" >&2
fi
build=$(cd "$build" && pwd)

shopt -s nullglob
logs=$(mktemp -d /tmp/korvo-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap cleanup EXIT

# One X server for the page benchmarks, on a display it picks itself.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 display_number <&"$display_fd" || {
  echo "Xvfb did not start" >&2
  exit 1
}
exec {display_fd}>&-
export DISPLAY=:$display_number NO_AT_BRIDGE=1 GTK_A11Y=none

if [ "$busy" = 1 ]; then
  export KORVO_BENCH_BUSY=1
  for _ in 1 2 3 4 5 6 7 8; do
    bash -c 'while :; do :; done' &
    pids+=($!)
  done
fi

failures=()
for name in "${names[@]}"; do
  log=$logs/$name.log
  echo "== bench/$name" >&2
  if [ ! -f "bench/$name/run.py" ]; then
    failures+=(--failed "bench/$name:no run.py")
    continue
  fi
  if ! python3 "bench/$name/run.py" "$build" 2>&1 | tee "$log" >&2; then
    failures+=(--failed "bench/$name:exited with an error (its output is above)")
  elif ! grep -q '^BENCH ' "$log"; then
    failures+=(--failed "bench/$name:printed no measure")
  fi
done

echo
if [ "$busy" = 1 ]; then
  echo "with eight busy loops beside the benchmarks"
fi
python3 "$source_dir/bench/benchkit.py" table "$logs"/*.log "${failures[@]}"
