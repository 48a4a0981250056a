# Part of scripts/check_package.sh (sourced, in its variables), win32 only: the version resources
# of both DLLs, and their debug information in debug/, which the stripped DLLs link to.
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
step "version resources"
for dll in bin/Quenvar.dll demo/Halvorne.dll; do
  dump=$("$objdump" -p "$root/$dll")
  # RT_VERSION is resource type 16 in the type table of the .rsrc directory.
  if awk '/Resource Directory section/ { on = 1 } on && /Type Table/ { t = 1; next }
          t && /Entry: ID: 0x0*10,/ { found = 1 } t && /Name Table/ { t = 0 }
          END { exit !found }' <<<"$dump"; then
    echo "$dll: version resource (type 16) present"
  else
    fail "$dll has no version resource (RT_VERSION, type 16)"
  fi
  # The strings (UTF-16 in the resource): both versions are the project version.
  strings=$(strings -el "$root/$dll")
  for key in FileVersion ProductVersion LegalCopyright; do
    value=$(grep -A1 -x "$key" <<<"$strings" | sed -n 2p)
    want=$version
    [ $key = LegalCopyright ] && want="Copyright (c) 2026 the Quenvar developers"
    if [ "$value" = "$want" ]; then
      echo "$dll: $key $value"
    else
      fail "$dll: $key is \"$value\", expected \"$want\""
    fi
  done
done

step "debug information"
for dll in Quenvar.dll Halvorne.dll; do
  packaged=$root/bin/$dll
  [ $dll = Halvorne.dll ] && packaged=$root/demo/$dll
  sections=$("$objdump" -h "$packaged")
  debug_sections=$("$objdump" -h "$root/debug/$dll.debug")
  if grep -q "\.debug_info" <<<"$sections"; then
    fail "the packaged $dll is not stripped"
  elif ! grep -q "\.gnu_debuglink" <<<"$sections"; then
    fail "the packaged $dll has no link to its debug information"
  elif ! grep -q "\.debug_info" <<<"$debug_sections"; then
    fail "debug/$dll.debug holds no debug information"
  else
    echo "$dll: stripped, linked to debug/$dll.debug ($(stat -c %s "$root/debug/$dll.debug") bytes)"
  fi
done
