# The rooms of the code: each is one library (the command line's own files
# are its program) that owns a few folders or files of the source. Includes
# are written from the source root ("core/strip/strip.h"), so the include
# path cannot stop a room from reaching into another; the link graph says
# which rooms a room may stand on, and tests/layers/check_rooms.py holds the
# includes to it. pagewash_write_rooms() hands that check the graph as the
# targets declare it, so there is one table: the target_link_libraries calls.

# pagewash_room(<target> PATHS <folder or file>...): <target> owns these
# paths (relative to the source root). A file named here belongs to its
# target even inside another room's folder, and a deeper folder before a
# shallower one.
function(pagewash_room target)
  cmake_parse_arguments(ARG "" "" "PATHS" ${ARGN})
  if(NOT ARG_PATHS)
    message(FATAL_ERROR "pagewash_room(${target}): no PATHS")
  endif()
  set_property(TARGET ${target} PROPERTY PAGEWASH_ROOM_PATHS "${ARG_PATHS}")
  set_property(GLOBAL APPEND PROPERTY PAGEWASH_ROOMS ${target})
endfunction()

# Writes <build>/pagewash-rooms.txt, one room a line, tab-separated:
#   <target> <paths> <rooms it links PUBLIC> <rooms it links PRIVATE>
# each list ;-separated. Called once, after every room is declared.
function(pagewash_write_rooms)
  get_property(rooms GLOBAL PROPERTY PAGEWASH_ROOMS)
  set(text "# The rooms and their links, as the targets declare them (cmake/Rooms.cmake).\n")
  foreach(room IN LISTS rooms)
    get_target_property(paths ${room} PAGEWASH_ROOM_PATHS)
    get_target_property(all ${room} LINK_LIBRARIES)
    get_target_property(interface ${room} INTERFACE_LINK_LIBRARIES)
    set(public)
    set(private)
    foreach(dependency IN LISTS all)
      if(NOT dependency IN_LIST rooms)
        continue()
      endif()
      if(dependency IN_LIST interface)
        list(APPEND public ${dependency})
      else()
        list(APPEND private ${dependency})
      endif()
    endforeach()
    string(APPEND text "${room}\t${paths}\t${public}\t${private}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/pagewash-rooms.txt "${text}")
endfunction()
