# Installing quvira and packaging it. `cmake --install BUILD --prefix DIR` puts into DIR:
#   lib/libquvira.so.1.0.0 with the soname libquvira.so.1, and the libquvira.so link
#   include/quvira.h
#   lib/cmake/quvira/: the CMake package, find_package(quvira CONFIG) gives quvira::quvira
#   lib/pkgconfig/quvira.pc
# and, when the command is built, bin/quvira and its manual page (tools/CMakeLists.txt).
# Every path in the installed files is relative to the installed tree, so the tree works from
# any prefix. `cpack -G DEB` in the build folder makes a Debian package of the same files
# under /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUVIRA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quvira)

target_include_directories(quvira PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS quvira EXPORT quviraTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quvira.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: the exported target, its configuration file and a version file. A program
# written for 1.x accepts any later 1.x and no 2.x.
install(EXPORT quviraTargets NAMESPACE quvira:: FILE quviraTargets.cmake
        DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quviraConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/quviraConfig.cmake
                              INSTALL_DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quviraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quviraConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quviraConfigVersion.cmake
        DESTINATION ${QUVIRA_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so that the tree can be
# installed under any prefix. Absolute library and include folders are written as they are.
set(QUVIRA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(QUVIRA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QUVIRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(QUVIRA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH _quvira_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" _quvira_pc_up "${_quvira_pc_up}")
    set(QUVIRA_PC_PREFIX "\${pcfiledir}/${_quvira_pc_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(QUVIRA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quvira.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quvira.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quvira.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package: one package with the library, the header, both package files, the command
# and its manual page. It refreshes the linker cache through an ldconfig trigger and has no
# maintainer scripts, so `dpkg -r` leaves nothing behind, not even a package record. Its
# dependencies are those of a Debian 12 build (what dpkg-shlibdeps reports there); set
# QUVIRA_DEB_DEPENDS when building the package elsewhere.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quvira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quvira")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Library and command for a dual-mode USB camera (live PC camera and still camera)")
set(CPACK_PACKAGE_DESCRIPTION
    "quvira drives a dual-mode USB camera through twelve C functions, and turns every stored\n\
picture into a finished 24-bit picture. A built-in simulated camera lets you try it without\n\
the hardware. The quvira command pulls, erases, develops and stores pictures from the shell.")
set(QUVIRA_DEB_MAINTAINER "quvira developers <quvira@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(_quvira_deb_depends "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
if(QUVIRA_COMMAND)
    string(APPEND _quvira_deb_depends ", libpng16-16 (>= 1.6.2-1), libturbojpeg0 (>= 1:2.1.5)")
endif()
set(QUVIRA_DEB_DEPENDS "" CACHE STRING
    "Depends field of the Debian package; empty for that of a Debian 12 build")
if(QUVIRA_DEB_DEPENDS)
    set(_quvira_deb_depends "${QUVIRA_DEB_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUVIRA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_quvira_deb_depends}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
