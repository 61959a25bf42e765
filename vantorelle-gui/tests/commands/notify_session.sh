#!/bin/sh
# Runs the notification probe against dunst on a private Xvfb display and
# session bus, then prints what dunst holds.
# Usage: notify_session.sh PROBE ARGS...
# Output: the probe's line, then "count N" (notifications dunst received),
# then dunst's history as JSON. Exit 77 when the tools are missing.
set -eu
for tool in Xvfb dbus-run-session dunst dunstctl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skip: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xpid=$!
i=0
until [ -s "$tmp/display" ]; do
  i=$((i + 1)); [ "$i" -gt 400 ] && { echo "skip: Xvfb did not start"; exit 77; }
  kill -0 "$xpid" 2>/dev/null || { echo "skip: Xvfb did not start"; exit 77; }
  sleep 0.02
done
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
export HOME="$tmp"
dbus-run-session -- sh -c '
  dunst >/dev/null 2>&1 &
  dpid=$!
  i=0
  until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true; do
    i=$((i + 1)); [ "$i" -gt 400 ] && { echo "skip: dunst did not start"; exit 77; }
    sleep 0.02
  done
  "$@"
  # Every notification dunst took, shown or waiting; closed ones go to the history.
  total=$(( $(dunstctl count displayed) + $(dunstctl count waiting) + $(dunstctl count history) ))
  echo "count $total"
  dunstctl close-all
  i=0
  while [ "$(dunstctl count history)" -lt "$total" ]; do
    i=$((i + 1)); [ "$i" -gt 200 ] && break
    sleep 0.02
  done
  dunstctl history
  kill "$dpid"
' sh "$@"
