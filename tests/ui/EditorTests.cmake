# Editor tests run on a real X server. Each test runs through scripts/with-display.sh, which
# takes a display of the pool scripts/run-tests.sh starts (one per parallel job, so no other
# test's windows share it), else uses the display of the environment, else starts a private
# Xvfb, so plain `ctest` works on a machine without one.
file(GLOB_RECURSE KESTRIMON_EDITOR_TESTS CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_LIST_DIR}/*.cpp" "${CMAKE_CURRENT_LIST_DIR}/*.h")
kestrimon_select_tests(KESTRIMON_EDITOR_TESTS)

# The server's own pointer and keyboard (XTest) drive the editor as a user does.
add_executable(kestrimon_editor_tests ${KESTRIMON_EDITOR_TESTS}
    "${PROJECT_SOURCE_DIR}/tools/ForeignWindowErrors.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../host/editor/RealPointer.cpp")
target_include_directories(kestrimon_editor_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_LIST_DIR}
    $<TARGET_PROPERTY:Kestrimon,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrimon_editor_tests PRIVATE
    $<TARGET_PROPERTY:Kestrimon,COMPILE_DEFINITIONS>
    KESTRIMON_GALLERY_TOOL="$<TARGET_FILE:kestrimon-gallery>"
    KESTRIMON_GALLERY_OUTPUT_DIR="${CMAKE_BINARY_DIR}/gallery")
target_link_libraries(kestrimon_editor_tests PRIVATE Kestrimon GTest::gtest Threads::Threads ${KESTRIMON_TEST_X11_LIBRARIES} X11::Xtst)
add_dependencies(kestrimon_editor_tests kestrimon-gallery)
kestrimon_unity_build(kestrimon_editor_tests)
set_target_properties(kestrimon_editor_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/with-display.sh")
kestrimon_add_test_suites(kestrimon_editor_tests LABELS editor)
