# The Linux program links the Qt toolkit (ui/qt), which embeds the window
# icon. Qt's imported targets are visible only in the folder that found them,
# and linking the program needs them here too.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
# The desktop entry, the AppStream metainfo, the icon files for the
# desktop's menus and the manual page are installed by cmake/Packaging.cmake,
# as the component "window".
