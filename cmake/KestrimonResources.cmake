# The editor's embedded resources (our own logo, two subset OpenType faces with their licence
# in resources/fonts/OFL.txt), compiled into a small static library by JUCE's binary-data step.
# Code reads them through "KestrimonResources.h", namespace KestrimonResources.
juce_add_binary_data(kestrimon_resources
    NAMESPACE KestrimonResources
    HEADER_NAME KestrimonResources.h
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/KestrimonDisplay.otf
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/KestrimonText.otf
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/KestrimonLogo.svg)
set_target_properties(kestrimon_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(Kestrimon PRIVATE kestrimon_resources)
