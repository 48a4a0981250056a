#!/usr/bin/env bash
# Builds the release package of a build folder and checks what a host developer gets from it.
#
#   check_package.sh <build dir> <source dir> <project version>
#
# win32 (the build holds Quenvar.dll): Quenvar-<version>-win32.zip must hold the two DLLs, qvhost,
# the sample feed, the headers, the .def, both import libraries (with the stdcall-decorated names),
# docs and README; the packaged Quenvar.dll must import only system DLLs and export the .def's
# names at its ordinals, both DLLs must carry a version resource with the project version; a plain
# C program built from the package's header and MinGW import library, and qvhost's demo, must run
# under Wine (code page 936) from the unpacked bin/.
# native: the tar.gz must hold the shared libraries beside the feed in lib/, qvhost, the headers
# and docs; a C program linked against the packaged libQuenvar.so and qvhost's demo must run.
#
# Tools: OBJDUMP and NM (win32), CC (the C compiler of the build), QV_WINE_RUN (cmake/wine-run.sh).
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
  expected=(bin/Quenvar.dll bin/Halvorne.dll bin/qvhost.exe bin/Halvorne.feed
            include/quenvar/quenvar.h include/quenvar/center.h
            lib/quenvar.def lib/libQuenvar.dll.a lib/Quenvar.lib docs/api.md README.md)
else
  expected=(lib/libQuenvar.so lib/libHalvorne.so lib/Halvorne.feed bin/qvhost
            include/quenvar/quenvar.h include/quenvar/center.h docs/api.md README.md)
fi
step "contents"
for f in "${expected[@]}"; do
  if [ -s "$root/$f" ]; then
    echo "present: $f"
  else
    fail "the package lacks $f"
  fi
done
[ $failed -eq 0 ] || exit 1

step "exports and imports of the packaged library"
if [ $kind = win32 ]; then
  cmp -s "$root/lib/quenvar.def" "$src/src/core/quenvar.def" || fail "lib/quenvar.def differs from src/core/quenvar.def"
  bash "$src/scripts/check_imports.sh" "$root/bin/Quenvar.dll" "$root/lib/quenvar.def" || failed=1
else
  bash "$src/scripts/check_imports.sh" "$root/lib/libQuenvar.so" "$src/src/core/quenvar.def" || failed=1
fi

if [ $kind = win32 ]; then
  # Both import libraries must offer each export under the stdcall-decorated name a C caller of the
  # header asks for (_Name@bytes) and its import pointer (__imp__Name@bytes).
  step "import libraries"
  nm_tool=${NM:-i686-w64-mingw32-nm}
  names=$(tr -d '\r' <"$root/lib/quenvar.def" | awk 'toupper($1) == "EXPORTS" { on = 1; next } on && NF { print $1 }')
  for implib in libQuenvar.dll.a Quenvar.lib; do
    symbols=$("$nm_tool" "$root/lib/$implib" 2>/dev/null | awk '{ print $NF }' | sort -u)
    missing=0
    while read -r name; do
      grep -qxE "_${name}@[0-9]+" <<<"$symbols" && grep -qxE "__imp__${name}@[0-9]+" <<<"$symbols" ||
        { fail "$implib lacks _${name}@N or __imp__${name}@N"; missing=1; }
    done <<<"$names"
    [ $missing -eq 0 ] && echo "$implib: all $(wc -l <<<"$names") exports, stdcall-decorated"
  done

  objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
  step "version resources"
  for dll in Quenvar.dll Halvorne.dll; do
    dump=$("$objdump" -p "$root/bin/$dll")
    # RT_VERSION is resource type 16 in the type table of the .rsrc directory.
    if awk '/Resource Directory section/ { on = 1 } on && /Type Table/ { t = 1; next }
            t && /Entry: ID: 0x0*10,/ { found = 1 } t && /Name Table/ { t = 0 }
            END { exit !found }' <<<"$dump"; then
      echo "$dll: version resource (type 16) present"
    else
      fail "$dll has no version resource (RT_VERSION, type 16)"
    fi
    # FileVersion and ProductVersion strings (UTF-16 in the resource) are the project version.
    strings=$(strings -el "$root/bin/$dll")
    for key in FileVersion ProductVersion; do
      value=$(grep -A1 -x "$key" <<<"$strings" | sed -n 2p)
      if [ "$value" = "$version" ]; then
        echo "$dll: $key $value"
      else
        fail "$dll: $key is \"$value\", the project version is $version"
      fi
    done
  done
fi

step "a C host built from the package"
example=$src/examples/minimal_host.c
cc=${CC:-cc}
if [ $kind = win32 ]; then
  host=$root/bin/minimal_host.exe
  # Only the packaged header and the MinGW import library: what a MinGW host developer uses.
  "$cc" -std=c99 -Wall -Wextra -Werror -I "$root/include" "$example" "$root/lib/libQuenvar.dll.a" \
    -o "$host" || fail "minimal_host.c does not build against the package"
else
  host=$root/bin/minimal_host
  "$cc" -std=c99 -Wall -Wextra -Werror -I "$root/include" "$example" -L "$root/lib" -lQuenvar \
    -Wl,-rpath,'$ORIGIN/../lib' -o "$host" || fail "minimal_host.c does not build against the package"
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
if [ -f "$host" ]; then
  if run "$host" >"$work/minimal_host.out" 2>&1; then
    echo "minimal_host ran: $(tail -n 1 "$work/minimal_host.out")"
  else
    cat "$work/minimal_host.out" >&2
    fail "minimal_host built from the package failed"
  fi
fi

step "qvhost demo from the package"
if [ $kind = win32 ]; then
  demo=(run "$root/bin/qvhost.exe" demo)
else
  demo=(run "$root/bin/qvhost" --lib "$root/lib" demo)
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
