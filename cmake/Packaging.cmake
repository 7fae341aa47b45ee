# Install rules and CPack: a .deb of the Linux program, a .zip of the Windows
# program with its license and a short README. `cpack` (or the `package`
# target) in a build folder makes the package of that build's platform.
# Install rules of other folders (further programs) go into the same
# package; every app/man/*.1 goes into the .deb.
if(NOT TARGET pagewash)
  return()
endif()

# One reverse-DNS name for the desktop entry, the icon and the metainfo.
set(PAGEWASH_APP_ID io.github.pagewash.Pagewash)
# The project has no mailbox of its own yet: the default names the authors
# with an address under the reserved .invalid domain, which reaches nobody.
# Whoever publishes the package sets their own.
set(PAGEWASH_MAINTAINER "The Pagewash authors <pagewash@pagewash.invalid>"
    CACHE STRING "Maintainer field of the .deb and its changelog")

set(CPACK_PACKAGE_NAME pagewash)
set(CPACK_PACKAGE_VENDOR "The Pagewash authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Cuts embedded scripts out of files, in a window or on the command line")
set(CPACK_PACKAGE_CONTACT "${PAGEWASH_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# Every package from one commit has the same bytes: cmake/package-tree.cmake
# evens out the staged files' times, modes and ELF sections before they are
# packed, cmake/package-config.cmake hands the time to CPack itself, and
# cmake/package-deb.cmake and cmake/package-zip.cmake even out what CPack
# takes from the builder's umask and file system when it makes the archive.
set(CPACK_PAGEWASH_SOURCE_DATE_EPOCH ${PAGEWASH_SOURCE_DATE_EPOCH})
set(CPACK_PAGEWASH_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-tree.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)

set(doc ${PROJECT_BINARY_DIR}/package-doc)
if(WIN32)
  # The program file is self-contained (static runtime, resources inside);
  # beside it only texts, with Windows line ends.
  install(TARGETS pagewash RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${doc}/LICENSE.txt NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/app/windows-readme.txt.in ${doc}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${doc}/LICENSE.txt ${doc}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-zip.cmake)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME pagewash-${PROJECT_VERSION}-win64)
else()
  include(GNUInstallDirs)
  include(${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
  set(app ${PROJECT_SOURCE_DIR}/app)
  install(TARGETS pagewash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${app}/${PAGEWASH_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${app}/${PAGEWASH_APP_ID}.metainfo.xml.in
                 ${doc}/${PAGEWASH_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${doc}/${PAGEWASH_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 128 256)
    install(FILES ${app}/icon/pagewash-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PAGEWASH_APP_ID}.png)
  endforeach()

  # Every manual page of app/man, for this program and any other, each with
  # the version and release date filled in.
  file(GLOB man_pages CONFIGURE_DEPENDS ${app}/man/*.1)
  foreach(page IN LISTS man_pages)
    get_filename_component(name ${page} NAME)
    pagewash_man_page(${page} ${doc}/man/${name}.gz)
    install(FILES ${doc}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  pagewash_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${doc}/copyright)
  pagewash_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md pagewash
                            "${PAGEWASH_MAINTAINER}" ${doc}/changelog.gz)
  install(FILES ${doc}/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pagewash)

  set(CPACK_GENERATOR DEB)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-deb.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAGEWASH_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first, as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Every span from an opening script tag (in any letter case) through the\n\
next closing script tag is cut out of the raw bytes of a file. The result\n\
replaces the file, or goes to a file of the same name with a tilde in\n\
front, beside it; a file is only ever replaced whole, in one step.\n\
.\n\
Two programs do the same conversion: pagewash opens a small window and\n\
converts the files dropped on it, in drop order; pagewash-cli converts the\n\
files it is given, folders with -r or a NUL-separated list of paths, on\n\
many cores, and reports what happened to each.")
  # The libraries the program links come from dpkg-shlibdeps; Qt's X11
  # platform plugin is loaded at run time, so it is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()

include(CPack)
