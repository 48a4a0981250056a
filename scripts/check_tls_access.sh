#!/usr/bin/env bash
# Checks that modules loaded at run time reach their thread_local state without __tls_get_addr.
#
#   check_tls_access.sh <module.so>...
#
# AddressSanitizer intercepts that function and can record a wrong range for the block it answers,
# which LeakSanitizer then scans and crashes on at exit; TLS descriptors (-mtls-dialect=gnu2) do
# not go through it. NM overrides the tool used.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 <module.so>..." >&2; exit 2; }
nm=${NM:-nm}
failed=0
for module in "$@"; do
  [ -f "$module" ] || { echo "FAIL: $module does not exist" >&2; failed=1; continue; }
  if "$nm" -D --undefined-only "$module" | awk '{ print $NF }' | grep -qx '__tls_get_addr'; then
    echo "FAIL: $module calls __tls_get_addr" >&2
    failed=1
  else
    echo "ok: $module"
  fi
done
exit $failed
