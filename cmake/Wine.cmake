# Test support for the win32 build, included by QvTesting.cmake when cross compiling.
#
# GoogleTest is compiled with the cross toolchain from the source tree Debian's googletest package
# installs. Tests run through cmake/wine-run.sh (the cross-compiling emulator) in a private prefix
# under <build>/wine. The fixture test wine_start creates that prefix once and starts a persistent
# wineserver, every Wine test requires it, and wine_stop shuts the server down after the last one,
# so parallel test runs share one server and nothing is left running.

set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree for the win32 build")
if(NOT EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest source not found in ${QV_GTEST_SOURCE_DIR} (Debian: googletest)")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

set(QV_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
set(QV_WINE_UTF8_HOST ${CMAKE_CURRENT_LIST_DIR}/wine-utf8-host.sh)
set(QV_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
# The code pages the Windows suite runs under, each with the Unix locale that makes Wine pick it.
set(QV_WINE_CODEPAGES 936 1252)
set(QV_WINE_LOCALE_936 zh_CN.UTF-8)
set(QV_WINE_LOCALE_1252 en_US.UTF-8)
set(QV_WINE_LOCALE_932 ja_JP.UTF-8)

find_program(QV_WINE_EXECUTABLE wine)
find_program(QV_WINESERVER_EXECUTABLE wineserver)
if(NOT QV_WINE_EXECUTABLE OR NOT QV_WINESERVER_EXECUTABLE)
  message(WARNING "wine/wineserver not found: the win32 tests will fail to run (run scripts/setup.sh)")
endif()

add_test(NAME wine_start COMMAND ${QV_WINE_RUN} --start)
add_test(NAME wine_stop COMMAND ${QV_WINE_RUN} --stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP qv_wine TIMEOUT 600
                     ENVIRONMENT "QV_WINE_ROOT=${QV_WINE_ROOT}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP qv_wine TIMEOUT 120
                     ENVIRONMENT "QV_WINE_ROOT=${QV_WINE_ROOT}")

# The UTF-8 host run takes a copy of the test program beside it, <name>.utf8.exe, with an
# application manifest that sets the active code page to UTF-8 (cmake/wine-utf8-host.sh): the
# same suite in a host that chose 65001. Wine 8 honours the
# manifest for the main thread only (GetACP() and CP_THREAD_ACP answer 65001 there); every other
# thread keeps the locale's code page, 1252 under en_US.
set(QV_UTF8_MANIFEST ${CMAKE_BINARY_DIR}/utf8-host.manifest)
file(WRITE ${QV_UTF8_MANIFEST} [=[<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly manifestVersion="1.0" xmlns="urn:schemas-microsoft-com:asm.v1">
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
    </windowsSettings>
  </application>
</assembly>
]=])
set(QV_WINE_LOCALE_65001 en_US.UTF-8)

# CODEPAGES replaces the code pages of the Wine runs (default QV_WINE_CODEPAGES); the UTF-8 host
# run (<target>.cp65001) comes on top of them.
function(qv_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COMMON_FOLDER" "TIMEOUT;NAME" "ENV;ARGS;PROPERTIES;CODEPAGES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${QV_TEST_TIMEOUT})
  endif()
  if(NOT arg_CODEPAGES)
    set(arg_CODEPAGES ${QV_WINE_CODEPAGES})
  endif()
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  foreach(cp IN LISTS arg_CODEPAGES ITEMS 65001)
    set(name ${arg_NAME}.cp${cp})
    set(loc ${QV_WINE_LOCALE_${cp}})
    if(cp EQUAL 65001)
      set(program ${QV_WINE_UTF8_HOST} ${QV_UTF8_MANIFEST} $<TARGET_FILE:${target}>)
    else()
      set(program ${target})
    endif()
    # LC_ALL as well as LANG, so a locale set in the caller's environment cannot override ours.
    set(env QV_WINE_ROOT=${QV_WINE_ROOT} WINEDEBUG=-all LANG=${loc} LC_ALL=${loc} QV_TEST_CODEPAGE=${cp}
        ${arg_ENV})
    add_test(NAME ${name} COMMAND ${program} ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED qv_wine TIMEOUT ${arg_TIMEOUT}
                         ENVIRONMENT "${env}" ${arg_PROPERTIES})
    if(arg_COMMON_FOLDER)
      qv_uses_common_folder(${name})
    endif()
  endforeach()
endfunction()
