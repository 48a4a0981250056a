# Test helpers shared by every test folder.
#
#   qv_add_gtest(<target> [COMMON_FOLDER] [ENV var=value...] [ARGS arg...] [TIMEOUT seconds]
#                [PROPERTIES prop value...] [CODEPAGES cp...] [NAME test])
#
# registers a GoogleTest executable with CTest. Natively it is one test named <target>. On the
# win32 build it runs under Wine (cmake/Wine.cmake) once per ANSI code page the hosts use, as
# <target>.cp936 and <target>.cp1252 (CODEPAGES 936 1252 932 adds 932), and once more as
# <target>.cp65001 in a host whose manifest makes UTF-8 the active code page (its main thread's
# only: Wine leaves the other threads at 1252), with QV_TEST_CODEPAGE telling the test which one
# it got. CODEPAGES is ignored natively. NAME registers the program again under another test
# name (with other ARGS).
# COMMON_FOLDER: the tests read or write the common folder's settings file (see
# qv_uses_common_folder). PROPERTIES are set on every test registered. GTest::gtest,
# GTest::gtest_main and GTest::gmock name the same libraries on both builds.
#
#   qv_uses_common_folder(<test>...)
#
# Under Wine the library reads the prefix's real ProgramData, which every process of the prefix
# shares, so tests that touch it (both code-page runs of a suite included) take turns through one
# CTest resource lock. Natively each library copy is pointed at a folder of its own through the
# test variant's seam, and nothing is locked.
if(NOT QV_BUILD_TESTS)
  function(qv_add_gtest)
  endfunction()
  return()
endif()

function(qv_uses_common_folder)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK programdata)
  endif()
endfunction()

set(QV_TEST_TIMEOUT 120 CACHE STRING "Default timeout of one test executable, in seconds")

if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)
else()
  find_package(GTest REQUIRED)
  if(NOT TARGET GTest::gmock)
    message(FATAL_ERROR "GoogleMock not found (Debian: googletest / libgmock-dev)")
  endif()

  function(qv_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "COMMON_FOLDER" "TIMEOUT;NAME" "ENV;ARGS;PROPERTIES;CODEPAGES")
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT ${QV_TEST_TIMEOUT})
    endif()
    if(NOT arg_NAME)
      set(arg_NAME ${target})
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${target} ${arg_ARGS})
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})
    if(arg_COMMON_FOLDER)
      qv_uses_common_folder(${arg_NAME})
    endif()
    if(arg_ENV)
      set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENV}")
    endif()
  endfunction()
endif()
