# The platform library: the interfaces and in-memory registry of platform/, the portable
# services, and on Windows the Win32 services; elsewhere the portable process primitives.
file(GLOB platform_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/*.cpp
     ${PROJECT_SOURCE_DIR}/platform/portable/portable_services.cpp)
if(WIN32)
    file(GLOB platform_system_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
    # The entry point belongs in the DLL alone (cmake/windows.cmake), not in every program.
    list(FILTER platform_system_sources EXCLUDE REGEX "dll_entry\\.cpp$")
    set(platform_system_libraries advapi32 user32)
else()
    set(platform_system_sources ${PROJECT_SOURCE_DIR}/platform/portable/process.cpp
                                ${PROJECT_SOURCE_DIR}/platform/portable/file_read_posix.cpp)
    set(platform_system_libraries)
endif()
add_library(quvira_platform STATIC ${platform_sources} ${platform_system_sources})
target_include_directories(quvira_platform PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(quvira_platform PUBLIC Threads::Threads ${platform_system_libraries})
