# Install rules and the release packages (cmake --build <dir> --target package):
#   win32:  Quenvar-<version>-win32.zip: the production Quenvar.dll in bin/, the headers, import
#           libraries for MSVC (Quenvar.lib) and MinGW (libQuenvar.dll.a), both .def files, the
#           DLLs' debug information in debug/, and the bundled demo center with its own copies of
#           Quenvar.dll and qvhost.exe in demo/;
#   native: Quenvar-<version>-linux-<cpu>.tar.gz, the same layout as `cmake --install`: the library
#           with its soname links, pkg-config and CMake package files, the headers, qvhost, the
#           demo center with its own copy of the library in lib/quenvar/demo.
# Both carry LICENSE, THIRD-PARTY-NOTICES, CHANGELOG.md, a README for the binary package, the
# documentation and the example sources. Every path comes from GNUInstallDirs.
include(GNUInstallDirs)
# Documentation in share/doc/quenvar (GNUInstallDirs would take the project name's case); a Windows
# ZIP keeps it at the top, in docs/, where a Windows developer looks for it. -DCMAKE_INSTALL_DOCDIR
# still decides.
get_property(qv_docdir CACHE CMAKE_INSTALL_DOCDIR PROPERTY VALUE)
if(qv_docdir STREQUAL "")
  if(WIN32)
    set(CMAKE_INSTALL_DOCDIR docs)
  else()
    set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quenvar)
  endif()
endif()
include(CMakePackageConfigHelpers)

if(WIN32)
  # The top of the ZIP, where its README and licence files lie.
  set(QV_INSTALL_TOPDIR .)
  set(QV_INSTALL_EXAMPLESDIR examples)
  # The demo: its own Quenvar.dll beside the bundled center, never beside the production one.
  set(QV_INSTALL_DEMODIR demo)
  set(QV_INSTALL_DEBUGDIR debug)
else()
  set(QV_INSTALL_TOPDIR ${CMAKE_INSTALL_DOCDIR})
  set(QV_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DOCDIR}/examples)
  set(QV_INSTALL_DEMODIR ${CMAKE_INSTALL_LIBDIR}/quenvar/demo)
endif()

