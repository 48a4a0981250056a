#!/usr/bin/env bash
# Builds the release package of a build folder and checks what a host developer gets from it.
#
#   check_package.sh <build dir> <source dir> <project version>
#
# Both kinds: the package README (not the repository's), LICENSE, THIRD-PARTY-NOTICES, CHANGELOG.md,
# the docs and the example sources; the bundled demo center only in the demo folder, beside its own
# copy of the library, never beside the production library.
# win32 (the build holds Quenvar.dll): Quenvar-<version>-win32.zip. The packaged Quenvar.dll imports
# only system DLLs and exports the .def's names at its ordinals; both DLLs carry a version resource
# with the project version and the copyright; their debug information lies in debug/ and the DLLs
# link to it. Quenvar.lib is made of short import members that import the undecorated names, holds
# no path of the build and is what llvm-dlltool makes from the shipped quenvar-stdcall.def. Hosts
# built from the package run under Wine (code page 936) from demo/: a C program through the MinGW
# import library, a C and a C++ program compiled in MSVC mode (clang) and linked by lld-link
# /safeseh against Quenvar.lib without a C runtime, and qvhost's demo.
# native: the tar.gz holds the library under its soname, pkg-config and CMake package files,
# qvhost, the headers and the demo folder; a C program linked against the packaged library and
# qvhost's demo must run.
#
# The checks are in scripts/package_checks/, a file for each kind of thing checked, sourced in
# this order: contents.sh (the files, README, licences, the demo folder), exports.sh (exports,
# imports, import libraries), pe_files.sh (win32: version resources, debug information) and
# hosts.sh (hosts built from the package, run).
#
# Tools: OBJDUMP and NM (win32), CC (the C compiler of the build), QV_WINE_RUN (cmake/wine-run.sh);
# for the MSVC-mode hosts CLANG, LLD_LINK, LLVM_DLLTOOL and LLVM_READOBJ (default: from PATH).
set -euo pipefail
check_name=package-check
# shellcheck source=lib/build_check.sh
source "$(dirname "$0")/lib/build_check.sh"
step() { echo "-- $*"; }

if [ -f "$build/bin/Quenvar.dll" ]; then
  kind=win32
  archive=$build/package/Quenvar-$version-win32.zip
else
  kind=native
  archive=$build/package/Quenvar-$version-linux-$(uname -m).tar.gz
fi

step "building the package ($kind)"
rm -f "$archive"
cmake --build "$build" --target package >"$build/package-build.log" 2>&1 || {
  cat "$build/package-build.log" >&2
  fail "cmake --build $build --target package failed"
  exit 1
}
[ -f "$archive" ] || { fail "$archive was not made"; exit 1; }
echo "made $archive ($(stat -c %s "$archive") bytes)"

(cd "$work" && cmake -E tar xf "$archive")
root=$work/$(basename "$archive" | sed -E 's/\.(zip|tar\.gz)$//')
[ -d "$root" ] || { fail "the package has no top folder $(basename "$root")"; exit 1; }

if [ $kind = win32 ]; then
  top=.                       # README, licence files
  docdir=docs
  examples=examples
  demodir=demo
  lib=bin/Quenvar.dll
  expected=(bin/Quenvar.dll lib/quenvar.def lib/quenvar-stdcall.def lib/libQuenvar.dll.a
            lib/Quenvar.lib debug/Quenvar.dll.debug debug/Halvorne.dll.debug
            demo/Quenvar.dll demo/Halvorne.dll demo/Halvorne.feed demo/qvhost.exe)
else
  top=share/doc/quenvar
  docdir=share/doc/quenvar
  examples=share/doc/quenvar/examples
  demodir=lib/quenvar/demo
  lib=lib/libQuenvar.so
  expected=(lib/libQuenvar.so "lib/libQuenvar.so.${version%%.*}" "lib/libQuenvar.so.$version"
            lib/pkgconfig/quenvar.pc lib/cmake/Quenvar/QuenvarConfig.cmake
            lib/cmake/Quenvar/QuenvarConfigVersion.cmake lib/cmake/Quenvar/QuenvarTargets.cmake
            "$demodir/libQuenvar.so" "$demodir/libHalvorne.so" "$demodir/Halvorne.feed" bin/qvhost)
fi
expected+=("$top/README.md" "$top/LICENSE" "$top/THIRD-PARTY-NOTICES" "$top/CHANGELOG.md"
           include/quenvar/quenvar.h include/quenvar/quenvar_version.h include/quenvar/quenvar_exports.h
           include/quenvar/center.h
           "$docdir/api.md" "$docdir/packaging.md" "$examples/minimal_host.c")
# The language bindings, where the tree has them.
for binding in "$src"/bindings/*; do
  [ -f "$binding" ] && expected+=("$top/bindings/$(basename "$binding")")
done

parts=(contents exports)
[ $kind = win32 ] && parts+=(pe_files)
parts+=(hosts)
for part in "${parts[@]}"; do
  # shellcheck source=/dev/null
  source "$src/scripts/package_checks/$part.sh"
done

if [ $failed -eq 0 ]; then
  echo "package ok: $(basename "$archive")"
fi
exit $failed