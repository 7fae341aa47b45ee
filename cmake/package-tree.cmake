# Run by cpack on the staged files before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): the same bytes, modes and times of the packed
# files from every build of one commit, whatever the build folder, umask or
# clock. The files' modes are those of their install rules; folders get
# theirs from the umask, so they are set here. The archive around them is
# made by CPack afterwards, and made again by cmake/package-zip.cmake.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
list(SORT entries)

foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}")
    continue()
  elseif(IS_DIRECTORY "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    continue()
  endif()
  file(READ "${entry}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    # CPack's strip keeps the compiler's .comment and the .note section,
    # which the program does not need at run time.
    execute_process(COMMAND ${CPACK_PAGEWASH_STRIP} --remove-section=.comment
                            --remove-section=.note "${entry}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip ${entry}: ${failed}")
    endif()
  endif()
endforeach()

# Times last: changing a folder's content moves its time.
if(entries)
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${entries}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "touch: ${failed}")
  endif()
endif()
