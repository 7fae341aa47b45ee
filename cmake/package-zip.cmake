# Run by cpack after it made the .zip (CPACK_POST_BUILD_SCRIPTS). CPack packs
# the staged files in the order the file system lists them, which differs
# from folder to folder; the archive is made again from the same staged
# files, in name order, each stamped with SOURCE_DATE_EPOCH. TZ is fixed
# because a zip entry's DOS time is local time.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files RELATIVE "${tree}" "${tree}/*")
list(SORT files)
# Read as SOURCE_DATE_EPOCH, which cmake/package-config.cmake has set.
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S UTC" UTC)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                          ${CMAKE_COMMAND} -E tar cf "${package}" --format=zip
                          "--mtime=${stamp}" -- ${files}
                  WORKING_DIRECTORY "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip ${package}: ${failed}")
  endif()
endforeach()
