include(GoogleTest)

# pallorin_test_pch(<target> [QT])
# gtest and gmock, which every test file includes, are parsed once per build
# into a precompiled header that all test programs share; one per program
# took about 130 MB of disk apiece. Programs built against Qt compile with
# -fPIC, as Qt asks, and a header precompiled for -fPIE does not fit them:
# they share a second one (QT). Every test program compiles with -pthread,
# which some libraries' flags bring and others do not: a header precompiled
# without _REENTRANT does not fit a program built with it.
#
# Every test program goes through here, so the settings that make test code
# cheaper to compile live here too:
# - under SANITIZE=...,undefined the test code itself is instrumented by the
#   other sanitizers only: UBSan checks the libraries under test, and its
#   checks made the tests' own code about 40 % slower to compile;
# - test files are compiled 32 to a batch (a batch's fixed cost, the headers
#   and the gtest and Qt templates every file instantiates, is most of a
#   small file's cost).
function(pallorin_test_cheap_compile target)
  if(SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 32)
endfunction()

function(pallorin_test_pch target)
  cmake_parse_arguments(P "QT" "" "" ${ARGN})
  set(donor pallorin_test_pch)
  if(P_QT)
    set(donor pallorin_test_pch_qt)
  endif()
  if(NOT TARGET ${donor})
    add_executable(${donor} ${PROJECT_SOURCE_DIR}/libs/test_support/src/pch_donor.cpp)
    target_link_libraries(${donor} PRIVATE GTest::gmock)
    target_compile_options(${donor} PRIVATE -pthread)
    if(P_QT)
      target_link_libraries(${donor} PRIVATE Qt6::Core)
    endif()
    pallorin_warnings(${donor})
    pallorin_test_cheap_compile(${donor})
    target_precompile_headers(${donor} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  pallorin_test_cheap_compile(${target})
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# pallorin_add_test(<name> SOURCES <files...> LIBS <targets...>
#                   [INCLUDE_DIRS <dirs...>] [DEFINES <definitions...>]
#                   [PROPERTIES <test properties...>])
# One test program per library; every test case runs in its own process
# (gtest_discover_tests) under the test_support main, which gives each
# process a fresh HOME. Does nothing unless BUILD_TESTING.
function(pallorin_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDE_DIRS;DEFINES;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support_main GTest::gmock)
  if(T_INCLUDE_DIRS)
    target_include_directories(${name} PRIVATE ${T_INCLUDE_DIRS})
  endif()
  if(T_DEFINES)
    target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  endif()
  pallorin_warnings(${name})
  pallorin_test_pch(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# pallorin_discover_tests(<target> <prefix> [EACH_CASE] [PROPERTIES <test properties...>])
# For a test program with a main of its own. The interface's programs start
# Qt, load libraries and register sanitizer globals: that start costs about
# a second of CPU per process, more than most of their cases, so by default
# the whole program is one ctest test named <target> (gtest prints which
# cases failed), with 900 s unless PROPERTIES sets another TIMEOUT.
# EACH_CASE, for a program whose cases need a process each, or
# -DPALLORIN_TEST_EACH_CASE=ON, to pick out one case with ctest -R: each case
# runs in its own process as <prefix>.<Suite>.<Case>, listed when ctest runs,
# with 120 s unless PROPERTIES sets another TIMEOUT.
option(PALLORIN_TEST_EACH_CASE "Every interface test case as a ctest test of its own" OFF)
function(pallorin_discover_tests target prefix)
  cmake_parse_arguments(T "EACH_CASE" "" "PROPERTIES" ${ARGN})
  if(T_EACH_CASE OR PALLORIN_TEST_EACH_CASE)
    gtest_discover_tests(${target}
      TEST_PREFIX ${prefix}.
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
  else()
    add_test(NAME ${target} COMMAND ${target} --gtest_also_run_disabled_tests)
    set_tests_properties(${target} PROPERTIES TIMEOUT 900 ${T_PROPERTIES})
  endif()
endfunction()
