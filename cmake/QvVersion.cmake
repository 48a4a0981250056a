# The version header: include/quenvar/quenvar_version.h is written from the project version at
# configure time (configure_file leaves it alone while the version stays), so the header also
# compiles straight from the source tree and from the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quenvar_version.h.in
               ${PROJECT_SOURCE_DIR}/include/quenvar/quenvar_version.h @ONLY NEWLINE_STYLE LF)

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
