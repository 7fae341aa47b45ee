# Two builds of one commit give the same program bytes, wherever the source
# and the build folders are and whenever the files were checked out.

# The time stamp of the build: SOURCE_DATE_EPOCH when the caller gives it,
# else the time of the last commit, else (a source tree without its history)
# the time of CHANGELOG.md, which a release changes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PAGEWASH_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE PAGEWASH_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_failed ERROR_QUIET)
    if(git_failed)
      set(PAGEWASH_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(NOT PAGEWASH_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md PAGEWASH_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  # A new commit moves the time stamp: configure again when HEAD moves.
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
endif()
if(NOT PAGEWASH_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is no count of seconds: ${PAGEWASH_SOURCE_DATE_EPOCH}")
endif()

# Generated sources record times too: Qt's resource compiler stores each
# embedded file's modification time, which differs between checkouts. It
# takes SOURCE_DATE_EPOCH in its place.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PAGEWASH_SOURCE_DATE_EPOCH}")

# No folder of this machine in the program: file names in debug data and in
# __FILE__ become relative. The build folder is named last, as it may lie
# inside the source folder and the last matching map wins.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

if(MINGW)
  # The PE header's link time would differ with every build.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
