#!/usr/bin/env bash
# Starts the viewer on a virtual X display, waits until its window is mapped and painted, checks
# the window's size and saves a screenshot of the screen for a person to look at.
# usage: screenshot_test.sh VIEWER OUTPUT.png
set -euo pipefail

title="Orvik Data Viewer"

if [ "${1:-}" != --on-display ]; then
  [ $# -eq 2 ] || { echo "usage: $0 VIEWER OUTPUT.png" >&2; exit 2; }
  for tool in xvfb-run xauth xwininfo import identify; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
  done
  # Our own authority file: without one xvfb-run makes a temporary directory, and when removing
  # that fails it exits without stopping its X server.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # A display of its own for each run; xvfb-run moves on to the next number when another run
  # takes the same one first.
  status=0
  xvfb-run -a -f "$work/Xauthority" -s "-screen 0 1024x600x24" "$0" --on-display "$@" || status=$?
  exit "$status"
fi
shift
viewer=$1
out=$2

log=$(mktemp)
# The test environment may have chosen Qt's offscreen platform, which draws nothing on the display.
QT_QPA_PLATFORM=xcb "$viewer" >"$log" 2>&1 &
pid=$!
stop_viewer() {
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  rm -f "$log" "${shot:-}"
}
trap stop_viewer EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- viewer output:" >&2
  cat "$log" >&2
  exit 1
}

# Every wait is bounded: the sanitizer build starts slowly, but nothing here may hang.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the viewer exited before $what"
    if "$@"; then return 0; fi
    sleep 0.2
  done
  fail "no $what within $seconds s"
}

window_info() { timeout 5 xwininfo -name "$title" 2>/dev/null; }
mapped() { window_info | grep -q 'Map State: IsViewable'; }
# An unpainted window is one flat colour; menu text and frames bring many.
painted() {
  local colours
  colours=$(timeout 10 import -window "$title" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null) || return 1
  [ "${colours:-0}" -gt 8 ]
}

wait_for 40 "window titled \"$title\"" mapped
wait_for 20 "painted window" painted

info=$(window_info)
width=$(sed -n 's/^ *Width: //p' <<<"$info")
height=$(sed -n 's/^ *Height: //p' <<<"$info")
[ "$width" = 909 ] && [ "$height" = 455 ] || fail "window is ${width}x${height}, expected 909x455"

# Written aside and moved into place, so a reader of OUTPUT never sees half a file.
shot="$out.$$.png"
timeout 20 import -window root "$shot" || fail "screenshot failed"
[ -s "$shot" ] || fail "screenshot is empty"
size=$(identify -format '%wx%h' "$shot") || fail "screenshot is not an image"
[ "$size" = 1024x600 ] || fail "screenshot is $size, expected the whole 1024x600 screen"
mv -f "$shot" "$out"
echo "screenshot: $out"
