# Script mode (cmake -P), run after a test executable is built: writes CTEST_FILE with one
# add_test per GoogleTest suite of EXECUTABLE that FILTER selects, or per test with PER_TEST.
# Lists arrive with "::" for ";" (see KestrimonTestSuites.cmake).

string(REPLACE "::" ";" emulator "${EMULATOR}")
string(REPLACE "::" ";" labels "${LABELS}")
string(REPLACE "::" ";" properties "${PROPERTIES}")

execute_process(
    COMMAND ${emulator} "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=${FILTER}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE result
    TIMEOUT 300)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}\n${listing_errors}")
endif()

# Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
# test lines are indented ("  Test" or "  Test/0  # GetParam() = ...").
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        if(NOT PER_TEST)
            list(APPEND names "${suite}")
        endif()
    elseif(PER_TEST AND suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
        list(APPEND names "${suite}.${CMAKE_MATCH_1}")
    endif()
endforeach()

set(script "")
foreach(name IN LISTS names)
    if(PER_TEST)
        set(filter "${name}")
    else()
        set(filter "${name}.*")
    endif()
    set(command "")
    foreach(word IN LISTS emulator ITEMS "${EXECUTABLE}" "--gtest_filter=${filter}")
        string(APPEND command " [==[${word}]==]")
    endforeach()
    string(APPEND script "add_test([==[${name}]==]${command})\n")
    set(test_properties "")
    if(labels)
        string(APPEND test_properties " LABELS [==[${labels}]==]")
    endif()
    foreach(word IN LISTS properties)
        string(APPEND test_properties " [==[${word}]==]")
    endforeach()
    if(test_properties)
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES${test_properties})\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
