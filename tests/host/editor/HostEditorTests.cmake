# The editor opened by a real host: the test bundle loaded through JUCE's VST3 hosting, its
# editor in a window on a real X server (scripts/with-display.sh), read back from the server.
find_package(X11 REQUIRED)
add_executable(kestrimon_host_editor_tests
    ${CMAKE_CURRENT_LIST_DIR}/DrivenEditor.h
    ${CMAKE_CURRENT_LIST_DIR}/HostEditorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostEditorSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/HostEvolvePageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostModulationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostMotionStripTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostPresetCompanionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostSettingsCarryOverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostStatusStripTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostWindowOpeningTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RealPointer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/PluginHost.cpp
    ${CMAKE_SOURCE_DIR}/tools/ForeignWindowErrors.cpp
    ${CMAKE_SOURCE_DIR}/tools/WindowReadback.cpp)
target_include_directories(kestrimon_host_editor_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The tests find the settings files where the plug-in puts them, by the plug-in's own rule.
target_sources(kestrimon_host_editor_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/UserFolders.cpp)
target_link_libraries(kestrimon_host_editor_tests PRIVATE kestrimon_hostlib GTest::gtest Threads::Threads ${KESTRIMON_TEST_X11_LIBRARIES} X11::Xtst)
target_compile_definitions(kestrimon_host_editor_tests PRIVATE
    KESTRIMON_BUILT_BUNDLE="${KESTRIMON_TEST_BUNDLE_DIR}"
    KESTRIMON_SHIPPED_BUNDLE="${KESTRIMON_VST3_BUNDLE}"
    KESTRIMON_HOST_EDITOR_OUTPUT_DIR="${CMAKE_BINARY_DIR}/gallery"
    KESTRIMON_FFPROBE="$<$<BOOL:${KESTRIMON_FFPROBE_TOOL}>:${KESTRIMON_FFPROBE_TOOL}>"
    KESTRIMON_FFMPEG="$<$<BOOL:${KESTRIMON_FFMPEG_TOOL}>:${KESTRIMON_FFMPEG_TOOL}>")
add_dependencies(kestrimon_host_editor_tests kestrimon_test_bundle)
# Each run gets an X server of its own: the test reads its window back from the screen, so no
# other test's window may cover it. Under scripts/run-tests.sh that is a display of its pool,
# which no other test holds meanwhile; elsewhere a private one (DISPLAY is dropped).
set_target_properties(kestrimon_host_editor_tests PROPERTIES
    CROSSCOMPILING_EMULATOR "env;-u;DISPLAY;${CMAKE_SOURCE_DIR}/scripts/with-display.sh")
# The in-host editor tests are the suite's longest after the conformance checkers (a minute
# to several on a busy machine, the Evolve page's pictures the longest): started next, so that
# none of them begins while the other cores run out of work. A fresh clone has no timings of
# its own for ctest to order by.
kestrimon_add_test_suites(kestrimon_host_editor_tests PER_TEST LABELS editor host PROPERTIES COST 1000)
