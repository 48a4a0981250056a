# Part of scripts/check_package.sh (sourced, in its variables): hosts built from the unpacked
# package run from its demo folder (under Wine on win32, code page 936): the C example through the
# MinGW import library or the .so, on win32 a C and a C++ host compiled in MSVC mode and linked by
# lld-link /safeseh against Quenvar.lib without a C runtime; then qvhost's demo.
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
