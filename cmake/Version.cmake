# The version of Pagewash is written once, in project(VERSION) at the top of
# CMakeLists.txt. Everything that shows it is made from that: the header
# pagewash/version.h (the CLI's --version, the window title, the Windows
# version resources), the manifests, the manual pages, the metainfo and the
# packages' names. The release date is CHANGELOG.md's newest heading, which
# must name this version, so a release cannot forget its changelog entry.

# MAJOR.MINOR: the form the window title shows.
set(PAGEWASH_VERSION_SHORT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
# Windows version resources and manifests want four numbers.
set(pagewash_patch "${PROJECT_VERSION_PATCH}")
if(pagewash_patch STREQUAL "")
  set(pagewash_patch 0)
endif()
set(PAGEWASH_VERSION_PARTS ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${pagewash_patch} 0)
list(JOIN PAGEWASH_VERSION_PARTS "." PAGEWASH_VERSION_QUAD)
list(JOIN PAGEWASH_VERSION_PARTS "," PAGEWASH_VERSION_COMMAS)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md pagewash_release_heading
     REGEX "^## [^ ]+ \\([0-9-]+\\)$" LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT pagewash_release_heading MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
  message(FATAL_ERROR "CHANGELOG.md has no \"## <version> (<yyyy-mm-dd>)\" heading")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add its entry")
endif()
set(PAGEWASH_RELEASE_DATE "${CMAKE_MATCH_2}")

# debian/changelog's newest entry is the same release, of the same day.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog pagewash_debian_entry LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog pagewash_debian_trailer
     REGEX "^ -- " LIMIT_COUNT 1)
if(NOT pagewash_debian_entry MATCHES "^pagewash \\(([^)]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is \"${pagewash_debian_entry}\", "
                      "the project is ${PROJECT_VERSION}: add its entry")
endif()
set(pagewash_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
string(REGEX MATCH "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])" _ "${PAGEWASH_RELEASE_DATE}")
math(EXPR pagewash_month_index "${CMAKE_MATCH_2} - 1")
list(GET pagewash_months ${pagewash_month_index} pagewash_month)
set(pagewash_debian_day "${CMAKE_MATCH_3} ${pagewash_month} ${CMAKE_MATCH_1}")
if(NOT pagewash_debian_trailer MATCHES ", ${pagewash_debian_day} ")
  message(FATAL_ERROR "debian/changelog's newest entry is not dated ${pagewash_debian_day}, "
                      "the day of CHANGELOG.md's ${PROJECT_VERSION}: \"${pagewash_debian_trailer}\"")
endif()

# The header, for C++ and for the resource compiler alike (macros only),
# and the Windows programs' manifests, which their .rc files name: all in one
# folder, the include folder of the target pagewash_version.
set(PAGEWASH_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/app/version.h.in
               ${PAGEWASH_GENERATED_DIR}/pagewash/version.h @ONLY)
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/app/pagewash.manifest.in
                 ${PAGEWASH_GENERATED_DIR}/pagewash.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/app/cli/pagewash-cli.manifest.in
                 ${PAGEWASH_GENERATED_DIR}/pagewash-cli.manifest @ONLY)
endif()
add_library(pagewash_version INTERFACE)
target_include_directories(pagewash_version INTERFACE ${PAGEWASH_GENERATED_DIR})
