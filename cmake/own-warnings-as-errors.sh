#!/usr/bin/env bash
# Compiler launcher of KESTRIMON_WARNINGS_AS_ERRORS: runs the compile that follows its first two
# arguments (the source and build folders), passes the compiler's messages on, and fails the
# compile when the compiler warned about a file of the project's own: one below the source
# folder and outside the build folder. Warnings about system and JUCE headers pass, as they do
# in every build, so a JUCE or compiler update cannot break it; -Werror would fail on those too.
set -uo pipefail
source_dir=$1
build_dir=$2
shift 2

messages=$(mktemp)
"$@" 2> "$messages"
status=$?
cat "$messages" >&2

if [ "$status" -eq 0 ]; then
    own=()
    while IFS= read -r line; do
        path=${line%%:*}
        [[ $path = /* ]] || path="$PWD/$path"
        path=$(realpath -m -- "$path")
        if [[ $path = "$source_dir"/* && $path != "$build_dir"/* ]]; then
            own+=("$line")
        fi
    done < <(grep -E '^[^: ]+:[0-9]+:([0-9]+:)? warning: ' "$messages")

    if [ "${#own[@]}" -gt 0 ]; then
        echo "error: warnings in the project's own files fail this build (KESTRIMON_WARNINGS_AS_ERRORS=ON):" >&2
        printf '  %s\n' "${own[@]}" >&2
        # No object stays behind, so the next build compiles the file again and fails again.
        output=""
        previous=""
        for argument in "$@"; do
            [ "$previous" = "-o" ] && output=$argument
            previous=$argument
        done
        [ -n "$output" ] && rm -f -- "$output"
        status=1
    fi
fi

rm -f "$messages"
exit "$status"
