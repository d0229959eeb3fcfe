#!/usr/bin/env bash
# wine_start.sh, the tests' Wine launcher, against a stand-in for Wine that
# fails to start a program as many times as it is told, then runs it; or
# that runs a program which itself fails. Only a start that Wine failed
# (status 1, no output, nothing but Wine's lines on standard error) is
# tried again, at most twice; every other outcome passes as it came, its
# standard error too (a failing test's messages): the last start's, besides
# the launcher's own notices.
#   wine_start_test.sh WINE_START
set -u
launcher=$1
. "$(dirname "$0")/fault_lib.sh"

# The stand-in: FAILS starts fail the way Wine's do (ERR, as Wine prints it
# when its debug channels are on), then the "program" writes OUT and ERR
# and ends with STATUS. Every start is counted in $root/starts.
cat >"$root/fake-wine" <<'FAKE'
#!/usr/bin/env bash
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo $n >"$STARTS"
if [ $n -le "$FAILS" ]; then
  [ -n "$ERR_LINE" ] && echo "$ERR_LINE" >&2
  exit 1
fi
printf '%s' "$OUT"
printf '%s' "$ERR" >&2
exit "$STATUS"
FAKE
chmod +x "$root/fake-wine"

teb='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018'
# name | failed starts | Wine's line | the program's stdout, stderr, status |
# the starts wanted | the status and stdout wanted | a notice wanted (1/0)
while IFS="|" read -r what fails err_line p_out p_err p_status starts want_status want_out notice; do
  begin case "$what"
  : >"$root/starts"
  STARTS=$root/starts FAILS=$fails ERR_LINE=$err_line OUT=$p_out ERR=$p_err STATUS=$p_status \
    bash "$launcher" "$root/fake-wine" prog.exe >"$out" 2>"$err"
  got_status=$?
  ok=1
  [ "$(cat "$root/starts")" = "$starts" ] || { echo "  $(cat "$root/starts") starts, wanted $starts"; ok=0; }
  [ $got_status = "$want_status" ] || { echo "  status $got_status, wanted $want_status"; ok=0; }
  [ "$(cat "$out")" = "$want_out" ] || { echo "  standard output '$(cat "$out")', wanted '$want_out'"; ok=0; }
  # What the last start wrote on standard error: the program's, or where
  # every start failed, Wine's.
  if [ "$starts" -gt "$fails" ]; then want_err=$p_err; else want_err=$err_line; fi
  got_err=$(grep -v '^wine_start.sh: Wine did not start prog.exe' "$err")
  [ "$got_err" = "$want_err" ] || { echo "  standard error '$got_err', wanted '$want_err'"; ok=0; }
  notices=$(grep -c '^wine_start.sh: Wine did not start prog.exe' "$err")
  [ "$notices" = $((starts - 1)) ] && [ $((notices > 0)) = "$notice" ] ||
    { echo "  $notices notices of a failed start"; ok=0; }
  verdict "$what" $ok
done <<CASES
started at once|0||ok||0|1|0|ok|0
a silent failed start, then started|1||ok||0|2|0|ok|1
Wine's own error, then started|1|$teb|ok||0|2|0|ok|1
two failed starts, then started|2||ok||0|3|0|ok|1
failed three times: the last outcome stands|5||||1|3|1||1
failed three times with Wine's error: it stands|5|$teb|||1|3|1||1
Wine's error, then a program's messages and status 0|1|$teb|ok|[  FAILED  ] none, yet told|0|2|0|ok|1
the program's status 1 with a message: not started again|0|||minsec: failed|1|1|1||0
the program's status 1 with output: not started again|0||02:03||1|1|1|02:03|0
a silent crash (status 5): not started again|0||||5|1|5||0
a silent status 2: not started again|0||||2|1|2||0
CASES

summary
