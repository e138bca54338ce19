# What the bundles' libraries export, and the test bundle.
#
# A user's bundle exports the three VST3 module entry points and nothing else: every other
# symbol (the standard library's template instantiations included) stays local, so that the
# host's dynamic linker never binds one plug-in's copy to another plug-in's in one process.
#
# The host tests reach inside a loaded plug-in through the test entry `kestrimonHostTestHooks`
# (core/HostTestHooks.h). That entry and its code go into a second bundle, built from the same
# plug-in library and wrapper, that only the tests load; the shipped bundle carries neither.

set(KESTRIMON_BUNDLE_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/bundle-exports.map")
set(KESTRIMON_TEST_BUNDLE_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/test-bundle-exports.map")

function(kestrimon_limit_exports target version_script)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
endfunction()

# A VST3 bundle like `shipped_target`'s (same product name, same library and wrapper) at
# `bundle_dir`, with the test entry compiled in and exported.
function(kestrimon_add_test_bundle target shared_code_target bundle_dir)
    add_library(${target} MODULE "${PROJECT_SOURCE_DIR}/core/HostTestHooks.cpp")
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${shared_code_target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE ${shared_code_target} juce::juce_audio_plugin_client_VST3)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
    kestrimon_limit_exports(${target} "${KESTRIMON_TEST_BUNDLE_EXPORTS}")
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".so"
        OUTPUT_NAME "$<TARGET_PROPERTY:${shared_code_target},JUCE_PRODUCT_NAME>"
        LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux"
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
