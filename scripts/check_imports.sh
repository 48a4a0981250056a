#!/usr/bin/env bash
# Checks what a built library links against and what it exports.
#
#   check_imports.sh <Quenvar.dll | libQuenvar.so> <quenvar.def>
#
# Quenvar.dll (PE): must be a 32-bit i386 image, import only DLLs that ship with Windows (the C++
# runtime and winpthread are linked statically, so nothing has to be shipped beside it), and export
# exactly the names of the .def file, undecorated, at the .def's ordinals.
# libQuenvar.so (ELF): must export exactly the names of the .def file: each defined as a function,
# and no other defined dynamic symbol (a test seam or a leaked internal would be one).
# OBJDUMP / NM override the tools used.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <library> <def file>" >&2
  exit 2
fi
lib=$1
def=$2
[ -f "$lib" ] || { echo "FAIL: $lib does not exist" >&2; exit 1; }
[ -f "$def" ] || { echo "FAIL: $def does not exist" >&2; exit 1; }

# Windows DLLs that every supported Windows has; anything else would have to ship with us.
allowed_dlls='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|msvcrt|ntdll|ws2_32|wininet|winhttp|version|crypt32|bcrypt|iphlpapi|rpcrt4|secur32|userenv|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

# "name @ordinal" pairs from the .def EXPORTS section: aliases (name=internal) and stdcall
# decorations (name@12) are reduced to the exported name.
def_exports() {
  tr -d '\r' <"$def" | awk '
    /^[ \t]*;/ { next }
    toupper($1) == "EXPORTS" { in_exports = 1; next }
    toupper($1) ~ /^(LIBRARY|NAME|DESCRIPTION|STACKSIZE|HEAPSIZE|SECTIONS|VERSION)$/ { in_exports = 0; next }
    in_exports && NF > 0 {
      name = $1; sub(/=.*/, "", name); sub(/@[0-9]+$/, "", name)
      ord = ""
      for (i = 2; i <= NF; ++i) if ($i ~ /^@[0-9]+$/) { ord = substr($i, 2) }
      print name, ord
    }'
}

expected=$(def_exports | sort)
if [ -z "$expected" ]; then
  echo "FAIL: $def lists no exports" >&2
  exit 1
fi
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

magic=$(head -c 4 "$lib" | od -An -c | tr -d ' \n')
case "$magic" in
  MZ*)
    objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
    dump=$("$objdump" -p "$lib")
    header=$("$objdump" -f "$lib")
    grep -q 'file format pei-i386' <<<"$header" || fail "$lib is not a PE32 i386 image: $header"

    imports=$(awk '/^[ \t]*DLL Name:/ { print $3 }' <<<"$dump" | sort -u)
    [ -n "$imports" ] || fail "no import table found"
    while read -r dll; do
      [ -z "$dll" ] && continue
      if grep -qiE "$allowed_dlls" <<<"$dll"; then
        echo "import ok: $dll"
      else
        fail "imports $dll, which does not ship with Windows"
      fi
    done <<<"$imports"

    # binutils prints the name table as "[index] name" (index = ordinal - base) or, in newer
    # releases, as "[index] +base[ordinal] name".
    actual=$(awk '
      /^Export Address Table -- Ordinal Base/ { base = $NF }
      /^\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
      in_names && NF == 0 { in_names = 0 }
      in_names {
        line = $0
        if (match(line, /\+base\[ *[0-9]+\]/)) {
          ord = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
          name = substr(line, RSTART + RLENGTH); gsub(/^[ \t]+|[ \t]+$/, "", name)
        } else {
          match(line, /\[ *[0-9]+\]/)
          ord = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord); ord += base
          name = substr(line, RSTART + RLENGTH); gsub(/^[ \t]+|[ \t]+$/, "", name)
        }
        print name, ord
      }' <<<"$dump" | sort)
    if grep -qE '@[0-9]+( |$)' <<<"$actual"; then
      fail "decorated export names: $(grep -E '@[0-9]+( |$)' <<<"$actual" | tr '\n' ' ')"
    fi
    # Exports the .def gives no ordinal for must still be there, at any ordinal.
    expected_cmp=$(awk 'NF == 1 { print $1 } NF == 2 { print $1, $2 }' <<<"$expected")
    actual_cmp=$(awk -v want="$expected" 'BEGIN {
        n = split(want, lines, "\n")
        for (i = 1; i <= n; ++i) { split(lines[i], f, " "); if (f[2] == "") bare[f[1]] = 1 }
      }
      { if ($1 in bare) print $1; else print $1, $2 }' <<<"$actual" | sort)
    if [ "$expected_cmp" != "$actual_cmp" ]; then
      fail "exports differ from $def (< expected, > actual):"
      diff <(echo "$expected_cmp") <(echo "$actual_cmp") >&2 || true
    else
      echo "exports ok: $(wc -l <<<"$actual") names at the .def ordinals"
    fi
    ;;
  177ELF*)
    nm=${NM:-nm}
    symbols=$("$nm" -D --defined-only "$lib")
    defined=$(awk '$2 == "T" || $2 == "W" { print $3 }' <<<"$symbols" | sort -u)
    while read -r name _; do
      grep -qxF "$name" <<<"$defined" || fail "$lib does not export $name"
    done <<<"$expected"
    names=$(awk '{ print $1 }' <<<"$expected")
    while read -r _ kind name; do
      [ -z "$name" ] && continue
      grep -qxF "$name" <<<"$names" || fail "$lib exports $name ($kind), which the .def does not name"
    done <<<"$symbols"
    [ $failed -eq 0 ] && echo "exports ok: exactly the $(wc -l <<<"$expected") names of the .def"
    ;;
  *)
    fail "$lib is neither a PE nor an ELF file"
    ;;
esac
exit $failed
