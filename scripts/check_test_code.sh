#!/usr/bin/env bash
# Fails when a built library holds code that only tests and benchmarks use: the replaceable common
# folder (SetSystemCommonFolderForTesting, linked into the test variant only), iconv's reference
# conversions (qv::platform::reference, linked into the benchmarks only) and the platform calls
# only tests make (platform/*/for_tests.cpp). It reads the library's whole symbol table, hidden
# symbols included, so a library without one cannot be checked.
#
#   check_test_code.sh <Quenvar.dll | libQuenvar.so>
#
# OBJDUMP (PE) / NM (ELF) override the tools used.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <library>" >&2
  exit 2
fi
lib=$1
[ -f "$lib" ] || { echo "FAIL: $lib does not exist" >&2; exit 1; }

# Parts of mangled names: qv::platform::SetSystemCommonFolderForTesting, anything in
# qv::platform::reference, the calls of for_tests.cpp.
test_only='SetSystemCommonFolderForTesting|2qv8platform9reference|UseC?LocaleOnThisThread|RunOnThreadWithStack'

if [ "$(head -c 2 "$lib")" = "MZ" ]; then
  symbols=$("${OBJDUMP:-objdump}" -t "$lib" | awk '/\(sec/ { print $NF }')
else
  symbols=$("${NM:-nm}" "$lib" 2>/dev/null | awk '{ print $NF }')
fi
if [ -z "$symbols" ]; then
  echo "FAIL: $lib has no symbol table to check"
  exit 1
fi

found=$(grep -E "$test_only" <<<"$symbols" | sort -u || true)
if [ -n "$found" ]; then
  echo "FAIL: $lib holds code that only tests or benchmarks use:"
  sed 's/^/  /' <<<"$found"
  exit 1
fi
echo "ok: $lib holds none of the test-only code ($(wc -l <<<"$symbols") symbols read)"
