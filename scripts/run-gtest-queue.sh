#!/usr/bin/env bash
# Runs the tests of a GoogleTest binary that match a filter in JOBS processes at a time,
# taking work from one queue, so that the processes end together however the tests' lengths
# fall. (GoogleTest's own sharding deals tests out by index: under a sanitizer two shards of
# the same tests ended minutes apart.)
#
#   run-gtest-queue.sh BINARY JOBS LOG_DIR FILTER [FIRST...]
#
# The queue holds one entry per test suite, so a suite's tests share one process and its
# start-up (the framework, the process's first-use tables) as they would in a shard. Each
# FIRST pattern (a shell pattern over "Suite.Test" names, in the order given) takes the tests
# it matches into an entry of their own at the head of the queue: name the longest tests and
# suites there, longest first, so that no long entry starts last. An entry's output goes to
# LOG_DIR/queue-<n>.log; a failing entry's log is printed in full, and its path is listed in
# LOG_DIR/failed-logs.txt. The binary inherits the
# environment (TSAN_OPTIONS and the like). Exits non-zero when a test failed or no test
# matched.
set -uo pipefail

if [ "$#" -lt 4 ]; then
    echo "usage: $0 BINARY JOBS LOG_DIR FILTER [FIRST...]" >&2
    exit 2
fi
binary="$1"
jobs="$2"
log_dir="$3"
filter="$4"
shift 4
first=("$@")

# "Suite." lines, then "  Test" lines (a parameterised test carries "  # GetParam() = ...").
names=()
suite=""
while IFS= read -r line; do
    if [[ "$line" =~ ^([^[:space:]]+)\. ]]; then
        suite="${BASH_REMATCH[1]}"
    elif [[ "$line" =~ ^[[:space:]]+([^[:space:]#]+) ]]; then
        names+=("$suite.${BASH_REMATCH[1]}")
    fi
done < <("$binary" --gtest_filter="$filter" --gtest_list_tests)
if [ "${#names[@]}" -eq 0 ]; then
    echo "no test of $binary matches $filter" >&2
    exit 1
fi

# Entries: the FIRST patterns' tests, then one per remaining suite in the listed order.
entries=()
taken=()
for pattern in "${first[@]}"; do
    entry=""
    for i in "${!names[@]}"; do
        # shellcheck disable=SC2053 # the pattern is meant to match as a pattern
        if [ -z "${taken[$i]:-}" ] && [[ "${names[$i]}" == $pattern ]]; then
            entry+="${entry:+:}${names[$i]}"
            taken[$i]=1
        fi
    done
    [ -n "$entry" ] && entries+=("$entry")
done
declare -A suite_entry=()
for i in "${!names[@]}"; do
    [ -n "${taken[$i]:-}" ] && continue
    suite="${names[$i]%.*}"
    if [ -z "${suite_entry[$suite]+set}" ]; then
        suite_entry[$suite]=${#entries[@]}
        entries+=("${names[$i]}")
    else
        entries[${suite_entry[$suite]}]+=":${names[$i]}"
    fi
done

mkdir -p "$log_dir"
rm -f "$log_dir"/queue-*.log "$log_dir/failed-logs.txt"
declare -A running=()   # pid -> entry index
status=0
finish_one() {
    local pid
    wait -n -p pid
    local rc=$?
    local index="${running[$pid]}"
    unset "running[$pid]"
    local log="$log_dir/queue-$index.log"
    if [ "$rc" -eq 0 ]; then
        # "[==========] 3 tests from 1 test suite ran. (24 ms total)"
        echo "  passed: $(grep -E '^\[==========\].* ran\.' "$log" | sed -E 's/^\[==========\] //; s/ from .*\(/, /; s/ total\)//'), ${entries[$index]%%.*}..."
    else
        status=1
        echo "  failed: ${entries[$index]}"
        cat "$log"
        echo "$log" >> "$log_dir/failed-logs.txt"
    fi
}
for index in "${!entries[@]}"; do
    while [ "${#running[@]}" -ge "$jobs" ]; do
        finish_one
    done
    "$binary" --gtest_filter="${entries[$index]}" > "$log_dir/queue-$index.log" 2>&1 &
    running[$!]=$index
done
while [ "${#running[@]}" -gt 0 ]; do
    finish_one
done
exit "$status"
