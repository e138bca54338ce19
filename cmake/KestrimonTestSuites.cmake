# One CTest test per GoogleTest suite.
#
# Every test process pays for its start: the framework's initialisation, a display connection
# for the editor tests, and the process-wide tables the processor builds on first use (the
# stretch resampler's windows, the vector paths, the sinc tables). With one process per test
# that start was a large part of the suite's CPU time; a suite's tests share one process and
# pay it once. A suite is the unit of isolation: its tests may share process-wide state, never
# a suite with another.
#
# kestrimon_add_test_suites (<target> [PER_TEST] [FILTER <gtest filter>] [LABELS <label>...]
#                            [PROPERTIES <name> <value>...])
# After each build of <target>, lists its suites (through the target's CROSSCOMPILING_EMULATOR,
# as the tests themselves run) and registers "<suite>" running "--gtest_filter=<suite>.*".
# FILTER limits the suites listed. Run a single test with the executable's own
# --gtest_filter.
#
# PER_TEST registers each test on its own ("<suite>.<test>") instead: for suites whose tests
# each take many seconds (a hosted editor per test), where one process per test costs little
# and lets the tests run side by side, and a rerun after a failure repeats only that test.

set(KESTRIMON_LIST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KestrimonListTestSuites.cmake")

function(kestrimon_add_test_suites target)
    cmake_parse_arguments(arg "PER_TEST" "FILTER" "LABELS;PROPERTIES" ${ARGN})
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
        set(emulator "")
    endif()
    if(NOT arg_FILTER)
        set(arg_FILTER "*")
    endif()
    # Lists cross the command line with "::" for ";".
    string(REPLACE ";" "::" emulator "${emulator}")
    string(REPLACE ";" "::" labels "${arg_LABELS}")
    string(REPLACE ";" "::" properties "${arg_PROPERTIES}")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${ctest_file}"
        COMMAND "${CMAKE_COMMAND}"
            -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "EMULATOR=${emulator}"
            -D "FILTER=${arg_FILTER}"
            -D "PER_TEST=${arg_PER_TEST}"
            -D "LABELS=${labels}"
            -D "PROPERTIES=${properties}"
            -D "CTEST_FILE=${ctest_file}"
            -P "${KESTRIMON_LIST_SUITES_SCRIPT}"
        VERBATIM)
    file(WRITE "${include_file}"
        "if(EXISTS \"${ctest_file}\")\n"
        "  include(\"${ctest_file}\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
