# The one set-up of the real-window tests, sourced by each of them. Its
# first run builds the small X and AT-SPI helpers the test names into a work
# folder of its own, gives it private home, data, cache, config and runtime
# folders, and runs the given command inside a virtual display (Xvfb) with a
# session bus of its own; the folder goes when the test ends. A test that
# runs itself again as that command finds the folder in $KIV_SMOKE_INNER.
#   run_in_virtual_display WIDTHxHEIGHT "HELPER..." COMMAND [ARG...]
# Inside, wait_for TEXT WHAT waits for a line of the program's log.

# The libraries each helper (HELPER.c beside this file) is built with.
declare -A kiv_window_helper_libs=(
  [atspi_act]="atspi-2 gobject-2.0"
  [atspi_press]="atspi-2 gobject-2.0"
  [atspi_text]="atspi-2 gobject-2.0"
  [drop_source]="gtk+-3.0 xtst x11"
  [manage_window]="x11"
  [xtest_input]="xtst x11"
)

run_in_virtual_display() {
  local screen=$1 helpers=$2
  shift 2
  local helper_dir
  helper_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run" "$work/media"
  chmod 700 "$work/run"
  local helper
  for helper in $helpers; do
    # shellcheck disable=SC2046  # the flags are words of their own
    gcc -o "$work/$helper" "$helper_dir/$helper.c" $(pkg-config --cflags --libs ${kiv_window_helper_libs[$helper]})
  done
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
    XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run KIV_SMOKE_INNER=$work
  # No display or portal of the session that started the test, and the
  # accessibility bridge on, as a user's assistive technology has it.
  unset DISPLAY WAYLAND_DISPLAY NO_AT_BRIDGE GTK_USE_PORTAL
  xvfb-run -a -s "-screen 0 ${screen}x24" dbus-run-session -- "$@"
}

# Waits up to a minute for TEXT in the log of the program under test ($log,
# written by $pid); a program that exits first, or a wait that runs out, ends
# the test with the log. WHAT says what was waited for.
wait_for() {
  local name
  name=$(basename "$0" .sh)
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$log" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name: kivaro exited before $2"; cat "$log"; exit 1
    fi
    sleep 0.1
  done
  echo "$name: timed out waiting for $2"; cat "$log"; exit 1
}
