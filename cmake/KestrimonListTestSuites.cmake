# Script mode (cmake -P), run after a test executable is built: writes CTEST_FILE with one
# add_test per GoogleTest suite of EXECUTABLE that FILTER selects. Lists arrive with "::" for
# ";" (see KestrimonTestSuites.cmake).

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
# test lines are indented.
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
    set(command "")
    foreach(word IN LISTS emulator ITEMS "${EXECUTABLE}" "--gtest_filter=${suite}.*")
        string(APPEND command " [==[${word}]==]")
    endforeach()
    string(APPEND script "add_test([==[${suite}]==]${command})\n")
    set(suite_properties "")
    if(labels)
        string(APPEND suite_properties " LABELS [==[${labels}]==]")
    endif()
    foreach(word IN LISTS properties)
        string(APPEND suite_properties " [==[${word}]==]")
    endforeach()
    if(suite_properties)
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES${suite_properties})\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
