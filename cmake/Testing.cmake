include(GoogleTest)

# pallorin_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One test program per library; every test case runs in its own process
# (gtest_discover_tests) under the test_support main, which gives each
# process a fresh HOME.
function(pallorin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support_main GTest::gmock)
  pallorin_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()
