#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite; then runs the threaded
# hand-over tests once more under ThreadSanitizer, and, in one clang configuration with
# AddressSanitizer, the editor's popup teardown and effect passes and the fuzzers. Prints how
# long each phase took, also when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

phase_names=()
phase_seconds=()
current_phase=""
phase_start=$SECONDS
end_phase() {
    if [ -n "$current_phase" ]; then
        phase_names+=("$current_phase")
        phase_seconds+=("$((SECONDS - phase_start))")
        current_phase=""
    fi
}
begin_phase() {
    end_phase
    current_phase="$1"
    phase_start=$SECONDS
    echo "=== $1"
}
# What failed, said again after the phase times: a failing sanitizer phase lets the later
# phases run, so its own output can lie far above the end of the log.
failure_summary=$(mktemp)
note_failure() {
    echo "$1" >> "$failure_summary"
    shift
    for log in "$@"; do
        if [ -f "$log" ]; then
            grep -E -A32 -m3 'WARNING: (ThreadSanitizer|AddressSanitizer|LeakSanitizer)|^ERROR: AddressSanitizer|^\[  FAILED  \]|: Failure$' \
                "$log" | head -n 120 >> "$failure_summary" || true
        fi
    done
    return 0
}
stop_sanitizer_builds() { :; }
sanitizer_log=""
report_phases() {
    stop_sanitizer_builds
    [ -n "$sanitizer_log" ] && rm -f "$sanitizer_log"
    end_phase
    echo "Phase times ($jobs jobs):"
    for i in "${!phase_names[@]}"; do
        printf '  %-40s %5d s\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
    done
    printf '  %-40s %5d s\n' "total" "$SECONDS"
    if [ -s "$failure_summary" ]; then
        echo "Failed:"
        cat "$failure_summary"
    fi
    rm -f "$failure_summary"
}
trap report_phases EXIT

begin_phase "install packages"
./scripts/install-deps.sh

# Under CI (CI set, as CI runs this script) a warning about a file of the project's own fails
# the release and ThreadSanitizer builds; elsewhere it is printed. KESTRIMON_WARNINGS_AS_ERRORS=ON
# or OFF decides instead.
begin_phase "release build"
strict_warnings=OFF
[ -n "${CI:-}" ] && strict_warnings=ON
strict_warnings=${KESTRIMON_WARNINGS_AS_ERRORS:-$strict_warnings}
./scripts/build.sh "-DKESTRIMON_WARNINGS_AS_ERRORS=$strict_warnings"

# The real-time pool, the audio-callback counter, the block routine, the automation lanes and
# the builder's hand-overs share state across threads without locks, and the patched
# MessageManager lock must outlive its signallers: run them under ThreadSanitizer too. The
# configuration builds only the test files of the filter below (and the painters' test).
export tsan_dir="${TSAN_BUILD_DIR:-build-tsan}"
tsan_tests=(
    core/ImpulseReplacementSoakTest.cpp core/RealtimeTaskPoolTest.cpp platform/WaitOnAddressTest.cpp
    core/AudioCallbackCounterTest.cpp core/BlockRoutineTest.cpp core/HostAutomationLanesTest.cpp
    core/KestrimonProcessorAutomationTest.cpp core/LFOShapeTest.cpp builder/BuilderThreadTest.cpp
    builder/NamedThreadPoolTest.cpp core/SequencerRenderTest.cpp builder/SampleFolderRequestTest.cpp
    core/ProcessorUndoTest.cpp core/ProcessorRandomiseTest.cpp state/FileJobTest.cpp
    platform/MessageManagerLockTest.cpp core/ProcessorPreparationTest.cpp ui/design/PaletteTest.cpp
    video/SocialVideoRecorderTest.cpp
)
export tsan_selection=$(IFS=';'; echo "${tsan_tests[*]}")

# One clang configuration with AddressSanitizer and libFuzzer's coverage serves both the
# editor tests and the fuzzers (-DKESTRIMON_FUZZ=ON); it builds only the test files it runs.
export asan_dir="${ASAN_BUILD_DIR:-build-asan}"
asan_tests=(ui/design/PopupTeardownTest.cpp ui/design/PopupMotionTest.cpp ui/design/CalloutsTest.cpp
            ui/design/EffectPassesTest.cpp ui/shell/EditorInputTest.cpp ui/motion/FreezePanelRenderingTest.cpp)
