# The editor's embedded resources (our own logo, two subset OpenType faces with their licence
# in resources/fonts/OFL.txt), compiled into a small static library by JUCE's binary-data step.
# Code reads them through "KestrimonResources.h", namespace KestrimonResources.
# The vector pad's studio environment is our own picture, written at build time by a small
# generator (tools/envmap) instead of being kept as a file.
add_executable(kestrimon-envmap tools/envmap/EnvironmentMapGenerator.cpp)
target_compile_features(kestrimon-envmap PRIVATE cxx_std_17)
set(KESTRIMON_ENVIRONMENT_MAP ${CMAKE_CURRENT_BINARY_DIR}/generated/studio_small_08_2k.hdr)
add_custom_command(OUTPUT ${KESTRIMON_ENVIRONMENT_MAP} ${KESTRIMON_ENVIRONMENT_MAP}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND kestrimon-envmap ${KESTRIMON_ENVIRONMENT_MAP} ${KESTRIMON_ENVIRONMENT_MAP}.cpp
    DEPENDS kestrimon-envmap
    COMMENT "Generating the studio environment map"
    VERBATIM)
juce_add_binary_data(kestrimon_resources
    NAMESPACE KestrimonResources
    HEADER_NAME KestrimonResources.h
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/KestrimonDisplay.otf
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/KestrimonText.otf
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/KestrimonLogo.svg
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/ReferenceGlass.glsl
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/FreezeField.glsl
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/FreezeLens.glsl)
# The generated picture joins as a source of its own (the binary-data step wants its inputs to
# exist when the build is configured).
target_sources(kestrimon_resources PRIVATE ${KESTRIMON_ENVIRONMENT_MAP}.cpp)
target_include_directories(kestrimon_resources PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(kestrimon_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(Kestrimon PRIVATE kestrimon_resources)
