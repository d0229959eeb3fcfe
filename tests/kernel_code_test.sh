#!/usr/bin/env bash
# Each vector kernel of the built minsec runs its own instruction set: the
# AVX2 kernel's functions hold ymm instructions, the AVX-512 ones zmm, the
# SSE2 ones xmm and no AVX instruction (which every x86-64 CPU would not
# run), the NEON ones NEON byte compares. Read from the target's disassembly.
#   kernel_code_test.sh OBJDUMP MINSEC
# Exits 77 (skipped) when there is no objdump for the target or no vector
# kernel to check; 1 instead where such a skip is not allowed (CI: skips.sh).
set -euo pipefail
objdump=$1
exe=$2
. "$(dirname "$0")/skips.sh"
not_run() {
  echo "skipped: $1"
  skip_allowed "$1" || exit 1
  exit 77
}

if [ -z "$objdump" ] || ! command -v "$objdump" >/dev/null; then
  not_run "no objdump for this target (${objdump:-none found})"
fi

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d -C --no-show-raw-insn "$exe" >"$listing"
arch=$("$objdump" -f "$exe" | sed -n 's/^architecture: \([^, ]*\).*/\1/p')

# body NS: the disassembly of every function of the kernel's namespace
# minsec::detail::NS, its find_blocks and whatever helper the compiler kept
# out of line (an unoptimized or instrumented build may), from each label
# ("0000000000401a40 <minsec::detail::avx2::find_blocks(...)>:", or for an
# instance of a function template with its return type in front,
# "<void minsec::detail::avx2::each_batch<...>(...)>:") to the blank line
# after it. The return type is a built-in one, in lower case, so that a
# function of another namespace that merely names a kernel's type in its
# template arguments does not count.
body() {
  awk -v ns="$1" '
    /^[0-9a-f]+ </ && /:$/ {
      on = match($0, "^[0-9a-f]+ <([a-z ]+ )?minsec::detail::" ns "::") > 0
      next
    }
    on && /^$/ { on = 0 }
    on' "$listing"
}

failed=0
# holds / lacks NS WHAT REGEX: the functions of namespace NS hold an
# instruction that the extended regular expression REGEX matches, or hold
# none.
holds() {
  local code
  code=$(body "$1")
  if [ -z "$code" ]; then
    echo "FAIL: no function of minsec::detail::$1 in $exe"
    failed=1
  elif grep -Eq -- "$3" <<<"$code"; then
    echo "ok: $1 holds $2"
  else
    echo "FAIL: $1 holds no $2"
    failed=1
  fi
}
lacks() {
  if grep -Eq -- "$3" <<<"$(body "$1")"; then
    echo "FAIL: $1 holds $2"
    failed=1
  else
    echo "ok: $1 holds no $2"
  fi
}

case $arch in
i386:x86-64 | x86_64)
  holds avx2 "ymm instructions" '%ymm[0-9]'
  holds avx512 "zmm instructions" '%zmm[0-9]'
  holds sse2 "xmm instructions" '%xmm[0-9]'
  # AVX's VEX encodings are the v-prefixed mnemonics, on xmm too.
  lacks sse2 "AVX instructions" '^\s*[0-9a-f]+:\s+v[a-z0-9]+\s|%ymm[0-9]'
  ;;
aarch64)
  holds neon "NEON byte compares" '\scmeq\s+v[0-9]+\.16b'
  ;;
*)
  not_run "no vector kernel is built for ${arch:-this target}"
  ;;
esac
exit $failed
