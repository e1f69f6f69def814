# Reads the library's version from the QUVIRA_VERSION_MAJOR, _MINOR and _PATCH macros of the
# public header, so that the header, the shared library's file names, the CMake package, the
# pkg-config file and the Debian package all carry one version. Sets QUVIRA_VERSION.
set(_quvira_header "${CMAKE_CURRENT_LIST_DIR}/../include/quvira.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quvira_header}")
file(STRINGS "${_quvira_header}" _quvira_version_lines
     REGEX "^#define QUVIRA_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+ *$")
set(QUVIRA_VERSION "")
foreach(_part MAJOR MINOR PATCH)
    set(_value "")
    foreach(_line IN LISTS _quvira_version_lines)
        if(_line MATCHES "^#define QUVIRA_VERSION_${_part} +([0-9]+)")
            set(_value "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(_value STREQUAL "")
        message(FATAL_ERROR "${_quvira_header} has no QUVIRA_VERSION_${_part}")
    endif()
    list(APPEND QUVIRA_VERSION "${_value}")
endforeach()
list(JOIN QUVIRA_VERSION "." QUVIRA_VERSION)

# The header's version string must say the same.
file(STRINGS "${_quvira_header}" _quvira_version_string REGEX "^#define QUVIRA_VERSION_STRING ")
if(NOT _quvira_version_string MATCHES "\"${QUVIRA_VERSION}\"")
    message(FATAL_ERROR "QUVIRA_VERSION_STRING in ${_quvira_header} is not \"${QUVIRA_VERSION}\"")
endif()
unset(_quvira_header)
unset(_quvira_version_lines)
unset(_quvira_version_string)
unset(_part)
unset(_value)
unset(_line)
