# Test helpers shared by every test folder.
#
#   qv_add_gtest(<target> [ENV var=value...] [ARGS arg...] [TIMEOUT seconds]
#                [PROPERTIES prop value...])
#
# registers a GoogleTest executable with CTest. Natively it is one test named <target>. On the
# win32 build it runs under Wine (cmake/Wine.cmake) once per ANSI code page the hosts use, as
# <target>.cp936 and <target>.cp1252, with QV_TEST_CODEPAGE telling the test which one it got.
# PROPERTIES are set on every test registered (e.g. RESOURCE_LOCK for a suite that writes a folder
# shared by the whole Wine prefix). GTest::gtest, GTest::gtest_main and GTest::gmock name the same
# libraries on both builds.
if(NOT QV_BUILD_TESTS)
  function(qv_add_gtest)
  endfunction()
  return()
endif()

set(QV_TEST_TIMEOUT 120 CACHE STRING "Default timeout of one test executable, in seconds")

if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)
else()
  find_package(GTest REQUIRED)
  if(NOT TARGET GTest::gmock)
    message(FATAL_ERROR "GoogleMock not found (Debian: googletest / libgmock-dev)")
  endif()

  function(qv_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "ENV;ARGS;PROPERTIES")
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT ${QV_TEST_TIMEOUT})
    endif()
    add_test(NAME ${target} COMMAND ${target} ${arg_ARGS})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})
    if(arg_ENV)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${arg_ENV}")
    endif()
  endfunction()
endif()
