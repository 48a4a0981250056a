# Part of scripts/check_package.sh (sourced, in its variables): the packaged library's exports
# and imports (scripts/check_imports.sh) and, natively, its soname; on win32 both import libraries:
# every export under its stdcall-decorated name, Quenvar.lib's short import members, no path of
# the build in it, and the same bytes again from the shipped quenvar-stdcall.def.
step "exports and imports of the packaged library"
if [ $kind = win32 ]; then
  cmp -s "$root/lib/quenvar.def" "$build/quenvar.def" || fail "lib/quenvar.def differs from the build's quenvar.def"
  for dll in bin/Quenvar.dll demo/Quenvar.dll; do
    bash "$src/scripts/check_imports.sh" "$root/$dll" "$root/lib/quenvar.def" || failed=1
  done
else
  bash "$src/scripts/check_imports.sh" "$root/$lib" "$build/quenvar.def" || failed=1
  soname=$(objdump -p "$root/$lib" | awk '$1 == "SONAME" { print $2 }')
  if [ "$soname" = "libQuenvar.so.${version%%.*}" ]; then
    echo "soname $soname"
  else
    fail "the soname is \"$soname\", expected libQuenvar.so.${version%%.*}"
  fi
fi

if [ $kind = win32 ]; then
  # Both import libraries must offer each export under the stdcall-decorated name a C caller of the
  # header asks for (_Name@bytes) and its import pointer (__imp__Name@bytes), with the bytes of
  # lib/quenvar-stdcall.def, which must name the exports of lib/quenvar.def at the same ordinals.
  step "import libraries"
  nm_tool=${NM:-i686-w64-mingw32-nm}
  def_pairs() {
    tr -d '\r' <"$1" | awk 'toupper($1) == "EXPORTS" { on = 1; next } on && NF && $1 !~ /^;/ { print $1, $2 }'
  }
  names=$(def_pairs "$root/lib/quenvar.def" | awk '{ print $1 }')
  decorated=$(def_pairs "$root/lib/quenvar-stdcall.def")
  if [ "$(sed -E 's/@[0-9]+ / /' <<<"$decorated")" = "$(def_pairs "$root/lib/quenvar.def")" ]; then
    echo "lib/quenvar-stdcall.def: the exports of lib/quenvar.def at their ordinals, decorated"
  else
    fail "lib/quenvar-stdcall.def and lib/quenvar.def name different exports or ordinals"
  fi
  for implib in libQuenvar.dll.a Quenvar.lib; do
    symbols=$("$nm_tool" "$root/lib/$implib" 2>/dev/null | awk '{ print $NF }' | sort -u)
    missing=0
    while read -r name _; do
      grep -qxF "_${name}" <<<"$symbols" && grep -qxF "__imp__${name}" <<<"$symbols" ||
        { fail "$implib lacks _${name} or __imp__${name}"; missing=1; }
    done <<<"$decorated"
    [ $missing -eq 0 ] && echo "$implib: all $(wc -l <<<"$names") exports, stdcall-decorated"
  done
  # Quenvar.lib: one short import member per export, importing the undecorated name (what /SAFESEH
  # links and the DLL exports), and nothing of the build's own paths.
  readobj=${LLVM_READOBJ:-llvm-readobj}
  members=$("$readobj" --coff-imports "$root/lib/Quenvar.lib" 2>&1 || true)
  short=$(grep -c "^Format: COFF-import-file" <<<"$members" || true)
  undecorate=$(grep -c "^Name type: undecorate" <<<"$members" || true)
  if [ "$short" -eq "$(wc -l <<<"$names")" ] && [ "$undecorate" -eq "$short" ]; then
    echo "Quenvar.lib: $short short import members, each importing the undecorated name"
  else
    fail "Quenvar.lib: $short short import members, $undecorate of them undecorated, expected $(wc -l <<<"$names")"
  fi
  for path in "$build" "$src"; do
    grep -qaF "$path" "$root/lib/Quenvar.lib" && fail "Quenvar.lib holds the path $path"
    grep -qaF "${path//\//_}" "$root/lib/Quenvar.lib" && fail "Quenvar.lib holds the path $path (as a member name)"
  done
  # Reproducible, and made from the shipped table: the same bytes again, in another folder.
  mkdir "$work/implib-again"
  cp "$root/lib/quenvar-stdcall.def" "$work/implib-again/"
  (cd "$work/implib-again" && "${LLVM_DLLTOOL:-llvm-dlltool}" -m i386 -k -d quenvar-stdcall.def -l Quenvar.lib)
  if cmp -s "$work/implib-again/Quenvar.lib" "$root/lib/Quenvar.lib"; then
    echo "Quenvar.lib: llvm-dlltool makes the same bytes from lib/quenvar-stdcall.def"
  else
    fail "Quenvar.lib differs from what llvm-dlltool makes from lib/quenvar-stdcall.def"
  fi
fi
