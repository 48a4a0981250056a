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
# Tools: OBJDUMP and NM (win32), CC (the C compiler of the build), QV_WINE_RUN (cmake/wine-run.sh);
# for the MSVC-mode hosts CLANG, LLD_LINK, LLVM_DLLTOOL and LLVM_READOBJ (default: from PATH).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <build dir> <source dir> <version>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
version=$3

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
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

work=$(mktemp -d "$build/package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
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
step "contents"
for f in "${expected[@]}"; do
  if [ -s "$root/$f" ]; then
    echo "present: $f"
  else
    fail "the package lacks $f"
  fi
done
[ $failed -eq 0 ] || exit 1

step "README, licence, notices, the demo folder"
readme=$root/$top/README.md
# The repository's README opens with commands of the source tree, which the package lacks.
if grep -q "scripts/" "$readme"; then
  fail "$top/README.md is the repository's README, not the package's"
elif grep -q "$demodir/" "$readme" && grep -q "Quenvar $version" "$readme"; then
  echo "$top/README.md describes Quenvar $version and its $demodir/ folder"
else
  fail "$top/README.md names neither Quenvar $version nor the $demodir/ folder"
fi
if [ $kind = native ]; then
  for f in README.md docs LICENSE; do
    [ -e "$root/$f" ] && fail "$f lies at the top of the prefix, not in $docdir"
  done
fi
grep -q "Copyright (c) 2026 the Quenvar developers" "$root/$top/LICENSE" ||
  fail "LICENSE lacks the project's copyright line"
for part in winpthreads "mingw-w64 project" "GCC RUNTIME LIBRARY EXCEPTION" RapidJSON CLI11; do
  grep -q "$part" "$root/$top/THIRD-PARTY-NOTICES" || fail "THIRD-PARTY-NOTICES lacks $part"
done
grep -q "^## $version" "$root/$top/CHANGELOG.md" || fail "CHANGELOG.md has no section $version"
# The demo center never lies beside the production library under the production center's name.
for beside in bin/Halvorne.dll bin/Halvorne.feed bin/qvhost.exe lib/libHalvorne.so lib/Halvorne.feed; do
  [ -e "$root/$beside" ] && fail "$beside: the demo lies beside the production library"
done
[ $failed -eq 0 ] && echo "licence, notices, changelog present; the demo only in $demodir/"

step "exports and imports of the packaged library"
if [ $kind = win32 ]; then
  cmp -s "$root/lib/quenvar.def" "$build/quenvar.def" || fail "lib/quenvar.def differs from the build's quenvar.def"
  for dll in bin/Quenvar.dll demo/Quenvar.dll; do
    bash "$src/scripts/check_imports.sh" "$root/$dll" "$root/lib/quenvar.def" || failed=1
  done
else
  bash "$src/scripts/check_imports.sh" "$root/$lib" "$build/quenvar.def" || failed=1
  soname=$(objdump -p "$root/$lib" | awk '$1 == "SONAME" { print $2 }')
  if [ "$soname" = "libQuenvar.so.${version%%.*}" ]; then
    echo "soname $soname"
  else
    fail "the soname is \"$soname\", expected libQuenvar.so.${version%%.*}"
  fi
fi

if [ $kind = win32 ]; then
  # Both import libraries must offer each export under the stdcall-decorated name a C caller of the
  # header asks for (_Name@bytes) and its import pointer (__imp__Name@bytes), with the bytes of
  # lib/quenvar-stdcall.def, which must name the exports of lib/quenvar.def at the same ordinals.
  step "import libraries"
  nm_tool=${NM:-i686-w64-mingw32-nm}
  def_pairs() {
    tr -d '\r' <"$1" | awk 'toupper($1) == "EXPORTS" { on = 1; next } on && NF && $1 !~ /^;/ { print $1, $2 }'
  }
  names=$(def_pairs "$root/lib/quenvar.def" | awk '{ print $1 }')
  decorated=$(def_pairs "$root/lib/quenvar-stdcall.def")
  if [ "$(sed -E 's/@[0-9]+ / /' <<<"$decorated")" = "$(def_pairs "$root/lib/quenvar.def")" ]; then
    echo "lib/quenvar-stdcall.def: the exports of lib/quenvar.def at their ordinals, decorated"
  else
    fail "lib/quenvar-stdcall.def and lib/quenvar.def name different exports or ordinals"
  fi
  for implib in libQuenvar.dll.a Quenvar.lib; do
    symbols=$("$nm_tool" "$root/lib/$implib" 2>/dev/null | awk '{ print $NF }' | sort -u)
    missing=0
    while read -r name _; do
      grep -qxF "_${name}" <<<"$symbols" && grep -qxF "__imp__${name}" <<<"$symbols" ||
        { fail "$implib lacks _${name} or __imp__${name}"; missing=1; }
    done <<<"$decorated"
    [ $missing -eq 0 ] && echo "$implib: all $(wc -l <<<"$names") exports, stdcall-decorated"
  done
  # Quenvar.lib: one short import member per export, importing the undecorated name (what /SAFESEH
  # links and the DLL exports), and nothing of the build's own paths.
  readobj=${LLVM_READOBJ:-llvm-readobj}
  members=$("$readobj" --coff-imports "$root/lib/Quenvar.lib" 2>&1 || true)
  short=$(grep -c "^Format: COFF-import-file" <<<"$members" || true)
  undecorate=$(grep -c "^Name type: undecorate" <<<"$members" || true)
  if [ "$short" -eq "$(wc -l <<<"$names")" ] && [ "$undecorate" -eq "$short" ]; then
    echo "Quenvar.lib: $short short import members, each importing the undecorated name"
  else
    fail "Quenvar.lib: $short short import members, $undecorate of them undecorated, expected $(wc -l <<<"$names")"
  fi
  for path in "$build" "$src"; do
    grep -qaF "$path" "$root/lib/Quenvar.lib" && fail "Quenvar.lib holds the path $path"
    grep -qaF "${path//\//_}" "$root/lib/Quenvar.lib" && fail "Quenvar.lib holds the path $path (as a member name)"
  done
  # Reproducible, and made from the shipped table: the same bytes again, in another folder.
  mkdir "$work/implib-again"
  cp "$root/lib/quenvar-stdcall.def" "$work/implib-again/"
  (cd "$work/implib-again" && "${LLVM_DLLTOOL:-llvm-dlltool}" -m i386 -k -d quenvar-stdcall.def -l Quenvar.lib)
  if cmp -s "$work/implib-again/Quenvar.lib" "$root/lib/Quenvar.lib"; then
    echo "Quenvar.lib: llvm-dlltool makes the same bytes from lib/quenvar-stdcall.def"
  else
    fail "Quenvar.lib differs from what llvm-dlltool makes from lib/quenvar-stdcall.def"
  fi

  objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
  step "version resources"
  for dll in bin/Quenvar.dll demo/Halvorne.dll; do
    dump=$("$objdump" -p "$root/$dll")
    # RT_VERSION is resource type 16 in the type table of the .rsrc directory.
    if awk '/Resource Directory section/ { on = 1 } on && /Type Table/ { t = 1; next }
            t && /Entry: ID: 0x0*10,/ { found = 1 } t && /Name Table/ { t = 0 }
            END { exit !found }' <<<"$dump"; then
      echo "$dll: version resource (type 16) present"
    else
      fail "$dll has no version resource (RT_VERSION, type 16)"
    fi
    # The strings (UTF-16 in the resource): both versions are the project version.
    strings=$(strings -el "$root/$dll")
    for key in FileVersion ProductVersion LegalCopyright; do
      value=$(grep -A1 -x "$key" <<<"$strings" | sed -n 2p)
      want=$version
      [ $key = LegalCopyright ] && want="Copyright (c) 2026 the Quenvar developers"
      if [ "$value" = "$want" ]; then
        echo "$dll: $key $value"
      else
        fail "$dll: $key is \"$value\", expected \"$want\""
      fi
    done
  done

  step "debug information"
  for dll in Quenvar.dll Halvorne.dll; do
    packaged=$root/bin/$dll
    [ $dll = Halvorne.dll ] && packaged=$root/demo/$dll
    sections=$("$objdump" -h "$packaged")
    debug_sections=$("$objdump" -h "$root/debug/$dll.debug")
    if grep -q "\.debug_info" <<<"$sections"; then
      fail "the packaged $dll is not stripped"
    elif ! grep -q "\.gnu_debuglink" <<<"$sections"; then
      fail "the packaged $dll has no link to its debug information"
    elif ! grep -q "\.debug_info" <<<"$debug_sections"; then
      fail "debug/$dll.debug holds no debug information"
    else
      echo "$dll: stripped, linked to debug/$dll.debug ($(stat -c %s "$root/debug/$dll.debug") bytes)"
    fi
  done
fi

run() {
  if [ $kind = win32 ]; then
    # The hosts' usual code page, 936, from the locale the Wine runner compiles into its root.
    LOCPATH=${QV_WINE_ROOT:-$build/wine}/locale LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
      "${QV_WINE_RUN:-$src/cmake/wine-run.sh}" "$@"
  else
    "$@"
  fi
}
# Runs a host built from the package; its last output line must be $2.
run_host() {
  local host=$1 last=$2 name
  name=$(basename "$host")
  if run "$host" >"$work/$name.out" 2>&1 && [ "$(tail -n 1 "$work/$name.out" | tr -d '\r')" = "$last" ]; then
    echo "$name ran: $last"
  else
    cat "$work/$name.out" >&2
    fail "$name built from the package failed"
    return 0
  fi
  # The header's version macros are the project version.
  grep -q "built against Quenvar $version" "$work/$name.out" ||
    fail "$name does not report QUENVAR_VERSION $version"
}

step "a C host built from the package"
example=$root/$examples/minimal_host.c
cc=${CC:-cc}
if [ $kind = win32 ]; then
  # Only the packaged header and the MinGW import library: what a MinGW host developer uses. It
  # runs in demo/, beside the bundled center.
  host=$root/demo/minimal_host.exe
  "$cc" -std=c99 -Wall -Wextra -Werror -I "$root/include" "$example" "$root/lib/libQuenvar.dll.a" \
    -o "$host" || fail "minimal_host.c does not build against the package"
else
  host=$root/$demodir/minimal_host
  "$cc" -std=c99 -Wall -Wextra -Werror -I "$root/include" "$example" -L "$root/lib" -lQuenvar \
    -Wl,-rpath,'$ORIGIN' -o "$host" || fail "minimal_host.c does not build against the package"
fi
[ -f "$host" ] && run_host "$host" "minimal_host: ok"

if [ $kind = win32 ]; then
  # What an MSVC user builds: MSVC-mode objects, an MSVC-mode linker under /SAFESEH (the default of
  # x86 release builds), the packaged Quenvar.lib, and no C runtime (kernel32.lib made from a
  # small .def); C and C++.
  step "MSVC-mode hosts built from the package (clang, lld-link /safeseh)"
  msvc=$src/tests/build/msvc
  mkdir "$work/msvc"
  "${LLVM_DLLTOOL:-llvm-dlltool}" -m i386 -k -d "$msvc/kernel32.def" -l "$work/msvc/kernel32.lib" ||
    fail "kernel32.lib could not be made"
  for lang in c c++; do
    exe=$root/demo/msvc_host_${lang/++/pp}.exe
    obj=$work/msvc/msvc_host_${lang/++/pp}.obj
    if "${CLANG:-clang}" --target=i686-pc-windows-msvc -x $lang -ffreestanding -fno-exceptions \
         -O1 -Wall -Wextra -Werror -I "$root/include" -c "$msvc/msvc_host.c" -o "$obj" &&
       "${LLD_LINK:-lld-link}" /nologo /safeseh /nodefaultlib /entry:HostStart /subsystem:console \
         /machine:x86 "/out:$exe" "$obj" "$root/lib/Quenvar.lib" "$work/msvc/kernel32.lib"; then
      run_host "$exe" "msvc_host: ok"
    else
      fail "the MSVC-mode $lang host does not build and link against the package"
    fi
  done
fi

step "qvhost demo from the package"
if [ $kind = win32 ]; then
  demo=(run "$root/demo/qvhost.exe" demo)
else
  demo=(run "$root/bin/qvhost" --lib "$root/$demodir" demo)
fi
if "${demo[@]}" >"$work/demo.out" 2>&1; then
  tail -n 1 "$work/demo.out"
else
  cat "$work/demo.out" >&2
  fail "qvhost demo from the package failed"
fi

if [ $failed -eq 0 ]; then
  echo "package ok: $(basename "$archive")"
fi
exit $failed
