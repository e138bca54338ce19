# Unity builds for the project's own targets.
#
# Almost every source of ours includes the JUCE module headers, and the inline code they bring
# cost a compiler about ten seconds per object at -O3 before it reached a line of ours: with
# one object per source that was most of the build. Batching the sources of a target into a few translation units reads the
# headers once per batch instead. JUCE's own module sources are unity files already and
# define their own internals before including the headers, so they always stay out of the
# batches (cmake/KestrimonJuceSources.cmake marks them).
#
# Turn it off for quick edit-compile cycles in a single file: -DKESTRIMON_UNITY_BUILD=OFF.
# A name that two sources of one target both define at file scope (an anonymous-namespace
# helper, a static function) breaks only the unity build: give such helpers distinct names.

option(KESTRIMON_UNITY_BUILD "Compile each of the project's targets in a few batched translation units" ON)
set(KESTRIMON_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batched translation unit")

function(kestrimon_unity_build)
    if(NOT KESTRIMON_UNITY_BUILD)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON
            UNITY_BUILD_BATCH_SIZE ${KESTRIMON_UNITY_BATCH_SIZE})
        # Xlib's headers define macros (KeyPress, None, Status) that break every JUCE header
        # after them, and the allocation interposer replaces C functions: both compile alone.
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\.cpp$")
                continue()
            endif()
            if(NOT IS_ABSOLUTE "${source}")
                set(source "${source_dir}/${source}")
            endif()
            file(STRINGS "${source}" standalone_lines REGEX "^#include <X11/|^extern \"C\"" LIMIT_COUNT 1)
            if(standalone_lines)
                set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()
