# Sourced by the tests that run the program on a real X server.

# Starts Xvfb on a display number it picks itself and exports DISPLAY and
# Qt's platform for it; sets xvfb to its process id.
# Usage: start_xvfb OUTPUT_DIR
start_xvfb() {
  rm -f "$1/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$1/display" >"$1/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  [ -s "$1/display" ] || { echo "Xvfb did not start"; cat "$1/xvfb.log"; return 1; }
  export DISPLAY=":$(head -n1 "$1/display")" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
}

# Prints the id of the first visible window of that exact title, waiting up
# to 20 s. Searched for again and again rather than with --sync: a search
# walks every window, and one that closes meanwhile fails it with BadWindow.
# Usage: find_window TITLE
find_window() {
  local found=
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
    [ -n "$found" ] && break
    sleep 0.2
  done
  [ -n "$found" ] && echo "$found"
}
