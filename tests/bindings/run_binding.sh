#!/usr/bin/env bash
# Runs one language's binding test as a host would: a fresh folder holding libQuenvar.so, the
# bundled center and the test's feed, the test program compiled against bindings/, then run
#   1. under a UTF-8 locale, with the per-call figures (bench),
#   2. under zh_CN.GBK, a code page that is not UTF-8 (compiled into the work folder, so the
#      machine needs no generated locale),
#   3. as a host whose main program returns without Release: it must end within 30 s,
#   4. the bindings page's example for the language, taken from docs/bindings.md.
#
#   run_binding.sh csharp|pascal|python BINDINGS_DIR TEST_DIR BIN_DIR WORK_DIR
#   run_binding.sh pascal-win32 BINDINGS_DIR TEST_DIR BIN_DIR WORK_DIR
#
# pascal-win32: the Pascal test compiled for i386-win32 (QV_FPC_WIN32: the compiler scripts/setup.sh
# --bindings builds) and run under Wine (QV_WINE_RUN, QV_WINE_ROOT) against Quenvar.dll, in code
# page 936, steps 1 to 3.
#
# Exits 77 (skipped) when the language's tool is missing, except under CI, where that fails.
set -euo pipefail
language=$1 bindings=$2 tests=$3 bin=$4 work=$5
docs=$(cd "$bindings/../docs" && pwd)

need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool not found: install it with 'bash scripts/setup.sh --bindings'"
      if [ "${CI:-}" = true ]; then
        echo "FAIL: CI must run every binding test"
        exit 1
      fi
      echo "SKIPPED"
      exit 77
    fi
  done
}

case "$language" in
  csharp) need mcs mono ;;
  pascal) need fpc ;;
  pascal-win32)
    PATH="${QV_FPC_WIN32:-/opt/quenvar/fpc-i386-win32}/bin:$PATH" need ppc386
    ;;
esac

if [ "$language" = pascal-win32 ]; then
  fpc_root=${QV_FPC_WIN32:-/opt/quenvar/fpc-i386-win32}
  rm -rf "$work"
  mkdir -p "$work/out"
  cp "$bin/Quenvar.dll" "$bin/Halvorne.dll" "$work/out/"
  cp "$tests/bindings.feed" "$work/out/Halvorne.feed"
  "$fpc_root/bin/ppc386" -Twin32 -Mdelphi -Sew -vwn -Fu"$fpc_root/units/i386-win32" -Fu"$bindings" \
    -FU"$work/out" -FE"$work/out" "$tests/binding_test.pas" >"$work/out/fpc.log" 2>&1 ||
    { cat "$work/out/fpc.log"; exit 1; }
  # Wine's ANSI code page follows the Unix locale: zh_CN gives 936.
  wine_run() { LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 timeout -k 5 "$1" bash "$QV_WINE_RUN" "${@:2}"; }
  echo "== binding_test.exe bench (code page 936)"
  wine_run 240 "$work/out/binding_test.exe" bench
  status=0
  echo "== binding_test.exe exit (code page 936)"
  wine_run 60 "$work/out/binding_test.exe" exit || status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL: a host that ends without Release did not end by itself (status $status)"
    exit 1
  fi
  echo "ok a host that ends without Release ends"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work/lib" "$work/out" "$work/locale"
# The library under its soname too, which a host linked with -lQuenvar asks for.
cp -P "$bin"/libQuenvar.so* "$bin/libHalvorne.so" "$work/lib/"
cp "$tests/bindings.feed" "$work/lib/Halvorne.feed"
# localedef exits 1 on mere warnings; the compiled LC_CTYPE is what counts.
localedef -i zh_CN -f GBK "$work/locale/zh_CN.GBK" >"$work/out/localedef.log" 2>&1 || true
[ -f "$work/locale/zh_CN.GBK/LC_CTYPE" ] || { cat "$work/out/localedef.log"; echo "FAIL: cannot build zh_CN.GBK (install 'locales')"; exit 1; }
export LD_LIBRARY_PATH="$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Where the tests read the library's and the center's logs.
export QV_BINDING_LIB_DIR="$work/lib"
cd "$work"

# The example of one language: the code block after "<!-- example: NAME -->" in bindings.md.
example() {
  awk -v name="$1" '$0 == "<!-- example: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$docs/bindings.md"
}

run() { # run LOCALE TIMEOUT COMMAND...: one step, bounded
  local loc=$1 limit=$2
  shift 2
  echo "== $* ($loc)"
  if [ "$loc" = zh_CN.GBK ]; then
    LOCPATH="$work/locale" LC_ALL=$loc LANG=$loc timeout -k 5 "$limit" "$@"
  else
    LC_ALL=$loc LANG=$loc timeout -k 5 "$limit" "$@"
  fi
}

case "$language" in
  csharp)
    mcs -nologo -warnaserror -out:out/binding_test.exe "$bindings/Quenvar.cs" "$tests/binding_test.cs"
    example csharp >out/example.cs
    mcs -nologo -warnaserror -out:out/example.exe "$bindings/Quenvar.cs" out/example.cs
    program=(mono --debug out/binding_test.exe)
    sample=(mono out/example.exe)
    ;;
  pascal)
    fpc -Mdelphi -Sew -vwn -l- -Fu"$bindings" -Fl"$work/lib" -FUout -FEout "$tests/binding_test.pas" >out/fpc.log 2>&1 ||
      { cat out/fpc.log; exit 1; }
    example pascal >out/example.pas
    fpc -Mdelphi -Sew -vwn -l- -Fu"$bindings" -Fl"$work/lib" -FUout -FEout out/example.pas >out/fpc-example.log 2>&1 ||
      { cat out/fpc-example.log; exit 1; }
    program=(out/binding_test)
    sample=(out/example)
    ;;
  python)
    # The system interpreter, as CI has it (a developer's shell may put another one first).
    python=/usr/bin/python3
    [ -x "$python" ] || python=$(command -v python3 || true)
    [ -n "$python" ] || need python3
    # Importing from bindings/ must leave no __pycache__ in the source tree.
    export PYTHONDONTWRITEBYTECODE=1
    example python >out/example.py
    program=("$python" "$tests/binding_test.py" "$bindings" "$work/lib/libQuenvar.so")
    sample=(env PYTHONPATH="$bindings" QUENVAR_LIBRARY="$work/lib/libQuenvar.so" "$python" out/example.py)
    ;;
  *)
    echo "unknown language $language"
    exit 2
    ;;
esac

run C.UTF-8 120 "${program[@]}" bench
run zh_CN.GBK 120 "${program[@]}"
status=0
run C.UTF-8 30 "${program[@]}" exit || status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: a host that returns without Release did not end by itself (status $status)"
  exit 1
fi
echo "ok a host that returns without Release ends"
run C.UTF-8 60 "${sample[@]}"
echo "ok the example of docs/bindings.md"
