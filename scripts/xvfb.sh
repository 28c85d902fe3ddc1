# Sourced: Xvfb helpers. A display started here is recorded in a file so it can be reused and stopped.
source "$(dirname "${BASH_SOURCE[0]}")/realtime.sh"

# vor_xvfb_start FILE [XVFB OPTION...]: starts Xvfb on a free display, exports DISPLAY, writes
# "display pid" to FILE. Every display started here (the tests', the main job's, wine-run's own) has no
# shared-memory images: with them, Wine's window thread holds its drawing display locked while it
# attaches one for a new window (a menu opening), and libX11 1.8.4 can deadlock that against the
# OpenGL thread taking an X error on the same display, and the viewer hangs for good. Drawing is a
# quarter slower.
vor_xvfb_start() {
  local file=$1 n
  shift
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    # No auto-repeat: on a loaded machine a test's key press and release can be more than the repeat
    # delay apart, and the repeat would reach the program as a second press. Real-time, as the display
    # stamps input with its time when it reads it: a starved server would part a double click's clicks.
    "${vor_rt[@]}" Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ac -r -extension MIT-SHM "$@" 9>&- </dev/null >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      echo ":$n $pid" >"$file"
      return 0
    fi
  done
  echo "Could not start Xvfb" >&2
  return 1
}

# vor_xvfb_ensure FILE: reuses the Xvfb recorded in FILE when it still runs, else starts one.
vor_xvfb_ensure() {
  local file=$1 display pid
  if [ -f "$file" ]; then
    read -r display pid <"$file" || true
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
      export DISPLAY=$display
      return 0
    fi
  fi
  vor_xvfb_start "$file"
}

# vor_xvfb_stop FILE: stops the Xvfb recorded in FILE (only that one).
vor_xvfb_stop() {
  local file=$1 display pid
  [ -f "$file" ] || return 0
  read -r display pid <"$file" || true
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  rm -f "$file"
}
