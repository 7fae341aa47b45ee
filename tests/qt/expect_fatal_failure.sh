#!/bin/sh
# expect_fatal_failure.sh PROGRAM: passes when PROGRAM, a Qt test program
# started where Qt cannot start, fails with the fatal Qt message.
out=$("$1" 2>&1)
code=$?
printf '%s\n' "$out"
[ "$code" -ne 0 ] || { echo "ended with exit code 0"; exit 1; }
printf '%s\n' "$out" | grep -q '^fatal Qt message' || { echo "no fatal Qt message"; exit 1; }
