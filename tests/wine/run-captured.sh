#!/usr/bin/env bash
# Runs a command with its output in a file, then prints that file and ends
# with the command's status. Wine's services, started by the first program of
# a session, inherit its standard streams and outlive it; a pipe handed to the
# command would then never close.
out=$(mktemp)
"$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
