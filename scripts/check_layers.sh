#!/usr/bin/env bash
# Fails when a tree of folders stops being a stack of layers: each folder may include only the
# folders below it in the tree's order. Reads the `#include "..."` lines of every C and C++ source,
# resolves each to a file of the tree (beside the including file, else the one file whose path
# ends with the included path, as the include paths find it) and prints each include at fault:
# one into a folder above, and one from or into a folder that the order does not name.
#
#   check_layers.sh              the self-test, then src/ and tools/ (build.layers)
#   check_layers.sh --checkout   the self-test, then the checkout's top folders (build.layers_checkout)
#   check_layers.sh --selftest   only the self-test: a small tree with each fault must fail
#   check_layers.sh DIR TOP... BOTTOM   one tree: DIR's folders in their order, top first
set -euo pipefail
cd "$(dirname "$0")/.."

# The orders, top first. src/: the exports over the adapter, the sink, the configuration, the
# frame, the documents, the center's loading, the log and folders, the platform.
src_order=(exports core notify config frame messages center utility platform)
# tools/: qvhost over what the tools share.
tools_order=(qvhost common)
# The checkout: the fuzzers and benchmarks over the tests (whose support they reuse), the tests
# over the host tools and the centers they drive, everything over the library and its headers.
checkout_order=(fuzz bench tests examples tools centers cmake src include)

# check_tree DIR FOLDER...: prints the faults of one tree; fails when there is one.
check_tree() {
  local root=${1%/}
  shift
  local -a order=("$@")
  [ -d "$root" ] || { echo "check_layers: no folder $root" >&2; return 2; }
  local -A rank=()
  local i
  for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

  local -a files=()
  mapfile -d '' files < <(find "$root" \( -path "$root/build" -o -path "$root/.*" \) -prune -o \
                            -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
                            -o -name '*.hpp' \) -print0 | sort -z)
  # Every tail of every path ("a/b.h" and "b.h" for "x/a/b.h"), to the folders that hold it.
  local -A owners=()
  local f rel tail folder
  for f in "${files[@]}"; do
    rel=${f#"$root"/}
    folder=${rel%%/*}
    [ "$folder" = "$rel" ] && folder=.
    tail=$rel
    while :; do
      case " ${owners[$tail]:-} " in *" $folder "*) ;; *) owners[$tail]="${owners[$tail]:-} $folder" ;; esac
      [ "$tail" = "${tail#*/}" ] && break
      tail=${tail#*/}
    done
  done

  local faults=0 edges=0 line no text inc from to
  for f in "${files[@]}"; do
    rel=${f#"$root"/}
    from=${rel%%/*}
    [ "$from" = "$rel" ] && continue  # a file at the top is in no folder
    while IFS= read -r line; do
      no=${line%%:*}
      text=${line#*:}
      inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
      if [ -f "$(dirname "$f")/$inc" ]; then
        to=$(realpath -m --relative-to="$root" "$(dirname "$f")/$inc")
        to=${to%%/*}
      else
        to=${owners[$inc]:-}
        to=${to# }
        [ -z "$to" ] && continue                  # not in this tree: the system's or a library's
        if [ "$to" != "${to% *}" ]; then
          echo "check_layers: $f:$no: \"$inc\" is in more than one folder ($to)"
          faults=$((faults + 1))
          continue
        fi
      fi
      [ "$to" = "$from" ] || [ "$to" = . ] || [[ "$to" == ..* ]] && continue
      edges=$((edges + 1))
      if [ -z "${rank[$from]:-}" ] || [ -z "${rank[$to]:-}" ]; then
        echo "check_layers: $f:$no: $from includes $to, and the order ($*) does not name" \
             "$([ -z "${rank[$from]:-}" ] && echo "$from" || echo "$to"): $text"
        faults=$((faults + 1))
      elif [ "${rank[$to]}" -lt "${rank[$from]}" ]; then
        echo "check_layers: $f:$no: $from includes $to, which is above it: $text"
        faults=$((faults + 1))
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" || true)
  done
  if [ "$faults" -gt 0 ]; then
    echo "check_layers: $root: $faults include(s) at fault, order: $*"
    return 1
  fi
  echo "check_layers: $root: $edges includes between its folders, each into a folder below (order: $*)"
}

# The check must catch what it exists for. A tree of three layers and a folder the order does not
# name holds each fault, beside includes that are fine (down one layer, down two, within a folder,
# by a bare name as an include path finds it, into a file outside the tree).
selftest() {
  local fixture out status=0
  fixture=$(mktemp -d)
  trap 'rm -rf "$fixture"' RETURN
  mkdir -p "$fixture/top" "$fixture/middle" "$fixture/bottom" "$fixture/stray"
  printf '#include "middle/middle.h"\n#include "bottom/bottom.h"\n#include "top.h"\n' \
    >"$fixture/top/top.cpp"
  printf '#pragma once\n' >"$fixture/top/top.h"
  printf '#pragma once\n#include "top/top.h"\n#include <string>\n' >"$fixture/middle/middle.h"
  printf '#include "bottom_only.h"\n  #  include "middle/middle.h"\n#include "gtest/gtest.h"\n' \
    >"$fixture/bottom/bottom.cpp"
  printf '#pragma once\n' >"$fixture/bottom/bottom.h"
  printf '#pragma once\n' >"$fixture/bottom/bottom_only.h"
  printf '#include "bottom.h"\n' >"$fixture/stray/stray.cpp"
  if out=$(check_tree "$fixture" top middle bottom); then
    echo "check_layers: the check passed a tree with includes of a folder above and of one it does not name:"
    echo "$out"
    return 1
  fi
  for fault in middle/middle.h:2 bottom/bottom.cpp:2 stray/stray.cpp:1; do
    if ! grep -q -F "$fixture/$fault:" <<<"$out"; then
      echo "check_layers: the check did not name $fault in its test tree:"
      echo "$out"
      status=1
    fi
  done
  for fine in top/top.cpp:1 top/top.cpp:2 top/top.cpp:3 bottom/bottom.cpp:1 bottom/bottom.cpp:3; do
    if grep -q -F "$fixture/$fine:" <<<"$out"; then
      echo "check_layers: the check named $fine, an include that is fine, in its test tree:"
      echo "$out"
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "check_layers: selftest ok: a tree with each fault fails, and names each"
  return "$status"
}

case "${1:-}" in
  --selftest)
    selftest
    ;;
  --checkout)
    selftest
    check_tree . "${checkout_order[@]}"
    ;;
  "")
    selftest
    status=0
    check_tree src "${src_order[@]}" || status=1
    check_tree tools "${tools_order[@]}" || status=1
    exit "$status"
    ;;
  *)
    [ $# -ge 2 ] || { echo "usage: $0 [--selftest | --checkout | DIR TOP... BOTTOM]" >&2; exit 2; }
    check_tree "$@"
    ;;
esac
