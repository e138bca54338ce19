# Every source of the plug-in library, gathered per folder so that adding a class is adding
# its two files. CONFIGURE_DEPENDS re-globs on each build.
set(KESTRIMON_SOURCE_FOLDERS core engine builder evolve state ui/shell ui/design ui/panels ui/motion video platform)
set(KESTRIMON_SOURCES "")
foreach(folder IN LISTS KESTRIMON_SOURCE_FOLDERS)
    file(GLOB _folder_sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
        "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
    list(APPEND KESTRIMON_SOURCES ${_folder_sources})
endforeach()
# The host tests' entry goes into the test bundle only (cmake/KestrimonBundles.cmake).
list(FILTER KESTRIMON_SOURCES EXCLUDE REGEX "/core/HostTestHooks\\.cpp$")

# The spectral voices' per-bin loops take their square roots as single instructions only where
# a square root need not set errno and operations may not trap. Neither option changes a
# result (values stay IEEE; the sums keep their order).
# The file compiles alone: options of a source in a unity batch would not reach the compiler.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/evolve/SpectralVoice.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math" SKIP_UNITY_BUILD_INCLUSION ON)
