# Part of scripts/check_package.sh (sourced, in its variables): the files of the unpacked
# package, the package's own README, the licence, the notices, the changelog, and the demo only in
# its own folder.
step "contents"
for f in "${expected[@]}"; do
  if [ -s "$root/$f" ]; then
    echo "present: $f"
  else
    fail "the package lacks $f"
  fi
done
[ $failed -eq 0 ] || exit 1

step "README, licence, notices, the demo folder"
readme=$root/$top/README.md
# The repository's README opens with commands of the source tree, which the package lacks.
if grep -q "scripts/" "$readme"; then
  fail "$top/README.md is the repository's README, not the package's"
elif grep -q "$demodir/" "$readme" && grep -q "Quenvar $version" "$readme"; then
  echo "$top/README.md describes Quenvar $version and its $demodir/ folder"
else
  fail "$top/README.md names neither Quenvar $version nor the $demodir/ folder"
fi
if [ $kind = native ]; then
  for f in README.md docs LICENSE; do
    [ -e "$root/$f" ] && fail "$f lies at the top of the prefix, not in $docdir"
  done
fi
grep -q "Copyright (c) 2026 the Quenvar developers" "$root/$top/LICENSE" ||
  fail "LICENSE lacks the project's copyright line"
for part in winpthreads "mingw-w64 project" "GCC RUNTIME LIBRARY EXCEPTION" RapidJSON CLI11; do
  grep -q "$part" "$root/$top/THIRD-PARTY-NOTICES" || fail "THIRD-PARTY-NOTICES lacks $part"
done
grep -q "^## $version" "$root/$top/CHANGELOG.md" || fail "CHANGELOG.md has no section $version"
# The demo center never lies beside the production library under the production center's name.
for beside in bin/Halvorne.dll bin/Halvorne.feed bin/qvhost.exe lib/libHalvorne.so lib/Halvorne.feed; do
  [ -e "$root/$beside" ] && fail "$beside: the demo lies beside the production library"
done
[ $failed -eq 0 ] && echo "licence, notices, changelog present; the demo only in $demodir/"