if(NOT WIN32)
  # libQuenvar.so -> libQuenvar.so.1 -> libQuenvar.so.1.0.0: the soname changes with the major
  # version only, as the binary interface does.
  set_target_properties(Quenvar PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  # Exactly the names of the list, whatever the compiler: clang gives the standard library's
  # template instances the default visibility of namespace std, so hidden visibility alone would
  # export them too.
  set(qv_map "{\n  global:\n")
  foreach(name IN LISTS QV_EXPORT_NAMES)
    string(APPEND qv_map "    ${name};\n")
  endforeach()
  string(APPEND qv_map "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/quenvar.map CONTENT "${qv_map}" @ONLY)
  target_link_options(Quenvar PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/quenvar.map)
  set_property(TARGET Quenvar APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/quenvar.map)
endif()

# The library and its interface for find_package(Quenvar CONFIG): Quenvar::Quenvar. On win32 the
# DLLs ship from dist/ (stripped, below), and the import library the linker makes names the exports
# undecorated, so it never ships; the shipped ones are made below.
if(NOT WIN32)
  install(TARGETS Quenvar EXPORT QuenvarTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(DIRECTORY include/quenvar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

if(NOT WIN32)
  set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quenvar)
  install(EXPORT QuenvarTargets NAMESPACE Quenvar:: DESTINATION ${QV_CMAKE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuenvarConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/QuenvarConfig.cmake
                                INSTALL_DESTINATION ${QV_CMAKE_DIR})
  # A new major version may change the exports: only the same major version is compatible.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuenvarConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/QuenvarConfig.cmake ${CMAKE_BINARY_DIR}/QuenvarConfigVersion.cmake
          DESTINATION ${QV_CMAKE_DIR})

  # pkg-config, relative to its own folder so an unpacked tar.gz works where it lies.
  file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quenvar.pc.in ${CMAKE_BINARY_DIR}/quenvar.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/quenvar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# What a host developer reads first, the licences and the example sources.
set(VERSION ${PROJECT_VERSION})
set(MAJOR ${PROJECT_VERSION_MAJOR})
if(WIN32)
  configure_file(package/README-win32.md.in ${CMAKE_BINARY_DIR}/package-README.md @ONLY)
else()
  configure_file(package/README-linux.md.in ${CMAKE_BINARY_DIR}/package-README.md @ONLY)
endif()
install(FILES ${CMAKE_BINARY_DIR}/package-README.md DESTINATION ${QV_INSTALL_TOPDIR}
        RENAME README.md)
install(FILES LICENSE THIRD-PARTY-NOTICES CHANGELOG.md DESTINATION ${QV_INSTALL_TOPDIR})
if(WIN32)
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
else()
  # The documentation shares its folder with the package README: its own index becomes index.md.
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md"
          PATTERN "README.md" EXCLUDE)
  install(FILES docs/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME index.md)
endif()
install(DIRECTORY examples/ DESTINATION ${QV_INSTALL_EXAMPLESDIR}
        PATTERN "CMakeLists.txt" EXCLUDE)
# Declarations for C#, Pascal and Python hosts (docs/bindings.md), and the Chinese quick start.
if(EXISTS ${PROJECT_SOURCE_DIR}/bindings)
  install(DIRECTORY bindings/ DESTINATION ${QV_INSTALL_TOPDIR}/bindings)
endif()
install(FILES README.zh-CN.md DESTINATION ${QV_INSTALL_TOPDIR} OPTIONAL)

# The demo: the bundled center and its feed beside a copy of the library of their own, and qvhost.
if(TARGET halvorne)
  if(NOT WIN32)  # win32: from dist/, below
    install(TARGETS Quenvar LIBRARY DESTINATION ${QV_INSTALL_DEMODIR})
    install(TARGETS halvorne LIBRARY DESTINATION ${QV_INSTALL_DEMODIR})
  endif()
  install(FILES centers/bundled/feed/Halvorne.feed DESTINATION ${QV_INSTALL_DEMODIR})
endif()
if(TARGET qvhost)
  if(WIN32)
    # qvhost.exe loads Quenvar.dll from its own folder.
    install(TARGETS qvhost RUNTIME DESTINATION ${QV_INSTALL_DEMODIR})
  else()
    install(TARGETS qvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

if(WIN32)
  # Import libraries from the stdcall-decorated table: the linker-side names carry the decoration
  # (@bytes of arguments), the DLL exports them undecorated (-k). Names, ordinals and bytes come
  # from the list of the exports, QUENVAR_EXPORTS (the top-level CMakeLists.txt reads it).
  string(CONCAT QV_DECORATED_DEF
      "; Quenvar.dll exports as a 32-bit caller of the stdcall declarations in quenvar.h names\n"
      "; them (name@bytes of arguments), at their fixed ordinals. The DLL exports the names\n"
      "; undecorated; make an import library from this file with: llvm-dlltool -m i386 -k\n"
      "LIBRARY Quenvar.dll\nEXPORTS\n")
  foreach(name ordinal bytes IN ZIP_LISTS QV_EXPORT_NAMES QV_EXPORT_ORDINALS QV_EXPORT_BYTES)
    string(APPEND QV_DECORATED_DEF "  ${name}@${bytes} @${ordinal}\n")
  endforeach()
  set(QV_DECORATED_DEF_FILE ${CMAKE_BINARY_DIR}/implib/quenvar-stdcall.def)
  file(GENERATE OUTPUT ${QV_DECORATED_DEF_FILE} CONTENT "${QV_DECORATED_DEF}")

  # MSVC linkers (link.exe, lld-link): short import members, which link under /SAFESEH (the default
  # of x86 release builds) and hold no path of this build. GNU dlltool's long-format members do
  # neither. MinGW's ld reads the GNU form (and that is what MinGW hosts have always linked).
  find_program(QV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
               REQUIRED)
  find_program(QV_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  set(QV_IMPLIB_MINGW ${CMAKE_BINARY_DIR}/implib/libQuenvar.dll.a)
  set(QV_IMPLIB_MSVC ${CMAKE_BINARY_DIR}/implib/Quenvar.lib)
  add_custom_command(
    OUTPUT ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC}
    COMMAND ${QV_DLLTOOL} -m i386 -k -d quenvar-stdcall.def -D Quenvar.dll -l libQuenvar.dll.a
    COMMAND ${QV_LLVM_DLLTOOL} -m i386 -k -d quenvar-stdcall.def -l Quenvar.lib
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/implib
    DEPENDS ${QV_DECORATED_DEF_FILE}
    COMMENT "Import libraries for MSVC and MinGW linkers")
  add_custom_target(quenvar_import_libs ALL DEPENDS ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC})
  install(FILES ${QV_DEF_FILE} ${QV_DECORATED_DEF_FILE} ${QV_IMPLIB_MINGW} ${QV_IMPLIB_MSVC}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # Debug information: the DWARF of each DLL in a file of its own; the packaged DLLs are stripped
  # and name that file (.gnu_debuglink), so gdb finds it beside the DLL or in the DLL's .debug/.
  find_program(QV_OBJCOPY NAMES i686-w64-mingw32-objcopy objcopy REQUIRED)
  set(QV_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
  file(MAKE_DIRECTORY ${QV_DIST_DIR})
  set(qv_dist_files "")
  foreach(target IN ITEMS Quenvar halvorne)
    if(TARGET ${target})
      set(dll $<TARGET_FILE_NAME:${target}>)
      add_custom_command(
        OUTPUT ${QV_DIST_DIR}/${target}.stamp
        COMMAND ${QV_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${dll}.debug
        COMMAND ${QV_OBJCOPY} --strip-all --add-gnu-debuglink=${dll}.debug $<TARGET_FILE:${target}>
                ${dll}
        COMMAND ${CMAKE_COMMAND} -E touch ${QV_DIST_DIR}/${target}.stamp
        WORKING_DIRECTORY ${QV_DIST_DIR}
        DEPENDS ${target}
        COMMENT "Stripped $<TARGET_FILE_NAME:${target}> and its debug information")
      list(APPEND qv_dist_files ${QV_DIST_DIR}/${target}.stamp)
    endif()
  endforeach()
  add_custom_target(quenvar_dist_dlls ALL DEPENDS ${qv_dist_files})
  install(FILES ${QV_DIST_DIR}/Quenvar.dll DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QV_DIST_DIR}/Quenvar.dll.debug DESTINATION ${QV_INSTALL_DEBUGDIR})
  if(TARGET halvorne)
    install(FILES ${QV_DIST_DIR}/Quenvar.dll ${QV_DIST_DIR}/Halvorne.dll
            DESTINATION ${QV_INSTALL_DEMODIR})
    install(FILES ${QV_DIST_DIR}/Halvorne.dll.debug DESTINATION ${QV_INSTALL_DEBUGDIR})
  endif()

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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The packaged binaries are stripped (win32: the debug information ships in debug/): exports,
# imports, the version resource and the debug link are untouched by stripping.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
