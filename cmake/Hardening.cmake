# Hardening of the Linux programs: stack canaries, checked buffer functions,
# a position-independent program and a read-only relocation table bound at
# start. The Windows program's flags live in app/windows.cmake.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

add_compile_options(-fstack-protector-strong)
# The checked functions need the optimiser, and the sanitizers replace them
# with their own checks.
if(NOT PAGEWASH_SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

# Position-independent programs. Everything but shared libraries is compiled
# for a program (-fPIE) rather than through CMake's POSITION_INDEPENDENT_CODE,
# which gives static libraries -fPIC, code for a shared library: that
# changes the tag search's machine code and measured slower in the script
# removal benchmark. Targets using Qt still get the -fPIC Qt asks for; it
# comes later on the command line and wins.
set(shared_library "$<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>>")
add_compile_options("$<$<NOT:${shared_library}>:-fPIE>")
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
unset(shared_library)

add_link_options(-Wl,-z,relro,-z,now)
