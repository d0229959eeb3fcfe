# Whether a shell test may report itself skipped, sourced by the fault
# suites' fault_lib.sh, fuse_test.sh and kernel_code_test.sh; skips.cpp is
# the same rule for the GoogleTest programs. On a contributor's machine
# every skip is allowed, and reported with its reason. In CI (the
# environment's CI set, and not to 0 or false), or wherever
# MINSEC_ALLOWED_SKIPS is set, even empty, a skip is allowed only when its
# reason holds one of the reasons that MINSEC_ALLOWED_SKIPS lists, joined
# by '|' (.ci/kernels-of --skips gives CI's: the kernels this CPU lacks).

# skips_checked: whether skips are held to MINSEC_ALLOWED_SKIPS here.
skips_checked() {
  [ -n "${MINSEC_ALLOWED_SKIPS+set}" ] && return 0
  case ${CI-} in
  "" | 0 | false | FALSE) return 1 ;;
  esac
  return 0
}

# skip_allowed REASON: whether a test may skip for REASON here. Where it
# may not, it says why on standard output.
skip_allowed() {
  skips_checked || return 0
  local allowed reasons
  IFS='|' read -ra reasons <<<"${MINSEC_ALLOWED_SKIPS-}"
  for allowed in "${reasons[@]}"; do
    [ -n "$allowed" ] && [[ $1 == *"$allowed"* ]] && return 0
  done
  echo "a skip that CI does not allow (MINSEC_ALLOWED_SKIPS: '${MINSEC_ALLOWED_SKIPS-}'): $1"
  return 1
}
