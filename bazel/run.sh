#!/usr/bin/env bash
# Installs the runner with CMake, runs suites written against it under `bazel test` with no
# network, and checks from bazel-testlogs what Bazel and the runner recorded; then does the same
# for a workspace made outside the repository from bazel/README.md's blocks.
#
#   bash bazel/run.sh
#
# Everything it keeps is under build/bazel-suite: the CMake build, the installed prefix the
# workspace's @verdict repository points at, Bazel's output root and the logs of each command.
# The README's workspace is made in a fresh directory under $TMPDIR and removed once it passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$root/build/bazel-suite
schema=$root/selftest/data/jenkins-xunit-junit-10.xsd

# Without a network of its own the run cannot fetch: a repository the workspace failed to provide
# locally stops the build instead of being downloaded. The loopback is Bazel's own client-server
# link. Where a new network namespace is not permitted, every proxy points at a closed port.
if [[ -z ${BAZEL_SUITE_OFFLINE-} ]]; then
    if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
        exec env BAZEL_SUITE_OFFLINE=namespace unshare -n -- \
            bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
    fi
    for name in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY; do
        export "$name=http://127.0.0.1:9"
    done
    unset no_proxy NO_PROXY
    export BAZEL_SUITE_OFFLINE=proxy
fi

started=$(date +%s.%N)
step_started=$started
timings=()
mkdir -p "$work/logs"

fail() {
    echo "FAILED CHECK: $*" >&2
    exit 1
}

elapsed() { # seconds since $1
    awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }'
}

end_step() {
    if [[ -n ${step_name-} ]]; then
        timings+=("$(printf '%6ss  %s' "$(elapsed "$step_started")" "$step_name")")
    fi
}

step() {
    end_step
    step_name=$1
    step_started=$(date +%s.%N)
    echo
    echo "== $step_name"
}

# Debian's system rc file is kept: it names the install base its package unpacked.
startup=(--output_user_root="$work/output" --nohome_rc --max_idle_secs=300)
# No convenience links in the source tree; the paths come from `bazel info`.
flags=(--symlink_prefix=/ --noshow_progress --color=no --curses=no)

# The workspace the bazel commands run in, and each one a server was started for.
workspace=$here
servers=()
shutdown_bazel() {
    local server
    for server in "${servers[@]}"; do
        [[ -d $server ]] && (cd "$server" && bazel "${startup[@]}" shutdown) || true
    done
}
trap shutdown_bazel EXIT

in_workspace() { # runs `bazel COMMAND ARGS...` in $workspace
    local command=$1
    shift
    [[ " ${servers[*]} " == *" $workspace "* ]] || servers+=("$workspace")
    (cd "$workspace" && bazel "${startup[@]}" "$command" "${flags[@]}" "$@")
}

# Runs `bazel test ARGS...`, keeping its output in logs/NAME.log; expects the exit status WANT
# (0: every test passed, 3: the build succeeded and a test failed).
bazel_test() {
    local name=$1 want=$2
    shift 2
    local log=$work/logs/$name.log status=0
    echo "\$ bazel test $*"
    in_workspace test "$@" >"$log" 2>&1 || status=$?
    grep -E '^(//|FAIL:|PASSED|INFO: Build completed|Executed|ERROR)' "$log" | sed 's/^/    /' || true
    if grep -qiE 'download(ing)? (from )?https?:|Error downloading' "$log"; then
        fail "bazel tried to download something (see $log)"
    fi
    if [[ $status != "$want" ]]; then
        sed 's/^/    | /' "$log" >&2
        fail "bazel test $* exited $status, expected $want (log: $log)"
    fi
}

cmake_log=$work/logs/cmake.log
logged_cmake() {
    cmake "$@" >>"$cmake_log" 2>&1 ||
        { tail -40 "$cmake_log" >&2; fail "cmake $* failed (log: $cmake_log)"; }
}

check() {
    python3 "$here/check_testlogs.py" --testlogs "$testlogs" "$@"
}

echo "bazel/run.sh: bazel-bootstrap $(dpkg-query -W -f '${Version}' bazel-bootstrap 2>/dev/null || echo '(version unknown)'), offline by $BAZEL_SUITE_OFFLINE"

step "install the runner (CMake, Release) into build/bazel-suite/prefix"
: >"$cmake_log"
logged_cmake -S "$root" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVERDICT_BUILD_SELFTESTS=OFF
logged_cmake --build "$work/cmake" --target verdict_platform verdict verdict_main verdict_gtest \
    verdict_gtest_main
logged_cmake --install "$work/cmake" --prefix "$work/prefix"
echo "installed: $(cd "$work/prefix" && ls lib/*.a | tr '\n' ' ')"

