# The files of /usr/share/doc/pagewash and the manual pages of the .deb,
# made at configure time from LICENSE, CHANGELOG.md and app/man/*.1. Each
# source is a configure dependency, so an edit remakes its file.

find_program(PAGEWASH_GZIP gzip REQUIRED)

# gzip at its best, without the file's name and time: the same bytes from
# every checkout.
function(pagewash_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${PAGEWASH_GZIP} -9 -n -c ${source}
                  OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

# debian/copyright's machine-readable form: the license text of LICENSE,
# from the line after its copyright line, indented, blank lines as " .".
function(pagewash_debian_copyright license output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  file(READ ${license} text)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${license} has no \"Copyright (c) ...\" line")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body " ${body}")
  file(WRITE ${output}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Pagewash

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${body}
")
endfunction()

# Day of the week, 0 for Sunday (Sakamoto's method).
function(pagewash_weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(${out} ${weekday} PARENT_SCOPE)
endfunction()

# A manual page with @PROJECT_VERSION@ and @PAGEWASH_RELEASE_DATE@ filled
# in (cmake/Version.cmake), compressed. configure_file makes the source a
# configure dependency; a page without placeholders passes through as it is.
function(pagewash_man_page source output)
  string(REGEX REPLACE "\\.gz$" "" page ${output})
  configure_file(${source} ${page} @ONLY)
  pagewash_gzip(${page} ${output})
endfunction()

# A native package's changelog.gz is read as a Debian changelog: each
# "## <version> (<yyyy-mm-dd>)" section of CHANGELOG.md becomes one entry,
# its "- " items the entry's "* " items, line breaks kept. The newest entry
# must be this version, so the changelog cannot fall behind a release.
function(pagewash_debian_changelog changelog package maintainer output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} lines ENCODING UTF-8)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(newest "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(NOT newest)
        set(newest ${version})
      endif()
      pagewash_weekday(${year} ${month} ${day} weekday)
      list(GET weekdays ${weekday} weekday_name)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND text "${trailer}${package} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${weekday_name}, ${CMAKE_MATCH_4} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$" AND newest)
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog}: the newest section is \"${newest}\", "
                        "the project is ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(WRITE ${output}.txt "${text}${trailer}")
  pagewash_gzip(${output}.txt ${output})
endfunction()