export asan_selection=$(IFS=';'; echo "${asan_tests[*]}")
export jobs strict_warnings

# Both sanitizer configurations build in the background while the suite runs, at the lowest CPU
# priority: the suite leaves cores idle (its editor tests wait on X servers and windows), and the
# builds' only deadline is the suite's end. Their tests run after the suite, in the foreground.
# In a session of its own, so that a run ending early can stop the whole build. Where the kernel
# groups each session's threads (autogroup), a nice value only ranks threads within their session,
# and a new session would share the cores equally with the suite: the session's own nice value
# must be raised too.
sanitizer_log=$(mktemp)
setsid nice -n 19 bash -c '
    set -euo pipefail
    { echo 19 > /proc/self/autogroup; } 2> /dev/null || true
    cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_SANITIZE=thread \
        -DKESTRIMON_BUILD_BENCHMARKS=OFF "-DKESTRIMON_TEST_SELECTION=$tsan_selection" \
        "-DKESTRIMON_WARNINGS_AS_ERRORS=$strict_warnings" > /dev/null
    cmake --build "$tsan_dir" -j "$jobs" --target kestrimon_tests kestrimon_editor_tests
    echo "ThreadSanitizer build done after $SECONDS s"
    CC=clang CXX=clang++ cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_FUZZ=ON \
        -DKESTRIMON_BUILD_BENCHMARKS=OFF "-DKESTRIMON_TEST_SELECTION=$asan_selection" > /dev/null
    cmake --build "$asan_dir" -j "$jobs" --target kestrimon_editor_tests kestrimon_state_fuzzer \
        kestrimon_container_fuzzer kestrimon_json_guard_fuzzer kestrimon_xml_guard_fuzzer
    echo "AddressSanitizer and fuzzer build done after $SECONDS s"
' > "$sanitizer_log" 2>&1 &
sanitizer_pid=$!
stop_sanitizer_builds() {
    kill -- "-$sanitizer_pid" 2> /dev/null || true
}

# One Xvfb per parallel job: each editor test (label "editor") takes a display no other test
# holds while it runs (scripts/with-display.sh --pool). A suite that fails runs once more: the
# editor tests drive a real X server, which on a loaded machine can lose a synthetic click or
# key; a suite that fails twice fails the run.
begin_phase "test suite"
(cd "${BUILD_DIR:-build}" && ../scripts/with-display.sh --pool "$jobs" ctest --output-on-failure -j "$jobs" --repeat until-pass:2)

# The sanitizer builds, as far as they had not finished with the suite.
begin_phase "sanitizer builds (after the suite)"
if ! wait "$sanitizer_pid"; then
    cat "$sanitizer_log"
    note_failure "Sanitizer builds: see their log above."
    exit 1
fi
grep -E 'build done after' "$sanitizer_log"

# Over the cores from one queue: each test prepares whole processors, which is slow under the
# sanitizer. The Evolve soak runs its 64-fish cases only: the same rows on every worker as
# at 256, at a third of the time. The longest tests and suites start first (longest first, as
# measured on two cores), so that no long one starts while the other cores run out of work; the
# moved-companion table, a processor prepared per case and the longest of all, is split in two. A
# failing entry's log is printed in full.
begin_phase "ThreadSanitizer tests"
filter='Soak/EvolveEngineSoak.*64:RealtimeTaskPool*:WaitOnAddress*:AudioCallbackCounter*:BlockRoutine*:LanesFixture*:ProcessorAutomation*:LFOShapeHandOver*:BuilderThread*:NamedThreadPool*:ImpulseReplacementSoak*:SequencerRender*AllHold*:SampleFolderRequests*:ProcessorUndo*:ProcessorRandomise*:Randomise/*:FileJobs*:*MessageManagerLockStress*:*ProcessedEngineResidency*:RecorderFixture*:Reasons/RecorderStops*:SocialVideoRecorder*'
longest_first=('FileJobs/MovedCompanions.*/[IP]*' 'FileJobs/MovedCompanions.*' 'Soak/EvolveEngineSoak.*Grain64' 'Soak/EvolveEngineSoak.*Spectral64' 'ProcessorAutomation.*' 'BlockRoutine.*'
               'FileJobs/CapturedLoad.*' '*ProcessedEngineResidency.*' 'SequencerRender.*' 'ImpulseReplacementSoak.*'
               'FileJobs.*' 'BuilderThread.*')
