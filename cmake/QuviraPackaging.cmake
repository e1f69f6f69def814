# Installing quvira. `cmake --install BUILD --prefix DIR` puts into DIR (LIBDIR is lib, or
# lib/<multiarch triplet> in the Debian layout, see CMakeLists.txt):
#   LIBDIR/libquvira.so.1.0.0 with the soname libquvira.so.1, and the libquvira.so link
#   include/quvira.h
#   LIBDIR/cmake/quvira/: the CMake package, find_package(quvira CONFIG) gives quvira::quvira
#   LIBDIR/pkgconfig/quvira.pc
# and, when the command is built, bin/quvira and its manual page (tools/CMakeLists.txt).
# Every path in the installed files is relative to the installed tree, so the tree works from
# any prefix. The files fall into three install components, one per Debian package:
#   runtime      the shared library and its soname link             (libquvira1)
#   development  header, libquvira.so, CMake package, quvira.pc     (libquvira-dev)
#   command      the quvira command and its manual page             (quvira)
#   gstreamer    the GStreamer plugin, LIBDIR/gstreamer-1.0          (gstreamer1.0-quvira)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUVIRA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quvira)

target_include_directories(quvira PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS quvira EXPORT quviraTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/quvira.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

# The CMake package: the exported target, its configuration file and a version file. A program
# written for 1.x accepts any later 1.x and no 2.x.
install(EXPORT quviraTargets NAMESPACE quvira:: FILE quviraTargets.cmake
        DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quviraConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/quviraConfig.cmake
                              INSTALL_DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quviraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quviraConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quviraConfigVersion.cmake
        DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file, in two forms chosen when installing. Under any prefix but /usr it finds the
# prefix from its own place (${pcfiledir}), so that the tree can be installed anywhere and moved.
# Under /usr it names /usr outright: pkg-config leaves the system folders out of its answers only
# when they are written as such, and -I/usr/include on a compiler's command line breaks the C++
# headers' #include_next. Absolute library and include folders are written as they are.
set(QUVIRA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(QUVIRA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QUVIRA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(QUVIRA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(QUVIRA_PC_PREFIX /usr)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quvira.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quvira-usr.pc
               @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QUVIRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH _quvira_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" _quvira_pc_up "${_quvira_pc_up}")
    set(QUVIRA_PC_PREFIX "\${pcfiledir}/${_quvira_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quvira.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quvira.pc @ONLY)
set(_quvira_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_quvira_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
    set(_quvira_pc \"${CMAKE_CURRENT_BINARY_DIR}/quvira.pc\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(_quvira_pc \"${CMAKE_CURRENT_BINARY_DIR}/quvira-usr.pc\")
    endif()
    file(INSTALL DESTINATION \"${_quvira_pc_dir}\"
         TYPE FILE RENAME quvira.pc FILES \"\${_quvira_pc}\")"
        COMPONENT development)

# The three Debian packages.
if(QUVIRA_DEBIAN)
    include(${CMAKE_CURRENT_LIST_DIR}/debian/QuviraDebian.cmake)
endif()
