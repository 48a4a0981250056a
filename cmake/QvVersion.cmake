# qv_add_version_resource(<target> <description> <original file name>)
# Gives a Windows module a VERSIONINFO resource whose file and product version come from the one
# project version. No-op on other platforms.
function(qv_add_version_resource target description filename)
  if(NOT WIN32)
    return()
  endif()
  set(QV_RC_DESCRIPTION "${description}")
  set(QV_RC_FILENAME "${filename}")
  set(QV_RC_INTERNAL "${target}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
