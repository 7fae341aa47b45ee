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

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_link_options(-Wl,-z,relro,-z,now)
