# Install rules, and CPack for the Windows .zip.
#
# Linux: `cmake --install` puts everything in its place under the prefix.
# The Debian packages (debian/) take it from there by component: the
# window's files are the component "window"; every other install rule, the
# command line's and any later one (completions, further pages), falls into
# the default component "cli" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME, set at
# the top), which the CLI-only package holds.
# Windows: the .zip of the two programs with the license and a short README,
# made by `cpack` in the build folder.

# One reverse-DNS name for the desktop entry, the icon and the metainfo.
set(PAGEWASH_APP_ID io.github.pagewash.Pagewash)

if(NOT WIN32)
  include(GNUInstallDirs)
  set(app ${PROJECT_SOURCE_DIR}/app)
  set(generated ${PROJECT_BINARY_DIR}/install-files)

  # Every manual page of app/man (each NAME.1.in a template), with the
  # version and release date filled in; pagewash.1 belongs to the window,
  # the others to the default component. dh_installman compresses them.
  file(GLOB man_templates CONFIGURE_DEPENDS ${app}/man/*.1.in)
  foreach(template IN LISTS man_templates)
    get_filename_component(page ${template} NAME)
    string(REGEX REPLACE "\\.in$" "" page ${page})
    configure_file(${template} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    if(page STREQUAL "pagewash.1")
      if(TARGET pagewash)
        install(FILES ${PROJECT_BINARY_DIR}/man/${page}
                DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
      endif()
    else()
      install(FILES ${PROJECT_BINARY_DIR}/man/${page}
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()

  if(TARGET pagewash)
    install(TARGETS pagewash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
    install(FILES ${app}/${PAGEWASH_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
    configure_file(${app}/${PAGEWASH_APP_ID}.metainfo.xml.in
                   ${generated}/${PAGEWASH_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${generated}/${PAGEWASH_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
    foreach(size 16 32 48 128 256)
      install(FILES ${app}/icon/pagewash-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME ${PAGEWASH_APP_ID}.png COMPONENT window)
    endforeach()
  endif()
  return()
endif()

if(NOT TARGET pagewash)
  return()
endif()

set(CPACK_PACKAGE_NAME pagewash)
set(CPACK_PACKAGE_VENDOR "The Pagewash authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Cuts embedded scripts out of files, in a window or on the command line")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# Every .zip from one commit has the same bytes: cmake/package-tree.cmake
# evens out the staged files' times, modes and sections before they are
# packed, cmake/package-config.cmake hands the time to CPack itself, and
# cmake/package-zip.cmake packs them again in name order.
set(CPACK_PAGEWASH_SOURCE_DATE_EPOCH ${PAGEWASH_SOURCE_DATE_EPOCH})
set(CPACK_PAGEWASH_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-tree.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)

# The program files are self-contained (static runtime, resources inside);
# beside them only texts, with Windows line ends.
set(doc ${PROJECT_BINARY_DIR}/package-doc)
install(TARGETS pagewash RUNTIME DESTINATION .)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${doc}/LICENSE.txt NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/app/windows-readme.txt.in ${doc}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${doc}/LICENSE.txt ${doc}/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-zip.cmake)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_FILE_NAME pagewash-${PROJECT_VERSION}-win64)

include(CPack)
