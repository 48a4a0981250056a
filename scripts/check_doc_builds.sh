#!/usr/bin/env bash
# Runs every build command that README.md and docs/*.md show, so that a documented command cannot
# rot. A command is a line of a fenced code block (no language, sh, bash, shell or console; a
# leading "$ " prompt is dropped; a trailing "\" joins the next line) that starts with "cmake " or
# "ctest " and holds no "<placeholder>". The lines of one block run in order, as one script, from
# the repository root. Each tree is configured and built once:
# - a preset's own folder (build/<preset>, also when a plain `cmake --preset P -B build/<x>` names
#   it otherwise, the tree being the same) is used as it is; its configure command is left out when
#   the test command's stage of that preset built it in this run (QV_DOC_REUSE names those presets);
# - any other folder build/<x>, and a preset's folder configured with other options, is moved to
#   build/doc-commands/<x> (wiped first), a folder of its own;
# - a command that an earlier block already ran (the same after the moves) is not run again.
# A ctest command only lists its tests (-N): the same tests run in the preset's own stage. A command
# left out shows as a comment saying why. With QV_DOC_WAIT_DIR, a block on a folder of QV_DOC_REUSE
# runs after the others, once the stage has left <preset>.built (or .failed) in that folder.
# Exits non-zero when a block fails.
#
#   check_doc_builds.sh              check itself on a small fixture, then run the commands
#   check_doc_builds.sh --list       print the commands as they would run, block by block
#   check_doc_builds.sh --root DIR   read DIR/README.md, DIR/docs/*.md and DIR/CMakePresets.json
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
import glob, json, os, re, shlex, sys
root = sys.argv[1]
reuse = set(os.environ.get("QV_DOC_REUSE", "").split())

# The configure presets and their folders, relative to the root.
presets = {}
try:
    declared = {p["name"]: p for p in json.load(open(os.path.join(root, "CMakePresets.json")))["configurePresets"]}
except (OSError, KeyError, ValueError):
    declared = {}
for name, preset in declared.items():
    p, binary = preset, None
    while binary is None and p is not None:
        binary = p.get("binaryDir")
        parent = p.get("inherits")
        p = declared.get(parent[0] if isinstance(parent, list) else parent) if parent else None
    if binary and not preset.get("hidden"):
        presets[name] = binary.replace("${presetName}", name).replace("${sourceDir}/", "")

def configure_of(piece):
    """(preset, folder, other arguments) of a configure command, else None."""
    try:
        words = shlex.split(piece)
    except ValueError:
        return None
    if len(words) < 2 or words[0] != "cmake" or words[1] in ("--build", "--install", "-E", "-P"):
        return None
    preset, folder, rest, i = None, None, [], 1
    while i < len(words):
        w = words[i]
        if w in ("--preset", "-B") and i + 1 < len(words):
            preset, folder = (words[i + 1], folder) if w == "--preset" else (preset, words[i + 1])
            i += 2
            continue
        if w.startswith("--preset="):
            preset = w.split("=", 1)[1]
        elif w.startswith("-B") and len(w) > 2:
            folder = w[2:]
        else:
            rest.append(w)
        i += 1
    if folder is None and preset in presets:
        folder = presets[preset]
    return preset, folder, rest

moved = {}  # a documented folder -> the folder its commands run in
ran = {}    # a command as it runs -> where it ran first

