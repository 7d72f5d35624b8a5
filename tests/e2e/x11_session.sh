# Set-up shared by the X11 scripts (sourced, not run): the tools they need,
# and on the display a session of their own. A private home (no settings of
# the user's are read or changed), Qt at 96 dpi (15 twips per pixel, so the
# tool's controls are where its layout puts them), openbox as the window
# manager, and a cleanup at exit that ends the host and openbox and removes
# the system folder and everything else the run made.

# Exits 77 (skipped) when a tool the scripts drive the display with is missing.
x11_require_tools() {
  for tool in openbox xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash scripts/setup.sh installs it)"; exit 77; }
  done
}

# Sets work, system (NAME-pid), wm, host_pid and folder (empty until the
# script sets them) and the environment; starts openbox.
x11_start_session() {
  work=$(mktemp -d)
  system=$1-$$
  export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96
  unset QT_SCALE_FACTOR QT_AUTO_SCREEN_SCALE_FACTOR
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  host_pid=
  folder=
  trap x11_cleanup EXIT
}

x11_cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null
  [ -n "$folder" ] && [ -d "$folder" ] && rm -rf "$folder"
  rm -rf "$work"
}
