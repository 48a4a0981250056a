# Test helpers shared by every test folder.
#   qv_add_gtest(<target>)  registers a GoogleTest executable with CTest; on the win32 build it runs
#                           under Wine (see cmake/Wine.cmake).
if(QV_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake OPTIONAL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

if(NOT COMMAND qv_add_gtest)
  function(qv_add_gtest target)
    add_test(NAME ${target} COMMAND ${target})
  endfunction()
endif()