def move(text):
    def one(m):
        folder = "build/" + m.group(2)
        if folder in moved:
            folder = moved[folder]
        elif folder not in presets.values():
            folder = "build/doc-commands/" + m.group(2)
        return m.group(1) + folder
    return re.sub(r"(^|[\s=])build/([A-Za-z0-9_.+-]+)", one, text)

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
        where = f"{name}:{start}"
        commands = []
        for text in logical:
            if not re.match(r"^(cmake|ctest) ", text) or re.search(r"<[a-z][^>]*>", text):
                continue
            pieces = [p.strip() for p in re.split(r"\s&&\s", text)]
            for piece in pieces:
                c = configure_of(piece)
                if c and c[1] and c[1].startswith("build/") and c[1] not in moved:
                    preset, folder, rest = c
                    if preset in presets and not rest:
                        moved[folder] = presets[preset]
                    else:  # other options than a preset's make another tree
                        moved[folder] = "build/doc-commands/" + folder[len("build/"):]
            kept = []
            for piece in pieces:
                piece = move(piece)
                if piece.startswith("ctest "):
                    piece = "ctest -N " + piece[len("ctest "):]
                c = configure_of(piece)
                if c and c[0] in reuse and not c[2] and c[1] == presets.get(c[0]):
                    commands.append(f"# {piece}: configured and built by this run's {c[0]} stage")
                elif piece in ran:
                    commands.append(f"# {piece}: ran above ({ran[piece]})")
                else:
                    ran[piece] = where
                    kept.append(piece)
            if kept:
                commands.append(" && ".join(kept))
        if commands:
            print(where)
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
  cat >"$fixture/CMakePresets.json" <<'JSON'
{"configurePresets": [{"name": "base", "hidden": true, "binaryDir": "${sourceDir}/build/${presetName}"},
                      {"name": "native", "inherits": "base"}, {"name": "win32", "inherits": ["base"]}]}
JSON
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

```
cmake --preset win32 -B build/mine && cmake --build build/mine && ctest --test-dir build/mine
cmake --build build/native
```
MD
  cat >"$fixture/docs/b.md" <<'MD'
```
$ cmake --preset native
cmake --build <dir> --target package
```

```
cmake --preset native
```
MD
  expected='README.md:3
cmake --preset win32 -B build/doc-commands/a -DX=1 -DY=2
cmake --build build/doc-commands/a --target package && ctest -N --test-dir build/doc-commands/a -j4

README.md:14
# cmake --preset win32 -B build/win32: configured and built by this run'"'"'s win32 stage
cmake --build build/win32 && ctest -N --test-dir build/win32
cmake --build build/native

docs/b.md:1
cmake --preset native

docs/b.md:6
# cmake --preset native: ran above (docs/b.md:1)
'
  got=$(QV_DOC_REUSE=win32 bash "$self" --list --root "$fixture")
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
run_block() { # run_block WHERE SCRIPT
  local where=$1 script=$2 log
  count=$((count + 1))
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
# The preset whose stage a block waits for, if any.
waits_for() {
  [ -n "${QV_DOC_WAIT_DIR:-}" ] && sed -n "s/.*: configured and built by this run's \(.*\) stage\$/\1/p" <<<"$1" | head -n 1
}
# Waits (at most two hours) for the stage of a preset to have built its folder.
stage_built() {
  local preset=$1 waited=0
  while [ ! -e "$QV_DOC_WAIT_DIR/$preset.built" ] && [ ! -e "$QV_DOC_WAIT_DIR/$preset.failed" ]; do
    [ $waited -ge 7200 ] && { echo "   the $preset stage did not build its folder within 2 h"; return 1; }
    sleep 2
    waited=$((waited + 2))
  done
  [ -e "$QV_DOC_WAIT_DIR/$preset.built" ] || { echo "   the $preset stage's build failed"; return 1; }
}
wheres=()
scripts=()
where=""
script=""
while IFS= read -r line; do
  if [ -z "$line" ]; then
    [ -n "$where" ] && { wheres+=("$where"); scripts+=("$script"); }
    where=""
    script=""
  elif [ -z "$where" ]; then
    where=$line
  else
    script+="$line"$'\n'
  fi
done <<<"$blocks"
[ -n "$where" ] && { wheres+=("$where"); scripts+=("$script"); }
# The blocks that wait for a stage of the test command last, so that the others run meanwhile.
for pass in now later; do
  for i in "${!wheres[@]}"; do
    preset=$(waits_for "${scripts[$i]}")
    if [ "$pass" = now ] && [ -z "$preset" ]; then
      run_block "${wheres[$i]}" "${scripts[$i]}"
    elif [ "$pass" = later ] && [ -n "$preset" ]; then
      if stage_built "$preset"; then
        run_block "${wheres[$i]}" "${scripts[$i]}"
      else
        count=$((count + 1))
        echo "-- ${wheres[$i]}: FAILED"
        failed=$((failed + 1))
      fi
    fi
  done
done

echo "documented build commands: $count blocks, $failed failed"
[ "$failed" -eq 0 ]
