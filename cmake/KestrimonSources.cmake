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

# The saturator's lanes and the wide FFT combine step pass GCC's wide generic vectors by value
# between functions that are always inlined into their AVX2 and AVX-512 kernels, so no call ever
# uses the calling convention GCC notes would change (-Wpsabi). GCC gives that note at the end
# of the file, where no pragma reaches it: these two files compile alone, without the note.
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/engine/HarmonicSaturator.cpp"
                            "${CMAKE_CURRENT_SOURCE_DIR}/engine/SimdFFTWideCombine.cpp"
    PROPERTIES COMPILE_OPTIONS "-Wno-psabi" SKIP_UNITY_BUILD_INCLUSION ON)
