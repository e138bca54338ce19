#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite; then runs the threaded
# hand-over tests once more under ThreadSanitizer, and the editor's popup teardown and effect
# passes under AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# One Xvfb per parallel job: each editor test (label "editor") takes a display no other test
# holds while it runs (scripts/with-display.sh --pool).
jobs="${JOBS:-$(nproc)}"
(cd "${BUILD_DIR:-build}" && ../scripts/with-display.sh --pool "$jobs" ctest --output-on-failure -j "$jobs")

# The real-time pool, the audio-callback counter, the block routine, the automation lanes and
# the builder's hand-overs share state across threads without locks, and the patched
# MessageManager lock must outlive its signallers: run them under ThreadSanitizer too.
tsan_dir="${TSAN_BUILD_DIR:-build-tsan}"
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_SANITIZE=thread \
    -DKESTRIMON_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$tsan_dir" -j "${JOBS:-$(nproc)}" --target kestrimon_tests kestrimon_editor_tests
# Sharded over the cores: each test prepares whole processors, which is slow under the
# sanitizer. The Evolve soak runs its 64-fish cases only: the same rows on every worker as
# at 256, at a third of the time. A failing shard's log is printed in full.
shards="${JOBS:-$(nproc)}"
filter='Soak/EvolveEngineSoak.*64:RealtimeTaskPool*:WaitOnAddress*:AudioCallbackCounter*:BlockRoutine*:LanesFixture*:ProcessorAutomation*:LFOShapeHandOver*:BuilderThread*:NamedThreadPool*:ImpulseReplacementSoak*:SequencerRender*AllHold*:SampleFolderRequests*:ProcessorUndo*:ProcessorRandomise*:Randomise/*:FileJobs*:*MessageManagerLockStress*:*ProcessedEngineResidency*'
pids=()
for ((shard = 0; shard < shards; ++shard)); do
    GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$tsan_dir/tests/kestrimon_tests" --gtest_filter="$filter" > "$tsan_dir/shard-$shard.log" 2>&1 &
    pids+=("$!")
done
status=0
for shard in "${!pids[@]}"; do
    if wait "${pids[$shard]}"; then
        echo "ThreadSanitizer shard $shard: $(grep -E '^\[  PASSED  \]' "$tsan_dir/shard-$shard.log" || echo 'no tests')"
    else
        status=1
        echo "ThreadSanitizer shard $shard failed:"
        cat "$tsan_dir/shard-$shard.log"
    fi
done
# Painters on two threads at once, each in its own theme.
if ! TSAN_OPTIONS="halt_on_error=1" ./scripts/with-display.sh "$tsan_dir/tests/kestrimon_editor_tests" \
        --gtest_filter='Palette.TwoThreads*' > "$tsan_dir/editor.log" 2>&1; then
    status=1
    echo "ThreadSanitizer editor tests failed:"
    cat "$tsan_dir/editor.log"
fi

# Closing the editor with a menu or a callout open, the popup motions and the OpenGL effect
# passes, under AddressSanitizer (editor test binary only, on the script's display).
asan_dir="${ASAN_BUILD_DIR:-build-asan}"
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_SANITIZE=address \
    -DKESTRIMON_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$asan_dir" -j "${JOBS:-$(nproc)}" --target kestrimon_editor_tests
if ! ASAN_OPTIONS="halt_on_error=1:detect_leaks=0" ./scripts/with-display.sh "$asan_dir/tests/kestrimon_editor_tests" \
        --gtest_filter='PopupTeardown*:PopupFixture*:CalloutFixture*:EffectPasses*:FreezeRendering*' > "$asan_dir/editor.log" 2>&1; then
    status=1
    echo "AddressSanitizer editor tests failed:"
    cat "$asan_dir/editor.log"
else
    echo "AddressSanitizer editor tests: $(grep -E '^\[  PASSED  \]' "$asan_dir/editor.log")"
fi
[ "$status" -eq 0 ] || exit "$status"

# With KESTRIMON_EDITOR_ASAN=1: the editor opened and closed twenty times in a real host under
# AddressSanitizer and LeakSanitizer (plug-in bundle, host library and test all instrumented).
# Off by default: it is a second full build of the plug-in and JUCE, too slow for two cores.
if [ "${KESTRIMON_EDITOR_ASAN:-0}" = 1 ]; then
    asan_dir="${ASAN_BUILD_DIR:-build-asan}"
    cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_SANITIZE=address \
        -DKESTRIMON_BUILD_BENCHMARKS=OFF > /dev/null
    cmake --build "$asan_dir" -j "${JOBS:-$(nproc)}" --target kestrimon_host_editor_tests
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" LSAN_OPTIONS="suppressions=$PWD/tests/host/editor/lsan.supp" \
        ./scripts/with-display.sh "$asan_dir/tests/kestrimon_host_editor_tests"
fi

# The host state reader under libFuzzer and AddressSanitizer (clang, its own configuration):
# a fixed number of runs from seeds the target writes itself (valid states, truncations, bit
# flips), so the time it takes does not depend on the machine's luck.
fuzz_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIMON_FUZZ=ON \
    -DKESTRIMON_BUILD_TESTS=OFF -DKESTRIMON_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$fuzz_dir" -j "${JOBS:-$(nproc)}" --target kestrimon_state_fuzzer kestrimon_container_fuzzer \
    kestrimon_json_guard_fuzzer kestrimon_xml_guard_fuzzer
rm -rf "$fuzz_dir/corpus" && mkdir -p "$fuzz_dir/corpus"
KESTRIMON_FUZZ_WRITE_SEEDS="$fuzz_dir/corpus" "$fuzz_dir/fuzz/kestrimon_state_fuzzer"
(cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=1 ./fuzz/kestrimon_state_fuzzer corpus -runs="${FUZZ_RUNS:-3000}" \
    -max_len=400000 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1)

# The preset container reader and the JSON and XML guards, from the seeds committed in
# fuzz/corpus (copied first: libFuzzer adds what it finds to its corpus folder).
for target in container json_guard xml_guard; do
    rm -rf "$fuzz_dir/corpus-$target" && cp -r "fuzz/corpus/${target%_guard}" "$fuzz_dir/corpus-$target"
    (cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=1 "./fuzz/kestrimon_${target}_fuzzer" "corpus-$target" \
        -runs="${FUZZ_RUNS:-3000}" -max_len=300000 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1)
done
