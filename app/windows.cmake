# The Windows program: a GUI-subsystem .exe (-mwindows) carrying its icon,
# manifest and version information from pagewash.rc. The top level links
# MinGW programs with -static, so no DLL but the system's goes beside it.
target_sources(pagewash PRIVATE pagewash.rc)
# WIN32_EXECUTABLE is -mwindows for MinGW: no console window opens with it.
set_target_properties(pagewash PROPERTIES WIN32_EXECUTABLE ON)

# windres finds the files named in the .rc through the include path, and
# CMake does not see those files as inputs of their own. The manifest and
# pagewash/version.h are made by cmake/Version.cmake, in the include folder
# of pagewash_version.
target_link_libraries(pagewash PRIVATE pagewash_version)
set_property(SOURCE pagewash.rc APPEND PROPERTY INCLUDE_DIRECTORIES
             ${CMAKE_CURRENT_SOURCE_DIR})
set_property(SOURCE pagewash.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/icon/pagewash.ico
             ${PAGEWASH_GENERATED_DIR}/pagewash.manifest
             ${PAGEWASH_GENERATED_DIR}/pagewash/version.h)

# Some MinGW builds link a default manifest into every program; a second
# RT_MANIFEST would fight the one in pagewash.rc.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=default-manifest.o
                OUTPUT_VARIABLE pagewash_default_manifest
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(IS_ABSOLUTE "${pagewash_default_manifest}" AND EXISTS "${pagewash_default_manifest}")
  message(WARNING "This MinGW links ${pagewash_default_manifest} into programs; "
                  "pagewash.exe would carry two manifests.")
endif()

# The Release program in the build tree is stripped like the packaged one:
# the debugging information is for Debug and RelWithDebInfo builds.
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  target_link_options(pagewash PRIVATE -s)
endif()
