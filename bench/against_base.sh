#!/usr/bin/env bash
# The runner of this tree against the one of another commit (default: main), in the same run:
# both built in Release and installed, the same suite (against_base/) built against each, then
# timed side by side by against_base.py. Needs what run.sh needs. Arguments: the commit to compare
# with, then what goes to against_base.py (--rounds, --runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-main}
shift || true
scratch=$(mktemp -d "${TMPDIR:-/tmp}/verdict-against-base.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/base-source"
git -C "$root" archive "$base" | tar -x -C "$scratch/base-source"

build_side() { # NAME SOURCE
    cmake -S "$2" -B "$scratch/$1-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVERDICT_BUILD_SELFTESTS=OFF >/dev/null
    cmake --build "$scratch/$1-build" >/dev/null
    cmake --install "$scratch/$1-build" --prefix "$scratch/$1-prefix" >/dev/null
    cmake -S "$root/bench/against_base" -B "$scratch/$1-suite" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DVERDICT_STATIC_RUNTIME=ON \
        -Dverdict_DIR="$scratch/$1-prefix/lib/cmake/verdict" >/dev/null
    cmake --build "$scratch/$1-suite" >/dev/null
}
build_side base "$scratch/base-source"
build_side this "$root"
python3 "$root/bench/against_base.py" --base-name "$base" "$scratch/base-suite/thread_cases" \
    "$scratch/this-suite/thread_cases" "$@"