status=0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./scripts/run-gtest-queue.sh "$tsan_dir/tests/kestrimon_tests" \
    "$jobs" "$tsan_dir" "$filter" "${longest_first[@]}" || { status=1; failed_logs=();
    [ -f "$tsan_dir/failed-logs.txt" ] && mapfile -t failed_logs < "$tsan_dir/failed-logs.txt"
    note_failure "ThreadSanitizer tests:" "${failed_logs[@]}"; }
# Painters on two threads at once, each in its own theme.
if ! TSAN_OPTIONS="halt_on_error=1" ./scripts/with-display.sh "$tsan_dir/tests/kestrimon_editor_tests" \
        --gtest_filter='Palette.TwoThreads*' > "$tsan_dir/editor.log" 2>&1; then
    status=1
    echo "ThreadSanitizer editor tests failed:"
    cat "$tsan_dir/editor.log"
    note_failure "ThreadSanitizer editor tests:" "$tsan_dir/editor.log"
fi

# Closing the editor with a menu or a callout open, modulation popovers opened and closed, an
# LFO dropped on a knob, the popup motions and the OpenGL effect passes, under
# AddressSanitizer (on the script's display).
begin_phase "AddressSanitizer editor tests"
if ! ASAN_OPTIONS="halt_on_error=1:detect_leaks=0" ./scripts/with-display.sh "$asan_dir/tests/kestrimon_editor_tests" \
        --gtest_filter='PopupTeardown*:PopupFixture*:CalloutFixture*:EffectPasses*:LiveEditor.*Callout*:*CalloutOpening*:LiveEditor.*Menu*:LiveEditor.ARightClick*:LiveEditor.LfoOnes*:FreezeRendering*' \
        > "$asan_dir/editor.log" 2>&1; then
    status=1
    echo "AddressSanitizer editor tests failed:"
    cat "$asan_dir/editor.log"
    note_failure "AddressSanitizer editor tests:" "$asan_dir/editor.log"
else
    echo "AddressSanitizer editor tests: $(grep -E '^\[  PASSED  \]' "$asan_dir/editor.log")"
fi
[ "$status" -eq 0 ] || exit "$status"

# With KESTRIMON_EDITOR_ASAN=1: the editor opened and closed twenty times in a real host under
# AddressSanitizer and LeakSanitizer (plug-in bundle, host library and test all instrumented).
# Off by default: it builds the plug-in bundle and the host's copy of JUCE once more.
if [ "${KESTRIMON_EDITOR_ASAN:-0}" = 1 ]; then
    begin_phase "host editor under AddressSanitizer"
    cmake --build "$asan_dir" -j "$jobs" --target kestrimon_host_editor_tests
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" LSAN_OPTIONS="suppressions=$PWD/tests/host/editor/lsan.supp" \
        ./scripts/with-display.sh "$asan_dir/tests/kestrimon_host_editor_tests"
fi

# The host state reader under libFuzzer: a fixed number of runs from seeds the target writes
# itself (valid states, truncations, bit flips), so the time it takes does not depend on the
# machine's luck.
begin_phase "fuzzing"
rm -rf "$asan_dir/corpus" && mkdir -p "$asan_dir/corpus"
KESTRIMON_FUZZ_WRITE_SEEDS="$asan_dir/corpus" "$asan_dir/fuzz/kestrimon_state_fuzzer"
(cd "$asan_dir" && ASAN_OPTIONS=detect_leaks=1 ./fuzz/kestrimon_state_fuzzer corpus -runs="${FUZZ_RUNS:-3000}" \
    -max_len=400000 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1)

# The preset container reader and the JSON and XML guards, from the seeds committed in
# fuzz/corpus (copied first: libFuzzer adds what it finds to its corpus folder).
for target in container json_guard xml_guard; do
    rm -rf "$asan_dir/corpus-$target" && cp -r "fuzz/corpus/${target%_guard}" "$asan_dir/corpus-$target"
    (cd "$asan_dir" && ASAN_OPTIONS=detect_leaks=1 "./fuzz/kestrimon_${target}_fuzzer" "corpus-$target" \
        -runs="${FUZZ_RUNS:-3000}" -max_len=300000 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1)
done
