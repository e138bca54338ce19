# The VST3 wrapper with our hooks for sample-accurate host automation and grouped edits, and a
# process call that allocates nothing.
#
# JUCE's juce_audio_plugin_client module is read-only system code, so the build copies it into
# the build tree, with the one header of juce_audio_processors whose process path the wrapper
# runs (juce_VST3Common.h, which only the wrapper includes), applies the patches of
# cmake/patches/ there in order (at configure time, without fuzz; redone only when a patch or
# the copied JUCE files change) and points JUCE's wrapper targets at the copy:
#   juce-vst3-host-automation.patch       the host automation and grouped-edit hooks
#   juce-vst3-allocation-free-process.patch  no channel-map copy (an allocation and a free)
#                                          in every process call
# and does the same with juce_events for one fix that every target (plug-in, hosts, tests)
# builds with:
#   juce-events-message-manager-lock.patch  a MessageManager::Lock is destroyed only after the
#                                          thread that signalled it has left its event
# and with juce_gui_extra, for the hosts' plug-in windows:
#   juce-gui-extra-xembed-deleted-owner.patch  an embedded window's queued resize is dropped
#                                          when the window was deleted before it arrived
# A patch that does not apply stops the configuration.
#
# Call after find_package(JUCE) and before any plug-in target is generated.

function(kestrimon_use_patched_plugin_client)
    set(patch_files
        "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/juce-vst3-host-automation.patch"
        "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/juce-vst3-allocation-free-process.patch"
        "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/juce-events-message-manager-lock.patch"
        "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/juce-gui-extra-xembed-deleted-owner.patch")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch_files})

    get_target_property(juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(stock_module "${juce_modules}/juce_audio_plugin_client")
    set(stock_wrapper "${stock_module}/VST3/juce_VST3_Wrapper.cpp")
    set(stock_common "${juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(stock_events "${juce_modules}/juce_events")
    set(stock_mm_lock "${stock_events}/messages/juce_MessageManager.cpp")
    set(stock_gui_extra "${juce_modules}/juce_gui_extra")
    set(stock_xembed "${stock_gui_extra}/native/juce_linux_XEmbedComponent.cpp")
    foreach(stock_file IN ITEMS "${stock_wrapper}" "${stock_common}" "${stock_mm_lock}" "${stock_xembed}")
        if(NOT EXISTS "${stock_file}")
            message(FATAL_ERROR "JUCE's VST3 wrapper source was not found at ${stock_file}")
        endif()
    endforeach()

    set(patched_parent "${CMAKE_BINARY_DIR}/juce-patched")
    set(patched_module "${patched_parent}/juce_audio_plugin_client")
    set(patched_events "${patched_parent}/juce_events")
    set(patched_gui_extra "${patched_parent}/juce_gui_extra")
    set(stamp_file "${patched_parent}/patch.stamp")

    set(stamp "${JUCE_VERSION}")
    foreach(hashed IN LISTS patch_files ITEMS "${stock_wrapper}" "${stock_common}" "${stock_mm_lock}" "${stock_xembed}")
        file(SHA256 "${hashed}" hash)
        string(APPEND stamp " ${hash}")
    endforeach()

    set(current_stamp "")
    if(EXISTS "${stamp_file}")
        file(READ "${stamp_file}" current_stamp)
    endif()

    if(NOT current_stamp STREQUAL stamp OR NOT EXISTS "${patched_module}/VST3/juce_VST3_Wrapper.cpp"
       OR NOT EXISTS "${patched_events}/juce_events.cpp" OR NOT EXISTS "${patched_gui_extra}/juce_gui_extra.cpp")
        find_program(KESTRIMON_PATCH_PROGRAM patch REQUIRED)
        file(REMOVE_RECURSE "${patched_parent}")
        file(MAKE_DIRECTORY "${patched_parent}")
        file(COPY "${stock_module}" "${stock_events}" "${stock_gui_extra}" DESTINATION "${patched_parent}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
             DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        file(COPY "${stock_common}" DESTINATION "${patched_parent}/juce_audio_processors/format_types"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

        foreach(patch_file IN LISTS patch_files)
            execute_process(
                COMMAND "${KESTRIMON_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -i "${patch_file}"
                WORKING_DIRECTORY "${patched_parent}"
                RESULT_VARIABLE patch_result
                OUTPUT_VARIABLE patch_output
                ERROR_VARIABLE patch_output)

            if(NOT patch_result EQUAL 0)
                file(REMOVE_RECURSE "${patched_parent}")
                message(FATAL_ERROR "${patch_file} does not apply to JUCE ${JUCE_VERSION} "
                                    "(${stock_module}):\n${patch_output}")
            endif()
        endforeach()

        file(WRITE "${stamp_file}" "${stamp}")
        message(STATUS "Patched JUCE modules: ${patched_parent}")
    endif()

    # Point the wrapper targets at the copy. Any source still taken from the system module
    # afterwards would mean JUCE's layout changed: stop rather than build the stock wrapper.
    foreach(wrapper_target juce_audio_plugin_client_VST3 juce_audio_plugin_client_utils)
        get_target_property(sources ${wrapper_target} INTERFACE_SOURCES)
        list(TRANSFORM sources REPLACE "^${stock_module}/" "${patched_module}/")
        set_property(TARGET ${wrapper_target} PROPERTY INTERFACE_SOURCES "${sources}")
        foreach(source IN LISTS sources)
            if(source MATCHES "^${stock_module}")
                message(FATAL_ERROR "${wrapper_target} still uses ${source}")
            endif()
        endforeach()
    endforeach()

    # The whole of juce_events and juce_gui_extra is taken from the copy, for every target.
    foreach(module IN ITEMS juce_events juce_gui_extra)
        get_target_property(module_sources ${module} INTERFACE_SOURCES)
        list(TRANSFORM module_sources REPLACE "^${juce_modules}/${module}/" "${patched_parent}/${module}/")
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${module_sources}")
        if(NOT "${patched_parent}/${module}/${module}.cpp" IN_LIST module_sources)
            message(FATAL_ERROR "${module} does not list the patched module: ${module_sources}")
        endif()
    endforeach()

    # Headers of the patched modules come from the copy too, for every target made after this
    # call: a patched source and a system header must never both reach one translation unit
    # (clang, unlike gcc, does not take the two copies of a "#pragma once" header for one).
    include_directories(BEFORE "${patched_parent}")

    get_target_property(vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    if(NOT "${patched_module}/juce_audio_plugin_client_VST3.cpp" IN_LIST vst3_sources)
        message(FATAL_ERROR "The VST3 wrapper target does not list the patched wrapper: ${vst3_sources}")
    endif()
endfunction()
