# Install rules and CPack: a .deb of the Linux program, a .zip holding the
# Windows program file alone. `cpack` (or the `package` target) in a build
# folder makes the package of that build's platform.
if(NOT TARGET pagewash)
  return()
endif()

set(CPACK_PACKAGE_NAME pagewash)
set(CPACK_PACKAGE_VENDOR "Pagewash")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Cuts embedded scripts out of the files dropped on its window")
set(CPACK_PACKAGE_CONTACT "Pagewash maintainers <maintainers@pagewash.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  # The program file is self-contained (static runtime, resources inside):
  # the archive holds it at its root and nothing else.
  install(TARGETS pagewash RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME pagewash-${PROJECT_VERSION}-win64)
else()
  include(GNUInstallDirs)
  install(TARGETS pagewash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/app/pagewash.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icon/pagewash-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME pagewash.png)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first, as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A small desktop utility: every span from an opening script tag (in any\n\
letter case) through the next closing script tag is cut out of the raw\n\
bytes of each file dropped on its window. The result replaces the file,\n\
or goes to a file of the same name with a tilde in front, beside it.")
  # The libraries the program links come from dpkg-shlibdeps; Qt's X11
  # platform plugin is loaded at run time, so it is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

include(CPack)
