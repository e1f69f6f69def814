# The Debian packages of a build configured with -DQUVIRA_DEBIAN=ON, split as Debian splits a
# library. `cmake --build BUILD --target deb` makes them in BUILD from its install
# components:
#   libquvira1     (runtime)      the shared library and its soname link, Multi-Arch: same, with
#                                 a symbols and a shlibs file for the Depends of its users
#   libquvira-dev  (development)  header, libquvira.so, CMake package and quvira.pc; it depends
#                                 on libquvira1 of the same version
#   quvira         (command)      the command and its manual page (only with QUVIRA_COMMAND)
#   python3-quvira (python)       the Python package, Architecture: all; it depends on libquvira1
#                                 and python3-numpy
#   gstreamer1.0-quvira (gstreamer) the GStreamer plugin (only with QUVIRA_GSTREAMER)
# Each package also holds its copyright file, its changelog and, where lintian needs one, an
# override file that says why. make-packages.sh builds them with dpkg's own tools from the
# control file and changelog written here into BUILD/debian.

# The Maintainer field and the signature of the changelog. Without a value here or in DEBEMAIL
# (and DEBFULLNAME), as Debian's own tools read them, it names the project at a reserved domain
# (.invalid): a package built that way names no real person and reaches no one's mailbox.
set(_quvira_deb_maintainer "quvira developers <quvira-devel@quvira.invalid>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    if("$ENV{DEBEMAIL}" MATCHES "<")
        set(_quvira_deb_maintainer "$ENV{DEBEMAIL}")
    elseif(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
        set(_quvira_deb_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    endif()
endif()
set(QUVIRA_DEB_MAINTAINER "${_quvira_deb_maintainer}" CACHE STRING
    "Maintainer field of the Debian packages: Name <address>")
if(NOT QUVIRA_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
    message(FATAL_ERROR "QUVIRA_DEB_MAINTAINER must read 'Name <user@host.domain>', not "
                        "'${QUVIRA_DEB_MAINTAINER}'")
endif()

# One install component per package.
set(QUVIRA_DEB_PACKAGES libquvira1=runtime libquvira-dev=development python3-quvira=python)
if(QUVIRA_COMMAND)
    list(APPEND QUVIRA_DEB_PACKAGES quvira=command)
endif()
if(TARGET gstquvira)
    list(APPEND QUVIRA_DEB_PACKAGES gstreamer1.0-quvira=gstreamer)
endif()

set(_quvira_deb ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${_quvira_deb})
configure_file(${CMAKE_CURRENT_LIST_DIR}/control.in ${_quvira_deb}/control @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${_quvira_deb}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/libquvira1.symbols ${_quvira_deb}/libquvira1.symbols
               COPYONLY)

# The changelog's latest entry is the package version, which must be the library's.
file(STRINGS ${_quvira_deb}/changelog _quvira_deb_top LIMIT_COUNT 1)
if(NOT _quvira_deb_top MATCHES "^quvira \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "The latest entry of cmake/debian/changelog.in is not version "
                        "${PROJECT_VERSION}: '${_quvira_deb_top}'")
endif()
execute_process(COMMAND gzip -9nc ${_quvira_deb}/changelog
                OUTPUT_FILE ${_quvira_deb}/changelog.gz RESULT_VARIABLE _quvira_gzip)
if(NOT _quvira_gzip EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${_quvira_deb}/changelog")
endif()

# Every package's documents: /usr/share/doc/PACKAGE and its lintian overrides.
foreach(_quvira_entry IN LISTS QUVIRA_DEB_PACKAGES)
    string(REGEX MATCH "^[^=]+" _quvira_package "${_quvira_entry}")
    string(REGEX MATCH "[^=]+$" _quvira_component "${_quvira_entry}")
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${_quvira_deb}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_quvira_package}
            COMPONENT ${_quvira_component})
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/lintian/${_quvira_package})
        install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian/${_quvira_package}
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
                COMPONENT ${_quvira_component})
    endif()
endforeach()

# The command's manual pages (tools/*.1 to *.9) are installed compressed, with gzip -9n: no name
# and no time stamp in the file, so that the same page gives the same package.
file(GLOB _quvira_man_sources ${PROJECT_SOURCE_DIR}/tools/*.[1-9])
set(_quvira_man_pages "")
foreach(_quvira_page IN LISTS _quvira_man_sources)
    get_filename_component(_quvira_name ${_quvira_page} NAME)
    string(REGEX MATCH "[1-9]$" _quvira_section ${_quvira_name})
    list(APPEND _quvira_man_pages "${CMAKE_INSTALL_MANDIR}/man${_quvira_section}/${_quvira_name}")
endforeach()
install(CODE "
    foreach(_page IN ITEMS ${_quvira_man_pages})
        set(_path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_page}\")
        if(EXISTS \"\${_path}\")
            message(STATUS \"Compressing: \${_path}\")
            execute_process(COMMAND gzip -9nf \"\${_path}\" COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()"
        COMPONENT command)

add_custom_target(deb
    COMMAND ${CMAKE_COMMAND} -E env STRIP=${CMAKE_STRIP}
            bash ${CMAKE_CURRENT_LIST_DIR}/make-packages.sh ${CMAKE_BINARY_DIR}
            ${QUVIRA_DEB_PACKAGES}
    COMMENT "Making the Debian packages" VERBATIM USES_TERMINAL)
# Whatever the packages install must be built first: the library, the GStreamer plugin and the
# command's folder.
add_dependencies(deb quvira)
if(TARGET gstquvira)
    add_dependencies(deb gstquvira)
endif()
if(QUVIRA_COMMAND AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
    get_property(_quvira_tool_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tools
                 PROPERTY BUILDSYSTEM_TARGETS)
    add_dependencies(deb ${_quvira_tool_targets})
endif()
