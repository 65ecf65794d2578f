#!/usr/bin/env bash
# run_wine_test.sh LOG COMMAND...: runs one Wine test for CTest
# (drvn_add_wine_test); COMMAND is the build's emulator (scripts/wine-run.sh),
# the test program and its arguments. The exit status is the test program's.
#
# The test's output goes to the file LOG, and from there to this script's
# output while the test runs. What the test starts of Wine's own (services.exe,
# winedevice.exe and the rest, when the session it found had lost them) lives
# on after it and holds the test's output handles: were they CTest's pipe,
# CTest would wait for them until the test's TIMEOUT, long after the test
# ended. So only the test program itself is waited for.
#
# On TIMEOUT CTest kills this script alone (SIGKILL); the test program gets
# the same signal (parent-death signal), so it never runs on unseen.
log=$1
shift

# Before the test, a kept session that has been lost is started again
# (scripts/wine-env.sh); where this fails, the emulator says why.
if source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"; then
  drvn_renew_session
fi

# What an earlier run left running still writes to its file: take a new one.
rm -f "$log"
: >"$log" || exit 1
setpriv --pdeathsig KILL -- "$@" </dev/null >>"$log" 2>&1 &
test_pid=$!
# Copies the file until the test program has ended (looked at every 0.2 s),
# then the rest.
tail -n +1 -s 0.2 --pid="$test_pid" -f "$log" &
copy_pid=$!
wait "$test_pid"
status=$?
wait "$copy_pid"
exit "$status"
