# Properties of JUCE's own module sources (the system modules and our patched copy in the
# build tree), for the targets of the top-level directory, the only ones that compile them:
# - never batched into a unity file: each is a unity file already and defines the module's
#   internals before including its headers;
# - in sanitizer builds, compiled at -O1: the tests spend their time in our code, which keeps
#   its -O2, and the framework's sources were most of those builds' time.
function(kestrimon_set_juce_source_properties)
    get_target_property(juce_modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    file(GLOB juce_sources "${juce_modules}/*/*.cpp" "${CMAKE_BINARY_DIR}/juce-patched/*/*.cpp")
    set_source_files_properties(${juce_sources} DIRECTORY "${CMAKE_SOURCE_DIR}"
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    if(KESTRIMON_SANITIZE)
        set_source_files_properties(${juce_sources} DIRECTORY "${CMAKE_SOURCE_DIR}"
            PROPERTIES COMPILE_OPTIONS -O1)
    endif()
endfunction()
