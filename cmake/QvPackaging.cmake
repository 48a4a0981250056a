# Install rules and the release packages:
#   win32:  a ZIP with Quenvar.dll, the bundled Halvorne.dll, qvhost.exe, the sample feed, the public
#           headers, quenvar.def and import libraries for MinGW (libQuenvar.dll.a) and MSVC
#           (Quenvar.lib), and docs;
#   native: a tar.gz with the shared libraries, qvhost, the sample feed, headers and docs.
# Build with: cmake --build <dir> --target package
include(GNUInstallDirs)

if(WIN32)
  # The import library the linker makes names the exports undecorated, so it never ships (it is
  # left out of every install); the shipped ones come from dlltool below.
  install(TARGETS Quenvar RUNTIME DESTINATION bin ARCHIVE DESTINATION lib/linker EXCLUDE_FROM_ALL)
else()
  install(TARGETS Quenvar LIBRARY DESTINATION lib)
endif()
install(DIRECTORY include/quenvar DESTINATION include FILES_MATCHING PATTERN "*.h")
install(DIRECTORY docs/ DESTINATION docs OPTIONAL)
install(FILES README.md DESTINATION . OPTIONAL)

# Declarations for C#, Pascal and Python hosts (docs/bindings.md), and the Chinese quick start.
install(DIRECTORY bindings/ DESTINATION bindings)
install(FILES README.zh-CN.md DESTINATION . OPTIONAL)

if(TARGET halvorne)
  # The center lies beside the library, which loads it from its own folder.
  install(TARGETS halvorne LIBRARY DESTINATION $<IF:$<BOOL:${WIN32}>,bin,lib>)
  install(FILES centers/bundled/feed/Halvorne.feed DESTINATION $<IF:$<BOOL:${WIN32}>,bin,lib>)
endif()
if(TARGET qvhost)
  install(TARGETS qvhost RUNTIME DESTINATION bin)
endif()

if(WIN32)
  # Import libraries from the .def: the linker-side names carry the stdcall decoration (@bytes of
  # arguments), the DLL exports them undecorated (-k).
  set(QV_STDCALL_EXPORTS
      GetLatestMsgList@8 GetMsgList@8 RegisterNewMsgCallBack@4 GetUnreadMsgCount@8 OpenReader@4
      DeleteContentMsg@4 DeleteAllMsg@4 Release@0 GetADPicture@8 SendShortMsg@4
      RemoveMsgCallBack@0 TriggerGetData@4 SetNetProxy@4 SetContentRemind@4
      RegisterStateCallBack@4 AddLocalMsg@4 ModifyMsgState@12)
  set(QV_DECORATED_DEF "LIBRARY Quenvar.dll\nEXPORTS\n")
  set(ordinal 1)
  foreach(export IN LISTS QV_STDCALL_EXPORTS)
    string(APPEND QV_DECORATED_DEF "  ${export} @${ordinal}\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/quenvar-decorated.def "${QV_DECORATED_DEF}")
  find_program(QV_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  set(QV_IMPLIB_MINGW ${CMAKE_BINARY_DIR}/implib/libQuenvar.dll.a)
  set(QV_IMPLIB_MSVC ${CMAKE_BINARY_DIR}/implib/Quenvar.lib)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
  add_custom_command(
    OUTPUT ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC}
    COMMAND ${QV_DLLTOOL} -m i386 -k -d ${CMAKE_BINARY_DIR}/quenvar-decorated.def -D Quenvar.dll
            -l ${QV_IMPLIB_MINGW}
    COMMAND ${QV_DLLTOOL} -m i386 -k -d ${CMAKE_BINARY_DIR}/quenvar-decorated.def -D Quenvar.dll
            -l ${QV_IMPLIB_MSVC}
    DEPENDS ${CMAKE_BINARY_DIR}/quenvar-decorated.def ${PROJECT_SOURCE_DIR}/src/core/quenvar.def
    COMMENT "Import libraries for MinGW and MSVC linkers")
  add_custom_target(quenvar_import_libs ALL DEPENDS ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC})
  install(FILES src/core/quenvar.def ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC} DESTINATION lib)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME Quenvar)
set(CPACK_PACKAGE_VENDOR "Quenvar developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quenvar-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# The packaged binaries carry no debug information (the build tree keeps it): exports, imports and
# the version resource are untouched by stripping.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
