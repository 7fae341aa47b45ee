# The warnings each of our targets asks for by pagewash_warnings(<target>),
# rather than flags for everything the build compiles (GoogleTest's own
# sources in the cross build among them). ./test's builds turn them into
# errors (PAGEWASH_WERROR, set by their presets).
option(PAGEWASH_WERROR "Warnings of our own targets are errors" OFF)

function(pagewash_warnings)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY PAGEWASH_WARNINGS ON)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${PAGEWASH_WERROR}>:-Werror>)
  endforeach()
endfunction()

# Fails the configuration if a target built from our own folders has not
# asked for the warnings: a new target gets them, and ./test's -Werror, by
# one line beside its add_executable or add_library.
function(pagewash_check_warnings_everywhere)
  set(folders ${PROJECT_SOURCE_DIR})
  set(missing)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subfolder}" NORMALIZE ours)
      if(ours)
        list(APPEND folders ${subfolder})
      endif()
    endforeach()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(asked ${target} PAGEWASH_WARNINGS)
      # Qt's rcc writes the code of a resource target (qt_add_resources).
      get_target_property(qt_resource ${target} _qt_resource_name)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
         AND NOT asked AND NOT qt_resource)
        list(APPEND missing ${target})
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing " " missing)
    message(FATAL_ERROR "these targets do not ask for the warnings: ${missing}; "
                        "add pagewash_warnings(<target>) beside each (cmake/Warnings.cmake)")
  endif()
endfunction()
