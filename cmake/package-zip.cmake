# Run by cpack after it made the .zip (CPACK_POST_BUILD_SCRIPTS). CPack packs
# the staged files in the order the file system lists them, which differs
# from folder to folder, and records their access and change times, which no
# build controls. The archive is made again from the same staged files with
# Info-ZIP: in name order, with no extra fields (-X), so each entry keeps the
# time cmake/package-tree.cmake gave the file. TZ is fixed because a zip
# entry's DOS time is local time.
find_program(zip_program zip REQUIRED)
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/*")
list(SORT files)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                          ${zip_program} -q -X -D -9 "${package}" -- ${files}
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip ${package}: ${failed}")
  endif()
endforeach()
