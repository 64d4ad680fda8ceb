#!/usr/bin/env bash
# Builds the runner and its benchmark programs in Release, then prints the comparison table and
# the micro-benchmarks. Needs cmake, ninja, g++, hyperfine, GNU time and python3; GoogleTest
# (libgtest-dev) adds its row when installed. Arguments go to compare.py (see --help there);
# VERDICT_BENCH_BUILD sets the build directory (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERDICT_BENCH_BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVERDICT_BUILD_SELFTESTS=OFF \
    -DVERDICT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" >/dev/null
exec python3 "$root/bench/compare.py" "$build" "$@"
