#!/usr/bin/env bash
# The version resource and the manifest of a built minsec.exe carry the
# project's version, names and settings: the version as its strings give it
# and as the binary VS_FIXEDFILEINFO holds it (the numbers that Explorer's
# details and installers compare), read back from the exe; a copy with the
# binary version's major and minor swapped must fail that check.
#   win_version_test.sh MINSEC_EXE VERSION
set -euo pipefail
exe=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The binary file and product versions of EXE, "FILE PRODUCT", each as
# MAJOR.MINOR.PATCH.BUILD: the VS_FIXEDFILEINFO after its signature
# 0xFEEF04BD, whose two 32-bit words per version hold MAJOR << 16 | MINOR,
# then PATCH << 16 | BUILD, little-endian.
fixed_versions() { # EXE
  local at w
  at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | cut -d: -f1 | tr '\n' ' ')
  if [ "$(wc -w <<<"$at")" != 1 ]; then echo "no single VS_FIXEDFILEINFO in $1 (signatures at: $at)"; return; fi
  # The words from the file version on, as 16-bit halves, low half first.
  read -ra w <<<"$(od -An -v -j $((at + 8)) -N 16 --endian=little -tu2 "$1")"
  echo "${w[1]}.${w[0]}.${w[3]}.${w[2]} ${w[5]}.${w[4]}.${w[7]}.${w[6]}"
}
# Whether EXE's binary versions are the project's, with a build number 0.
fixed_ok() { # EXE
  local got
  got=$(fixed_versions "$1")
  if [ "$got" = "$version.0 $version.0" ]; then
    echo "ok      FILEVERSION and PRODUCTVERSION = ${got%% *}"
  else
    echo "FAILED  FILEVERSION and PRODUCTVERSION = '$got', wanted $version.0"; return 1
  fi
}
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
fixed_ok "$exe" || fail=1
# A copy whose binary FILEVERSION has the major and minor swapped (the
# file version's first word, its halves exchanged) is rejected.
cp "$exe" "$tmp/swapped.exe"
at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -n 1 | cut -d: -f1)
if [ -n "$at" ]; then
  dd if="$exe" of="$tmp/swapped.exe" bs=1 skip=$((at + 10)) seek=$((at + 8)) count=2 conv=notrunc status=none
  dd if="$exe" of="$tmp/swapped.exe" bs=1 skip=$((at + 8)) seek=$((at + 10)) count=2 conv=notrunc status=none
fi
if out=$(fixed_ok "$tmp/swapped.exe"); then
  echo "FAILED  a minsec.exe whose FILEVERSION reads $(fixed_versions "$tmp/swapped.exe") passed"; fail=1
else
  echo "ok      rejected, as it must, a copy with major and minor swapped: $out"
fi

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
