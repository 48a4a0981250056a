#!/usr/bin/env bash
# Installs every package the build, the tests, the benchmarks and the fuzzers need on Debian.
# Idempotent: packages already present are left alone.
#
#   bash scripts/setup.sh              what the build and the demo need (scripts/run.sh)
#   bash scripts/setup.sh --bindings   also Mono and Free Pascal for the binding tests (the test command)
set -euo pipefail
[ "$(id -u)" -eq 0 ] && SUDO="" || SUDO="sudo"
# locales: the sources (/usr/share/i18n) from which the tests compile their locales into the build
# folder with localedef (zh_CN, en_US and ja_JP in UTF-8 for Wine's 936, 1252 and 932; GBK,
# CP1252, Shift-JIS and GB18030 for the native code-page tests), so nothing need be generated
# system-wide (no locale-gen).
pkgs=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev rapidjson-dev libcli11-dev
      g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
      wine wine32:i386 locales clang libclang-rt-dev clang-format valgrind python3 gcovr zip
      llvm lld pkgconf)
# The C# and Pascal declarations in bindings/ are tested with these; the demo does not need them.
if [ "${1:-}" = --bindings ]; then
  pkgs+=(mono-complete fpc)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "[setup] all packages present"
  exit 0
fi
echo "[setup] installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "[setup] done"
