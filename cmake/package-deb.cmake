# Run by cpack after it made the .deb (CPACK_POST_BUILD_SCRIPTS). CPack
# writes the archive's three members (debian-binary, control.tar.gz,
# data.tar.gz) as files of its own first and copies their modes into the ar
# headers, so a builder's umask of 077 gave members of mode 0600 and another
# checksum. Each header's mode field is set to 100644, as dpkg-deb writes
# it, in place: the field has a fixed width, and nothing else moves.
find_program(dd_program dd REQUIRED)
set(wanted_mode "100644  ")
set(mode_file "${CPACK_TEMPORARY_DIRECTORY}/../ar-member-mode")
file(WRITE "${mode_file}" "${wanted_mode}")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is no ar archive; its members' modes cannot be set")
  endif()
  file(SIZE "${package}" total)
  set(offset 8)
  while(offset LESS total)
    # A member's header: name 16, time 12, owner 6, group 6, mode 8, size 10,
    # then "`\n"; the content follows, padded to an even length.
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" header_length)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT header_length EQUAL 60 OR NOT header_end STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: member size \"${size}\" at byte ${offset}")
    endif()
    if(NOT mode STREQUAL wanted_mode)
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND ${dd_program} if=${mode_file} of=${package} bs=1
                              seek=${mode_offset} count=8 conv=notrunc status=none
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dd into ${package}: ${failed}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
  if(NOT offset EQUAL total)
    message(FATAL_ERROR "${package}: the last member runs past the end")
  endif()
endforeach()
file(REMOVE "${mode_file}")
