#!/usr/bin/env bash
# Runs every build command that README.md and docs/*.md show, so that a documented command cannot
# rot. A command is a line of a fenced code block (no language, sh, bash, shell or console; a
# leading "$ " prompt is dropped; a trailing "\" joins the next line) that starts with "cmake " or
# "ctest " and holds no "<placeholder>". The lines of one block run in order, as one script, from
# the repository root. Build folders named build/<x> are moved to build/doc-commands/<x> (wiped
# first), so the commands neither meet nor reuse the folders of run_tests.sh; a preset's own
# folder (a `--preset` with no -B) is used as written. A ctest command only lists its tests (-N):
# the same tests already ran in the preset's own build. Exits non-zero when a block fails.
#
#   check_doc_builds.sh              check itself on a small fixture, then run the commands
#   check_doc_builds.sh --list       print the commands as they would run, block by block
#   check_doc_builds.sh --root DIR   read DIR/README.md and DIR/docs/*.md instead
set -uo pipefail
cd "$(dirname "$0")/.."
self=$PWD/scripts/check_doc_builds.sh

list=0
root=.
selfcheck=1
while [ $# -gt 0 ]; do
  case $1 in
    --list) list=1 ;;
    --root)
      root=$2
      selfcheck=0
      shift
      ;;
    *)
      echo "usage: $0 [--list] [--root DIR]" >&2
      exit 2
      ;;
  esac
  shift
done

# One block per record: "file:line" on a line of its own, then its commands, then an empty line.
extract() {
  python3 - "$1" <<'PY'
import glob, os, re, sys
root = sys.argv[1]
files = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
for path in files:
    if not os.path.exists(path):
        continue
    name = os.path.relpath(path, root)
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^\s*```\s*([A-Za-z]*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        lang, start = m.group(1).lower(), i + 1
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i])
            i += 1
        i += 1
        if lang not in ("", "sh", "bash", "shell", "console"):
            continue
        logical, joined = [], ""
        for raw in body:
            text = raw.strip()
            if text.startswith("$ "):
                text = text[2:]
            if text.endswith("\\"):
                joined += text[:-1].rstrip() + " "
                continue
            logical.append(joined + text)
            joined = ""
        if joined:
            logical.append(joined.strip())
        commands = []
        for text in logical:
            if not re.match(r"^(cmake|ctest) ", text) or re.search(r"<[a-z][^>]*>", text):
                continue
            text = re.sub(r"(^|[\s=])build/", r"\1build/doc-commands/", text)
            text = re.sub(r"(^|&&\s*)ctest ", r"\1ctest -N ", text)
            commands.append(text)
        if commands:
            print(f"{name}:{start}")
            for c in commands:
                print(c)
            print()
PY
}

if [ "$selfcheck" = 1 ] && [ "$list" = 0 ]; then
  # The extraction must find what it exists for, and only that.
  fixture=$(mktemp -d)
  trap 'rm -rf "$fixture"' EXIT
  mkdir -p "$fixture/docs"
  cat >"$fixture/README.md" <<'MD'
Text with `cmake -B inline` that is not a block.

```sh
cmake --preset win32 -B build/a -DX=1 \
      -DY=2
cmake --build build/a --target package && ctest --test-dir build/a -j4
echo not a build command
```

```c
cmake -B build/not-shell
```
MD
  cat >"$fixture/docs/b.md" <<'MD'
```
$ cmake --preset native
cmake --build <dir> --target package
```
MD
  expected='README.md:3
cmake --preset win32 -B build/doc-commands/a -DX=1 -DY=2
cmake --build build/doc-commands/a --target package && ctest -N --test-dir build/doc-commands/a -j4

docs/b.md:1
cmake --preset native
'
  got=$(bash "$self" --list --root "$fixture")
  if [ "$got" != "${expected%$'\n'}" ]; then
    echo "check_doc_builds: the extraction went wrong on its fixture; expected:"
    echo "$expected"
    echo "got:"
    echo "$got"
    exit 1
  fi
fi

blocks=$(extract "$root")
if [ "$list" = 1 ]; then
  printf '%s\n' "$blocks"
  exit 0
fi
if [ -z "$blocks" ]; then
  echo "check_doc_builds: no documented build command found"
  exit 1
fi

rm -rf build/doc-commands
mkdir -p build/doc-commands
failed=0
count=0
where=""
script=""
run_block() {
  [ -n "$where" ] || return 0
  count=$((count + 1))
  local log
  log=build/doc-commands/block-$count.log
  echo "-- $where"
  printf '%s' "$script" | sed 's/^/   /'
  if bash -euo pipefail -c "$script" >"$log" 2>&1; then
    echo "   ok"
  else
    tail -n 30 "$log"
    echo "   FAILED ($where, $log)"
    failed=$((failed + 1))
  fi
}
while IFS= read -r line; do
  if [ -z "$line" ]; then
    run_block
    where=""
    script=""
  elif [ -z "$where" ]; then
    where=$line
  else
    script+="$line"$'\n'
  fi
done <<<"$blocks"
run_block

echo "documented build commands: $count blocks, $failed failed"
[ "$failed" -eq 0 ]
