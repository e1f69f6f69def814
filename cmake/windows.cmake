# The Windows build (mingw-w64): quvira.dll with exactly the twelve exports of include/quvira.def
# under their plain names, its import library quvira.lib, the entry point, and what the tests
# need to cross-build: GoogleTest from its source and the list of tests that are POSIX-only.

# Programs beside the DLL they load, as Windows finds it there.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set_target_properties(quvira PROPERTIES
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib"
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/include/quvira.def)
target_sources(quvira PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/dll_entry.cpp)
# The .def file alone decides the exports, so nothing else the static runtimes define leaves.
target_link_options(quvira PRIVATE ${PROJECT_SOURCE_DIR}/include/quvira.def
                    -Wl,--exclude-all-symbols)
# The exports are defined for the DLL; programs that link the library's code statically (tests,
# the quvira command's own checks) see plain declarations instead of DLL imports.
target_compile_definitions(quvira_api PRIVATE QUVIRA_BUILDING_LIBRARY INTERFACE QUVIRA_STATIC)

# Tests that cannot mean anything on Windows; their Windows counterparts are in tests/windows.
# Single cases that are POSIX by nature (signals, FIFOs, symbolic links) skip themselves there.
set(QUVIRA_TESTS_SKIPPED
    exports_dlopen_test      # dlopen: tests/windows loads the DLL with LoadLibrary instead
    buffer_allocation_test   # replaces operator new[]; on Windows the buffers come from the heap
    live_preview_test)       # runs an X server (Xvfb); the Win32 window has no such harness

if(QUVIRA_TESTS)
    # Debian's GoogleTest packages ship its source: build it with the cross compiler, and let
    # find_package(GTest) find its targets (GTest::gtest and the others, which it defines).
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(QUVIRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source")
    add_subdirectory(${QUVIRA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake "set(GTest_FOUND TRUE)\n")
    # Listing a test program's cases runs it under Wine: do that when the tests run, not while
    # building.
    set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# The quvira command's PNG files: the cross toolchain has zlib but no libpng, so a small PNG
# reader and writer on zlib stands in for libpng's simplified interface.
# zlib's static library, so that quvira.exe imports no zlib1.dll.
find_path(QUVIRA_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(QUVIRA_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(quvira_png STATIC ${PROJECT_SOURCE_DIR}/formats/png/png_on_zlib.cpp)
target_include_directories(quvira_png PUBLIC ${PROJECT_SOURCE_DIR}/formats/png
                           PRIVATE ${QUVIRA_ZLIB_INCLUDE})
target_link_libraries(quvira_png PRIVATE ${QUVIRA_ZLIB_STATIC})
add_library(PNG::PNG ALIAS quvira_png)
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/png-config.cmake "set(PNG_FOUND TRUE)\n")

# The DirectShow capture source filter over quvira.dll.
add_subdirectory(${PROJECT_SOURCE_DIR}/directshow ${CMAKE_BINARY_DIR}/directshow)

# The version the Windows packages carry (installer/make_packages.py reads it).
file(WRITE ${CMAKE_BINARY_DIR}/quvira-version.txt "${PROJECT_VERSION}\n")
