#!/usr/bin/env bash
# Installs a native build into a temporary prefix and builds hosts against it as a Linux host
# developer would: one with pkg-config, one with find_package(Quenvar CONFIG) and Quenvar::Quenvar.
# Both run (without a center beside the installed library, so the center-bound calls answer 2).
# Also checks the install folders: nothing at the prefix's top but bin, include, lib and share,
# the documentation in share/doc/quenvar, the library under its soname.
#
#   check_install.sh <build dir> <source dir> <project version>
#
# CC: the C compiler; CMAKE_GENERATOR is passed on to the consumer project.
set -euo pipefail
check_name=install-check
# shellcheck source=lib/build_check.sh
source "$(dirname "$0")/lib/build_check.sh"

prefix=$work/prefix
echo "-- cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
}

top=$(cd "$prefix" && ls | sort | tr '\n' ' ')
[ "$top" = "bin include lib share " ] || fail "the prefix's top holds \"$top\", expected bin include lib share"
for f in share/doc/quenvar/README.md share/doc/quenvar/LICENSE share/doc/quenvar/THIRD-PARTY-NOTICES \
         share/doc/quenvar/api.md "lib/libQuenvar.so.${version%%.*}" lib/pkgconfig/quenvar.pc \
         lib/cmake/Quenvar/QuenvarConfig.cmake include/quenvar/quenvar.h; do
  [ -e "$prefix/$f" ] || fail "the install lacks $f"
done
[ $failed -eq 0 ] && echo "install folders ok: $top"

example=$prefix/share/doc/quenvar/examples/minimal_host.c
cc=${CC:-cc}
runs() {  # <program> <how it was built>
  if "$1" >"$work/out" 2>&1 && grep -q "built against Quenvar $version" "$work/out" &&
     [ "$(tail -n 1 "$work/out")" = "minimal_host: ok" ]; then
    echo "$2: the host built and ran"
  else
    cat "$work/out" >&2
    fail "$2: the host failed"
  fi
}

echo "-- pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
if [ "$(pkg-config --modversion quenvar)" != "$version" ]; then
  fail "pkg-config --modversion quenvar is not $version"
fi
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs quenvar) \
  -Wl,-rpath,"$(pkg-config --variable=libdir quenvar)" -o "$work/host-pkgconfig" &&
  runs "$work/host-pkgconfig" pkg-config || fail "pkg-config: the host does not build"

echo "-- find_package(Quenvar CONFIG)"
if cmake -S "$src/tests/build/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_C_COMPILER="$cc" -DQV_EXAMPLE="$example" -DCMAKE_BUILD_TYPE=Release \
     >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  runs "$work/consumer/consumer" "find_package(Quenvar CONFIG)"
else
  cat "$work/consumer.log" >&2
  fail "find_package(Quenvar CONFIG): the consumer project does not build"
fi

[ $failed -eq 0 ] && echo "install ok"
exit $failed
