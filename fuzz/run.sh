#!/usr/bin/env bash
# Builds the libFuzzer programs and runs each for a set time on a copy of its corpus, all at once
# (at most one per processor), then prints what each did as a Markdown table.
#
#   fuzz/run.sh [--merge] [SECONDS]     SECONDS per target, default 600
#
# Everything a run makes stays in build/fuzz/runs/<time>/<target>/: the grown corpus, the
# findings (crash-*, timeout-*, oom-*, leak-* files) and libFuzzer's log. A target that finds
# something is started again on the same corpus until its time is used up. With --merge the
# checked-in corpus of each target that found nothing is replaced by the minimal set covering
# the grown one (which started as a copy of it); the regression-* inputs are always kept.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
merge=0
if [[ "${1:-}" == "--merge" ]]; then
    merge=1
    shift
fi
seconds="${1:-600}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh [--merge] [SECONDS]" >&2
    exit 2
fi

targets=(bench_text decimal json_text lossy_utf8 options wrap_description xml_text)

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDICT_FUZZ=ON -DVERDICT_BUILD_SELFTESTS=OFF
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

run_dir="$build/runs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_dir"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# The names of the findings in a directory, one a line.
findings_in() {
    find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
        -o -name 'leak-*' \) -printf '%f\n'
}

# One target for the whole time: restarted after each finding, every attempt's figures kept.
fuzz_one() {
    local name="$1" dir="$run_dir/$1"
    mkdir -p "$dir/corpus" "$dir/findings"
    cp "$root/fuzz/corpus/$name/." "$dir/corpus/" -R
    local start end left attempt=0
    start=$(date +%s)
    end=$((start + seconds))
    while left=$((end - $(date +%s))) && ((left > 0)); do
        attempt=$((attempt + 1))
        # -close_fd_mask=1: the help text a command line asks for goes nowhere.
        "$build/bin/fuzz_$name" "$dir/corpus" -max_total_time="$left" -timeout=10 \
            -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
            >"$dir/log.$attempt" 2>&1 || true
        if [[ -z "$(findings_in "$dir/findings")" ]]; then
            break # ran out its time with nothing found
        fi
        if ((attempt >= 20)); then
            break # the same fault again and again: enough to go on
        fi
    done
    echo $(($(date +%s) - start)) >"$dir/seconds"
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each in $run_dir" >&2
jobs_at_most=$(nproc)
for name in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs_at_most)); do
        wait -n
    done
    fuzz_one "$name" &
done
wait

seed_count() { find "$1" -type f | wc -l; }

echo "| target | seconds | executions | executions/s | corpus files (start / end) | findings |"
echo "|---|---:|---:|---:|---:|---|"
for name in "${targets[@]}"; do
    dir="$run_dir/$name"
    executions=$(cat "$dir"/log.* | sed -n 's/^stat::number_of_executed_units: *//p' |
        awk '{ total += $1 } END { print total + 0 }')
    spent=$(cat "$dir/seconds")
    findings=$(findings_in "$dir/findings" | sort | tr '\n' ' ')
    echo "| $name | $spent | $executions | $((executions / (spent > 0 ? spent : 1))) |" \
        "$(seed_count "$root/fuzz/corpus/$name") / $(seed_count "$dir/corpus") |" \
        "${findings:-none} |"
done

if ((merge)); then
    for name in "${targets[@]}"; do
        dir="$run_dir/$name"
        if [[ -n "$(findings_in "$dir/findings")" ]]; then
            echo "not merging $name: it has findings" >&2
            continue
        fi
        rm -rf "$dir/minimal"
        mkdir "$dir/minimal"
        # The run's corpus began as a copy of the checked-in one, so it covers that as well.
        # Edges alone (not how often each runs) keep the set to a few dozen inputs.
        "$build/bin/fuzz_$name" -merge=1 -use_counters=0 -close_fd_mask=1 "$dir/minimal" \
            "$dir/corpus" >"$dir/merge.log" 2>&1
        find "$root/fuzz/corpus/$name" -type f ! -name 'regression-*' -delete
        # libFuzzer names an input by the SHA-1 of its bytes: no second copy of a regression input.
        for kept in "$root/fuzz/corpus/$name"/regression-*; do
            if [[ -f "$kept" ]]; then
                rm -f "$dir/minimal/$(sha1sum "$kept" | cut -d' ' -f1)"
            fi
        done
        cp "$dir/minimal/." "$root/fuzz/corpus/$name/" -R
        echo "$name: $(seed_count "$root/fuzz/corpus/$name") inputs kept" >&2
    done
fi
