#!/usr/bin/env bash
# The version resource and the manifest of a built minsec.exe carry the
# project's version, names and settings.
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

# The manifest, as the exe holds it: the XML text from <assembly to
# </assembly>, its line ends included.
manifest=$(strings -w "$exe" | sed -n '/<assembly /,/<\/assembly>/p')
if [ -z "$manifest" ]; then echo "FAILED  no manifest in $exe"; exit 1; fi
has() {
  if grep -F -- "$2" >/dev/null <<<"$1"; then echo "ok      manifest: $3"; else echo "FAILED  manifest: $3 (no '$2')"; fail=1; fi
}
has "$manifest" 'level="asInvoker"' "runs as the invoker"
has "$manifest" '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' "supports Windows 10 and 11"
# longPathAware, in the Windows settings namespace of 2016, inside the
# asm.v3 application element.
settings=$(sed -n '/<application xmlns="urn:schemas-microsoft-com:asm.v3">/,/<\/application>/p' <<<"$manifest")
has "$settings" '<windowsSettings xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings">' "the Windows settings namespace"
has "$settings" '<ws2:longPathAware>true</ws2:longPathAware>' "long-path aware"
exit $fail
