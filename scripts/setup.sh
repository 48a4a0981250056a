#!/usr/bin/env bash
# Installs every package the build, the tests, the benchmarks and the fuzzers need on Debian.
# Idempotent: packages already present are left alone.
#
#   bash scripts/setup.sh              what the build and the demo need (scripts/run.sh)
#   bash scripts/setup.sh --bindings   also Mono and Free Pascal for the binding tests (the test command),
#                                      and Free Pascal's i386-win32 cross compiler (below)
set -euo pipefail
[ "$(id -u)" -eq 0 ] && SUDO="" || SUDO="sudo"
# ccache: the test command's compiler cache (scripts/run_tests.sh), which a plain build never uses.
# locales: the sources (/usr/share/i18n) from which the tests compile their locales into the build
# folder with localedef (zh_CN, en_US and ja_JP in UTF-8 for Wine's 936, 1252 and 932; GBK,
# CP1252, Shift-JIS and GB18030 for the native code-page tests), so nothing need be generated
# system-wide (no locale-gen).
pkgs=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev rapidjson-dev libcli11-dev
      g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
      wine wine32:i386 locales clang libclang-rt-dev clang-format valgrind python3 gcovr zip
      llvm lld pkgconf ccache)
# The C# and Pascal declarations in bindings/ are tested with these; the demo does not need them.
if [ "${1:-}" = --bindings ]; then
  pkgs+=(mono-complete fpc fpc-source)
fi

# Free Pascal's compiler for 32-bit Windows and its RTL, built once from Debian's fpc-source with
# the installed ppcx64 (about a minute) into $QV_FPC_WIN32 (default /opt/quenvar/fpc-i386-win32),
# so the Pascal binding test also runs as a Windows program against Quenvar.dll under Wine.
# Debian has no package of it. Kept when already built.
build_fpc_win32() {
  local root=${QV_FPC_WIN32:-/opt/quenvar/fpc-i386-win32} src ver tmp msg
  if [ -x "$root/bin/ppc386" ] && [ -f "$root/units/i386-win32/syncobjs.ppu" ]; then
    echo "[setup] Free Pascal i386-win32 cross compiler present in $root"
    return 0
  fi
  src=$(ls -d /usr/share/fpcsrc/*/ 2>/dev/null | sort -V | tail -1)
  ver=$(basename "${src:-none}")
  msg=$(ls /usr/lib/*/fpc/"$ver"/msg/errore.msg 2>/dev/null | head -1)
  if [ -z "$src" ] || [ -z "$msg" ] || ! command -v ppcx64 >/dev/null; then
    echo "[setup] cannot build the i386-win32 cross compiler: fpc-source, fpc and ppcx64 are needed" >&2
    return 1
  fi
  echo "[setup] building Free Pascal $ver for i386-win32 into $root"
  tmp=$(mktemp -d)
  cp -r "$src" "$tmp/src"
  (
    set -e
    cd "$tmp/src"
    # Debian's source leaves out the i386 RTL's list of include files and the compiler's messages.
    printf 'CPUNAMES=i386 math set\nCPUINCNAMES=$(addsuffix .inc,$(CPUNAMES))\n' >rtl/i386/makefile.cpu
    mkdir -p compiler/msg "$tmp/msg2inc"
    cp "$msg" compiler/msg/errore.msg
    ppcx64 -FE"$tmp/msg2inc" compiler/utils/msg2inc.pp >/dev/null
    (cd compiler && "$tmp/msg2inc/msg2inc" msg/errore.msg msg msg >/dev/null)
    fpcmake -Tall -r compiler/Makefile.fpc rtl/Makefile.fpc >/dev/null
    make -C compiler compiler PPC_TARGET=i386 PP=ppcx64 >"$tmp/compiler.log" 2>&1
    make -C rtl all OS_TARGET=win32 CPU_TARGET=i386 PP="$PWD/compiler/ppc386" >"$tmp/rtl.log" 2>&1
    # SyncObjs, which the binding uses, lives in fcl-base.
    compiler/ppc386 -Twin32 -Furtl/units/i386-win32 -FUrtl/units/i386-win32 \
      packages/fcl-base/src/syncobjs.pp >"$tmp/syncobjs.log" 2>&1
  ) || { echo "[setup] the i386-win32 build failed; logs in $tmp" >&2; return 1; }
  $SUDO mkdir -p "$root/bin" "$root/units"
  $SUDO rm -rf "$root/units/i386-win32"
  $SUDO cp "$tmp/src/compiler/ppc386" "$root/bin/ppc386"
  $SUDO cp -r "$tmp/src/rtl/units/i386-win32" "$root/units/i386-win32"
  rm -rf "$tmp"
  echo "[setup] Free Pascal i386-win32 cross compiler in $root"
}
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "[setup] all packages present"
else
  echo "[setup] installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "${1:-}" = --bindings ]; then
  build_fpc_win32
fi
echo "[setup] done"
