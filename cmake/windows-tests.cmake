# Tests of the Win32 services against the system's own (under Wine), and of the DLL as an
# application loads it.
file(GLOB windows_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/*_test.cpp)
foreach(test ${windows_tests})
    get_filename_component(name ${test} NAME_WE)
    add_executable(${name} ${test})
    target_link_libraries(${name} PRIVATE quvira_api quvira_testsupport GTest::gtest_main
                          GTest::gmock)
    add_dependencies(${name} quvira)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endforeach()
