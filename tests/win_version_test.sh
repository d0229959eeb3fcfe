#!/usr/bin/env bash
# The version resource and the manifest of a built minsec.exe carry the
# project's version and names.
#   win_version_test.sh MINSEC_EXE VERSION
set -euo pipefail
exe=$1 version=$2
# The resource's strings are UTF-16: each key, then its value.
value() { strings -el "$exe" | grep -A1 -x "$1" | sed -n 2p || true; }
fail=0
check() {
  local got
  got=$(value "$1")
  if [ "$got" = "$2" ]; then echo "ok      $1 = $got"; else echo "FAILED  $1 = '$got', wanted '$2'"; fail=1; fi
}
check FileVersion "$version.0"
check ProductVersion "$version"
check ProductName minsec
check FileDescription "Prints the MM:SS part of every HH:MM:SS time in tools/cfg/time.txt"
check LegalCopyright "Copyright (c) 2026 the minsec developers"
for want in 'level="asInvoker"' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
  if strings "$exe" | grep -F "$want" >/dev/null; then echo "ok      manifest has $want"; else echo "FAILED  manifest lacks $want"; fail=1; fi
done
exit $fail