# Ordinary failure first, the filter next and the full pass last: each run replaces the target's
# logs, and the pass is what a look at bazel-testlogs afterwards should find.
step "an ordinary failure: SHARDED_SUITE_FAIL=1 makes one case fail"
bazel_test sharded_fail 3 //:sharded_suite --test_env=SHARDED_SUITE_FAIL=1
testlogs=$(in_workspace info bazel-testlogs 2>/dev/null) || fail "bazel info bazel-testlogs failed"
bin=$(in_workspace info bazel-bin 2>/dev/null) || fail "bazel info bazel-bin failed"
suite=$bin/sharded_suite
env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX "$suite" --list >"$work/logs/listing.txt"
echo "listing: $(tail -1 "$work/logs/listing.txt")"
check --target sharded_suite --suite sharded_suite --shards 3 failed \
    --listing "$work/logs/listing.txt" --case environment::fails_when_asked \
    --message "SHARDED_SUITE_FAIL=1 asks this case to fail"

step "the build engine's filter: --test_filter=squares/"
bazel_test sharded_filter 0 //:sharded_suite --test_filter=squares/
env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX "$suite" --list squares/ >"$work/logs/listing_filtered.txt"
check --target sharded_suite --suite sharded_suite --shards 3 filtered --filter squares/ \
    --listing "$work/logs/listing_filtered.txt" --full-listing "$work/logs/listing.txt"

step "the sharded suite passes, each case in one shard"
bazel_test sharded 0 //:sharded_suite
check --target sharded_suite --suite sharded_suite --shards 3 passed \
    --listing "$work/logs/listing.txt" --skipped "network::fetches=needs the network"
if command -v xmllint >/dev/null; then
    for number in 1 2 3; do
        xmllint --noout --schema "$schema" "$testlogs/sharded_suite/shard_${number}_of_3/test.xml" \
            2>"$work/logs/xmllint.log" ||
            { cat "$work/logs/xmllint.log" >&2; fail "shard $number's test.xml is not valid"; }
    done
    echo "ok: the 3 documents are valid against $schema"
else
    echo "skipped: schema check, no xmllint"
fi

# Bazel 4 never reads the shard status file, so ask the runner directly whether it makes one.
status_dir=$(mktemp -d)
TEST_TOTAL_SHARDS=3 TEST_SHARD_INDEX=1 TEST_SHARD_STATUS_FILE=$status_dir/status \
    "$suite" >"$work/logs/shard_status_run.log" ||
    fail "the suite failed when run as shard 2 of 3 (log: $work/logs/shard_status_run.log)"
[[ -f $status_dir/status ]] || fail "the runner did not create TEST_SHARD_STATUS_FILE"
rm -r "$status_dir"
for number in 1 2 3; do
    [[ -f $testlogs/sharded_suite/shard_${number}_of_3/test.shard ]] ||
        fail "shard $number's logs lack test.shard, the status file Bazel named"
done
echo "ok: the runner creates TEST_SHARD_STATUS_FILE (run directly as shard 2 of 3), and each" \
    "shard's logs hold the test.shard it made"

step "a crashing suite"
bazel_test crashing 3 //:crashing_suite
echo "what Bazel printed:"
sed -n '/^FAIL: /,/^=\{20,\}$/p' "$work/logs/crashing.log" | sed 's/^/    > /'
check --target crashing_suite --suite crashing_suite crashed --case crash::aborts

# The README's workspace, outside the repository so that nothing of this one can stand in for
# what the blocks leave out. Kept when a check fails, for a look at what was made.
step "a workspace of your own, made from bazel/README.md's blocks"
own_home=$(mktemp -d "${TMPDIR:-/tmp}/bazel-own-workspace.XXXXXX")
workspace=$(python3 "$here/make_workspace.py" "$here/README.md" "$own_home" "$work/prefix") ||
    fail "the README's workspace could not be made (in $own_home)"
echo "made $workspace: $(ls -A "$workspace" | tr '\n' ' ')"
cmp "$workspace/verdict.BUILD" "$here/verdict.BUILD" ||
    fail "the README's verdict.BUILD is not bazel/verdict.BUILD"
bazel_test own_workspace 0 //:my_suite
testlogs=$(in_workspace info bazel-testlogs 2>/dev/null) || fail "bazel info bazel-testlogs failed"
bin=$(in_workspace info bazel-bin 2>/dev/null) || fail "bazel info bazel-bin failed"
env -u TEST_TOTAL_SHARDS -u TEST_SHARD_INDEX "$bin/my_suite" --list >"$work/logs/own_listing.txt"
check --target my_suite --suite my_suite --shards 3 passed --listing "$work/logs/own_listing.txt"
# Its output base would otherwise stay behind in build/bazel-suite/output, one for each run.
in_workspace clean --expunge >>"$work/logs/own_workspace.log" 2>&1 || true
rm -rf "$own_home"

end_step
echo
echo "timings:"
printf '%s\n' "${timings[@]}"
printf '%6ss  %s\n' "$(elapsed "$started")" "total"
echo "all Bazel checks passed"
