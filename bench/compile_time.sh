#!/usr/bin/env bash
# Compile time of a suite on the runner beside the same suite on doctest: installs the runner as
# the README says (Release, into a scratch prefix), then runs compile_time.py, which generates
# both suites, builds them in Debug and prints the table. Needs cmake, ninja, g++, python3 and
# Debian's doctest-dev; valgrind, when installed, adds instruction counts. Arguments go to
# compile_time.py (see --help there);
# VERDICT_COMPILE_TIME_DIR sets the scratch directory (default build/compile-time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${VERDICT_COMPILE_TIME_DIR:-$root/build/compile-time}
cmake -S "$root" -B "$work/runner" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVERDICT_BUILD_SELFTESTS=OFF >/dev/null
cmake --build "$work/runner" >/dev/null
cmake --install "$work/runner" --prefix "$work/prefix" >/dev/null
exec python3 "$root/bench/compile_time.py" --prefix "$work/prefix" --work "$work" "$@"
