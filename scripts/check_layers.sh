#!/usr/bin/env bash
# Fails when the folders of src/ stop being layers: when two folders include each other (directly),
# or when src/platform includes any other folder of src/. Reads the `#include "folder/..."` lines
# of every source and prints each include at fault.
#   check_layers.sh           check src/ (what CI runs), after showing that a small tree with
#                             both faults fails the check
#   check_layers.sh DIR       check another tree laid out like src/
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  # The check must catch what it exists for: a pair that includes each other, and the platform
  # including a folder above it. A tree of three folders holds both, and one include that is fine.
  fixture=$(mktemp -d)
  trap 'rm -rf "$fixture"' EXIT
  mkdir -p "$fixture/upper" "$fixture/lower" "$fixture/platform"
  printf '#include "lower/lower.h"\n#include "platform/platform.h"\n' >"$fixture/upper/upper.cpp"
  printf '#pragma once\n#include "upper/upper.h"\n' >"$fixture/lower/lower.h"
  printf '#include <string>\n  #  include "upper/upper.h"\n' >"$fixture/platform/platform.cpp"
  if out=$(bash "$0" "$fixture"); then
    echo "check_layers: the check passed a tree with a cycle and a back-include from the platform:"
    echo "$out"
    exit 1
  fi
  for fault in upper/upper.cpp:1 lower/lower.h:2 platform/platform.cpp:2; do
    if ! grep -q -F "$fixture/$fault:" <<<"$out"; then
      echo "check_layers: the check did not name $fault in its test tree:"
      echo "$out"
      exit 1
    fi
  done
  if grep -q -F "upper.cpp:2" <<<"$out"; then
    echo "check_layers: the check named an include into the platform in its test tree:"
    echo "$out"
    exit 1
  fi
fi

root=${1:-src}
root=${root%/}
[ -d "$root" ] || { echo "check_layers: no folder $root" >&2; exit 2; }

mapfile -d '' files < <(find "$root" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
folders=$(find "$root" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)

# One line per include from one folder of $root into another: "from to file text".
edges=$(
  for f in "${files[@]}"; do
    rel=${f#"$root"/}
    [ "$rel" = "${rel%%/*}" ] && continue # a file at the top has no folder
    from=${rel%%/*}
    grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$f" |
      while IFS= read -r line; do
        to=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/' <<<"$line")
        [ "$to" = "$from" ] && continue
        grep -qx -- "$to" <<<"$folders" || continue # include/ or a third-party folder
        printf '%s %s %s:%s\n' "$from" "$to" "$f" "${line%%:*}: ${line#*:}"
      done || true # a file without such includes
  done
)

status=0
report() { # from to: every include from folder $1 into folder $2
  awk -v a="$1" -v b="$2" '$1 == a && $2 == b { sub(/^[^ ]+ [^ ]+ /, "  "); print }' <<<"$edges"
}

if [ -n "$edges" ]; then
  # The platform is the bottom layer: it includes nothing of src/ but itself.
  for to in $(awk '$1 == "platform" { print $2 }' <<<"$edges" | sort -u); do
    echo "check_layers: $root/platform includes $root/$to:"
    report platform "$to"
    status=1
  done
  # Two folders that include each other are one layer in two places (the platform's are above).
  while read -r a b; do
    [ "$a" = platform ] || [ "$b" = platform ] && continue
    echo "check_layers: $root/$a and $root/$b include each other:"
    report "$a" "$b"
    report "$b" "$a"
    status=1
  done < <(awk '{ print $1, $2 }' <<<"$edges" | sort -u |
           awk '{ seen[$1 " " $2] = 1; pairs[NR] = $1 " " $2 }
                END { for (i = 1; i <= NR; i++) { split(pairs[i], p, " ");
                        if (p[1] < p[2] && ((p[2] " " p[1]) in seen)) print p[1], p[2] } }')
fi

if [ "$status" -eq 0 ]; then
  n=$(grep -c . <<<"$edges" || true)
  echo "check_layers: $n includes between the folders of $root, no two folders include each other," \
       "$root/platform includes none"
fi
exit "$status"
